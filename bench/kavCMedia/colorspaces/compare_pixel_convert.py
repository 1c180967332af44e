#!/usr/bin/env python3
"""A 1080p YUV 4:2:0 picture to RGBA on one core: our converter with each of
its row kernels (scalar, SSE4.1, AVX2) against ffmpeg's swscale doing the same
conversion (-vf format=rgba, one thread). Prints milliseconds per frame, the
best of several runs of each, on the core given with --cpu (default 2).

ffmpeg's figure is the cost of the conversion alone: the same picture looped
through ffmpeg twice, once left in yuv420p and once converted to rgba, and the
difference of the two user times (and wall times) divided by the frames;
ffmpeg's start-up and file reading cancel out.

    make bench && python3 bench/kavCMedia/colorspaces/compare_pixel_convert.py [build/host-release] [--cpu N]
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
WIDTH, HEIGHT, FRAMES, RUNS = 1920, 1080, 300, 3


def pinned(cpu, cmd):
    return (["taskset", "-c", str(cpu)] if shutil.which("taskset") else []) + cmd


def ours(build, cpu, program="bench_pixel_convert", pattern="/5$"):
    """The best cpu and wall milliseconds of each benchmark of `program` matching `pattern`."""
    exe = os.path.join(build, "bench", program)
    out = subprocess.run(pinned(cpu, [exe, "--benchmark_format=json", "--benchmark_repetitions=%d" % (RUNS + 2),
                                      "--benchmark_filter=" + pattern]),
                         check=True, stdout=subprocess.PIPE).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        scale = {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        name = b["run_name"]
        cpu_ms, wall_ms = b["cpu_time"] * scale, b["real_time"] * scale
        old = best.get(name, (1e30, 1e30))
        best[name] = (min(old[0], cpu_ms), min(old[1], wall_ms))
    return best


def ffmpeg_run(cpu, raw, filters, in_format="yuv420p", frames=FRAMES):
    """ffmpeg's user and wall seconds for `frames` loops of the raw 1080p picture through `filters`."""
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", "1", "-filter_threads", "1",
           "-stream_loop", str(frames - 1), "-f", "rawvideo", "-pix_fmt", in_format, "-s", "%dx%d" % (WIDTH, HEIGHT),
           "-i", raw, "-vf", filters, "-f", "null", "-"]
    err = subprocess.run(pinned(cpu, cmd), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr
    m = re.search(rb"bench: utime=([\d.]+)s stime=([\d.]+)s rtime=([\d.]+)s", err)
    return float(m.group(1)), float(m.group(3))


def ffmpeg(cpu):
    if shutil.which("ffmpeg") is None:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "frame.yuv")
        rng = random.Random(1)
        with open(raw, "wb") as f:
            f.write(rng.randbytes(WIDTH * HEIGHT * 3 // 2))
        best = {}
        for fmt in ("yuv420p", "rgba"):
            runs = [ffmpeg_run(cpu, raw, "format=" + fmt) for _ in range(RUNS)]
            best[fmt] = (min(r[0] for r in runs), min(r[1] for r in runs))
    return tuple((best["rgba"][i] - best["yuv420p"][i]) * 1000 / FRAMES for i in range(2))


def main():
    args = sys.argv[1:]
    cpu = 2
    if "--cpu" in args:
        i = args.index("--cpu")
        cpu = int(args[i + 1])
        del args[i:i + 2]
    build = args[0] if args else os.path.join(ROOT, "build", "host-release")
    mine = ours(build, cpu)
    ff = ffmpeg(cpu)
    print("1080p YUV 4:2:0 -> RGBA, one core (cpu %d), best of %d; ms per frame" % (cpu, RUNS))
    print("%-34s %8s %8s %s" % ("", "cpu", "wall", "ffmpeg / ours (cpu)"))
    rows = [("scalar kernel", "BM_KernelScalar/5"), ("SSE4.1 kernel", "BM_KernelSse41/5"),
            ("AVX2 kernel", "BM_KernelAvx2/5"), ("converter (kernel of this machine)", "BM_Yuv420pToRgba1080p/5")]
    for label, key in rows:
        if key not in mine:
            print("%-34s %8s" % (label, "skipped"))
            continue
        c, w = mine[key]
        ratio = "%.2f" % (ff[0] / c) if ff else "-"
        print("%-34s %8.3f %8.3f %s" % (label, c, w, ratio))
    if ff:
        print("%-34s %8.3f %8.3f" % ("ffmpeg swscale (format=rgba)", ff[0], ff[1]))
    else:
        print("ffmpeg not found")


if __name__ == "__main__":
    main()
