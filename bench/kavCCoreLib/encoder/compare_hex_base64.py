#!/usr/bin/env python3
"""Times python3's hex and Base64 codecs (C code in the interpreter) on the
bytes of bench_hex_base64 and prints MB/s of binary data, to set beside the
benchmark's bytes_per_second."""
import base64
import timeit


def data(n=65536):
    x, out = 1, bytearray(n)
    for i in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out[i] = x >> 56
    return bytes(out)


d = data()
h = d.hex()
b = base64.b64encode(d)
cases = {
    "hex encode": lambda: d.hex(),
    "hex decode": lambda: bytes.fromhex(h),
    "base64 encode": lambda: base64.b64encode(d),
    "base64 decode": lambda: base64.b64decode(b, validate=True),
}
for name, fn in cases.items():
    reps = 500
    t = min(timeit.repeat(fn, number=reps, repeat=5))
    print(f"python3 {name}: {len(d) * reps / t / 1e6:.0f} MB/s")
