#!/bin/bash
# Decoding speed of our decoder against ffmpeg's on the same files, at 1 and
# 4 threads: frames per second of each and our share of ffmpeg's speed.
# Both decode to nothing (ffmpeg: -f null; ours: --null). ffmpeg's time
# is the real time its -benchmark line reports (its library loading left
# out); ours is the tool's wall time. Best of REPS runs, so that a busy
# machine disturbs the figures less. On one thread the user CPU times are set
# side by side too (ffmpeg's utime, ours from /usr/bin/time):
# on a shared machine they move far less than wall time. N threads of
# both run pinned to the same N processors (0..N-1) when taskset is there,
# so that neither borrows idle processors the other is denied.
#
# usage: tools/bench/h264-vs-ffmpeg.sh [DEC] [FILE...]
#   DEC   our decoder tool (default build/host-release/tools/kav_h264dec)
#   FILE  streams (default: the 720p and 1080p streams of the shared test
#         data's streams.tsv and x264_lowdelay_desktop.264)
#   THREADS="1 4" and REPS=3 in the environment change the thread counts and
#   the repetitions; OURS_ARGS adds options to our tool above one thread
#   (e.g. --frame-threads).
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
dec=${1:-$here/build/host-release/tools/kav_h264dec}
[ $# -gt 0 ] && shift
data=${KAV_H264_STREAMS:-$here/../shared/testdata/h264}
threads=${THREADS:-"1 4"}
reps=${REPS:-3}
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 69; }
[ -x "$dec" ] || { echo "decoder tool $dec not found (cmake --build --preset host-release --target kav_h264dec)" >&2; exit 69; }

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    while IFS=$'\t' read -r f prof size rest; do
        case "$size" in *x720|*x1080) files+=("$data/$f") ;; esac
    done < <(tail -n +2 "$data/streams.tsv")
    case " ${files[*]} " in *x264_lowdelay_desktop.264*) ;; *) files+=("$data/x264_lowdelay_desktop.264") ;; esac
fi

# Best time in seconds of REPS runs of a command; with FFMPEG=1 the rtime of
# ffmpeg's -benchmark line, else the wall time.
best() {
    local b="" t s
    for _ in $(seq "$reps"); do
        if [ "${FFMPEG:-0}" = 1 ]; then
            t=$("$@" 2>&1 >/dev/null | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
            [ -n "$t" ] || t=999
        else
            s=$(date +%s.%N)
            "$@" >/dev/null 2>&1
            t=$(echo "$(date +%s.%N) - $s" | bc -l)
        fi
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

# Best user CPU time in seconds of REPS runs; FFMPEG=1 as above (utime).
bestcpu() {
    local b="" t
    for _ in $(seq "$reps"); do
        if [ "${FFMPEG:-0}" = 1 ]; then
            t=$("$@" 2>&1 >/dev/null | sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p' | tail -1)
        else
            local out
            out=$(mktemp)
            /usr/bin/time -o "$out" -f "%U" "$@" >/dev/null 2>&1
            t=$(tail -1 "$out")
            rm -f "$out"
        fi
        [ -n "$t" ] || t=999
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

printf '%-44s %3s %7s %9s %9s %6s %10s %10s %6s\n' stream thr frames "ffmpeg" "ours" ratio "ffmpeg/cpu" "ours/cpu" ratio
for f in "${files[@]}"; do
    [ -f "$f" ] || { echo "missing $f" >&2; continue; }
    frames=$("$dec" --threads 1 "$f" 2>/dev/null | tail -1 | awk '{print $2}')
    [ -n "$frames" ] && [ "$frames" -gt 0 ] 2>/dev/null || { echo "$(basename "$f"): no frames from our decoder" >&2; continue; }
    for n in $threads; do
        pin=()
        command -v taskset >/dev/null && pin=(taskset -c "0-$((n - 1))")
        tf=$(FFMPEG=1 best "${pin[@]}" ffmpeg -hide_banner -nostdin -threads "$n" -benchmark -i "$f" -f null -)
        more=()
        [ "$n" != 1 ] && [ -n "${OURS_ARGS:-}" ] && read -r -a more <<< "$OURS_ARGS"
        to=$(best "${pin[@]}" "$dec" --null --threads "$n" "${more[@]}" "$f")
        ff=$(echo "$frames / $tf" | bc -l)
        fo=$(echo "$frames / $to" | bc -l)
        cpu="-          -          -"
        if [ "$n" = 1 ] && [ -x /usr/bin/time ]; then
            cf=$(FFMPEG=1 bestcpu "${pin[@]}" ffmpeg -hide_banner -nostdin -threads 1 -benchmark -i "$f" -f null -)
            co=$(bestcpu "${pin[@]}" "$dec" --null --threads 1 "$f")
            if [ "$(echo "$cf > 0 && $co > 0" | bc -l)" = 1 ]; then
                cpu=$(printf '%10.1f %10.1f %6.2f' "$(echo "$frames / $cf" | bc -l)" "$(echo "$frames / $co" | bc -l)" \
                      "$(echo "$cf / $co" | bc -l)")
            fi
        fi
        printf '%-44s %3s %7s %9.1f %9.1f %6.2f %s\n' "$(basename "$f")" "$n" "$frames" "$ff" "$fo" "$(echo "$fo / $ff" | bc -l)" "$cpu"
    done
done
echo "(fps = frames per second of wall time, best of $reps; /cpu: of user CPU time, one thread only; ratio = ours / ffmpeg)"
