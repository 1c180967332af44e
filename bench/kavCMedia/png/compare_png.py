#!/usr/bin/env python3
"""PNG decoding to RGBA8 against libpng (ref_libpng_decode, a small C program
on libpng) and PIL on the same files: the 1600 x 900 screenshot and the
decodable files of the PNG suite. Prints milliseconds per pass (the best of
several) and the ratios, and the inflate share of our screenshot decode.

    make bench && python3 bench/kavCMedia/png/compare_png.py [build/host-release]
"""
import glob
import io
import json
import os
import subprocess
import sys
import time

try:
    from PIL import Image
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def ours(build):
    out = subprocess.run([os.path.join(build, "bench", "bench_png_decode"), "--benchmark_format=json",
                          "--benchmark_repetitions=7"], check=True, stdout=subprocess.PIPE).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        ms = b["cpu_time"] / {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        best[name] = min(best.get(name, 1e30), ms)
    return best


def libpng(build, files):
    exe = os.path.join(build, "bench", "ref_libpng_decode")
    if not os.path.exists(exe):
        return None
    return float(subprocess.run([exe, "20"] + files, check=True, stdout=subprocess.PIPE).stdout)


def pil(files):
    data = [open(f, "rb").read() for f in files]
    best = 1e30
    for _ in range(10):
        t = time.process_time()
        for d in data:
            Image.open(io.BytesIO(d)).convert("RGBA").tobytes()
        best = min(best, time.process_time() - t)
    return best * 1000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host-release")
    shot = [os.path.join(ROOT, "bench", "kavCMedia", "png", "data", "screenshot-1600x900.png")]
    suite = sorted(f for f in glob.glob(os.path.join(ROOT, "..", "shared", "testdata", "png", "png", "*.png"))
                   if not os.path.basename(f).startswith("x"))
    o = ours(build)
    rows = [("screenshot 1600x900", o["BM_DecodeScreenshot"], libpng(build, shot), pil(shot)),
            ("PNG suite (%d files)" % len(suite), o["BM_DecodeSuite"], libpng(build, suite), pil(suite))]
    print("%-22s %10s %10s %10s %12s %12s" % ("input", "ours ms", "libpng ms", "PIL ms", "ours/libpng", "ours/PIL"))
    for name, a, b, c in rows:
        print("%-22s %10.3f %10s %10.3f %12s %12.2f" % (name, a, "-" if b is None else "%.3f" % b, c,
                                                        "-" if b is None else "%.2f" % (a / b), a / c))
    print("inflate share of the screenshot decode: %.0f%%" % (100 * o["BM_InflateScreenshot"] / o["BM_DecodeScreenshot"]))


if __name__ == "__main__":
    main()
