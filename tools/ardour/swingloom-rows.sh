#!/usr/bin/env bash
# Plays the Ardour rows: headless Ardour 7 sessions that loop, locate and
# change tempo through Swingloom, each judged against Ardour's own tempo grid
# by swingloom-loop.sh. Prints each row's passes and a summary, and exits
# with 1 when any row found a fault. See README.md.
#
#   tools/ardour/swingloom-rows.sh [--bundle=PATH] [--jobs=2] [--speed=50] [--reference] [ROW...]
#
# Without ROW it plays every row; --list names them. --speed=1 plays them in
# real time (the engine's cycles are the same at any speed). --reference
# plays the harness's reference groove in place of the plug-in, which every
# row but the one that reopens the plug-in's state must pass.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# name, then the options of swingloom-loop.sh (48 kHz and 512-sample blocks
# unless they say otherwise).
rows=(
    "locate       --rate=44100 --tempos=113 --passes=12 --locates=9917@2,9917@4,60000@6,9917@8,30000@10"
    "beat3-512    --tempos=120,110@2 --passes=50"
    "beat3-1024   --tempos=120,110@2 --passes=50 --block=1024"
    "three-bars   --tempos=197,127,197 --bars=3 --passes=17"
    "three-1024   --tempos=129,97,129 --bars=3 --passes=17 --block=1024 --loop-end=nearest"
    "two-bars-256 --tempos=60,80 --bars=2 --passes=16 --block=256"
    "ramp-up      --tempos=120-140,140 --passes=10"
    "ramp-down    --tempos=140-120,120 --passes=10"
    "steep-up     --tempos=90-180,180 --passes=10"
    "steep-down   --rate=44100 --tempos=180-90,90 --passes=31"
    "steep-down-256 --rate=44100 --block=256 --tempos=180-90,90 --passes=31"
    "steep-2bars  --rate=44100 --block=1024 --tempos=60-180,180@8 --bars=2 --passes=16"
    "steep-2048   --block=2048 --tempos=170-85,85 --bars=2 --passes=8"
    "up-2048-44   --rate=44100 --block=2048 --tempos=120-140,140 --passes=31"
    "up-2048-48   --block=2048 --tempos=120-140,140 --passes=31"
    "down-2048-44 --rate=44100 --block=2048 --tempos=140-120,120 --passes=31"
    "down-2048-48 --block=2048 --tempos=140-120,120 --passes=31"
    "accel-1024   --block=1024 --tempos=120,120-140@4,140@8 --bars=3 --passes=10"
    "accel-44     --rate=44100 --tempos=120,120-140@4,140@8 --bars=3 --passes=10"
    "drop-61-96k  --rate=96000 --tempos=140,61@2 --passes=10"
    "drop-70-88k  --rate=88200 --block=1024 --tempos=150,70@2 --passes=16"
    "beats-197    --block=1024 --tempos=197,127@1,197@2 --passes=30"
    "stop-ramp    --block=1024 --tempos=120-140,140 --passes=8 --stops=2,5"
    "stop-ramp-44 --rate=44100 --block=1024 --tempos=90-180,180 --passes=8 --stops=3,6"
    "locate-up    --block=1024 --tempos=90-180,180@8 --bars=2 --passes=4 --locates=124290@2,40000@3"
    "locate-up-44 --rate=44100 --tempos=90-180,180@8 --bars=2 --passes=4 --locates=114192@2,40000@3"
    "locate-down  --block=1024 --tempos=180-90,90 --passes=6 --locates=60000@2,44000@4"
    "locate-down-44 --rate=44100 --block=2048 --tempos=180-90,90 --passes=6 --locates=55000@2,40000@4"
    "locate-gentle --block=1024 --tempos=120-140,140 --passes=6 --locates=60000@2,44000@4"
    "locate-gentle-44 --rate=44100 --block=2048 --tempos=120-140,140 --passes=6 --locates=55000@2,40000@4"
    "into-180-90-44  --rate=44100 --block=2048 --tempos=180-90,90 --passes=4 --locates=24000@2,62000@3"
    "into-180-90-88k --rate=88200 --block=1024 --tempos=180-90,90 --passes=4 --locates=50000@2,120000@3"
    "into-200-60-48  --block=1024 --tempos=200-60,60 --passes=4 --locates=30000@2,75000@3"
    "into-200-60-96k --rate=96000 --block=2048 --tempos=200-60,60 --passes=4 --locates=40000@2,120000@3"
    "into-60-200-44  --rate=44100 --block=1024 --tempos=60-200,200 --bars=2 --passes=3 --locates=46961@2,30000@3"
    "into-60-200-96k --rate=96000 --block=2048 --tempos=60-200,200 --bars=2 --passes=3 --locates=100000@2,60000@3"
    "into-120-140-96k --rate=96000 --block=2048 --tempos=120-140,140 --passes=4 --locates=60000@2,140000@3"
    "into-120-140-44 --rate=44100 --block=1024 --tempos=120-140,140 --passes=4 --locates=30000@2,65000@3"
    "start-180-90-48 --block=2048 --tempos=180-90,90 --start=30000 --passes=3"
    "start-60-200-96k --rate=96000 --block=2048 --tempos=60-200,200 --start=90000 --passes=3"
    "ramp-loop-2048 --block=2048 --tempos=100-160,160@8 --loop-from=2 --bars=2 --passes=8"
    "ramp-loop-1024 --block=1024 --tempos=100-160,160@8 --loop-from=2 --bars=2 --passes=8"
    "ramp-loop-88k --rate=88200 --block=2048 --tempos=100-160,160@8 --loop-from=2 --bars=2 --passes=8"
    "triple-96k   --rate=96000 --block=2048 --tempos=60-200,200 --passes=30"
    "triple-88k   --rate=88200 --block=2048 --tempos=60-200,200 --passes=30"
    "triple-2bars --block=2048 --tempos=60-200,200@8 --bars=2 --passes=8"
    "third-96k    --rate=96000 --block=2048 --tempos=200-60,60 --passes=8"
    "third-44     --rate=44100 --block=2048 --tempos=200-60,60 --passes=8"
    "steep-map-44 --rate=44100 --block=2048 --tempos=180-90,90-180,200-60,60-200 --bars=4 --passes=6"
    "wrap-64      --rate=44100 --block=64 --tempos=120-130,130 --passes=30"
    "wrap-2048    --rate=44100 --block=2048 --tempos=130-150,150 --passes=10"
    "steady-50    --tempos=129 --passes=50"
    "reopen       --tempos=129 --passes=4 --reopen"
)

