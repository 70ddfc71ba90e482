#!/usr/bin/env bash
# Replays each fuzz target's seed corpus, then fuzzes it for a bounded time.
#   scripts/run-fuzzers.sh <build-dir> <seconds-per-target>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2

shopt -s nullglob
for corpus in "$top"/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    binary="$top/$build/fuzz/fuzz_$name"
    if [ ! -x "$binary" ]; then
        echo "missing fuzz target $binary" >&2
        exit 1
    fi
    scratch=$(mktemp -d)
    echo "--- fuzz_$name: replaying the seed corpus"
    HOME="$scratch" TMPDIR="$scratch" ASAN_OPTIONS="detect_leaks=0" "$binary" "$corpus" -runs=0 >/dev/null 2>"$scratch/replay.log" \
        || { cat "$scratch/replay.log"; exit 1; }
    echo "--- fuzz_$name: fuzzing for ${seconds}s"
    mkdir -p "$scratch/corpus"
    HOME="$scratch" TMPDIR="$scratch" ASAN_OPTIONS="detect_leaks=0" "$binary" "$scratch/corpus" "$corpus" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/" >/dev/null 2>"$scratch/fuzz.log" \
        || { tail -n 60 "$scratch/fuzz.log"; echo "the failing input is kept in $scratch"; exit 1; }
    grep -E 'stat::number_of_executed_units' "$scratch/fuzz.log" || true
    rm -rf "$scratch"
done
