#!/bin/sh
# Makes the small interlaced (MBAFF) streams the H.264 tests decode and
# compare with ffmpeg: CAVLC and CABAC, with and without B pictures.
# usage: tools/make_mbaff_fixtures.sh SOURCE.264 OUTDIR
set -e
src=${1:?source stream}
out=${2:?output directory}
enc() {
    name=$1; shift
    ffmpeg -v error -y -i "$src" -frames:v 12 -vf scale=352:288 -pix_fmt yuv420p -c:v libx264 \
        -flags +ildct+ilme -crf 20 "$@" "$out/$name"
}
enc mbaff_cavlc_p.264 -coder 0 -bf 0 -refs 3
enc mbaff_cavlc_b.264 -coder 0 -bf 2 -refs 3
enc mbaff_cabac_p.264 -coder 1 -bf 0 -refs 3
enc mbaff_cabac_b.264 -coder 1 -bf 2 -refs 3
enc mbaff_cavlc_temporal.264 -coder 0 -bf 3 -b_strategy 0 -refs 4 -direct-pred temporal
