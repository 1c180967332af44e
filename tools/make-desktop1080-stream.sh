#!/bin/bash
# Makes tests/data/h264/desktop1080_lowdelay.264: the sample box's plain
# desktop (two windows, text rows, a bar moving in one) laid out for
# 1920x1080, 150 pictures at 30 a second, low delay (no B pictures, one
# reference), an IDR every 60. The viewer's timing tools stream it as a box
# with a 1080p screen would (kav_video_latency, kav_viewer_cpu).
# Its MD5 as ffmpeg decodes it goes in desktop1080_lowdelay.tsv.
# usage: tools/make-desktop1080-stream.sh  (from the source root; needs ffmpeg with libx264)
set -euo pipefail
out=tests/data/h264
f=desktop1080_lowdelay.264
rows=""
for i in 0 1 2 3 4 5 6 7 8; do
  rows="$rows,drawbox=x=817:y=$((435 + i * 48)):w=$(((300 + (i * 97) % 240) * 3 / 2)):h=15:color=0x8a8a80:t=fill"
done
ffmpeg -v error -y -f lavfi -i "color=c=0x2d5f8b:size=1920x1080:rate=30,\
drawbox=x=120:y=90:w=960:h=630:color=0xf0f0f0:t=fill,drawbox=x=120:y=90:w=960:h=42:color=0x404858:t=fill,\
drawbox=x=780:y=360:w=900:h=570:color=0xe8e8d8:t=fill,drawbox=x=780:y=360:w=900:h=42:color=0x505868:t=fill,\
drawbox=x=0:y=1032:w=1920:h=48:color=0x202428:t=fill$rows[base];\
color=c=0x3070c0:size=300x18:rate=30[bar];[base][bar]overlay=x='150+mod(t*180\,750)':y=180:shortest=1" \
  -frames:v 150 -c:v libx264 -profile:v high -bf 0 -g 60 -qp 26 -x264-params "ref=1" "$out/$f"
md5=$(ffmpeg -v error -i "$out/$f" -f rawvideo -pix_fmt yuv420p - | md5sum | cut -d' ' -f1)
printf 'file\tsize\tframes\tmd5\n%s\t1920x1080\t150\t%s\n' "$f" "$md5" > "$out/desktop1080_lowdelay.tsv"
