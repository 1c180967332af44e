#!/bin/bash
# Seeds for the H.264 fuzz targets: tiny streams (16 x 16 to 32 x 64 pixels,
# two to four pictures, no SEI) made with ffmpeg's libx264 as a black-box
# encoder, one for each family of coding tools, so that a fuzzing run spends
# its time in the syntax rather than in large pictures: CAVLC and CABAC, B
# pictures with temporal and spatial direct prediction and weights, fields
# and MBAFF, several slices a picture, 4:2:2 at 10 bits, 4:4:4 lossless and
# CAVLC, 4:0:0 with scaling matrices, High 10 intra.
# usage: tools/make-h264-fuzz-seeds.sh  (from the source root; needs ffmpeg with libx264)
set -euo pipefail
corpus=fuzz/kavCMedia/h264/corpus
enc() {
  name=$1 size=$2 frames=$3
  shift 3
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25,noise=alls=12:allf=t,scroll=h=0.05:v=0.03" \
    -frames:v "$frames" "$@" -bsf:v filter_units=remove_types=6 -f h264 "$corpus/decode_packet/tiny_$name"
  cp "$corpus/decode_packet/tiny_$name" "$corpus/stream_assembler/tiny_$name"
}
enc cavlc_ip 32x32 3 -c:v libx264 -profile:v baseline -coder 0 -g 2 -qp 36
enc cabac_b_temporal 32x32 4 -c:v libx264 -profile:v high -bf 2 -b_strategy 0 -qp 36 \
  -x264-params "8x8dct=1:ref=2:weightb=1:weightp=2:direct=temporal"
enc cavlc_b_spatial 32x32 4 -c:v libx264 -profile:v high -coder 0 -bf 2 -b_strategy 0 -qp 36 \
  -x264-params "8x8dct=1:ref=2:direct=spatial:weightp=1"
enc mbaff 32x64 3 -c:v libx264 -profile:v high -flags +ildct -x264-params "tff=1:bframes=1" -qp 36
enc slices 32x48 3 -c:v libx264 -profile:v main -x264-params "slices=3:bframes=1" -qp 36
enc hi422_10 32x32 3 -c:v libx264 -profile:v high422 -pix_fmt yuv422p10le -qp 36 -x264-params bframes=1
enc hi444_lossless 16x16 2 -c:v libx264 -profile:v high444 -pix_fmt yuv444p -qp 0
enc hi444_cavlc 32x32 3 -c:v libx264 -profile:v high444 -pix_fmt yuv444p -coder 0 -qp 30
enc gray_cqm 32x32 3 -c:v libx264 -pix_fmt gray -qp 36 -x264-params "cqm=jvt:bframes=1"
enc hi10_intra 32x32 2 -c:v libx264 -profile:v high10 -pix_fmt yuv420p10le -qp 30 -x264-params keyint=1
