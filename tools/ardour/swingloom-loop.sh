#!/bin/sh
# Plays a loop through Swingloom in a headless Ardour 7 session (the "None
# (Dummy)" backend) and prints, per pass, the downbeat's offset in samples
# from the moment Ardour wrapped. See README.md beside this script.
#
#   tools/ardour/swingloom-loop.sh [--bundle=PATH] [--rate=48000] [--block=512]
#                                  [--tempos=129] [--bars=1] [--passes=17]
#
# --tempos=120,140 sets 120 BPM from bar 1 and 140 BPM from bar 2.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bundle=$HOME/.vst3/Swingloom.vst3
rate=48000 block=512 tempos=129 bars=1 passes=17
for option in "$@"; do
    case $option in
        --bundle=*) bundle=${option#*=} ;;
        --rate=*) rate=${option#*=} ;;
        --block=*) block=${option#*=} ;;
        --tempos=*) tempos=${option#*=} ;;
        --bars=*) bars=${option#*=} ;;
        --passes=*) passes=${option#*=} ;;
        *) sed -n '2,10s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done
[ -d "$bundle" ] || { echo "no bundle at $bundle" >&2; exit 2; }
bundle=$(cd "$bundle" && pwd)

if ! command -v ardour7-lua >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi
    $sudo apt-get install -y ardour
fi
scanner=$(ls /usr/lib/ardour7/ardour-vst3-scanner)

# Ardour runs in a scratch home: its configuration and plug-in cache, the
# plug-in's presets and a private copy of the bundle stay out of the user's.
# Ardour's and the plug-in's output go to a log that outlives the scratch
# folder.
log=$(mktemp "${TMPDIR:-/tmp}/swingloom-ardour.XXXXXX.log")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/swingloom-ardour.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home TMPDIR=$scratch
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/scripts"
# -p: Ardour takes a cache file older than the module for stale, and its
# scanner stamps the cache in whole seconds.
cp -Rp "$bundle" "$HOME/.vst3/Swingloom.vst3"
cp "$here/swingloom-capture.lua" "$HOME/.config/ardour7/scripts/"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/Swingloom.vst3" >>"$log" 2>&1

export LOOP_RATE=$rate LOOP_BLOCK=$block LOOP_TEMPOS=$tempos LOOP_BARS=$bars
export LOOP_PASSES=$passes LOOP_SESSION=$scratch/session
fail() { echo "$1; Ardour's output: $log" >&2; exit 1; }
ardour7-lua "$here/swingloom-loop.lua" create >>"$log" 2>&1 || fail "could not create the session"
# Ardour's Lua cannot mark a range as the loop range; its session file can.
sed -i 's/\(name="Loop"[^>]*flags="\)IsRangeMarker"/\1IsAutoLoop"/' "$LOOP_SESSION/loop.ardour"
ardour7-lua "$here/swingloom-loop.lua" play >>"$log" 2>&1 || fail "the loop did not play"
grep '^LOOP \|^PASS ' "$log" || fail "no passes captured"
echo "Ardour's output: $log"
