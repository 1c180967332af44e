#!/usr/bin/env python3
"""The viewer's memory while it streams: dizureruz.exe (or kav_viewer_soak.exe,
the viewer's own main with a probe that also prints what the process and the
Kav allocator hold) under wine on a private X server against the sample box,
for MINUTES at the pictures a second asked for, its resident size (VmRSS of
the wine process) sampled every EVERY seconds. Prints one line a sample and
ends with the verdict: flat when no sample after the first minute lies more
than ALLOW MB above or below the first minute's.

    tools/viewer/soak.py --exe build/windows/dizureruz.exe --prefix build/windows/wineprefix-soak
        [--minutes 30] [--every 60] [--fps 30] [--allow 2] [--stream FILE]
    tools/viewer/soak.py --quick ...     (5 minutes, a sample every 15 s)

With kav_viewer_soak.exe (build/windows/tools/) each sample also shows the
probe's last line: working set and private bytes as Windows reports them,
open handles, and the allocator's blocks and bytes still out. With
kav_yd_headless.exe (build/windows/tests/) only the box link runs, without a
window or decoding: what the link, TLS and wine's sockets hold.

Exit 0 when flat, 1 when it grew (or shrank) more, 77 when a tool is missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import e2e  # noqa: E402  (its X server and sample box)


def descendants(pid):
    """pid and every process under it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def find_process(pid, exe):
    """The wine process that runs `exe` (its command line names it)."""
    name = os.path.basename(exe).lower().encode()
    for p in descendants(pid):
        try:
            with open("/proc/%d/cmdline" % p, "rb") as f:
                if name in f.read().lower():
                    return p
        except OSError:
            continue
    return None


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def read_maps(pid):
    """{(start, end, perms, name): resident KB} from /proc/PID/smaps."""
    maps = {}
    key = None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
                if head:
                    key = (int(head.group(1), 16), int(head.group(2), 16), head.group(3), head.group(4).strip())
                    maps[key] = 0
                elif key is not None and line.startswith("Rss:"):
                    maps[key] = int(line.split()[1])
    except OSError:
        return None
    return maps


def map_kind(key, maps):
    """A name for a mapping: its file, or for anonymous memory where it
    lies: a glibc heap of a thread (a 64 MB aligned reservation), the main
    heap, or the Windows side's (below wine's host area)."""
    start, end, perms, name = key
    if name:
        return name
    if start % (64 << 20) == 0 and end - start <= (64 << 20):
        return "[glibc thread heap]"
    if start >= 0x7f0000000000:
        return "[anon host]"
    return "[anon windows side]"


