#!/bin/bash
# Makes the streams the sample box serves without the shared test data, in
# tests/data/h264/:
#   samplebox_desktop.264   1280x720, 150 pictures at 30 a second: a plain
#                           desktop with two windows and a bar moving in one,
#                           low delay (no B pictures), an IDR every 60; what
#                           the README's run command shows
#   samplebox_card720.264   1280x720 (BT.709 in the viewer) and
#   samplebox_card540.264   960x540 (BT.601): a still test card, 30 pictures
#                           of one frame of testsrc2, for comparing what the
#                           window shows with the decoded picture
# Their MD5 as ffmpeg decodes them go in samplebox.tsv.
# usage: tools/make-samplebox-streams.sh  (from the source root; needs ffmpeg with libx264)
set -euo pipefail
out=tests/data/h264
tsv=$out/samplebox.tsv
printf 'file\tsize\tframes\tmd5\n' > "$tsv"
record() {
  local f=$1 size=$2 frames=$3
  md5=$(ffmpeg -v error -i "$out/$f" -f rawvideo -pix_fmt yuv420p - | md5sum | cut -d' ' -f1)
  printf '%s\t%s\t%s\t%s\n' "$f" "$size" "$frames" "$md5" >> "$tsv"
}
lines=""
for i in 0 1 2 3 4 5 6 7 8; do
  lines="$lines,drawbox=x=545:y=$((290 + i * 32)):w=$((300 + (i * 97) % 240)):h=10:color=0x8a8a80:t=fill"
done
ffmpeg -v error -y -f lavfi -i "color=c=0x2d5f8b:size=1280x720:rate=30,\
drawbox=x=80:y=60:w=640:h=420:color=0xf0f0f0:t=fill,drawbox=x=80:y=60:w=640:h=28:color=0x404858:t=fill,\
drawbox=x=520:y=240:w=600:h=380:color=0xe8e8d8:t=fill,drawbox=x=520:y=240:w=600:h=28:color=0x505868:t=fill,\
drawbox=x=0:y=688:w=1280:h=32:color=0x202428:t=fill$lines[base];\
color=c=0x3070c0:size=200x12:rate=30[bar];[base][bar]overlay=x='100+mod(t*120\,500)':y=120:shortest=1" \
  -frames:v 150 -c:v libx264 -profile:v high -bf 0 -g 60 -qp 26 -x264-params "ref=1" "$out/samplebox_desktop.264"
record samplebox_desktop.264 1280x720 150
card() {
  local f=$1 size=$2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30,trim=end_frame=1,loop=loop=29:size=1" \
    -frames:v 30 -c:v libx264 -profile:v high -bf 0 -g 30 -qp 16 -x264-params "ref=1" "$out/$f"
  record "$f" "$size" 30
}
card samplebox_card720.264 1280x720
card samplebox_card540.264 960x540
