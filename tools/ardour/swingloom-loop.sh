#!/bin/sh
# Plays a loop through Swingloom in a headless Ardour 7 session (the "None
# (Dummy)" backend) and judges every note against Ardour's own tempo grid:
# prints a line per pass and exits with 1 on any fault. See README.md.
#
#   tools/ardour/swingloom-loop.sh [--bundle=PATH] [--rate=48000] [--block=512]
#       [--tempos=129] [--bars=1] [--loop-from=1] [--passes=17] [--speed=1] [--start=SAMPLE]
#       [--locates=SAMPLE@PASS,...] [--stops=PASS,...] [--loop-end=bar|nearest] [--reopen] [--reference]
#
# --tempos=120,110@2 sets 120 BPM from the start and 110 BPM from quarter
# note 2; --tempos=120-140,140 ramps from 120 to 140 over bar 1. An item
# without @ starts at the bar of its place in the list (120,140: bar 2).
# --loop-from=2 draws the loop's range from the bar line of bar 2 on (--bars
# bars long). --loop-end=nearest ends the loop on the sample nearest its
# closing bar line instead of the one Ardour's grid gives it (at or before
# the line).
# --start=SAMPLE starts the loop's play there instead of at its start;
# --locates=9917@2 locates to sample 9917 halfway through pass 2;
# --stops=2 stops the transport halfway through pass 2 and starts it again
# where it stood a quarter of a second later.
# --speed=50 runs the engine's cycles 50 times faster than real time.
# --reopen gives the saved session a groove of its own (swung, at 60 %
# velocity depth, with a grouped block), plays it and saves it, then plays it
# again in a fresh Ardour: both must play that groove, and the state saved
# again must keep its knobs, its steps' bases and its block.
# --reference plays swingloom-reference.lua, a groove right by the verdict's
# rules, in place of the plug-in: a check of the harness itself.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bundle=$HOME/.vst3/Swingloom.vst3
rate=48000 block=512 tempos=129 bars=1 loop_from=1 passes=17 speed=1 locates= stops= start= loop_end=bar reopen= reference=
for option in "$@"; do
    case $option in
        --bundle=*) bundle=${option#*=} ;;
        --rate=*) rate=${option#*=} ;;
        --block=*) block=${option#*=} ;;
        --tempos=*) tempos=${option#*=} ;;
        --bars=*) bars=${option#*=} ;;
        --loop-from=*) loop_from=${option#*=} ;;
        --passes=*) passes=${option#*=} ;;
        --speed=*) speed=${option#*=} ;;
        --locates=*) locates=${option#*=} ;;
        --stops=*) stops=${option#*=} ;;
        --start=*) start=${option#*=} ;;
        --loop-end=bar|--loop-end=nearest) loop_end=${option#*=} ;;
        --reopen) reopen=1 ;;
        --reference) reference=1 ;;
        *) sed -n '2,27s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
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

export LOOP_RATE=$rate LOOP_BLOCK=$block LOOP_TEMPOS=$tempos LOOP_BARS=$bars LOOP_FROM=$loop_from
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

# Ardour 7.3 now and then crashes in its engine's thread while a session is
# made: its process graph (ARDOUR::Graph::prep, GraphNode::finish) runs on
# while tracks and processors are added, about once in 800 sessions, at any
# speed, even while the plug-in's library is still being loaded. Making the
# session plays nothing and is judged on nothing, so a crash there (a death
# by a signal other than the time limit's) makes it again, twice at most.
export LOOP_SAVE=$reopen
for attempt in 1 2 3; do
    rm -rf "$LOOP_SESSION"
    status=0
    run_ardour 120 create || status=$?
    [ "$status" -gt 128 ] && [ "$status" -ne 137 ] && [ "$attempt" -lt 3 ] || break
    echo "REMADE the session: Ardour died of signal $((status - 128)) while it made it; Ardour's output: $log"
done
[ "$status" -eq 0 ] || fail "could not create the session (status $status)"
# Ardour's Lua cannot mark a range as the loop range; its session file can.
sed -i 's/\(name="Loop"[^>]*flags="\)IsRangeMarker"/\1IsAutoLoop"/' "$session"
grep -q 'IsAutoLoop' "$session" || fail "the session has no loop range"

if [ -z "$reopen" ]; then
    play single
    echo "Ardour's output: $log"
    exit 0
fi

