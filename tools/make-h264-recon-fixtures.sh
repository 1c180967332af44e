#!/bin/bash
# Makes the streams of tests/data/h264/recon_* that exercise the
# reconstruction ring: pictures of 1200 macroblocks (more than the ring's 512
# records) cut into 12 slices each (more than its 8 slice snapshots), CAVLC
# P pictures and CABAC B pictures with weighted prediction; and pictures of
# 300 macroblocks in 20 slices, whose ninth slice starts while the first may
# still be in the ring. Their MD5 as ffmpeg decodes them go in recon.tsv.
# usage: tools/make-h264-recon-fixtures.sh  (from the source root; needs ffmpeg with libx264)
set -euo pipefail
out=tests/data/h264
tsv=$out/recon.tsv
printf 'file\tframes\tmd5\n' > "$tsv"
make() {
  local f=$1 size=$2; shift 2
  ffmpeg -v error -y -f lavfi \
    -i "testsrc2=size=$size:rate=25,noise=alls=12:allf=t,scroll=h=0.02:v=0.01" -frames:v 5 \
    -c:v libx264 -qp 34 "$@" "$out/$f"
  md5=$(ffmpeg -v error -i "$out/$f" -f rawvideo -pix_fmt yuv420p - | md5sum | cut -d' ' -f1)
  printf '%s\t5\t%s\n' "$f" "$md5" >> "$tsv"
}
make recon_cavlc_slices12.264 640x480 -profile:v main -coder 0 -bf 0 -x264-params "slices=12:ref=2"
make recon_cabac_b_slices12.264 640x480 -profile:v high -bf 2 -b_strategy 0 \
  -x264-params "slices=12:8x8dct=1:ref=3:weightb=1:weightp=2:direct=temporal"
make recon_cabac_slices20_small.264 320x240 -profile:v high -bf 0 -x264-params "slices=20:8x8dct=1"
