#!/usr/bin/env python3
"""JPEG decoding against `djpeg -dct int` on the benchmark's 12-megapixel
4:2:0 files (baseline and progressive) at 1/1 and 1/8, and the DCT kernels
SSE2 against scalar. Prints milliseconds (the best of several runs; djpeg's
are its processor time, user and system, including starting the process and
writing PPM to /dev/null; ours the benchmark's processor time) and the ratios.

    make bench && python3 bench/kavCMedia/jpeg/compare_jpeg.py [build/host-release]
"""
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host-release")
    folder = os.environ.get("KAV_JPEG_BENCH_DIR") or os.path.join(tempfile.gettempdir(), "kav-jpeg-bench")
    out = subprocess.run([os.path.join(build, "bench", "bench_jpeg_decode"), "--benchmark_format=json",
                          "--benchmark_repetitions=5"], check=True, stdout=subprocess.PIPE).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        t = b["cpu_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        best[b["run_name"]] = min(best.get(b["run_name"], 1e30), t)
    for kind in ("baseline", "progressive"):
        f = os.path.join(folder, "card-4000x3000-420-%s.jpg" % kind)
        for scale in (1, 8):
            times = []
            for _ in range(9):
                p = subprocess.Popen(["djpeg", "-dct", "int", "-scale", "1/%d" % scale, "-outfile", os.devnull, f])
                _, status, use = os.wait4(p.pid, 0)
                assert status == 0
                times.append((use.ru_utime + use.ru_stime) * 1000)
            ref = min(times)
            name = "BM_Decode420%s_1_%d" % (kind.capitalize(), scale)
            ms = best[name]
            print("%-34s ours %8.1f ms   djpeg %8.1f ms   speed %.2fx" % (name, ms, ref, ref / ms))
    for d in ("Inverse", "Forward"):
        s, v = best["BM_Dct%sScalar" % d], best["BM_Dct%sSse2" % d]
        print("DCT %-8s scalar %.1f ns/block   SSE2 %.1f ns/block   %.2fx" % (d, s * 1e6 / 1024, v * 1e6 / 1024, s / v))


if __name__ == "__main__":
    main()
