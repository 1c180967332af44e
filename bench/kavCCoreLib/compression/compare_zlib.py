#!/usr/bin/env python3
"""Runs the inputs of bench_inflate, bench_deflate and bench_crc32 through
python3's zlib and prints the speed ratios against the benchmarks.

    make bench && python3 bench/kavCCoreLib/compression/compare_zlib.py [build/host-release/bench]

The corpora are rebuilt here byte for byte as KavBenchCorpus.h makes them.
"""
import json
import os
import subprocess
import sys
import time
import zlib

MASK = (1 << 64) - 1


class SplitMix:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & MASK
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


TEXT_SIZE = 2 << 20
IMAGE_SIZE = 2 << 20
RANDOM_SIZE = 1 << 20
WORDS = [b"the ", b"quick ", b"brown ", b"fox ", b"jumps ", b"over ", b"lazy ", b"dog ", b"pixel ",
         b"window ", b"frame ", b"remote ", b"desk ", b"viewer ", b"box, ", b"link. ", b"\n", b"deflate ",
         b"table ", b"huffman ", b"code ", b"length ", b"distance ", b"block "]


def text_corpus():
    rng = SplitMix(1)
    parts, size = [], 0
    while size < TEXT_SIZE:
        w = WORDS[rng.next() % 24]
        parts.append(w)
        size += len(w)
    return b"".join(parts)[:TEXT_SIZE]


def image_corpus():
    rng = SplitMix(2)
    v = bytearray(IMAGE_SIZE)
    row = 3072
    mask = 0
    for i in range(IMAGE_SIZE):
        if i % 64 == 0:
            a = rng.next()
            b = rng.next()
            mask = a & b
        x, y = i % row, i // row
        value = (x // 3 + y + 40 * (x % 3)) & 0xFF
        if (mask >> (i % 64)) & 1:
            value ^= 1
        v[i] = value
    return bytes(v)


def random_corpus():
    rng = SplitMix(3)
    return b"".join(rng.next().to_bytes(8, "little") for _ in range(RANDOM_SIZE // 8))


def rate(fn, nbytes, min_time=0.5):
    """Bytes per second of fn(), best of repeated runs."""
    best = None
    start = time.perf_counter()
    while time.perf_counter() - start < min_time or best is None:
        t0 = time.perf_counter()
        fn()
        dt = time.perf_counter() - t0
        best = dt if best is None or dt < best else best
    return nbytes / best


def raw_deflate(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def run_bench(binary):
    if not os.path.exists(binary):
        return {}
    out = subprocess.run([binary, "--benchmark_format=json"], capture_output=True, check=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def main():
    bench_dir = sys.argv[1] if len(sys.argv) > 1 else "build/host-release/bench"
    corpora = {"Text": text_corpus(), "Image": image_corpus(), "Random": random_corpus()}
    ours = {}
    for name in ("bench_inflate", "bench_deflate", "bench_crc32"):
        ours.update(run_bench(os.path.join(bench_dir, name)))
    mb = 1e6

    print("%-28s %12s %12s %8s" % ("", "ours MB/s", "zlib MB/s", "ratio"))
    for name, data in corpora.items():
        packed = raw_deflate(data, 6)
        z = rate(lambda: zlib.decompressobj(-15).decompress(packed), len(data))
        o = ours.get("BM_InflateZlib" + name, {}).get("bytes_per_second", 0)
        print("%-28s %12.1f %12.1f %8.2f" % ("inflate " + name.lower() + " (output)", o / mb, z / mb, o / z))
    for name, data in corpora.items():
        o = ours.get("BM_Deflate" + name, {})
        for level in (6, 9):
            size = len(raw_deflate(data, level))
            z = rate(lambda: raw_deflate(data, level), len(data), 0.2)
            print("%-28s %12.1f %12.1f %8.2f   size ours %.3f, zlib -%d %.3f" % (
                "deflate " + name.lower() + " vs -%d" % level, o.get("bytes_per_second", 0) / mb, z / mb,
                o.get("bytes_per_second", 0) / z, o.get("ratio", 0), level, size / len(data)))
    data = corpora["Random"]
    for label, fn, key in (("crc32", zlib.crc32, "BM_Crc32"), ("adler32", zlib.adler32, "BM_Adler32")):
        z = rate(lambda: fn(data), len(data))
        o = ours.get(key, {}).get("bytes_per_second", 0)
        print("%-28s %12.1f %12.1f %8.2f" % (label, o / mb, z / mb, o / z))


if __name__ == "__main__":
    main()
