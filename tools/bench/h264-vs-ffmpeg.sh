#!/bin/bash
# Decoding speed of our decoder against ffmpeg's on the same files, at 1 and
# 4 threads: frames per second of each and our share of ffmpeg's speed, the
# peak memory of each, and the per-access-unit latency of the low-delay
# desktop stream.
#
# Each stream is decoded as COPIES copies back to back (one file, so that the
# start-up of either program weighs little), median of REPS runs. Both decode
# to nothing (ffmpeg: -f null; ours: --null). ffmpeg's time is the real time
# its -benchmark line reports (its library loading left out); ours is the
# tool's wall time. N threads of both run pinned to the same N processors:
# the first N of KAV_BENCH_CPUS (a taskset list such as 0-3 or 2,3,6,7), by
# default processors 0..N-1, so that the script can run beside other work
# and neither program borrows processors the other is denied. Above one
# thread ours runs with frame threads (OURS_ARGS). Peak memory is the maximum
# resident set of one more run of each (/usr/bin/time). The latency is the
# decode-to-output time of each access unit of the low-delay desktop stream
# as the viewer feeds it (bench_h264_threads beside the tool), p50, p99 and
# their ratio, on the same pinned processors, over LATENCY_SECONDS (default
# 5) of passes over the stream: one access unit in 60 is an IDR picture, so
# the 99th percentile of a short run is one of its few slowest pictures and
# moves by a fifth from run to run.
#
# usage: tools/bench/h264-vs-ffmpeg.sh [DEC] [FILE...]
#   DEC   our decoder tool (default build/host-release/tools/kav_h264dec)
#   FILE  streams (default: the 720p and 1080p streams of the shared test
#         data's streams.tsv and x264_lowdelay_desktop.264)
#   THREADS="1 4", REPS=5, COPIES=10 in the environment change the thread
#   counts, the repetitions and the copies; OURS_ARGS (default
#   --frame-threads) the options of our tool above one thread;
#   KAV_BENCH_CPUS the processors; LATENCY_SECONDS the latency run's length.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
dec=${1:-$here/build/host-release/tools/kav_h264dec}
[ $# -gt 0 ] && shift
data=${KAV_H264_STREAMS:-$here/../shared/testdata/h264}
threads=${THREADS:-"1 4"}
reps=${REPS:-5}
copies=${COPIES:-10}
oursArgs=${OURS_ARGS---frame-threads}
latencyBench=${LATENCY_BENCH:-$(dirname "$dec")/../bench/bench_h264_threads}
latencySeconds=${LATENCY_SECONDS:-5}
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 69; }
[ -x "$dec" ] || { echo "decoder tool $dec not found (cmake --build --preset host-release --target kav_h264dec)" >&2; exit 69; }

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    while IFS=$'\t' read -r f prof size rest; do
        case "$size" in *x720|*x1080) files+=("$data/$f") ;; esac
    done < <(tail -n +2 "$data/streams.tsv")
    case " ${files[*]} " in *x264_lowdelay_desktop.264*) ;; *) files+=("$data/x264_lowdelay_desktop.264") ;; esac
fi

