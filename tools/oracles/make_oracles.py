#!/usr/bin/env python3
"""Writes the oracle files the tests read: cases and the answers of python3
(and openssl) for them, made on the build host. The Windows test programs
run under wine, where neither tool can be started, so the cases and their
answers are settled here, at build time, and every build reads the same
files.

    make_oracles.py OUTDIR

One file per oracle, OUTDIR/<name>.txt: one case a line, fields split by a
single space, bytes as lower-case hexadecimal, "-" for no bytes. The inputs
come from a seeded generator, so the files are the same on every run (but
for the keys openssl makes afresh). The oracles below are written here;
scripts/<name>.py are whole programs whose standard output is the file.
"""
import base64
import binascii
import hashlib
import hmac
import os
import random
import subprocess
import sys
import zlib

ORACLES = {}


def oracle(fn):
    ORACLES[fn.__name__] = fn
    return fn


def h(b):
    return b.hex() or "-"


# Digests at the lengths around the padding boundaries of the last block
# (an off-by-one in the length encoding shows there).
@oracle
def digest_padding(rng):
    for n in (0, 1, 55, 56, 57, 63, 64, 119, 120, 183, 184, 247, 248, 249, 256, 1000):
        m = rng.randbytes(n)
        yield [h(m), hashlib.md5(m).hexdigest(), hashlib.sha1(m).hexdigest()]


# Random messages, most short, a few long enough for many blocks.
@oracle
def digest_random(rng):
    for i in range(120):
        m = rng.randbytes(rng.randrange(600) if i < 100 else rng.randrange(70000))
        yield [h(m)] + [hashlib.new(n, m).hexdigest()
                        for n in ("md5", "sha1", "sha224", "sha256", "sha384", "sha512")]


# Keys around each block size, messages around the stack/heap switch.
@oracle
def hmac_block_sizes(rng):
    for name in ("md5", "sha1", "sha224", "sha256", "sha384", "sha512"):
        for kl in (0, 1, 63, 64, 65, 127, 128, 129, 300):
            for ml in (0, 5, 383, 384, 385, 448, 449, 5000):
                k, m = rng.randbytes(kl), rng.randbytes(ml)
                yield [name, h(k), h(m), hmac.new(k, m, name).hexdigest()]


# A 33-byte SHA-256 key takes two blocks, the second cut to one byte.
@oracle
def pbkdf2(rng):
    items = [("sha256", b"password", b"salt", 3, 33), ("sha256", b"", b"", 1, 64),
             ("sha512", b"pw", b"NaCl", 7, 130), ("sha384", b"p" * 200, b"s", 2, 48),
             ("md5", b"x", b"y", 5, 17), ("sha224", b"secret", b"s" * 70, 11, 29)]
    for name, pw, salt, it, ln in items:
        yield [name, h(pw), h(salt), str(it), str(ln), hashlib.pbkdf2_hmac(name, pw, salt, it, ln).hex()]


# Adler-32 runs a modulo every 5552 bytes; lengths around it, and a long run
# of 0xff, the worst case for the sums.
@oracle
def checksums(rng):
    for n in (0, 1, 2, 15, 16, 17, 5551, 5552, 5553, 65536):
        b = rng.randbytes(n)
        yield [h(b), str(zlib.adler32(b)), str(zlib.crc32(b))]
    b = b"\xff" * 300001
    yield [h(b), str(zlib.adler32(b)), str(zlib.crc32(b))]


# python3's base64 with validate=True where the two agree: python also takes
# the empty text and extra "=" behind a whole group, both refused by
# contract, so the texts are whole groups of four.
@oracle
def base64_decode(rng):
    texts = [b"YQ==", b"YR==", b"YWI=", b"YQ=a", b"Y===", b"====", b"YQ==YQ==", b"YW Jj",
             b"YWJj\n\n\n\n", b"Zm9vYmFy", b"Zm9vYmE=", b"=YWJ", b"YW=j", b"+/+/", b"AAAA"]
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    odd = b"=== -_.\n\r\t*"
    for _ in range(2000):
        texts.append(bytes(rng.choice(alphabet) if rng.randrange(6) else rng.choice(odd)
                           for _ in range(4 * (1 + rng.randrange(4)))))
    for t in texts:
        try:
            yield [h(t), h(base64.b64decode(t, validate=True))]
        except binascii.Error:
            yield [h(t), "refused"]


@oracle
def base64_encode(rng):
    for n in (0, 1, 2, 3, 4099):
        b = rng.randbytes(n)
        yield [h(b), base64.b64encode(b).decode() or "-"]


@oracle
def hex_encode(rng):
    for n in (0, 1, 31, 32, 33, 1000):
        b = rng.randbytes(n)
        yield [h(b), b.hex() or "-"]


