#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the plug-in, host, tests and benchmarks (g++, Release) and all CTest suites
#      under Xvfb, the end-to-end host tests included, with the recorded drum
#      samples the audio import tests need fetched from Debian's archive;
#   2. the concurrency tests under ThreadSanitizer (g++);
#   3. the concurrency tests under AddressSanitizer and UBSan (clang), and the
#      fuzz targets replaying their seed corpora and then fuzzing briefly;
#   4. the Ardour rows: the plug-in looped, located and played under tempo
#      changes and ramps in headless Ardour 7 sessions, judged on Ardour's grid.
# Set SWINGLOOM_FUZZ_SECONDS to change how long each fuzz target runs (default 20).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh --tests
source scripts/env.sh

started=$(date +%s)
step() { printf '\n##### %s (at %ds)\n' "$*" "$(( $(date +%s) - started ))"; }

# The sanitizer builds only need line tables and light optimisation.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

step "Release build"
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"

step "Recorded drum samples for the audio import tests"
tools/fetch-drum-samples.sh build/drum-samples
# With the samples fetched, a test that cannot find them fails instead of
# being skipped.
export SWINGLOOM_REQUIRE_DRUM_SAMPLES=1

step "Tests"
(cd build && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$jobs")

step "Benchmarks (smoke run)"
if [ -x build/bench/swingloom-bench ]; then
    build/bench/swingloom-bench --benchmark_min_time=0.01
fi

step "ThreadSanitizer: concurrency tests"
scripts/configure.sh build-tsan "${sanitizer_flags[@]}" -DSWINGLOOM_SANITIZER=thread \
    -DSWINGLOOM_BUILD_HOST=OFF -DSWINGLOOM_BUILD_BENCH=OFF
cmake --build build-tsan --target swingloom_concurrency_tests -j "$jobs"
# ThreadSanitizer cannot map its shadow memory on kernels with large address
# randomisation; run without it where the machine lets us turn it off.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    xvfb-run -a "${no_aslr[@]}" build-tsan/tests/swingloom_concurrency_tests

step "AddressSanitizer: concurrency tests and fuzz targets"
scripts/configure.sh build-asan "${sanitizer_flags[@]}" -DSWINGLOOM_SANITIZER=address \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSWINGLOOM_BUILD_FUZZ=ON \
    -DSWINGLOOM_BUILD_HOST=OFF -DSWINGLOOM_BUILD_BENCH=OFF
cmake --build build-asan --target swingloom_concurrency_tests swingloom_fuzzers -j "$jobs"
ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="print_stacktrace=1" \
    xvfb-run -a build-asan/tests/swingloom_concurrency_tests
scripts/run-fuzzers.sh build-asan "${SWINGLOOM_FUZZ_SECONDS:-20}"

step "Ardour rows"
tools/ardour/swingloom-rows.sh --bundle=build/Swingloom_artefacts/Release/VST3/Swingloom.vst3

step "All tests passed"
