#!/usr/bin/env python3
"""How long dizureruz.exe takes under wine from its last log line to the end
of its process, while the sample box streams: each run is a --test run of
a few seconds with its own X server (Xvfb) and box, one after another.

    /usr/bin/python3 tools/viewer/exit_time.py --exe build/windows/dizureruz.exe \\
        --prefix build/windows/wineprefix-e2e [--runs 5] [--wait-ms 3000]

Prints each run's exit code and time, then their median and maximum. Exit 0
when every run ended with 0, 77 when wine or Xvfb is missing, 1 otherwise.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# No byte-code beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402  (its X server and sample box)


def one_run(opts, work):
    x = e2e.Xserver()
    try:
        box = e2e.Box(work)
        env = dict(os.environ)
        env.update({"WINEPREFIX": os.path.abspath(opts.prefix), "WINEDEBUG": "-all", "NO_COLOR": "1",
                    "WINEDLLOVERRIDES": "mscoree=;mshtml=;winemenubuilder.exe=", "DISPLAY": x.display})
        proc = subprocess.Popen([opts.wine, opts.exe, "--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                                 "--test", "wait:%d" % opts.wait_ms], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        last = [time.monotonic()]
        lines = []

        def read(stream):
            for raw in iter(stream.readline, b""):
                last[0] = time.monotonic()
                lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

        readers = [threading.Thread(target=read, args=(s,)) for s in (proc.stdout, proc.stderr)]
        for r in readers:
            r.start()
        try:
            code = proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = proc.wait()
        ended = time.monotonic()
        for r in readers:
            r.join()
        box.close()
        return code, (ended - last[0]) * 1000.0, lines
    finally:
        x.close()


def main(argv):
    p = e2e.timing_parser(__doc__)
    p.add_argument("--wait-ms", type=int, default=3000)
    opts = p.parse_args(argv[1:])
    for tool in ("Xvfb", opts.wine):
        if shutil.which(tool) is None:
            print("skipped: %s missing" % tool)
            return 77
    subprocess.run([os.path.join(e2e.ROOT, "tools", "wine-run"), "--prefix", opts.prefix, "--init"], check=False)
    times, failed = [], 0
    for i in range(opts.runs):
        with tempfile.TemporaryDirectory(prefix="dizureruz-exit-") as work:
            code, ms, lines = one_run(opts, work)
        times.append(ms)
        failed += 1 if code != 0 else 0
        print("run %d: exit %d, last line to end %.0f ms (last line %r)" % (i + 1, code, ms,
                                                                        lines[-1][-80:] if lines else ""), flush=True)
    print("last line to end: median %.0f ms, max %.0f ms over %d runs, %d not ending with 0" % (
        statistics.median(times), max(times), len(times), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
