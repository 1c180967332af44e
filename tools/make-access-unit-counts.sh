#!/bin/bash
# Writes tests/data/h264/access_units.tsv: for every H.264 stream of the test
# data (tests/data/h264 and the shared streams.tsv), the number of access
# units that ffmpeg's own H.264 parser cuts it into (ffprobe's packet count),
# the independent answer for the Annex B access-unit cut. ffmpeg's parser
# does not know separate colour planes and gives each plane a packet of its
# own, so those streams count a third of its packets.
# usage: tools/make-access-unit-counts.sh  (from the source root; needs ffprobe and the shared test data)
set -euo pipefail
out=tests/data/h264/access_units.tsv
shared=../shared/testdata/h264
count() { ffprobe -v quiet -f h264 -show_entries packet=size -of csv=p=0 "$1" | wc -l; }
{
  printf 'file\taccess_units\n'
  for f in tests/data/h264/*.264; do
    n=$(count "$f")
    case "$(basename "$f")" in separate_planes_*) n=$((n / 3)) ;; esac
    printf '%s\t%s\n' "$(basename "$f")" "$n"
  done
  tail -n +2 "$shared/streams.tsv" | cut -f1 | while read -r f; do
    printf '%s\t%s\n' "$f" "$(count "$shared/$f")"
  done
} > "$out"