# Ed25519's scalar steps: a 64-byte value reduced mod L, and k * a + r mod L
# (the first case all ones, the largest inputs).
@oracle
def ed25519_scalars(rng):
    L = 2**252 + 27742317777372353535851937790883648493
    for i in range(40):
        b = b"\xff" * 160 if i == 0 else rng.randbytes(160)
        le = lambda x: int.from_bytes(x, "little")
        v, k, a, r = le(b[:64]), le(b[64:96]), le(b[96:128]), le(b[128:160])
        yield [h(b), (v % L).to_bytes(32, "little").hex(), ((k * a + r) % L).to_bytes(32, "little").hex()]


# IPv6 addresses with many zero runs (where "::" goes is the hard part), in
# python3's exploded form.
@oracle
def ipv6_exploded(rng):
    import ipaddress
    for _ in range(400):
        b = bytearray(16)
        for w in range(8):
            if rng.randrange(3) == 0:
                continue
            b[2 * w] = 0 if rng.randrange(2) else rng.randrange(256)
            b[2 * w + 1] = rng.randrange(256)
        yield [h(bytes(b)), ipaddress.IPv6Address(bytes(b)).exploded]


# ChaCha20 (RFC 8439 layout: 32-bit counter then the 96-bit nonce) and
# Poly1305 by the openssl command, on messages across several blocks.
@oracle
def chacha20_poly1305_openssl(rng):
    for rnd in range(6):
        key, nonce = rng.randbytes(32), rng.randbytes(12)
        counter = rng.randrange(1000)
        msg = rng.randbytes(rnd * 700 + 1)
        iv = counter.to_bytes(4, "little") + nonce
        ct = subprocess.run(["openssl", "enc", "-chacha20", "-K", key.hex(), "-iv", iv.hex()], input=msg,
                            stdout=subprocess.PIPE, check=True).stdout
        tag = subprocess.run(["openssl", "mac", "-macopt", "hexkey:" + key.hex(), "POLY1305"], input=msg,
                             stdout=subprocess.PIPE, check=True).stdout.decode().strip().lower()
        yield [h(key), h(nonce), str(counter), h(msg), h(ct), tag]


