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
