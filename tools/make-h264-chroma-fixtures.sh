#!/bin/bash
# Makes the small chroma-format and lossless H.264 fixtures under tests/data/h264 with a stock encoder
# (ffmpeg with libx264): 4:0:0, 4:2:2 and 4:4:4 pictures and transform-bypass macroblocks, I and P
# slices in both entropy coders, with and without the 8x8 transform, B slices in CAVLC, and separate
# colour planes. Prints the table
# rows (file, frames, MD5 of all frames as the stock decoder outputs them; 4:0:0 as 4:2:0 with grey
# chroma) that the fixture table of tests/kavCMedia/h264/KavCMediaH264Mb_test.cpp holds.
set -e
cd "$(dirname "$0")/../tests/data/h264"
SRC="-f lavfi -i testsrc2=size=176x144:rate=25"
enc() {
    name=$1; frames=$2; shift 2
    ffmpeg -v error -y $SRC -frames:v "$frames" -c:v libx264 -bf 0 -g 100 "$@" -f h264 "$name.264"
    fmt=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$name.264")
    # Full-range pictures (yuvj*) are hashed as decoded, without a range conversion.
    md5=$(ffmpeg -v error -i "$name.264" -f rawvideo -pix_fmt "$fmt" - | md5sum | cut -d' ' -f1)
    n=$(ffmpeg -v error -i "$name.264" -f framemd5 - | grep -vc '^#')
    printf '    {"%s.264", %s, "%s"},\n' "$name" "$n" "$md5"
}
for coder in 0 1; do
    c=$([ $coder = 0 ] && echo cavlc || echo cabac)
    enc chroma_gray_$c            6 -coder $coder -pix_fmt gray    -x264-params 8x8dct=1
    enc chroma_422_$c             6 -coder $coder -pix_fmt yuv422p -x264-params 8x8dct=0
    enc chroma_422_8x8_$c         6 -coder $coder -pix_fmt yuv422p -x264-params 8x8dct=1
    enc chroma_444_$c             6 -coder $coder -pix_fmt yuv444p -x264-params 8x8dct=0
    enc chroma_444_8x8_$c         6 -coder $coder -pix_fmt yuv444p -x264-params 8x8dct=1
    enc lossless_420_$c           3 -coder $coder -pix_fmt yuv420p -qp 0
    enc lossless_422_$c           3 -coder $coder -pix_fmt yuv422p -qp 0
    enc lossless_444_$c           3 -coder $coder -pix_fmt yuv444p -qp 0 -x264-params 8x8dct=1
done
# B slices (CAVLC) with pyramid references and weighted bi-prediction in each format.
enc chroma_gray_b_cavlc 8 -coder 0 -pix_fmt gray    -bf 3 -x264-params b-pyramid=normal:weightb=1
enc chroma_422_b_cavlc  8 -coder 0 -pix_fmt yuv422p -bf 3 -x264-params b-pyramid=normal:weightb=1
enc chroma_444_b_cavlc  8 -coder 0 -pix_fmt yuv444p -bf 3 -x264-params b-pyramid=normal:weightb=1:8x8dct=1
enc lossless_444_b_cavlc 4 -coder 0 -pix_fmt yuv444p -bf 2 -qp 0
# Separate colour planes: the Y, Cb and Cr planes of a 4:4:4 source coded as three monochrome streams of one
# frame-type sequence, spliced into one stream (splice-h264-colour-planes.py), in both entropy coders; the
# expected picture is each plane as the stock decoder decodes its own stream.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y $SRC -frames:v 4 -f rawvideo -pix_fmt yuv444p "$tmp/src.yuv"
for coder in 0 1; do
    c=$([ $coder = 0 ] && echo cavlc || echo cabac)
    for p in 0 1 2; do
        python3 -c "import sys; d=open(sys.argv[1],'rb').read(); n=176*144
open(sys.argv[2],'wb').write(b''.join(d[(3*f+$p)*n:(3*f+$p+1)*n] for f in range(4)))" "$tmp/src.yuv" "$tmp/p$p.gray"
        ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 176x144 -r 25 -i "$tmp/p$p.gray" -c:v libx264 -pix_fmt gray \
            -coder $coder -bf 0 -qp 24 -x264-params scenecut=0:keyint=100:weightp=0:ref=1:8x8dct=1:threads=1 \
            -f h264 "$tmp/p$p.264"
        ffmpeg -v error -y -i "$tmp/p$p.264" -f rawvideo "$tmp/out$p.raw"
    done
    python3 ../../../tools/splice-h264-colour-planes.py "$tmp/p0.264" "$tmp/p1.264" "$tmp/p2.264" \
        separate_planes_$c.264
    md5=$(python3 -c "import sys, hashlib; n=176*144; o=[open(sys.argv[1]+'/out%d.raw'%p,'rb').read() for p in range(3)]
print(hashlib.md5(b''.join(o[p][f*n*3//2:f*n*3//2+n] for f in range(4) for p in range(3))).hexdigest())" "$tmp")
    printf '    {"%s.264", %s, "%s"},\n' separate_planes_$c 4 "$md5"
done