# The VST3 state Ardour keeps for the plug-in (the session's <chunk>, in
# base64): a "VST3" header that ends with the offset of the chunk list, the
# component's data (the plug-in's own state, JUCE's "VC2!", its length and
# its XML, then JUCE's private data) and the list, whose one entry "Comp"
# gives that data's offset and size. Numbers are little-endian.
number_at() { od -An -t u"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }
bytes() {
    n=$1 i=0
    while [ "$i" -lt "$2" ]; do
        printf "\\$(printf %o $((n % 256)))"
        n=$((n / 256)) i=$((i + 1))
    done
}
# The plug-in's XML in the session's state, into $1.xml (the VST3 state in $1).
unpack() {
    sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$session" | base64 -d >"$1"
    [ -s "$1" ] || fail "the plug-in handed over no state before the save"
    list=$(number_at "$1" 40 8)
    [ "$(tail -c +$((list + 1)) "$1" | head -c 4)" = List ] && [ "$(number_at "$1" $((list + 4)) 4)" = 1 ] &&
        [ "$(tail -c +$((list + 9)) "$1" | head -c 4)" = Comp ] && [ "$(number_at "$1" $((list + 12)) 8)" = 48 ] &&
        [ "$(tail -c +49 "$1" | head -c 4)" = VC2! ] || fail "the session keeps no plug-in state of the layout known here"
    component=$(number_at "$1" $((list + 20)) 8) length=$(number_at "$1" 52 4)
    tail -c +57 "$1" | head -c "$length" >"$1.xml"
    tail -c +$((57 + length + 1)) "$1" | head -c $((component - 8 - length - 1)) >"$1.private"
}
# The session's state with the plug-in's XML replaced by $1.xml.
repack() {
    length=$(wc -c <"$1.xml") private=$(wc -c <"$1.private")
    component=$((8 + length + 1 + private))
    {
        head -c 40 "$1"; bytes $((48 + component)) 8
        printf VC2!; bytes "$length" 4; cat "$1.xml"; printf '\0'; cat "$1.private"
        printf List; bytes 1 4; printf Comp; bytes 48 8; bytes "$component" 8
    } | base64 -w 0 >"$1.base64"
    sed -i "s|<chunk>[^<]*</chunk>|<chunk>$(cat "$1.base64")</chunk>|" "$session"
}
# Each attribute of an XML file as "name value".
attributes() { tr ' ' '\n' <"$1" | sed -n 's/^\([A-Za-z0-9_]*\)="\([^"]*\)".*/\1 \2/p'; }

# A groove of its own in the state the plug-in handed over, as the plug-in
# keeps one a user shaped: swing 0.4, velocity depth 60 %, step N's base
# velocity 0.2 to 0.9 as N goes round (0.34 to 0.76 as it plays at 60 %), the
# swung steps' bases pulled back by what the swing adds, so that every step
# plays on the grid, and a block of two subdivisions at full velocity over
# steps 4 and 5. $scratch/kept lists what a state saved again must keep;
# $expected is the velocity of each sixteenth of the loop's bar.
unpack "$scratch/state"
awk -v swing=0.4 -v depth=0.6 -v kept="$scratch/kept" -v script="$scratch/edit.sed" 'BEGIN {
    low = 0.2; high = 0.9; middle = (low + high) / 2
    printf "s/ swingAmount=\"[^\"]*\"/ swingAmount=\"%s\"/\n", swing >script
    printf "s/ velocityDepth=\"[^\"]*\"/ velocityDepth=\"%s\"/\n", depth >script
    printf "swingAmount %s\nvelocityDepth %s\n", swing, depth >kept
    for (n = 0; n < 64; n++) {
        base = low + 0.1 * (n % 8)
        timing = n % 2 ? -0.25 * swing : 0
        played = middle + (base - middle) * depth
        printf "s/ stepVelocity_%d=\"[^\"]*\"/ stepVelocity_%d=\"%.6f\"/\n", n, n, played >script
        printf "s/ stepBaseVelocity_%d=\"[^\"]*\"/ stepBaseVelocity_%d=\"%.1f\"/\n", n, n, base >script
        printf "s/ stepBaseTiming_%d=\"[^\"]*\"/ stepBaseTiming_%d=\"%.1f\"/\n", n, n, timing >script
        printf "stepBaseVelocity_%d %.1f\nstepBaseTiming_%d %.1f\n", n, base, n, timing >kept
        if (n < 16) velocities = velocities (n ? "," : "") (n == 4 || n == 5 ? 127 : int (127 * played))
    }
    printf "s:/>$:><GroupedBlocks><Group id=\"1000\" startStep=\"4\" endStep=\"5\" subdivisions=\"2\" tension=\"0.0\" rotation=\"0.0\" velocity=\"1.0\" gate=\"90.0\" fade=\"0.0\" envelopeType=\"0\"><Steps><Step index=\"4\"/><Step index=\"5\"/></Steps></Group></GroupedBlocks></TactwrightState>:\n" >script
    printf "startStep 4\nendStep 5\nsubdivisions 2\nvelocity 1.0\ngate 90.0\n" >kept
    print velocities
}' >"$scratch/expected"
expected=$(cat "$scratch/expected")
sed -i -f "$scratch/edit.sed" "$scratch/state.xml"
grep -q 'swingAmount="0.4".*stepBaseTiming_63="-0.1".*<Group ' "$scratch/state.xml" ||
    fail "the plug-in's state does not hold the keys the groove is written into"
repack "$scratch/state"

# The velocities a play heard against the groove's ($1: saved or reopened).
heard() {
    velocities=$(cat "$scratch/$1")
    echo "VELOCITIES $1=$velocities expected=$expected"
    [ -n "$velocities" ] || fail "no pass played whole and clean"
    [ "$velocities" = "$expected" ] || fail "the $1 session plays another groove than its state holds"
}

echo "## the session as saved"
LOOP_SAVE=1
play saved
heard saved
# What the plug-in handed over again once it had played the session.
unpack "$scratch/resaved"
lost=$(attributes "$scratch/resaved.xml" | awk 'NR == FNR { want[$1] = $2; next }
    ($1 in want) { if (($2 - want[$1]) ^ 2 > 1e-12) lost[++n] = $1 "=" $2; delete want[$1] }
    END { for (name in want) lost[++n] = name " missing"
          for (i = 1; i <= n && i <= 4; ++i) printf " %s", lost[i]
          if (n > 4) printf " and %d more", n - 4 }' "$scratch/kept" -)
[ -z "$lost" ] || fail "the state saved again lost the groove's knobs, bases or block:$lost"
echo "KEPT swing, depth, every step's base and the block in the state saved again"
echo "## the session saved again, in a fresh Ardour"
LOOP_SAVE=
play reopened
heard reopened
echo "Ardour's output: $log"
