#!/usr/bin/env python3
"""JPEG files and what stock decoders make of them, for the JPEG decoder's
tests: ffmpeg's test card cut to each size, coded by cjpeg (sampling,
quality, baseline, optimised, progressive, restarts, separate scans) and
decoded by `djpeg -dct int` at every scale; CMYK files written by PIL with
the pixels of a python3 model of the conversion.

    make_jpeg_corpus.py OUTDIR

OUTDIR/cases.tsv: one case a line, tab-separated: name, JPEG file, scale
denominator, expected picture (PPM or PGM) and the largest difference
allowed per sample.
"""
import os
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

SAMPLING = {"444": "1x1", "422": "2x1", "440": "1x2", "420": "2x2", "411": "4x1", "gray": None}


def card(out, w, h):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=1" % (w, h),
                    "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "image2", "-c:v", "ppm", out], check=True)


def read_ppm(path):
    data = open(path, "rb").read()
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        parts.append(data[start:pos])
    return int(parts[1]), int(parts[2]), data[pos + 1:]


def write_ppm(path, w, h, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(rgb)


def crop(src, dst, w, h):
    sw, sh, rgb = read_ppm(src)
    rows = [rgb[y * sw * 3:y * sw * 3 + w * 3] for y in range(h)]
    write_ppm(dst, w, h, b"".join(rows))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        if old.endswith((".jpg", ".ppm", ".pgm")):
            os.remove(os.path.join(out, old))
    base = os.path.join(out, "card-1024x768.ppm")
    card(base, 1024, 768)
    big = os.path.join(out, "card-4000x3000.ppm")
    card(big, 4000, 3000)
    lines = []

    def add(name, src, args, scales):
        jpg = os.path.join(out, name + ".jpg")
        subprocess.run(["cjpeg"] + args + ["-outfile", jpg, src], check=True)
        for d in scales:
            ext = "pgm" if "-grayscale" in args else "ppm"
            ref = os.path.join(out, "%s.s%d.%s" % (name, d, ext))
            subprocess.run(["djpeg", "-dct", "int", "-scale", "1/%d" % d, "-outfile", ref, jpg], check=True)
            lines.append("\t".join([name + " 1/%d" % d, os.path.basename(jpg), str(d), os.path.basename(ref), "2"]))

    sizes = [(1, 1), (17, 9), (1001, 7), (67, 45), (301, 203)]
    modes = [("baseline", []), ("optimize", ["-optimize"]), ("progressive", ["-progressive"]),
             ("restart", ["-restart", "1"])]
    qualities = [10, 50, 75, 90, 100]
    n = 0
    for w, h in sizes:
        src = os.path.join(out, "card-%dx%d.ppm" % (w, h))
        crop(base, src, w, h)
        for samp, factor in SAMPLING.items():
            for mode, margs in modes:
                q = qualities[n % len(qualities)]
                n += 1
                args = ["-quality", str(q)] + margs
                args += ["-grayscale"] if factor is None else ["-sample", factor]
                add("%dx%d-%s-%s-q%d" % (w, h, samp, mode, q), src, args, (1, 2, 4, 8))
    # Three separate sequential scans (the coefficient path of a sequential
    # picture), and restarts every 3 MCUs with odd sampling.
    src = os.path.join(out, "card-301x203.ppm")
    scans = os.path.join(out, "separate.scans")
    with open(scans, "w") as f:
        f.write("0;\n1;\n2;\n")
    add("301x203-420-separate-scans", src, ["-quality", "80", "-sample", "2x2", "-scans", scans], (1, 2, 4, 8))
    # A progressive script of 100 scans, the most cjpeg writes (luminance AC
    # coefficients first in bands of one, refined in bands of two, with
    # successive approximation throughout): far more than real files use,
    # still within the decoder's scan limit.
    many = os.path.join(out, "many.scans")
    with open(many, "w") as f:
        f.write("0,1,2: 0-0, 0, 1;\n")
        f.writelines("0: %d-%d, 0, 1;\n" % (k, k) for k in range(1, 64))
        f.write("1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n0,1,2: 0-0, 1, 0;\n")
        f.writelines("0: %d-%d, 1, 0;\n" % (k, k + 1) for k in range(1, 61, 2))
        f.write("0: 61-63, 1, 0;\n1: 1-63, 1, 0;\n2: 1-63, 1, 0;\n")
    add("67x45-420-100-scans", os.path.join(out, "card-67x45.ppm"),
        ["-quality", "90", "-sample", "2x2", "-scans", many], (1, 8))
    add("67x45-gray-sampled-2x2", os.path.join(out, "card-67x45.ppm"), ["-grayscale", "-sample", "2x2"], (1, 2, 4, 8))
    add("301x203-411-restart3", src, ["-quality", "85", "-sample", "4x1", "-restart", "3B"], (1, 8))
    # 12-megapixel pictures, at the scales that cost least to check.
    add("4000x3000-420-baseline-q75", big, ["-quality", "75", "-sample", "2x2"], (8,))
    add("4000x3000-420-progressive-q90", big, ["-quality", "90", "-sample", "2x2", "-progressive"], (1,))

    # CMYK through PIL (Adobe marker, inverted samples): the expected RGB is
    # a model of the conversion on the samples PIL decodes.
    sw, sh, rgb = read_ppm(os.path.join(out, "card-67x45.ppm"))
    img = Image.frombytes("RGB", (sw, sh), rgb)
    c, m, y = [ch.point(lambda v: 255 - v) for ch in img.split()]
    k = Image.frombytes("L", (sw, sh), bytes((x * 7 + yy * 3) % 256 for yy in range(sh) for x in range(sw)))
    cmyk = Image.merge("CMYK", (c, m, y, k))
    for q in (75, 95):
        name = "67x45-cmyk-q%d" % q
        jpg = os.path.join(out, name + ".jpg")
        cmyk.save(jpg, quality=q)
        dec = Image.open(jpg)
        assert dec.mode == "CMYK"
        px = dec.tobytes()
        model = bytearray()
        for i in range(0, len(px), 4):
            ik = 255 - px[i + 3]
            model += bytes(((255 - px[i + j]) * ik // 255) for j in range(3))
        ref = os.path.join(out, name + ".ppm")
        write_ppm(ref, sw, sh, bytes(model))
        lines.append("\t".join([name, os.path.basename(jpg), "1", os.path.basename(ref), "2"]))

    os.remove(big)
    with open(os.path.join(out, "cases.tsv.tmp"), "w") as f:
        f.write("name\tjpeg\tscale\texpected\ttolerance\n")
        f.write("\n".join(lines) + "\n")
    os.replace(os.path.join(out, "cases.tsv.tmp"), os.path.join(out, "cases.tsv"))


if __name__ == "__main__":
    main()
