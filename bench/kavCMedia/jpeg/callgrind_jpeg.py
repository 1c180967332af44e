#!/usr/bin/env python3
"""Instructions to decode each 1920x1080 benchmark picture, ours against
`djpeg -dct int`, counted by callgrind: a figure that does not move with the
machine's load, where timings do.

Ours: one decode of the benchmark (rows to a function), counted inside
KavCMedia_JpegDecoder_decode only. djpeg: counted inside the library calls
that decode (jpeg_read_header, jpeg_start_decompress, jpeg_read_scanlines,
jpeg_finish_decompress), which leaves out the program's start-up, its
argument parsing and its writing of the PPM rows (djpeg's own code and
stdio), and keeps the colour conversion into its row buffer, as ours keeps
it into the row handed to the function.

    make bench && python3 bench/kavCMedia/jpeg/callgrind_jpeg.py [build/host-release] [FILTER]
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CASES = [("BM_Decode1080Photo420", "photo-1920x1080-420-q85.jpg"),
         ("BM_Decode1080Screen420", "screen-1920x1080-420-q85.jpg"),
         ("BM_Decode1080Photo422", "photo-1920x1080-422-q85.jpg"),
         ("BM_Decode1080Photo444Progressive", "photo-1920x1080-444-q90-progressive.jpg")]


def callgrind(cmd, collect, tmp):
    out = os.path.join(tmp, "cg.out")
    args = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
    args += ["--toggle-collect=" + c for c in collect]
    subprocess.run(args + cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for line in open(out):
        m = re.match(r"^(?:summary|totals): (\d+)", line)
        if m:
            return int(m.group(1))
    raise RuntimeError("no totals in callgrind output")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host-release")
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    folder = os.environ.get("KAV_JPEG_BENCH_DIR") or os.path.join(tempfile.gettempdir(), "kav-jpeg-bench")
    bench = os.path.join(build, "bench", "bench_jpeg_decode")
    subprocess.run([os.path.join(ROOT, "bench", "kavCMedia", "jpeg", "make_bench_jpegs.sh"), folder], check=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, file in CASES:
            if only not in name:
                continue
            # One iteration: the first already takes longer than the minimum time.
            ours = callgrind([bench, "--benchmark_filter=^%s$" % name, "--benchmark_min_time=0.000001"],
                             ["KavCMedia_JpegDecoder_decode(*"], tmp)
            theirs = callgrind(["djpeg", "-dct", "int", "-outfile", os.devnull, os.path.join(folder, file)],
                               ["jpeg_read_header", "jpeg_start_decompress", "jpeg_read_scanlines",
                                "jpeg_finish_decompress"], tmp)
            print("%-34s ours %7.1f M   djpeg %7.1f M   djpeg/ours %.2f" % (name, ours / 1e6, theirs / 1e6,
                                                                         theirs / ours), flush=True)


if __name__ == "__main__":
    main()
