#!/usr/bin/env python3
"""Bilinear scaling of a 1080p RGBA picture on one core, to 1280x720, 960x540
and 1600x900: our scaler with each of its row kernels (scalar, SSE4.1, AVX2)
against ffmpeg's swscale with its bilinear filter on the same input
(-vf scale=W:H:flags=bilinear, RGBA in and out, one thread). Prints
milliseconds per frame, the best of several runs of each, on the core given
with --cpu (default 2).

ffmpeg's figure is the cost of the scaling alone: the same picture looped
through ffmpeg twice, once passed on unscaled and once scaled, and the
difference of the two user times (and wall times) divided by the frames.
swscale's bilinear filter is not our rule (it averages areas when it shrinks
and works in fixed point), so only the times compare, not the pixels.

    make bench && python3 bench/kavCMedia/image/compare_image_scale.py [build/host-release] [--cpu N]
"""
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "colorspaces"))
import compare_pixel_convert as common  # noqa: E402  (the shared timing helpers)

SIZES = [(1280, 720), (960, 540), (1600, 900)]


def ffmpeg(cpu):
    if shutil.which("ffmpeg") is None:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "frame.rgba")
        with open(raw, "wb") as f:
            f.write(random.Random(1).randbytes(common.WIDTH * common.HEIGHT * 4))

        def best(filters):
            runs = [common.ffmpeg_run(cpu, raw, filters, "rgba", 100) for _ in range(common.RUNS)]
            return min(r[0] for r in runs), min(r[1] for r in runs)

        base = best("format=rgba")
        times = {}
        for w, h in SIZES:
            t = best("scale=%d:%d:flags=bilinear,format=rgba" % (w, h))
            times[(w, h)] = tuple((t[i] - base[i]) * 1000 / 100 for i in range(2))
    return times


def main():
    args = sys.argv[1:]
    cpu = 2
    if "--cpu" in args:
        i = args.index("--cpu")
        cpu = int(args[i + 1])
        del args[i:i + 2]
    build = args[0] if args else os.path.join(common.ROOT, "build", "host-release")
    mine = common.ours(build, cpu, "bench_image_scale", ".")
    ff = ffmpeg(cpu)
    print("1080p RGBA bilinear scaling, one core (cpu %d), best of %d; ms per frame (cpu / wall)" % (cpu, common.RUNS))
    for w, h in SIZES:
        print("-> %dx%d" % (w, h))
        rows = [("scalar kernel", "BM_KernelScalar"), ("SSE4.1 kernel", "BM_KernelSse41"),
                ("AVX2 kernel", "BM_KernelAvx2"), ("scaler (kernel of this machine)", "BM_ScaleFrom1080p")]
        for label, name in rows:
            key = "%s/%d/%d" % (name, w, h)
            if key not in mine:
                print("  %-32s %8s" % (label, "skipped"))
                continue
            c, wall = mine[key]
            ratio = "  ffmpeg / ours %.2f" % (ff[(w, h)][0] / c) if ff else ""
            print("  %-32s %8.3f %8.3f%s" % (label, c, wall, ratio))
        if ff:
            print("  %-32s %8.3f %8.3f" % ("ffmpeg swscale bilinear", ff[(w, h)][0], ff[(w, h)][1]))
    if not ff:
        print("ffmpeg not found")


if __name__ == "__main__":
    main()
