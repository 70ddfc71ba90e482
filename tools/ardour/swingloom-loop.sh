#!/bin/sh
# Plays a loop through Swingloom in a headless Ardour 7 session (the "None
# (Dummy)" backend) and judges every note against Ardour's own tempo grid:
# prints a line per pass and exits with 1 on any fault. See README.md.
#
#   tools/ardour/swingloom-loop.sh [--bundle=PATH] [--rate=48000] [--block=512]
#       [--tempos=129] [--bars=1] [--passes=17] [--speed=1] [--start=SAMPLE]
#       [--locates=SAMPLE@PASS,...] [--stops=PASS,...] [--loop-end=bar|nearest] [--reopen] [--reference]
#
# --tempos=120,110@2 sets 120 BPM from the start and 110 BPM from quarter
# note 2; --tempos=120-140,140 ramps from 120 to 140 over bar 1. An item
# without @ starts at the bar of its place in the list (120,140: bar 2).
# --loop-end=nearest ends the loop on the sample nearest its closing bar
# line instead of the one Ardour's grid gives it (at or before the line).
# --start=SAMPLE starts the loop's play there instead of at its start;
# --locates=9917@2 locates to sample 9917 halfway through pass 2;
# --stops=2 stops the transport halfway through pass 2 and starts it again
# where it stood a quarter of a second later.
# --speed=50 runs the engine's cycles 50 times faster than real time.
# --reopen gives the saved session a groove of its own, plays it and saves
# it, then plays it again in a fresh Ardour: both must play that groove.
# --reference plays swingloom-reference.lua, a groove right by the verdict's
# rules, in place of the plug-in: a check of the harness itself.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bundle=$HOME/.vst3/Swingloom.vst3
rate=48000 block=512 tempos=129 bars=1 passes=17 speed=1 locates= stops= start= loop_end=bar reopen= reference=
for option in "$@"; do
    case $option in
        --bundle=*) bundle=${option#*=} ;;
        --rate=*) rate=${option#*=} ;;
        --block=*) block=${option#*=} ;;
        --tempos=*) tempos=${option#*=} ;;
        --bars=*) bars=${option#*=} ;;
        --passes=*) passes=${option#*=} ;;
        --speed=*) speed=${option#*=} ;;
        --locates=*) locates=${option#*=} ;;
        --stops=*) stops=${option#*=} ;;
        --start=*) start=${option#*=} ;;
        --loop-end=bar|--loop-end=nearest) loop_end=${option#*=} ;;
        --reopen) reopen=1 ;;
        --reference) reference=1 ;;
        *) sed -n '2,24s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done
[ -d "$bundle" ] || { echo "no bundle at $bundle" >&2; exit 2; }
bundle=$(cd "$bundle" && pwd)

if ! command -v ardour7-lua >/dev/null; then
    "$here/../../scripts/install-deps.sh" --tests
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
cp "$here/swingloom-capture.lua" "$here/swingloom-reference.lua" "$HOME/.config/ardour7/scripts/"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/Swingloom.vst3" >>"$log" 2>&1

export LOOP_RATE=$rate LOOP_BLOCK=$block LOOP_TEMPOS=$tempos LOOP_BARS=$bars
export LOOP_PASSES=$passes LOOP_SPEED=$speed LOOP_LOCATES=$locates LOOP_STOPS=$stops LOOP_START=$start LOOP_END=$loop_end LOOP_REFERENCE=$reference LOOP_SESSION=$scratch/session
session=$LOOP_SESSION/loop.ardour
fail() { echo "FAULT $1; Ardour's output: $log"; exit 1; }

# Runs a phase of swingloom-loop.lua within a time limit (seconds): an
# Ardour that hangs fails the run.
run_ardour() {
    echo "##### $2 (LOOP_SAVE=$LOOP_SAVE)" >>"$log"
    timeout -k 10 "$1" ardour7-lua "$here/swingloom-loop.lua" "$2" >>"$log" 2>&1
}
# Plays the session once; prints its lines, keeps its velocities in $1.
play() {
    from=$(wc -l <"$log")
    status=0
    run_ardour 300 play || status=$?
    tail -n +"$((from + 1))" "$log" | grep '^LOOP \|^STARTED \|^RESTARTED \|^PASS \|^LOCATED \|^SAVED\|^FAULT \|^RESULT ' || true
    tail -n +"$((from + 1))" "$log" | sed -n 's/^VELOCITIES //p' >"$scratch/$1"
    [ "$status" -eq 0 ] || fail "the session played with faults or did not play (status $status)"
}

export LOOP_SAVE=$reopen
run_ardour 120 create || fail "could not create the session"
# Ardour's Lua cannot mark a range as the loop range; its session file can.
sed -i 's/\(name="Loop"[^>]*flags="\)IsRangeMarker"/\1IsAutoLoop"/' "$session"
grep -q 'IsAutoLoop' "$session" || fail "the session has no loop range"

if [ -z "$reopen" ]; then
    play single
    echo "Ardour's output: $log"
    exit 0
fi

# A groove of its own in the state the plug-in handed over: step N's
# velocity, as it plays and as the knobs' base (the same at neutral knobs),
# becomes 0.2 to 0.9 as N goes round, each number as long as the one it
# replaces, so that no size in the state changes.
chunk=$(sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$session")
[ -n "$chunk" ] || fail "the plug-in handed over no state before the save"
edits=
for step in $(seq 0 63); do
    for key in stepVelocity stepBaseVelocity; do
        edits="$edits;s/${key}_$step=\"0\\.8/${key}_$step=\"0.$((2 + step % 8))/"
    done
done
edited=$(printf '%s' "$chunk" | base64 -d | LC_ALL=C sed "${edits#;}" | base64 -w 0)
sed -i "s|<chunk>$chunk</chunk>|<chunk>$edited</chunk>|" "$session"

echo "## the session as saved"
LOOP_SAVE=1
play saved
echo "## the session saved again, in a fresh Ardour"
LOOP_SAVE=
play reopened
saved=$(cat "$scratch/saved") reopened=$(cat "$scratch/reopened")
echo "VELOCITIES saved=$saved reopened=$reopened"
case $saved in
    *,*) [ "$(printf '%s' "$saved" | tr , '\n' | sort -u | wc -l)" -gt 1 ] ||
        fail "the session's groove did not reach the plug-in: every step plays one velocity" ;;
    *) fail "no pass played whole and clean" ;;
esac
[ "$saved" = "$reopened" ] || fail "the reopened session plays another groove"
echo "Ardour's output: $log"
