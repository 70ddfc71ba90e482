#!/usr/bin/env bash
# Installs, from Debian's archive only, every package the build and the tests
# need that is not installed yet. Safe to run again: it installs only what is
# missing and calls apt-get update at most once.
#
#   scripts/install-deps.sh           what ./run.sh needs
#   scripts/install-deps.sh --tests   and what only ./test.sh needs
set -euo pipefail

packages=(
    g++ make cmake ninja-build pkg-config ccache git file
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth fonts-dejavu-core
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
)

# The real host the Ardour rows play the plug-in in (ardour7-lua, headless).
test_packages=(ardour)

case "${1:-}" in
    "") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
