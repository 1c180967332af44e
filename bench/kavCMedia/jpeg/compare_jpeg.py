#!/usr/bin/env python3
"""JPEG decoding against libjpeg-turbo, pinned to one processor (KAV_BENCH_CPU,
default 0), both at the same islow DCT and fancy upsampling:

- the 1920x1080 pictures (make_bench_jpegs.sh: photo and screenshot q85
  4:2:0, photo q85 4:2:2 baseline and q90 4:4:4 progressive), ours (median of
  11 runs of the benchmark) against tjbench's tjDecompress2 to RGBX (no
  process start-up, no file writing; elapsed time against ours elapsed) and
  `djpeg -dct int` to /dev/null (median processor time of 11 runs less that
  of an 8x8 picture: its start-up; against ours processor time), as
  theirs / ours time;
- the 12-megapixel 4:2:0 files (baseline and progressive) at 1/1 and 1/8
  against djpeg (best of 9, start-up and PPM writing included);
- the DCT kernels, SIMD against scalar (the AVX2 inverse where the processor has it).

Timings mean something only on a quiet machine: the load average is printed
first. Where it is high, bench/kavCMedia/jpeg/callgrind_jpeg.py counts
instructions instead.

    make bench && python3 bench/kavCMedia/jpeg/compare_jpeg.py [build/host-release]
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


DESKTOP = [("BM_Decode1080Photo420", "photo-1920x1080-420-q85.jpg"),
           ("BM_Decode1080Screen420", "screen-1920x1080-420-q85.jpg"),
           ("BM_Decode1080Photo422", "photo-1920x1080-422-q85.jpg"),
           ("BM_Decode1080Photo444Progressive", "photo-1920x1080-444-q90-progressive.jpg")]


def cpu_ms(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, use = os.wait4(p.pid, 0)
    assert status == 0, cmd
    return (use.ru_utime + use.ru_stime) * 1000


def tjbench_ms(pin, path):
    out = subprocess.run(pin + ["tjbench", path, "-rgbx", "-benchtime", "2", "-warmup", "1"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    fps = float(re.search(r"Decompress\s+--> Frame rate:\s+([0-9.]+)", out).group(1))
    return 1000.0 / fps


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host-release")
    folder = os.environ.get("KAV_JPEG_BENCH_DIR") or os.path.join(tempfile.gettempdir(), "kav-jpeg-bench")
    pin = ["taskset", "-c", os.environ.get("KAV_BENCH_CPU", "0")]
    print("load average %.1f %.1f %.1f" % os.getloadavg())
    subprocess.run([os.path.join(ROOT, "bench", "kavCMedia", "jpeg", "make_bench_jpegs.sh"), folder], check=True)
    out = subprocess.run(pin + [os.path.join(build, "bench", "bench_jpeg_decode"), "--benchmark_format=json",
                                "--benchmark_repetitions=11"], check=True, stdout=subprocess.PIPE).stdout
    best, runs, wall = {}, {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        unit = {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        t = b["cpu_time"] * unit
        best[b["run_name"]] = min(best.get(b["run_name"], 1e30), t)
        runs.setdefault(b["run_name"], []).append(t)
        wall.setdefault(b["run_name"], []).append(b["real_time"] * unit)
    with tempfile.TemporaryDirectory() as tmp:
        tiny = os.path.join(tmp, "tiny.jpg")
        subprocess.run(["convert", "-size", "8x8", "xc:gray", "ppm:" + os.path.join(tmp, "tiny.ppm")], check=True)
        subprocess.run(["cjpeg", "-outfile", tiny, os.path.join(tmp, "tiny.ppm")], check=True)
        djpeg = ["djpeg", "-dct", "int", "-outfile", os.devnull]
        start = statistics.median(cpu_ms(pin + djpeg + [tiny]) for _ in range(11))
        for name, file in DESKTOP:
            path = os.path.join(folder, file)
            ours, oursWall = statistics.median(runs[name]), statistics.median(wall[name])
            tj = tjbench_ms(pin, path)
            dj = statistics.median(cpu_ms(pin + djpeg + [path]) for _ in range(11)) - start
            # tjbench gives elapsed time, which a loaded machine stretches:
            # it is set against ours elapsed, djpeg's processor time against ours.
            print("%-34s ours %6.1f ms (elapsed %6.1f)   tjbench %6.1f ms (%.2f)   "
                  "djpeg less start-up %6.1f ms (%.2f)" % (name, ours, oursWall, tj, tj / oursWall, dj, dj / ours))
    for kind in ("baseline", "progressive"):
        f = os.path.join(folder, "card-4000x3000-420-%s.jpg" % kind)
        for scale in (1, 8):
            ref = min(cpu_ms(pin + ["djpeg", "-dct", "int", "-scale", "1/%d" % scale, "-outfile", os.devnull, f])
                      for _ in range(9))
            name = "BM_Decode420%s_1_%d" % (kind.capitalize(), scale)
            ms = best[name]
            print("%-34s ours %8.1f ms   djpeg %8.1f ms   speed %.2fx" % (name, ms, ref, ref / ms))
    for d in ("Inverse", "Forward"):
        s, v = best["BM_Dct%sScalar" % d], best["BM_Dct%sSse2" % d]
        print("DCT %-8s scalar %.1f ns/block   SSE2 %.1f ns/block   %.2fx" % (d, s * 1e6 / 1024, v * 1e6 / 1024, s / v))
    if "BM_DctInverseAvx2" in best:
        a = best["BM_DctInverseAvx2"]
        print("DCT Inverse  AVX2 %.1f ns/block   %.2fx scalar" % (a * 1e6 / 1024, best["BM_DctInverseScalar"] / a))


if __name__ == "__main__":
    main()
