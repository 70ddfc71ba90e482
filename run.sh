#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs it into ~/.vst3 and
# plays the default groove through the headless VST3 host.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

scripts/install-deps.sh
source scripts/env.sh

scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Swingloom_VST3 swingloom-host -j "$jobs"

bundle=$(find build -maxdepth 4 -type d -name Swingloom.vst3 -path '*VST3*' | head -n 1)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Swingloom.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Swingloom.vst3"

build/tools/host/swingloom-host "$HOME/.vst3/Swingloom.vst3" --describe --play-bars=4 --bpm=120 --rate=48000 --block=512