# The processors of a taskset list, one a line (0-3,6 -> 0 1 2 3 6).
expandCpus() {
    local part lo hi
    for part in ${1//,/ }; do
        if [[ $part == *-* ]]; then
            lo=${part%-*}
            hi=${part#*-}
            seq "$lo" "$hi"
        else
            echo "$part"
        fi
    done
}
mapfile -t cpus < <(expandCpus "${KAV_BENCH_CPUS:-0-$(($(nproc) - 1))}")

# The first n processors as a taskset list; empty without taskset.
pinFor() {
    command -v taskset >/dev/null || return 0
    if [ "$1" -gt "${#cpus[@]}" ]; then
        echo "KAV_BENCH_CPUS names ${#cpus[@]} processors, $1 wanted" >&2
        exit 64
    fi
    local list=("${cpus[@]:0:$1}")
    local IFS=,
    echo "${list[*]}"
}

# Median time in seconds of REPS runs of a command; with FFMPEG=1 the rtime of
# ffmpeg's -benchmark line, else the wall time.
median() {
    local times=() t s
    for _ in $(seq "$reps"); do
        if [ "${FFMPEG:-0}" = 1 ]; then
            t=$("$@" 2>&1 >/dev/null | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
            [ -n "$t" ] || t=999
        else
            s=$(date +%s.%N)
            "$@" >/dev/null 2>&1
            t=$(echo "$(date +%s.%N) - $s" | bc -l)
        fi
        times+=("$t")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((reps + 1) / 2))p"
}

# Peak resident set of one run in MB, or - without /usr/bin/time.
peakMb() {
    [ -x /usr/bin/time ] || { echo -; return; }
    local out
    out=$(mktemp)
    /usr/bin/time -o "$out" -f "%M" "$@" >/dev/null 2>&1
    echo "$(tail -1 "$out") / 1024" | bc -l | xargs printf '%.1f'
    rm -f "$out"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), processors: ${cpus[*]}, $copies copies, median of $reps"
printf '%-44s %3s %7s %9s %9s %6s %9s %9s\n' stream thr frames "ffmpeg" "ours" ratio "ffmpegMB" "oursMB"
for f in "${files[@]}"; do
    [ -f "$f" ] || { echo "missing $f" >&2; continue; }
    joined="$work/$(basename "$f")"
    for _ in $(seq "$copies"); do cat "$f"; done >"$joined"
    frames=$("$dec" --null --threads 1 "$joined" 2>/dev/null | tail -1)
    [ -n "$frames" ] && [ "$frames" -gt 0 ] 2>/dev/null || { echo "$(basename "$f"): no frames from our decoder" >&2; continue; }
    for n in $threads; do
        pin=()
        list=$(pinFor "$n")
        [ -n "$list" ] && pin=(taskset -c "$list")
        more=()
        [ "$n" != 1 ] && [ -n "$oursArgs" ] && read -r -a more <<<"$oursArgs"
        ffcmd=("${pin[@]}" ffmpeg -hide_banner -nostdin -threads "$n" -benchmark -i "$joined" -f null -)
        ourcmd=("${pin[@]}" "$dec" --null --threads "$n" "${more[@]}" "$joined")
        tf=$(FFMPEG=1 median "${ffcmd[@]}")
        to=$(median "${ourcmd[@]}")
        ff=$(echo "$frames / $tf" | bc -l)
        fo=$(echo "$frames / $to" | bc -l)
        printf '%-44s %3s %7s %9.1f %9.1f %6.2f %9s %9s\n' "$(basename "$f")" "$n" "$frames" "$ff" "$fo" \
            "$(echo "$fo / $ff" | bc -l)" "$(peakMb "${ffcmd[@]}")" "$(peakMb "${ourcmd[@]}")"
    done
done
echo "(fps = frames per second of wall time; ratio = ours / ffmpeg; MB = peak resident set)"

if [ -x "$latencyBench" ]; then
    for n in $threads; do
        list=$(pinFor "$n")
        pin=()
        [ -n "$list" ] && pin=(taskset -c "$list")
        ft=0
        [ "$n" != 1 ] && [ -n "$oursArgs" ] && ft=1
        "${pin[@]}" "$latencyBench" --benchmark_filter="BM_LowDelayAccessUnitLatency/$n/$ft/" \
            --benchmark_min_time="$latencySeconds" \
            --benchmark_format=csv 2>/dev/null |
            awk -F, -v n="$n" 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
                /LowDelayAccessUnitLatency/ {
                    printf "low-delay latency, %s thread(s): p50 %.2f ms, p99 %.2f ms, p99/p50 %.2f\n", n,
                           $col["\"p50_us\""] / 1000, $col["\"p99_us\""] / 1000, $col["\"p99_over_p50\""] }'
    done
fi
