#!/usr/bin/env python3
"""PNG encoding against PIL's save() on the same pixels at zlib levels 6
and 9: the 1600 x 900 screenshot and the benchmark's 12-megapixel photo-like
picture (dumped raw by bench_png_encode). Prints milliseconds and sizes:
wall-clock and processor time (all threads) for ours, which uses every
processor it is given, processor time for PIL's (one thread); on a busy
machine the processor times are the ones to compare. Run it under `taskset -c 0` for the one-processor
figure, `taskset -c 0,1` for a two-core machine's.

    make bench && python3 bench/kavCMedia/png/compare_png_encode.py [build/host-release]
"""
import io
import json
import os
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def pil_save(im, level):
    best, size = 1e30, 0
    for _ in range(3):
        buf = io.BytesIO()
        t = time.process_time()
        im.save(buf, "PNG", compress_level=level)
        best = min(best, time.process_time() - t)
        size = len(buf.getvalue())
    return best * 1000, size


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host-release")
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "photo.rgba")
        env = dict(os.environ, KAV_BENCH_PHOTO_RAW=raw)
        out = subprocess.run([os.path.join(build, "bench", "bench_png_encode"), "--benchmark_format=json",
                              "--benchmark_min_time=2"],
                             check=True, stdout=subprocess.PIPE, env=env).stdout
        ours = {b["run_name"].split("/")[0]: (b["real_time"], b["cpu_time"], b["bytes"]) for b in json.loads(out)["benchmarks"]}
        photo = Image.frombytes("RGBA", (4000, 3000), open(raw, "rb").read())
    shot = Image.open(os.path.join(ROOT, "bench", "kavCMedia", "png", "data", "screenshot-1600x900.png"))
    shot = shot.convert("RGBA")
    print("%-22s %12s %12s %12s %12s %12s %12s %12s" % ("picture", "ours ms", "ours cpu ms", "ours bytes",
                                                        "PIL-6 ms", "PIL-6 bytes", "PIL-9 ms", "PIL-9 bytes"))
    for name, key, im in (("screenshot 1600x900", "BM_EncodeScreenshot", shot),
                          ("photo 4000x3000", "BM_EncodePhoto12MP", photo)):
        t6, s6 = pil_save(im, 6)
        t9, s9 = pil_save(im, 9)
        t, cpu, s = ours[key]
        print("%-22s %12.1f %12.1f %12d %12.1f %12d %12.1f %12d" % (name, t, cpu, s, t6, s6, t9, s9))


if __name__ == "__main__":
    main()