# Private keys as `openssl genpkey` writes them (PEM) and the PKCS #8 DER
# under them; fresh keys each build.
@oracle
def pem_openssl(rng):
    for args in (["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
                 ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"], ["-algorithm", "ED25519"]):
        pem = subprocess.run(["openssl", "genpkey"] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             check=True).stdout
        der = subprocess.run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-outform", "DER"], input=pem,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        yield [h(pem), h(der)]


# Texts of '=', CR, LF and a few letters: python3's partition on '=', and
# its lines (split on LF, the empty piece behind a final LF dropped, one
# trailing CR cut from each), joined by ','; "none" for no lines.
@oracle
def string_split_lines(rng):
    texts = [b"", b"=", b"a=b", b"key=", b"=value", b"a=b=c", b"no separator", b"==", b"a\n=b"]
    texts += [bytes(rng.choice(b"ab=\r\n ") for _ in range(rng.randrange(10))) for _ in range(300)]
    for s in texts:
        k, sep, v = s.partition(b"=")
        parts = s.split(b"\n")
        if parts[-1] == b"":
            parts.pop()
        parts = [p[:-1] if p.endswith(b"\r") else p for p in parts]
        yield [h(s), "yes" if sep else "no", h(k) if sep else "-", h(v) if sep else "-",
               ",".join(h(p) for p in parts) or "none"]


# python3's int() once the text has passed the strict syntax (sign and
# decimal digits only): the status of a signed parse in [lo, hi] and of an
# unsigned one up to umax (0 taken, 4 above, 5 below, 6 no number).
@oracle
def string_parse_int(rng):
    import re
    limits = [-2**63, -2**63 + 1, -1000, -1, 0, 1, 1000, 2**63 - 2, 2**63 - 1]
    umaxes = [0, 1, 1000, (2**64 - 1) // 10, 2**64 - 2, 2**64 - 1]
    fixed = ["9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
             "18446744073709551615", "18446744073709551616", "0", "-0", "+0", "00", "1000", "-1000", "1001",
             "-1001"]
    cases = [(f, lo, hi, rng.choice(umaxes)) for f in fixed for lo in limits for hi in limits if lo <= hi]
    for _ in range(2000):
        t = "".join(str(rng.randrange(10)) if rng.randrange(12) else rng.choice("+- x")
                    for _ in range(rng.randrange(22)))
        lo, hi = sorted((rng.choice(limits), rng.choice(limits)))
        cases.append((t, lo, hi, rng.choice(umaxes)))

    def judge(t, lo, hi, signs):
        if not re.fullmatch(signs + "[0-9]+", t):
            return 6
        v = int(t)
        return 5 if v < lo else 4 if v > hi else 0
    for t, lo, hi, umax in cases:
        yield [h(t.encode()), str(lo), str(hi), str(umax), str(judge(t, lo, hi, "[+-]?")),
               str(judge(t, 0, umax, "[+]?"))]


# python3's int(text, base) against a 32-bit strtol-like parse: the status
# (0 taken, 4 above, 5 below, 6 no number) and the value. No spaces,
# underscores or 0b/0o prefixes: python takes those, strtol not.
@oracle
def string_to_int(rng):
    cases = [("2147483647", 10), ("2147483648", 10), ("-2147483648", 10), ("-2147483649", 10),
             ("7fffffff", 16), ("80000000", 16), ("-0x80000000", 16), ("zik0zj", 36)]
    for _ in range(3000):
        cases.append(("".join(rng.choice("0123456789aAfFxXzZ+-") for _ in range(rng.randrange(12))),
                      rng.choice((2, 8, 10, 16, 36))))
    for t, base in cases:
        try:
            v = int(t, base)
            st, val = (4, "-") if v > 2**31 - 1 else (5, "-") if v < -2**31 else (0, str(v))
        except ValueError:
            st, val = 6, "-"
        yield [h(t.encode()), str(base), str(st), val]


# python3's strict UTF-8 decoder: the code point count, -1 where it
# refuses. Short texts mostly of the lead and continuation bytes at the
# edges of the ranges.
@oracle
def utf8_strict(rng):
    texts = [b"", b"hello", b"\xc3\xa9", b"\xc0\x80", b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf4\x90\x80\x80",
             b"\xf4\x8f\xbf\xbf", b"\xe2\x82", b"\x80", b"\xf0\x9f\x98", b"\xf8\x88\x80\x80\x80",
             b"\xe0\x80\xaf", b"\xef\xbb\xbfx", b"\xfe\xff", b"a\x00b"]
    interesting = bytes([0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                         0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF])
    for _ in range(400):
        texts.append(bytes(rng.choice(interesting) if rng.randrange(3) else rng.randrange(256)
                           for _ in range(rng.randrange(12))))
    for b in texts:
        try:
            n = len(b.decode("utf-8", "strict"))
        except UnicodeDecodeError:
            n = -1
        yield [h(b), str(n)]


class SplitMix:
    """The tests' own generator (kavtest::Rng), for inputs both sides make."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        m = 2**64 - 1
        self.state = (self.state + 0x9E3779B97F4A7C15) & m
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & m
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & m
        return z ^ (z >> 31)

    def below(self, bound):
        return 0 if bound == 0 else self.next() % bound

    def fill(self, n):
        out = bytearray()
        while len(out) < n:
            out += self.next().to_bytes(8, "little")
        return bytes(out[:n])


_SAMPLES = []


# kavcomp::sampleInputs(): text, runs, random and image-like data.
def sample_inputs():
    if _SAMPLES:
        return _SAMPLES
    rng = SplitMix(2024)
    v = [b"", b"x", b"hello, hello, hello world"]
    words = [b"the ", b"quick ", b"brown ", b"fox ", b"jumps ", b"over ", b"lazy ", b"dog ", b"deflate ",
             b"window ", b"\n", b"inflate, ", b"table "]
    t = bytearray()
    while len(t) < 120000:
        t += words[rng.below(13)]
    v.append(bytes(t))
    v.append(rng.fill(70000))
    v.append(bytes(300000))
    v.append(bytes((((x // 3 + y) ^ (rng.below(4) == 0)) & 0xFF) for y in range(300) for x in range(800)))
    v.append(bytes(ord("a") + rng.below(3) for _ in range(50000)))
    block = rng.fill(300)
    far = bytearray(block)
    far += bytes([7]) * (32768 - len(far))
    far += block
    far += bytes([9]) * 32769
    far += block
    v.append(bytes(far))
    _SAMPLES.extend(v)
    return v


def zlib_configs():
    configs = []
    for wbits in (-15, 15):
        for level in range(10):
            configs.append((level, wbits, 8, zlib.Z_DEFAULT_STRATEGY))
        for strategy in (zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
            configs.append((6, wbits, 8, strategy))
    configs.append((9, -9, 1, zlib.Z_DEFAULT_STRATEGY))
    return configs


# Every sample through python3's zlib at levels 0-9 and the strategies
# filtered, huffman-only, rle and fixed, raw and framed: the input's
# index, wbits, level, memory level, strategy and the compressed bytes.
@oracle
def zlib_samples(rng):
    for i, b in enumerate(sample_inputs()):
        for level, wbits, mem, strategy in zlib_configs():
            c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
            yield [str(i), str(wbits), str(level), str(mem), str(strategy), h(c.compress(b) + c.flush())]


# The raw samples of up to 20000 bytes with one to three bits flipped, four
# times each (the order and generator of the test), and what python3's
# zlib makes of them: "ok", the bytes it took and the output's length and
# SHA-256, or "refused".
@oracle
def zlib_damaged(rng):
    r = SplitMix(11)
    for i, b in enumerate(sample_inputs()):
        for level, wbits, mem, strategy in zlib_configs():
            if wbits > 0:
                continue
            c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
            z = c.compress(b) + c.flush()
            if len(z) < 4 or len(z) > 20000:
                continue
            for _ in range(4):
                d = bytearray(z)
                for _ in range(1 + r.below(3)):
                    at = r.below(len(d))
                    d[at] ^= 1 << r.below(8)
                o = zlib.decompressobj(-15)
                try:
                    out = o.decompress(bytes(d))
                    ok = o.eof
                except zlib.error:
                    ok = False
                if ok:
                    yield [h(bytes(d)), "ok", str(len(d) - len(o.unused_data)), str(len(out)),
                           hashlib.sha256(out).hexdigest()]
                else:
                    yield [h(bytes(d)), "refused", "0", "0", "-"]


# One more byte than the unbounded entry takes, of zeros, through zlib at
# level 9.
@oracle
def zlib_bomb(rng):
    yield [h(zlib.compress(bytes(64 * 1024 * 1024 + 1), 9))]


# Rows of odd lengths through a python3 model of the pixel conversions: the
# luma (grey and inverted coverage), the JFIF YCbCr conversion from its
# real-valued definition, rounded (the fixed point may be one off it), the
# float32 "over" blend, and CMYK in integers, plain and inverted. The
# fields: rgba, dst, y, cb, cr, k, then the answers in that order.
@oracle
def colorspace_rows(rng):
    import struct

    def f32(x):
        return struct.unpack("f", struct.pack("f", x))[0]

    def clamp(v):
        return 0 if v < 0 else (255 if v > 255 else v)
    for n in (1, 7, 333, 1921):
        rgba, dst = rng.randbytes(4 * n), rng.randbytes(4 * n)
        y, cb, cr, k = rng.randbytes(n), rng.randbytes(n), rng.randbytes(n), rng.randbytes(n)
        gray, cov, ycc, blended, cmyk, cmyki = bytearray(), bytearray(), bytearray(), bytearray(), bytearray(), bytearray()
        for i in range(n):
            r, g, b, a = rgba[4 * i:4 * i + 4]
            lum = (g * 0.587 + r * 0.299) + b * 0.114
            gray.append(255 if lum > 255 else int(lum + 0.5))
            cov.append(0 if lum > 255 else 255 - int(lum + 0.5))
            Y, Cb, Cr = y[i], cb[i] - 128, cr[i] - 128
            ref = (Y + 1.402 * Cr, Y - 0.344136 * Cb - 0.714136 * Cr, Y + 1.772 * Cb)
            ycc += bytes([clamp(round(c)) for c in ref] + [255])
            d = list(dst[4 * i:4 * i + 4])
            if a == 255:
                d = [r, g, b, 255]
            elif a != 0:
                ea = f32(a / 255.0)
                fa = f32(f32(d[3] / 255.0) * f32(1.0 - ea))
                hh = f32(ea + fa)
                for c, sv in enumerate((r, g, b)):
                    d[c] = int(f32(f32(f32(f32(d[c] * fa) + f32(sv * ea)) / hh) + 0.5))
                d[3] = int(f32(f32(hh * 255.0) + 0.5))
            blended += bytes(d)
            C, M, Yc, K = y[i], cb[i], cr[i], k[i]
            cmyk += bytes([(255 - C) * (255 - K) // 255, (255 - M) * (255 - K) // 255, (255 - Yc) * (255 - K) // 255, 255])
            cmyki += bytes([C * K // 255, M * K // 255, Yc * K // 255, 255])
        yield [h(x) for x in (rgba, dst, y, cb, cr, k, gray, cov, ycc, blended, cmyk, cmyki)]


# Fitting a picture into an area, and a point of the picture back into a
# box, over a grid of sizes up to the 32-bit edges: exact integers with C's
# truncating division. Fields "ax ay aw ah pw ph x y w h" and
# "x y w h lw lh px py inside bx by".
def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


@oracle
def yonder_fit_contain(rng):
    sizes = [-1, 0, 1, 2, 3, 7, 480, 481, 1080, 1919, 1920, 32767, 65535, 1000003, 2147483647]
    for aw in sizes:
        for ah in sizes:
            for pw in sizes:
                for ph in (1, 3, 1080, 65535, 2147483647):
                    ax, ay = -5, 9
                    if aw > 0 and ah > 0 and pw > 0 and ph > 0:
                        if pw * ah < ph * aw:
                            w = tdiv(pw * ah, ph)
                            r = (ax + tdiv(aw - w, 2), ay, w, ah)
                        else:
                            hh = tdiv(ph * aw, pw)
                            r = (ax, ay + tdiv(ah - hh, 2), aw, hh)
                    else:
                        r = (ax, ay, aw, ah)
                    yield [str(v) for v in (ax, ay, aw, ah, pw, ph) + r]


@oracle
def yonder_fit_tobox(rng):
    def clamp(v, lo, hi):
        return lo if v < lo else hi if v > hi else v
    points = [-2**31, -1, 0, 1, 99, 100, 101, 959, 960, 2147483647]
    for w in (-1, 0, 1, 960, 65535, 2147483647):
        for lw in (0, 1, 1920, 32767, 2147483647):
            for px in points:
                for py in (-7, 0, 500):
                    x, y, hh, lh = 100, -3, 540, 1080
                    if w <= 0 or hh <= 0 or lw <= 0 or lh <= 0:
                        r = (0, 0, 0)
                    else:
                        inside = 1 if x <= px < x + w and y <= py < y + hh else 0
                        r = (inside, tdiv(lw * clamp(px - x, 0, w - 1), w), tdiv(lh * clamp(py - y, 0, hh - 1), hh))
                    yield [str(v) for v in (x, y, w, hh, lw, lh, px, py) + r]


# Bilinear RGBA scaling in double arithmetic, recomputed per destination
# sample: sw sh dw dh, the source and the scaled picture.
@oracle
def image_scale(rng):
    for sw, sh, dw, dh in ((7, 5, 3, 2), (3, 2, 8, 7), (31, 1, 9, 3), (5, 4, 5, 9), (2, 2, 1, 1)):
        s = rng.randbytes(sw * sh * 4)
        sx, sy = sw / dw, sh / dh

        def tap(d, st, n):
            f = (d + 0.5) * st - 0.5
            f = min(max(f, 0.0), float(n - 1))
            i0 = int(f)
            i1 = i0 + 1 if i0 + 1 < n else i0
            return i0, i1, f - i0
        o = bytearray()
        for dy in range(dh):
            y0, y1, wy = tap(dy, sy, sh)
            for dx in range(dw):
                x0, x1, wx = tap(dx, sx, sw)
                for c in range(4):
                    def P(x, y):
                        return float(s[(y * sw + x) * 4 + c])
                    bottom = P(x1, y1) * wx + P(x0, y1) * (1 - wx)
                    top = P(x1, y0) * wx + P(x0, y0) * (1 - wx)
                    o.append(min(max(int(bottom * wy + top * (1 - wy) + 0.5), 0), 255))
        yield [str(sw), str(sh), str(dw), str(dh), h(s), h(bytes(o))]


# The YUV to RGB model: offsets and coefficients per (colour space, range),
# BT.601 and BT.709, limited and full.
YUV_TO_RGB = {(0, 0): (16, 1.164, 1.596, 0.392, 0.813, 2.017), (0, 1): (0, 1.0, 1.402, 0.344136, 0.714136, 1.772),
              (1, 0): (16, 1.164, 1.793, 0.213, 0.533, 2.112), (1, 1): (0, 1.0, 1.5748, 0.1873, 0.4681, 1.8556)}


def rc(v):
    return 0 if v < 0 else (255 if v > 255 else int(v + 0.5))


def yuv_exact(cs, rg, Y, Cb, Cr):
    yo, ys, crR, cbG, crG, cbB = YUV_TO_RGB[(cs, rg)]
    yp, cbp, crp = (Y - yo) * ys, Cb - 128, Cr - 128
    return [rc(yp + crp * crR), rc((yp - cbp * cbG) - crp * crG), rc(yp + cbp * cbB), 255]


# 8-bit YUV pictures of every layout to RGBA: the format, colour space,
# range, size, the planes as tight rows, the RGBA the written rule gives
# (exact) and the RGB of the colour matrices' Kr/Kb definitions (the
# converter must come within 2 levels of it, which catches a mistyped
# coefficient the exact model would copy).
@oracle
def pixel_yuv_to_rgba(rng):
    K = {0: (0.299, 0.114), 1: (0.2126, 0.0722)}
    for fmt in ("yuv420p", "yv12", "nv12", "yuv422p", "yuv444p"):
        sx = 0 if fmt == "yuv444p" else 1
        sy = 0 if fmt in ("yuv444p", "yuv422p") else 1
        for cs in range(2):
            for rg in range(2):
                for w, hh in ((1, 1), (7, 7), (24, 5)):
                    cw, ch = (w + sx) >> sx, (hh + sy) >> sy
                    yp = rng.randbytes(w * hh)
                    cb, cr = rng.randbytes(cw * ch), rng.randbytes(cw * ch)
                    if fmt == "nv12":
                        planes = [yp, bytes(v for pair in zip(cb, cr) for v in pair), b""]
                    elif fmt == "yv12":
                        planes = [yp, cr, cb]
                    else:
                        planes = [yp, cb, cr]
                    exact, definition = bytearray(), bytearray()
                    kr, kb = K[cs]
                    kg = 1 - kr - kb
                    for y in range(hh):
                        for x in range(w):
                            Y, Cb, Cr = yp[y * w + x], cb[(y >> sy) * cw + (x >> sx)], cr[(y >> sy) * cw + (x >> sx)]
                            exact += bytes(yuv_exact(cs, rg, Y, Cb, Cr))
                            if rg == 0:
                                ey, epb, epr = (Y - 16) / 219.0, (Cb - 128) / 224.0, (Cr - 128) / 224.0
                            else:
                                ey, epb, epr = Y / 255.0, (Cb - 128) / 255.0, (Cr - 128) / 255.0
                            R = ey + 2 * (1 - kr) * epr
                            B = ey + 2 * (1 - kb) * epb
                            G = (ey - kr * R - kb * B) / kg
                            definition += bytes(rc(v * 255) for v in (R, G, B))
                    yield [fmt, str(cs), str(rg), str(w), str(hh)] + [h(p) for p in planes] + [h(exact), h(definition)]


# And back, RGBA to YUV 4:4:4 by the written rule: colour space, range,
# width, height, the RGBA, then the Y, Cb and Cr planes.
@oracle
def pixel_rgba_to_yuv(rng):
    F = {(0, 0): (0.257, 0.504, 0.098, 16, -0.148, -0.291, 0.439, 0.439, -0.368, -0.071),
         (0, 1): (0.299, 0.587, 0.114, 0, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312),
         (1, 0): (0.183, 0.614, 0.062, 16, -0.101, -0.338, 0.439, 0.439, -0.399, -0.04),
         (1, 1): (0.2126, 0.7152, 0.0722, 0, -0.1146, -0.3854, 0.5, 0.5, -0.4542, -0.0458)}
    for cs in range(2):
        for rg in range(2):
            w, hh = 9, 3
            rgba = rng.randbytes(4 * w * hh)
            yR, yG, yB, yA, cbR, cbG, cbB, crR, crG, crB = F[(cs, rg)]
            Y, Cb, Cr = bytearray(), bytearray(), bytearray()
            for i in range(w * hh):
                r, g, b = rgba[4 * i:4 * i + 3]
                Y.append(rc(((r * yR + g * yG) + b * yB) + yA))
                Cb.append(rc(((r * cbR + g * cbG) + b * cbB) + 128))
                Cr.append(rc(((r * crR + g * crG) + b * crB) + 128))
            yield [str(cs), str(rg), str(w), str(hh), h(rgba), h(bytes(Y)), h(bytes(Cb)), h(bytes(Cr))]


# Frames of every depth from 9 to 14 bits, grey and every chroma format
# (4:2:0, 4:2:2, 4:4:4), both colour spaces and ranges and odd sizes: each
# sample reduced to 8 bits by the rounding shift, then the pixel converted
# by the written rule. Fields: format, depth, colour space, range, width,
# height, the planes (16-bit little-endian samples, tight rows; "-" for
# none) and the RGBA.
@oracle
def pixel_deep(rng):
    def reduce(v, d):
        return min(255, (v + (1 << (d - 9))) >> (d - 8))
    for fmt, sx, sy, grey in (("gray16", 0, 0, True), ("yuv420p16", 1, 1, False), ("yuv422p16", 1, 0, False),
                              ("yuv444p16", 0, 0, False)):
        for depth in range(9, 15):
            top = (1 << depth) - 1
            for cs in range(2):
                for rg in range(2):
                    for w, hh in ((1, 1), (7, 5), (37, 3)):
                        cw, ch = (w + sx) >> sx, (hh + sy) >> sy

                        def samples(n):
                            out = []
                            for _ in range(n):
                                pick = rng.randrange(4)
                                out.append(rng.randrange(8) if pick == 0 else
                                           top - rng.randrange(8) if pick == 1 else rng.randrange(top + 1))
                            return out
                        planes = [samples(w * hh)] + ([] if grey else [samples(cw * ch), samples(cw * ch)])
                        rgba = bytearray()
                        for y in range(hh):
                            for x in range(w):
                                Y = reduce(planes[0][y * w + x], depth)
                                if grey:
                                    rgba += bytes([Y, Y, Y, 255])
                                    continue
                                c = (y >> sy) * cw + (x >> sx)
                                rgba += bytes(yuv_exact(cs, rg, Y, reduce(planes[1][c], depth),
                                                        reduce(planes[2][c], depth)))
                        hexes = [h(b"".join(v.to_bytes(2, "little") for v in p)) for p in planes]
                        hexes += ["-"] * (3 - len(hexes))
                        yield [fmt, str(depth), str(cs), str(rg), str(w), str(hh)] + hexes + [h(bytes(rgba))]


# PyYAML (YAML 1.1, safe loader) over the examples of the YAML test's
# table whose meaning is the same in both versions, written as the test's
# dump: the document and the dump, or "ERR". The test finds each of its
# documents here, so a changed example shows as a missing line.
@oracle
def yaml_examples(rng):
    import yaml

    def d(v):
        if isinstance(v, dict):
            return "{" + ",".join(k + "=" + d(x) for k, x in v.items()) + "}"
        if isinstance(v, list):
            return "[" + ",".join(d(x) for x in v) + "]"
        if v is None:
            return "~"
        if v is True:
            return "T"
        if v is False:
            return "F"
        if isinstance(v, (int, float)):
            return "#%.17g" % v
        return "'" + v + "'"
    docs = ["a: 1\nb:\n  c: x\nd: [1, two, \"3\"]\n", "- name: x\n  port: 1\n- name: y\n",
            "\"a b\": 'it''s'\n'c:d': \"x\\ty\\u00e9\\\"\"\n", "a: 1 # one\nb: 'x' # two\nc: x#y\n", "a:\nb: 2\n",
            "a:\n  - 1\n  -\n    - 2\n", "- - a\n  - b\n- c\n", "a: [1, # one\n  2,\n  {b: c, 'd': \"e\"}]\nf: {}\n",
            "a: 1\r\nb:\r\n  - x\r\n", "[a, {b: 1}]  # c\n"]
    for doc in docs:
        try:
            out = h(d(yaml.load(doc, Loader=yaml.SafeLoader)).encode("utf-8", "surrogateescape"))
        except yaml.YAMLError:
            out = "ERR"
        yield [h(doc.encode()), out]


# python3's xml.etree over the documents of the XML test's tables, written
# as the test's dump (white-space-only texts dropped), or "ERR" where it
# refuses: the document and the answer. The test finds each of its
# documents here, so a changed document shows as a missing line.
@oracle
def xml_documents(rng):
    import xml.etree.ElementTree as ET

    def hx(t):
        return t.encode("utf-8", "surrogatepass").hex()

    def dump(e):
        out = ["E", hx(e.tag), "("]
        for k, v in e.attrib.items():
            out += ["A", hx(k), "=", hx(v), ";"]
        out.append(")[")

        def text(t):
            if t and t.strip(" \t\r\n"):
                out.extend(["T", hx(t), ";"])
        text(e.text)
        for c in e:
            out.append(dump(c))
            text(c.tail)
        out.append("]")
        return "".join(out)

    def many(n):
        return "".join(" k%d='%d'" % (i, i) for i in range(n)).encode()
    valid = [b"<a/>", b"<?xml version=\"1.0\"?>\n<!-- hi -->\n<!DOCTYPE a>\n<a>x</a>",
             b"<a x='1' y=\"x &amp; y\" z = '&lt;&gt;&quot;&apos;'/>", b"<a>&#65;&#x42;&#x43;&#233;&#x1F600;</a>",
             b"<r>\n  <a>1</a>\n  <b>2</b>\n</r>", b"<a>  x </a>", b"<a>one<b/>two<c>three</c> four</a>",
             b"<a>x<!-- c -->y</a>", b"<a-b.c_d _e='1'><_f/></a-b.c_d>", b"<a><b></b ></a >",
             b"<a v='\xc3\xa9\xe4\xb8\xad'>\xf0\x9f\x98\x80</a>", b"<?pi data?><a/>", b"<a>1 > 0</a>",
             b"<a>&#" + b"0" * 50 + b"65;&#x" + b"0" * 50 + b"42;</a>", b"<a>&#x10FFFF;&#1114111;</a>",
             b"<a/>\n<!-- end -->\n<?pi x?>\n", b"<a" + many(40) + b"/>"]
    invalid = [b"", b"hello", b"< a/>", b"<a", b"<a 1='x'/>", b"<a b/>", b"<a b=1/>", b"<a b='1/>", b"<a/ >",
               b"<a><b/>", b"<a><b></c></a>", b"<a></a", b"<ab></a>", b"<a>&#xD800;</a>", b"<a b='&#57343;'/>",
               b"<r a='1' b='2' a='3'/>", b"<r" + many(30) + b" k17='x'/>", b"<a>&#0;</a>", b"<a>&#1;</a>",
               b"<a>&#xFFFE;</a>", b"<a>&#x110000;</a>", b"<a b='&#1114112;'/>", b"<a>&#" + b"9" * 60 + b";</a>",
               b"<a>&#x;</a>", b"<a>&#-1;</a>", b"<a>&#65 x</a>", b"<a>&foo;</a>", b"<a b='&amp'/>",
               b"<a>x & y</a>", b"<a>evil\0.trusted</a>", b"<a h='evil\0x'/>", b"<a>ok\xff</a>",
               b"<a b='\xc0\xaf'/>", b"<a/><b/>", b"<a/>\ntrailing", b"<a></a> <<<"]
    for doc in valid + invalid:
        try:
            answer = dump(ET.fromstring(doc))
        except ET.ParseError:
            answer = "ERR"
        yield [h(doc), answer]


# A vault of owner "owner.two" written by an independent writer (python3's
# cryptography package): the meta records for the passphrases "second" and
# "first", and records sealed under them, some damaged or sealed for
# another name or owner. Fields: the record's name and its bytes.
@oracle
def vault_forged(rng):
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    owner = "owner.two"

    def aad(who, ctx, version=1):
        return bytes([version]) + who.encode() + b"\0" + ctx.encode()

    def meta_for(passphrase):
        salt, nonce = rng.randbytes(16), rng.randbytes(12)
        kek = hashlib.pbkdf2_hmac("sha256", passphrase, salt, 600000, 32)
        sealed = AESGCM(kek).encrypt(nonce, b"kav-vault-canary", aad(owner, "__meta__"))
        return kek, bytes([1]) + salt + nonce + sealed[16:] + sealed[:16]

    def seal(kek, who, name, value, version=1):
        a = aad(who, name, version)
        dk, wn, dn = rng.randbytes(32), rng.randbytes(12), rng.randbytes(12)
        w = AESGCM(kek).encrypt(wn, dk, a)
        d = AESGCM(dk).encrypt(dn, value, a)
        return bytes([version]) + wn + w[32:] + w[:32] + dn + d[-16:] + d[:-16]
    kek, meta = meta_for(b"second")
    old_kek, old_meta = meta_for(b"first")
    yield ["meta.second", h(meta)]
    yield ["meta.first", h(old_meta)]
    yield ["made.here", h(seal(kek, owner, "made.here", b"sealed by the oracle"))]
    t = bytearray(seal(kek, owner, "tampered", b"tampered value"))
    t[95] ^= 0x80
    yield ["tampered", h(bytes(t))]
    t = bytearray(seal(kek, owner, "tag.flipped", b"value"))
    t[20] ^= 0x01
    yield ["tag.flipped", h(bytes(t))]
    yield ["name.swapped", h(seal(kek, owner, "some.other.name", b"value"))]
    yield ["owner.swapped", h(seal(kek, "mallory", "owner.swapped", b"value"))]
    yield ["old.passphrase", h(seal(old_kek, owner, "old.passphrase", b"replayed"))]


# python3's json module over the accepted documents of the public parser
# suite (tests/data/json/test_parsing/y_*), every number read as a double:
# the file's name and its value written out as "n", "t", "f", "d" and the
# double's bits, "s" and the UTF-8 bytes then ".", "[...]" with items
# split by ",", "{key:value,...}" with every pair in the document's order.
# Zero is written without its sign (python's == does not tell them apart).
@oracle
def json_suite_values(rng):
    import json
    import struct
    root = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "tests", "data", "json", "test_parsing")

    def text(t):
        return "s" + t.encode("utf-8", "surrogatepass").hex() + "."

    def canon(v):
        if v is None:
            return "n"
        if v is True:
            return "t"
        if v is False:
            return "f"
        if isinstance(v, float):
            return "d" + struct.pack(">d", v if v != 0 else 0.0).hex()
        if isinstance(v, str):
            return text(v)
        if isinstance(v, list):
            return "[" + ",".join(canon(x) for x in v) + "]"
        return "{" + ",".join(text(k) + ":" + canon(x) for k, x in v.pairs) + "}"

    class Pairs:
        def __init__(self, pairs):
            self.pairs = pairs
    for name in sorted(os.listdir(root)):
        if not name.startswith("y"):
            continue
        with open(os.path.join(root, name), "rb") as f:
            data = f.read()
        try:
            value = json.loads(data.decode("utf-8"), parse_int=float, object_pairs_hook=Pairs)
            yield [name, canon(value)]
        except (UnicodeDecodeError, ValueError):
            yield [name, "ERR"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_oracles.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    texts = {name: "".join(" ".join(fields) + "\n" for fields in fn(random.Random(name)))
             for name, fn in ORACLES.items()}
    scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripts")
    for entry in sorted(os.listdir(scripts)):
        if entry.endswith(".py"):
            texts[entry[:-3]] = subprocess.run([sys.executable, os.path.join(scripts, entry)], check=True,
                                               stdout=subprocess.PIPE, text=True).stdout
    for name, text in texts.items():
        tmp = os.path.join(out, name + ".txt.tmp")
        with open(tmp, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        os.replace(tmp, os.path.join(out, name + ".txt"))


if __name__ == "__main__":
    main()
