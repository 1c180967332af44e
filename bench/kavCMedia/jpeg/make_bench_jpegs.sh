#!/bin/sh
# The 1920x1080 pictures of the JPEG decoding benchmark, made into DIR
# (default: the benchmark's folder) when missing, the same bytes every time
# with the same ImageMagick and cjpeg:
#   photo: ImageMagick's plasma fractal (seeded) with seeded Gaussian noise,
#          the texture and the coded size (about 430 KB at q85) of a photo;
#   screen: the GUI suite's reference pictures laid on a flat desktop, the
#          flat areas, text and sharp edges of a screenshot.
# Coded by cjpeg: both at q85 4:2:0 baseline, the photo also at q85 4:2:2
# baseline and at q90 4:4:4 progressive.
#
#     make_bench_jpegs.sh [DIR] [WIDTHxHEIGHT]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
gui="$here/../../../tests/data/gui"
dir=${1:-${KAV_JPEG_BENCH_DIR:-${TMPDIR:-/tmp}/kav-jpeg-bench}}
size=${2:-1920x1080}
mkdir -p "$dir"
photo="$dir/photo-$size.ppm"
screen="$dir/screen-$size.ppm"

if [ ! -s "$photo" ]; then
    convert -seed 11 -size "$size" plasma:fractal -blur 0x1 -seed 12 -attenuate 0.4 +noise Gaussian \
        "$photo.tmp.ppm"
    mv "$photo.tmp.ppm" "$photo"
fi
if [ ! -s "$screen" ]; then
    # Laid out for 1920x1080 and cut (or padded) to the size asked for.
    convert -size 1920x1080 xc:'#20303f' \
        "$gui/connect_screen_dpi130_light.png" -geometry +24+24 -composite \
        "$gui/connect_screen_dpi130_dark.png" -geometry +848+24 -composite \
        "$gui/keyboard_dpi130.png" -geometry +24+648 -composite \
        "$gui/calendar_dpi130.png" -geometry +1100+648 -composite \
        "$gui/msgbox_dpi130.png" -geometry +24+824 -composite \
        "$gui/chart_dpi130.png" -geometry +720+824 -composite \
        "$gui/tabview_dpi130.png" -geometry +1260+880 -composite \
        "$gui/list_dpi130.png" -geometry +1480+24 -composite \
        "$gui/menu_dpi130.png" -geometry +1440+180 -composite \
        "$gui/colorwheel_dpi130.png" -geometry +1380+330 -composite \
        "$gui/table_dpi130.png" -geometry +1660+460 -composite \
        -alpha off -background '#20303f' -extent "$size" "$screen.tmp.ppm"
    mv "$screen.tmp.ppm" "$screen"
fi

code() {  # OUT IN cjpeg-options...
    out=$1 in=$2
    shift 2
    [ -s "$out" ] && return 0
    cjpeg "$@" -outfile "$out.tmp" "$in"
    mv "$out.tmp" "$out"
}
code "$dir/photo-$size-420-q85.jpg" "$photo" -quality 85 -sample 2x2
code "$dir/screen-$size-420-q85.jpg" "$screen" -quality 85 -sample 2x2
code "$dir/photo-$size-422-q85.jpg" "$photo" -quality 85 -sample 2x1
code "$dir/photo-$size-444-q90-progressive.jpg" "$photo" -quality 90 -sample 1x1 -progressive
