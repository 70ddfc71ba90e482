#!/usr/bin/env bash
# Configures one build folder with Ninja (and ccache when present), once.
#   scripts/configure.sh <build-dir> [extra cmake arguments...]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/env.sh"
dir=$1
shift

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ ! -f "$top/$dir/build.ninja" ]; then
    cmake -S "$top" -B "$top/$dir" -G Ninja "${launcher[@]}" "$@"
fi
