#!/usr/bin/env bash
# Fetches the recorded drum samples that the audio import tests render their
# loops from: a few files of the acoustic kit and of the drum-machine kit in
# Debian's hydrogen-data package (GPL-2+; its copyright file is copied beside
# them). Only those files are unpacked; nothing else of the package is kept.
#   tools/fetch-drum-samples.sh <destination-folder>
# Does nothing when every sample is already there.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <destination-folder>" >&2
    exit 2
fi
dest=$1

package=hydrogen-data
kits=usr/share/hydrogen/data/drumkits
samples=(
    GMRockKit/Kick-Hard.wav
    GMRockKit/Kick-Soft.wav
    GMRockKit/Snare-Hard.wav
    GMRockKit/Snare-Softest.wav
    GMRockKit/HatClosed-Hard.wav
    GMRockKit/HatClosed-Soft.wav
    GMRockKit/HatOpen-Hard.wav
    TR808EmulationKit/808_Kick_Long.flac
    TR808EmulationKit/808_Snare_1.flac
    TR808EmulationKit/808_Hat_Closed.flac
)

missing=0
for sample in "${samples[@]}"; do
    [ -f "$dest/$sample" ] || missing=1
done
[ "$missing" -eq 0 ] && exit 0

# mktemp makes each folder private to whoever runs this. Run as root, apt-get
# hands the download to its unprivileged sandbox user, so the download folder
# is made over to that user alone; nobody else can write into either folder.
work=$(mktemp -d)
downloads=$(mktemp -d)
trap 'rm -rf "$work" "$downloads"' EXIT
if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then
    chown _apt "$downloads"
fi

download() { (cd "$downloads" && apt-get download -qq "$package"); }
if ! download; then
    # The package lists may not have been fetched on this machine yet.
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    download
fi

dpkg-deb -x "$downloads"/${package}_*.deb "$work/unpacked"
for sample in "${samples[@]}"; do
    mkdir -p "$dest/$(dirname "$sample")"
    cp "$work/unpacked/$kits/$sample" "$dest/$sample"
done
cp "$work/unpacked/usr/share/doc/$package/copyright" "$dest/copyright"
echo "Drum samples from $package are in $dest"
