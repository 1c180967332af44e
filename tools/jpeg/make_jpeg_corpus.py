#!/usr/bin/env python3
"""JPEG files and what stock decoders make of them, for the JPEG decoder's
tests: ffmpeg's test card cut to each size, coded by cjpeg (sampling,
quality, baseline, optimised, progressive, restarts, separate scans) and
decoded by `djpeg -dct int` at every scale; hand-made progressive files
whose scans stray from what encoders write, as djpeg decodes them; CMYK files
written by PIL with the pixels of a python3 model of the conversion.

    make_jpeg_corpus.py OUTDIR

OUTDIR/cases.tsv: one case a line, tab-separated: name, JPEG file, scale
denominator and the expected picture (PPM or PGM), which the decoder must
give byte for byte.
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


def segment(marker, body):
    return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, "big") + body


def entropy(bits):
    """A string of '0'/'1' as entropy-coded bytes: padded with 1 bits,
    0xFF stuffed."""
    bits += "1" * (-len(bits) % 8)
    out = bytearray()
    for i in range(0, len(bits), 8):
        out.append(int(bits[i:i + 8], 2))
        if out[-1] == 0xFF:
            out.append(0)
    return bytes(out)


def refinement_of_set_bits():
    """An 8x8 grey progressive picture whose AC refinement scans send
    correction bits of 1 for coefficients whose bit is already set (an
    encoder never does; T.81 leaves such a coefficient as it is), once in
    the walk behind a new coefficient and once in an end-of-band run. AC
    codes: "0" = run 0 size 1, "10" = end of band."""
    dht = segment(0xC4, bytes([0x00] + [1] + [0] * 15 + [0x00]) +
                  bytes([0x10] + [1, 1] + [0] * 14 + [0x01, 0x00]))
    dqt = segment(0xDB, bytes([0]) + bytes([8] + [32] * 63))
    sof = segment(0xC2, bytes([8, 0, 8, 0, 8, 1, 1, 0x11, 0]))

    def sos(ss, se, ah, al, bits):
        return segment(0xDA, bytes([1, 1, 0x00, ss, se, ah << 4 | al])) + entropy(bits)

    return (b"\xff\xd8" + dqt + dht + sof +
            sos(0, 0, 0, 0, "0") +        # DC 0
            sos(1, 63, 0, 1, "0110") +    # coefficient 1 = +1 << 1, then end of band
            sos(1, 63, 1, 0, "101") +     # end of band, correction 1: 2 becomes 3
            sos(1, 63, 1, 0, "01110") +   # new +1 at 2; the walk passes 1 (3, set): bit 1 leaves it
            sos(1, 63, 1, 0, "1011") +    # end of band: both set, both bits 1
            b"\xff\xd9")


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

    def expect(name, jpg, scales, grey):
        for d in scales:
            ref = os.path.join(out, "%s.s%d.%s" % (name, d, "pgm" if grey else "ppm"))
            # Exit status 2: djpeg warned (a hand-made file's odd progression)
            # and still wrote its picture.
            r = subprocess.run(["djpeg", "-dct", "int", "-scale", "1/%d" % d, "-outfile", ref, jpg])
            if r.returncode not in (0, 2):
                raise subprocess.CalledProcessError(r.returncode, r.args)
            lines.append("\t".join([name + " 1/%d" % d, os.path.basename(jpg), str(d), os.path.basename(ref)]))

    def add(name, src, args, scales):
        jpg = os.path.join(out, name + ".jpg")
        subprocess.run(["cjpeg"] + args + ["-outfile", jpg, src], check=True)
        expect(name, jpg, scales, "-grayscale" in args)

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

    for name, data in (("8x8-gray-refines-set-bits", refinement_of_set_bits()),):
        jpg = os.path.join(out, name + ".jpg")
        with open(jpg, "wb") as f:
            f.write(data)
        expect(name, jpg, (1, 2), True)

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
        lines.append("\t".join([name, os.path.basename(jpg), "1", os.path.basename(ref)]))

    os.remove(big)
    with open(os.path.join(out, "cases.tsv.tmp"), "w") as f:
        f.write("name\tjpeg\tscale\texpected\n")
        f.write("\n".join(lines) + "\n")
    os.replace(os.path.join(out, "cases.tsv.tmp"), os.path.join(out, "cases.tsv"))


if __name__ == "__main__":
    main()
