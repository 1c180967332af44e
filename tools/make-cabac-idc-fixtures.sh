#!/bin/bash
# Makes the small arithmetic-coded B-slice streams of tests/data/h264/cabac_idc*
# (one per cabac_init_idc, 8x8 transforms, B pyramids, weighted prediction,
# several references) and their MD5 as ffmpeg decodes them, in cabac_idc.tsv.
# usage: tools/make-cabac-idc-fixtures.sh  (from the source root; needs ffmpeg with libx264)
set -euo pipefail
out=tests/data/h264
tsv=$out/cabac_idc.tsv
printf 'file\tframes\tmd5\n' > "$tsv"
for idc in 0 1 2; do
  for qp in 20 36; do
    f=cabac_idc${idc}_qp${qp}.264
    ffmpeg -v error -y -f lavfi \
      -i "testsrc2=size=128x96:rate=25,noise=alls=20:allf=t,scroll=h=0.03:v=0.02" -frames:v 10 \
      -c:v libx264 -profile:v high -bf 3 -b_strategy 0 -qp "$qp" \
      -x264-params "cabac-idc=$idc:8x8dct=1:ref=4:b-pyramid=normal:direct=auto:weightb=1:weightp=2:me=umh:subme=9" \
      "$out/$f"
    md5=$(ffmpeg -v error -i "$out/$f" -f rawvideo -pix_fmt yuv420p - | md5sum | cut -d' ' -f1)
    printf '%s\t10\t%s\n' "$f" "$md5" >> "$tsv"
  done
done
