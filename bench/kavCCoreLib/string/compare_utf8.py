#!/usr/bin/env python3
"""Times python3's strict UTF-8 decoder on the inputs of bench_utf8 and prints
MB/s, to set beside the benchmark's bytes_per_second."""
import timeit

MIXED = ("Grüße aus Zürich! Привет, мир. Γειά σου κόσμε. こんにちは世界。 😀🚀 plain ASCII words here, "
         "numbers 12345 and punctuation; ").encode()
ASCII = b"The quick brown fox jumps over the lazy dog. "


def text(unit):
    n = 65536 // len(unit)
    return unit * n


for name, data in (("ascii", text(ASCII)), ("mixed", text(MIXED))):
    reps = 2000
    t = min(timeit.repeat(lambda: data.decode("utf-8", "strict"), number=reps, repeat=5))
    print(f"python3 utf-8 decode {name}: {len(data) * reps / t / 1e6:.0f} MB/s")