bundle=${SWINGLOOM_BUNDLE:-$here/../../build/Swingloom_artefacts/Release/VST3/Swingloom.vst3}
jobs=2 speed=50 reference= chosen=()
for option in "$@"; do
    case $option in
        --bundle=*) bundle=${option#*=} ;;
        --jobs=*) jobs=${option#*=} ;;
        --speed=*) speed=${option#*=} ;;
        --reference) reference=--reference ;;
        --list) for row in "${rows[@]}"; do echo "$row"; done; exit 0 ;;
        -*) sed -n '2,12s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
        *) chosen+=("$option") ;;
    esac
done

selected=()
for row in "${rows[@]}"; do
    name=${row%% *}
    [[ -z $reference || $row != *--reopen* ]] || continue
    if [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $name "* ]]; then selected+=("$row"); fi
done
[ ${#selected[@]} -gt 0 ] || { echo "no row named ${chosen[*]}; --list names them" >&2; exit 2; }

out=$(mktemp -d "${TMPDIR:-/tmp}/swingloom-rows.XXXXXX")
trap 'rm -rf "$out"' EXIT

# Each row writes its lines to a file of its own; they are printed whole as
# the rows end, so that rows played side by side do not mix their lines.
started=$(date +%s)
report() {
    local name=$1
    echo "### $name: $(cat "$out/$name.status") ($(cat "$out/$name.seconds") s)"
    cat "$out/$name.txt"
}
running=()
for row in "${selected[@]}"; do
    name=${row%% *}
    read -r -a options <<<"${row#* } $reference"
    (
        begun=$(date +%s)
        if "$here/swingloom-loop.sh" --bundle="$bundle" --speed="$speed" "${options[@]}" >"$out/$name.txt" 2>&1; then
            echo ok >"$out/$name.status"
        else
            echo FAILED >"$out/$name.status"
        fi
        echo $(( $(date +%s) - begun )) >"$out/$name.seconds"
        echo "# tools/ardour/swingloom-loop.sh --speed=$speed ${options[*]}" >>"$out/$name.txt"
    ) &
    running+=("$!:$name")
    while [ ${#running[@]} -ge "$jobs" ]; do
        wait -n || true
        still=()
        for job in "${running[@]}"; do
            if kill -0 "${job%%:*}" 2>/dev/null; then still+=("$job"); else report "${job#*:}"; fi
        done
        running=("${still[@]}")
    done
done
wait
for job in "${running[@]}"; do report "${job#*:}"; done

echo
echo "Ardour rows ($(( $(date +%s) - started )) s):"
failed=0
for row in "${selected[@]}"; do
    name=${row%% *}
    status=$(cat "$out/$name.status")
    printf '  %-16s %s\n' "$name" "$status"
    [ "$status" = ok ] || failed=$((failed + 1))
done
[ "$failed" -eq 0 ] || { echo "$failed of ${#selected[@]} Ardour rows failed"; exit 1; }
