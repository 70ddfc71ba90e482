#!/usr/bin/env bash
# Fetches the recorded drum samples that the audio import tests render their
# loops from: a few files of seven kits, an acoustic kit and a drum machine
# from each of Debian's hydrogen-data and hydrogen-drumkits packages and three
# more acoustic kits of the latter (GPL-2, GPL-2+ and CC-BY-SA-3.0; each package's
# copyright file is copied beside them, as "copyright" and
# "copyright.hydrogen-drumkits"). Only those files are unpacked; nothing else
# of the packages is kept.
#   tools/fetch-drum-samples.sh <destination-folder>
# Does nothing when every sample is already there.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <destination-folder>" >&2
    exit 2
fi
dest=$1

kits=usr/share/hydrogen/data/drumkits
data_samples=(
    GMRockKit/Kick-Hard.wav
    GMRockKit/Kick-Soft.wav
    GMRockKit/Snare-Hard.wav
    GMRockKit/Snare-Softest.wav
    GMRockKit/HatClosed-Hard.wav
    GMRockKit/HatClosed-Soft.wav
    GMRockKit/HatOpen-Hard.wav
    GMRockKit/Crash-Hardest.wav
    GMRockKit/Tom1-Hard.wav
    GMRockKit/Tom2-Hard.wav
    TR808EmulationKit/808_Kick_Long.flac
    TR808EmulationKit/808_Snare_1.flac
    TR808EmulationKit/808_Hat_Closed.flac
    TR808EmulationKit/808_Hat_Open.flac
    TR808EmulationKit/808_Cymbal.flac
    TR808EmulationKit/808_Tom_Hi.flac
    TR808EmulationKit/808_Tom_Low.flac
)
drumkits_samples=(
    ColomboAcousticDrumkit/bassdrum-4mics-br-stereo-normal3.flac
    ColomboAcousticDrumkit/bassdrum-4mics-br-stereo-soft4.flac
    ColomboAcousticDrumkit/snare-opaque-normal-mic-normal_shot2.flac
    ColomboAcousticDrumkit/stick-rim-9.flac
    ColomboAcousticDrumkit/hihat-closed-1.flac
    ColomboAcousticDrumkit/hihat-closed-4.flac
    ColomboAcousticDrumkit/hihat-open-1.flac
    ColomboAcousticDrumkit/crash20i__crash.flac
    ColomboAcousticDrumkit/tom-hi-1.flac
    ColomboAcousticDrumkit/tom-low-1.flac
    HardElectro1/HardHse_K_02.flac
    HardElectro1/HardHse_K_03_B.flac
    HardElectro1/PowR_SN_1.flac
    HardElectro1/Amp_Clap_1.flac
    HardElectro1/Hard_CHH_01.flac
    HardElectro1/CHH_1.flac
    HardElectro1/PowR_HH_2.flac
    HardElectro1/Hard_Hse_OHH_1.flac
    BJA_Pacific/BD_07.aiff
    BJA_Pacific/BD_03.aiff
    BJA_Pacific/SN_07.aiff
    BJA_Pacific/SN_02.aiff
    BJA_Pacific/HH_06.aiff
    BJA_Pacific/HH_03.aiff
    BJA_Pacific/HH2_06.aiff
    BJA_Pacific/CB_03.aiff
    BJA_Pacific/TM_07.aiff
    BJA_Pacific/TM2_07.aiff
    ForzeeStereo/Kick-3.wav
    ForzeeStereo/Kick-1.wav
    ForzeeStereo/Snare-3.wav
    ForzeeStereo/Snare-0.wav
    ForzeeStereo/HiHatClosed-3.wav
    ForzeeStereo/HiHatClosed-1.wav
    ForzeeStereo/HiHatOpen-2.wav
    ForzeeStereo/Crash18-2.wav
    ForzeeStereo/TomHigh-3.wav
    ForzeeStereo/TomLow-3.wav
    ForzeeStereo/Stick-2.wav
    Millo_MultiLayered2/bd_04.flac
    Millo_MultiLayered2/bd_02.flac
    Millo_MultiLayered2/rsnare_04.flac
    Millo_MultiLayered2/rsnare_01.flac
    Millo_MultiLayered2/hhclosed_04.flac
    Millo_MultiLayered2/hhclosed_02.flac
    Millo_MultiLayered2/hhopen_03.flac
    Millo_MultiLayered2/crash_04.flac
    Millo_MultiLayered2/tom_03.flac
    Millo_MultiLayered2/floortom_03.flac
    Millo_MultiLayered2/rim_02.flac
)

# mktemp makes each folder private to whoever runs this. Run as root, apt-get
# hands the download to its unprivileged sandbox user, so the download folder
# is made over to that user alone; nobody else can write into either folder.
work=$(mktemp -d)
downloads=$(mktemp -d)
trap 'rm -rf "$work" "$downloads"' EXIT
if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then
    chown _apt "$downloads"
fi

download() { (cd "$downloads" && apt-get download -qq "$1"); }
updated=0

# fetch PACKAGE COPYRIGHT-NAME SAMPLE...: unpacks only the samples and the
# package's copyright file, unless every sample is already there.
fetch() {
    local package=$1 copyright=$2
    shift 2
    local missing=0 sample
    for sample in "$@"; do
        [ -f "$dest/$sample" ] || missing=1
    done
    [ "$missing" -eq 0 ] && return 0

    if ! download "$package"; then
        # The package lists may not have been fetched on this machine yet.
        if [ "$updated" -eq 0 ]; then
            local sudo=""
            if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
            $sudo apt-get update -qq
            updated=1
        fi
        download "$package"
    fi

    local members=("./usr/share/doc/$package/copyright")
    for sample in "$@"; do
        members+=("./$kits/$sample")
    done
    mkdir -p "$work/$package"
    dpkg-deb --fsys-tarfile "$downloads"/"${package}"_*.deb | tar -x -C "$work/$package" "${members[@]}"
    for sample in "$@"; do
        mkdir -p "$dest/$(dirname "$sample")"
        cp "$work/$package/$kits/$sample" "$dest/$sample"
    done
    cp "$work/$package/usr/share/doc/$package/copyright" "$dest/$copyright"
    rm -f "$downloads"/"${package}"_*.deb
    echo "Drum samples from $package are in $dest"
}

fetch hydrogen-data copyright "${data_samples[@]}"
fetch hydrogen-drumkits copyright.hydrogen-drumkits "${drumkits_samples[@]}"