def threads(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


# The anonymous memory a sample line shows, MB since the first minute.
ANON_KINDS = ("[anon windows side]", "[anon host]", "[glibc thread heap]", "[heap]")


def kind_totals(maps):
    totals = {}
    for key, kb in maps.items():
        kind = map_kind(key, maps)
        if kind.startswith("["):
            totals[kind] = totals.get(kind, 0) + kb
    return totals


def maps_report(first, last):
    """The mappings whose resident size moved most, by name and one by one."""
    by_kind = {}
    for key in set(first) | set(last):
        kind = map_kind(key, last if key in last else first)
        d = last.get(key, 0) - first.get(key, 0)
        by_kind[kind] = by_kind.get(kind, 0) + d
    print("resident change by mapping since minute 1 (KB):")
    for kind, d in sorted(by_kind.items(), key=lambda kv: -abs(kv[1]))[:12]:
        if d:
            print("  %+8d  %s" % (d, kind))
    moved = sorted(((last.get(k, 0) - first.get(k, 0), k) for k in set(first) | set(last)),
                   key=lambda dk: -abs(dk[0]))[:12]
    print("single mappings that moved most (KB):")
    for d, (start, end, perms, name) in moved:
        if d:
            print("  %+8d  %012x-%012x %s %7d KB now  %s" % (d, start, end, perms, (end - start) >> 10,
                                                           map_kind((start, end, perms, name), last)))


def count_acks(record):
    try:
        with open(record, "rb") as f:
            return f.read().count(b'"video.ack"')
    except OSError:
        return 0


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--exe", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--minutes", type=float, default=30)
    p.add_argument("--every", type=float, default=60, help="seconds between samples")
    p.add_argument("--quick", action="store_true", help="5 minutes, a sample every 15 s")
    p.add_argument("--fps", type=int, default=30)
    p.add_argument("--allow", type=float, default=2.0, help="MB the samples after the first minute may differ by")
    p.add_argument("--stream", default="", help="the H.264 stream the box serves (default: the box's desktop)")
    p.add_argument("--size", default="", help="the window's client size, WIDTHxHEIGHT (default: the viewer's)")
    p.add_argument("--maps", action="store_true", help="read the memory map at each sample (see above)")
    p.add_argument("--wine", default="/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64")
    opts = p.parse_args(argv[1:])
    if opts.quick:
        opts.minutes, opts.every = 5, 15
    for tool in ("Xvfb", "openssl", opts.wine):
        if shutil.which(tool) is None:
            print("skipped: %s missing" % tool)
            return 77
    subprocess.run([os.path.join(e2e.ROOT, "tools", "wine-run"), "--prefix", opts.prefix, "--init"], check=False)
    probe = os.path.basename(opts.exe).lower().startswith("kav_viewer_soak")
    link_only = os.path.basename(opts.exe).lower().startswith("kav_yd_headless")
    run_ms = int(opts.minutes * 60000)
    x = e2e.Xserver()
    work = tempfile.mkdtemp(prefix="dizureruz-soak-")
    viewer = None
    try:
        box = e2e.Box(work, *(["--stream", opts.stream] if opts.stream else []))
        env = dict(os.environ, WINEPREFIX=os.path.abspath(opts.prefix), WINEDEBUG="-all", DISPLAY=x.display,
                   NO_COLOR="1", WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=")
        if opts.size:
            w, h = opts.size.split("x")
            env.update(KAV_DIRECTX_WIDTH=w, KAV_DIRECTX_HEIGHT=h)
        # The steps end the viewer a little after the last sample; it is
        # killed if it has not ended by then.
        args = ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin, "--fps", str(opts.fps),
                "--test", "wait:%d" % (run_ms + 5000)]
        if probe:
            args = [str(int(opts.every * 1000))] + args
        if link_only:
            args = ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                    "--seconds", str(int(opts.minutes * 60 + 5))]
        lines = []
        viewer = subprocess.Popen([opts.wine, opts.exe] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=env)

        def read():
            for raw in viewer.stdout:
                line = raw.decode("utf-8", "replace").rstrip()
                # The link tool's line a picture is not kept.
                if not (link_only and line.startswith("PICTURE")):
                    lines.append(line)

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        pid = None
        deadline = time.monotonic() + 120
        while pid is None and time.monotonic() < deadline and viewer.poll() is None:
            pid = find_process(viewer.pid, opts.exe)
            time.sleep(0.2)
        if pid is None:
            print("the viewer's process was not found (exit %r): %s" % (viewer.poll(), "\n".join(lines[-10:])))
            return 1
        # The first picture starts the clock: start-up is not streaming.
        deadline = time.monotonic() + 120
        while count_acks(box.record) == 0 and time.monotonic() < deadline and viewer.poll() is None:
            time.sleep(0.1)
        start = time.monotonic()
        print("load %s; %s, pid %d, %d pictures a second asked, %g minutes, a sample every %g s" % (
            open("/proc/loadavg").read().split()[0], os.path.basename(opts.exe), pid, opts.fps, opts.minutes,
            opts.every), flush=True)
        samples = []  # (seconds, rss KB, pictures)
        maps_first = maps_last = None
        maps_note = ""
        n = 0
        while True:
            at = start + n * opts.every
            while time.monotonic() < at and viewer.poll() is None:
                time.sleep(0.05)
            if viewer.poll() is not None:
                break
            rss = rss_kb(pid)
            if rss is None:
                break
            pics = count_acks(box.record)
            t = time.monotonic() - start
            samples.append((t, rss, pics))
            if opts.maps:
                now_maps = read_maps(pid)
                if now_maps is not None:
                    if maps_first is None and t >= 60 - 1e-6:
                        maps_first = now_maps
                    maps_last = now_maps
                    if maps_first is not None:
                        was, now = kind_totals(maps_first), kind_totals(now_maps)
                        maps_note = "  " + ", ".join(
                            "%s %+.1f" % (k.strip("[]"), (now.get(k, 0) - was.get(k, 0)) / 1024.0)
                            for k in ANON_KINDS)
            probe_line = next((ln for ln in reversed(lines) if ln.startswith("soak ")), "")
            first = next((s for s in samples if s[0] >= 60 - 1e-6), None)
            grown = ""
            if first is not None and first is not samples[-1] and pics > first[2]:
                grown = "  %+.1f MB since minute 1, %+.2f KB a picture" % (
                    (rss - first[1]) / 1024.0, (rss - first[1]) / float(pics - first[2]))
            print("%6.0f s  rss %8.1f MB  pictures %7d%s%s%s" % (
                t, rss / 1024.0, pics, grown, ("  threads %d%s" % (threads(pid), maps_note)) if opts.maps else "",
                ("  [" + probe_line + "]") if probe_line else ""), flush=True)
            n += 1
            if t >= opts.minutes * 60 - 1e-6:
                break
        viewer.wait(60)
        reader.join(5)
        box.close()
        after = [s for s in samples if s[0] >= 60 - 1e-6]
        if len(after) < 2:
            print("too few samples after the first minute (%d); the viewer's last lines:\n%s" % (
                len(after), "\n".join(lines[-10:])))
            return 1
        base = after[0][1]
        spread = max(abs(s[1] - base) for s in after) / 1024.0
        shown = [ln for ln in lines if "picture(s) shown" in ln]
        rate = (after[-1][2] - after[0][2]) / max(1e-6, after[-1][0] - after[0][0])
        print("after the first minute: rss %.1f -> %.1f MB, at most %.1f MB from minute 1 (allowed %.1f), "
              "%.1f pictures a second%s" % (base / 1024.0, after[-1][1] / 1024.0, spread, opts.allow, rate,
                                            ("; " + shown[-1].strip()) if shown else ""))
        if maps_first is not None and maps_last is not None:
            maps_report(maps_first, maps_last)
        ok = spread <= opts.allow
        print("flat" if ok else "NOT flat")
        return 0 if ok else 1
    finally:
        if viewer is not None and viewer.poll() is None:
            viewer.kill()
            viewer.wait()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
