#!/usr/bin/env python3
"""Time to the viewer's first picture, under wine on a private X server
against the sample box (its default desktop stream): kav_first_picture.exe
(the viewer's own main and modules with a probe on its loop) run RUNS times,
each with a box of its own. For each run, wine's start-up (the launch of
wine to the program's main, on the wall clock) and the viewer's time from
main to its loop's first step (window and GUI up) and to the first present
that shows a picture; then the ranges.

    tools/viewer/first_picture.py --exe build/windows/tools/kav_first_picture.exe \\
        --prefix build/windows/wineprefix-e2e [--runs 5]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# No byte-code beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import e2e  # noqa: E402  (its X server and sample box)


def one(opts, work):
    x = e2e.Xserver()
    try:
        box = e2e.Box(work)
        env = dict(os.environ, WINEPREFIX=os.path.abspath(opts.prefix), WINEDEBUG="-all", DISPLAY=x.display,
                   WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=")
        launched = time.time()
        p = subprocess.run([opts.wine, opts.exe, "--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                            "--test", "wait:2000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           timeout=120)
        box.close()
        out = p.stdout.decode("utf-8", "replace")
        m = re.search(r"main at (\d+) \(process made at (\d+)\)", out)
        f = re.search(r"first picture presented (\d+) us after main", out)
        up = re.search(r"loop running (\d+) us after main", out)
        if m is None or f is None or up is None:
            raise e2e.Failure("exit %d, stdout %r, stderr %r" % (p.returncode, out[-300:], p.stderr[-300:]))
        main_us, made_us = int(m.group(1)), int(m.group(2))
        return (main_us - launched * 1e6) / 1000.0, (main_us - made_us) / 1000.0 if made_us else None, \
            int(up.group(1)) / 1000.0, int(f.group(1)) / 1000.0
    finally:
        x.close()


def main(argv):
    opts = e2e.timing_parser(__doc__).parse_args(argv[1:])
    subprocess.run([os.path.join(e2e.ROOT, "tools", "wine-run"), "--prefix", opts.prefix, "--init"], check=False)
    starts, firsts = [], []
    for i in range(opts.runs):
        with tempfile.TemporaryDirectory(prefix="dizureruz-first-") as work:
            launch, made, up, first = one(opts, work)
        starts.append(launch)
        firsts.append(first)
        print("run %d: wine's start-up (launch to main) %.0f ms%s; main to the loop running %.0f ms, to the first "
              "picture presented %.0f ms" % (i + 1, launch, "" if made is None else " (process made to main %.0f ms)" %
                                            made, up, first), flush=True)
    print("wine's start-up %.0f..%.0f ms; main to the first picture %.0f..%.0f ms (median %.0f) over %d runs" % (
        min(starts), max(starts), min(firsts), max(firsts), sorted(firsts)[len(firsts) // 2], opts.runs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
