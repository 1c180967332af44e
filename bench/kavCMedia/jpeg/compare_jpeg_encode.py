#!/usr/bin/env python3
"""JPEG encoding against `cjpeg -quality 90` (and -optimize, -progressive,
-sample 1x1) on the benchmark's 12-megapixel photo-like picture (dumped as a
PPM by bench_jpeg_encode). Prints milliseconds and sizes of both.

    make bench && python3 bench/kavCMedia/jpeg/compare_jpeg_encode.py [build/host-release]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def cjpeg(ppm, args):
    best, size = 1e30, 0
    for _ in range(5):
        t = time.perf_counter()
        out = subprocess.run(["cjpeg", "-quality", "90"] + args + [ppm], capture_output=True, check=True).stdout
        best = min(best, time.perf_counter() - t)
        size = len(out)
    return best * 1000, size


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host-release")
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "photo.ppm")
        res = subprocess.run([os.path.join(build, "bench", "bench_jpeg_encode"), "--benchmark_filter=Photo",
                              "--benchmark_format=json", "--benchmark_repetitions=3",
                              "--benchmark_report_aggregates_only=true"],
                             env=dict(os.environ, KAV_BENCH_JPEG_PPM=ppm), capture_output=True, check=True, text=True)
        ours = {b["run_name"]: b for b in json.loads(res.stdout)["benchmarks"] if b.get("aggregate_name") == "min"
                or b.get("aggregate_name") == "mean"}
        cases = [("0", [], "4:2:0"), ("1", ["-optimize"], "4:2:0 optimised"), ("2", ["-progressive"], "progressive"),
                 ("3", ["-sample", "1x1"], "4:4:4")]
        for arg, extra, name in cases:
            b = ours["BM_JpegEncodePhoto/%s" % arg]
            ms, size = cjpeg(ppm, extra)
            print("%-16s ours %7.1f ms %9d bytes   cjpeg %7.1f ms %9d bytes   ours/cjpeg time %.2f size %.3f" % (
                name, b["real_time"], b["bytes"], ms, size, b["real_time"] / ms, b["bytes"] / size))


if __name__ == "__main__":
    main()
