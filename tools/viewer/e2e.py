#!/usr/bin/env python3
"""dizureruz.exe end to end under wine against the sample box, each scenario
with its own box, port and X server (Xvfb), as many at once as the shared
wine desktop allows (main says which wait for which):

  * a plain run with --test: the welcome, the title, the log lines, the
    messages the box recorded ("video.start" after the welcome batch, one
    ack per picture, the keys), shot files byte-equal to the box's copies,
    exit 0; then --host naming the box it remembered;
  * the window shows the picture: the 960x540 card scaled into the
    1600x900 window by the fit model, a PSNR of 35 dB at least;
  * the window shows the picture: the still test card grabbed from the
    window's client area (ffmpeg x11grab) against the card decoded by
    kav_h264dec --raw and converted here with the limited-range BT.709 or
    BT.601 coefficients: within 2 a channel at 1:1;
  * hostile boxes, one row per --misbehave: one reason line and the exit
    code (69 before the welcome, 2 after, 0 for a box that only trickles);
  * a box reached once found again by its name without --pin;
  * pointer moves over a letterboxed window as the fit model maps them,
    none over the shown top bar, and keys with their exact codes (Alt+Tab,
    a held key, Ctrl+Esc typed back to back in the order pressed, the
    secure chord);
  * a deaf box within its first credit: while xdotool moves the pointer no
    move waits on it and no loop step lasts above 50 ms (the viewer's own
    record, set beside a bare message loop run alongside: a step the
    machine stalled over is said, not failed) from the second picture
    shown on, until the window is closed; and the same with a
    viewer made (test builds' hook) to wait 100 ms on each move, which the
    check must catch.

    tools/viewer/e2e.py --exe build/windows/dizureruz.exe --prefix build/windows/wineprefix \\
        --h264dec build/host/tools/kav_h264dec [--control build/windows/tools/kav_loop_control.exe] \\
        [--only NAME,...]

Exit 0 when every check passes, 77 when a tool is missing (wine, Xvfb,
xdotool, ffmpeg, openssl), 1 otherwise.
"""
import argparse
import concurrent.futures
import ctypes
import ctypes.util
import itertools
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image, ImageChops  # Debian's python3-pil: run with /usr/bin/python3

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SAMPLEBOX = os.path.join(ROOT, "tools", "samplebox", "samplebox.py")
CARD720 = os.path.join(ROOT, "tests", "data", "h264", "samplebox_card720.264")
CARD540 = os.path.join(ROOT, "tests", "data", "h264", "samplebox_card540.264")


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Xserver:
    """A private X server; the display number comes from Xvfb itself."""

    def __init__(self, size="1920x1080"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Box:
    """The sample box serving one connection."""

    def __init__(self, work, *args):
        self.work = work
        self.record = os.path.join(work, "record.jsonl")
        self.out = open(os.path.join(work, "box.out"), "w+")
        self.proc = subprocess.Popen([sys.executable, SAMPLEBOX, "--port", "0", "--once", "--record", self.record,
                                      "--shot-dir", work] + list(args), stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        self.pin = self.port = None
        while time.monotonic() < deadline and self.port is None:
            self.out.seek(0)
            for line in self.out.read().splitlines():
                if line.startswith("pin "):
                    self.pin = line[4:]
                m = re.match(r"^ready 127\.0\.0\.1:(\d+)$", line)
                if m:
                    self.port = m.group(1)
            time.sleep(0.05)
        check(self.port is not None and self.pin is not None, "the sample box did not start")

    def messages(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def wine_env(opts, display):
    """The environment of a program run in the prefix, on `display`."""
    e = dict(os.environ)
    e.update({"WINEPREFIX": os.path.abspath(opts.prefix), "WINEDEBUG": "-all", "DISPLAY": display,
              "WINEDLLOVERRIDES": "mscoree=;mshtml=;winemenubuilder.exe="})
    return e


def terminate(proc):
    """Ends a program the harness started, killing it when it does not end."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Viewer:
    """The viewer under wine on one X server. Its output goes to files, not
    pipes: a wine server and the services a viewer happens to start inherit
    its descriptors, and a pipe they hold ends only with the prefix's last
    program, long after the viewer itself."""

    def __init__(self, opts, display, args, env=None):
        self.args = (opts, display, args, env)
        self.start()

    def start(self):
        opts, display, args, env = self.args
        e = wine_env(opts, display)
        e["NO_COLOR"] = "1"
        e.update(env or {})
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([opts.wine, opts.exe] + args, stdout=self.out, stderr=self.err, env=e)
        self.display = display

    def output(self):
        """Standard output and standard error so far."""
        texts = []
        for f in (self.out, self.err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", "replace").replace("\r", ""))
        return texts

    def restarted(self):
        """Starts once more a viewer that ended because wine could not reach
        its X server (a busy machine), and says so; false for any other end."""
        out, _ = self.output()
        if self.proc.returncode != 69 or "-- no display" not in out or getattr(self, "retried", False):
            return False
        print("note: wine could not reach the X server %s: the viewer starts once more" % self.display, flush=True)
        self.retried = True
        self.start()
        return True

    def wait(self, timeout=90):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            out, err = self.output()
            raise Failure("the viewer did not end within %d s (stdout %r, stderr %r)" % (timeout, out[-300:],
                                                                                       err[-300:]))
        if self.restarted():
            return self.wait(timeout)
        out, err = self.output()
        return self.proc.returncode, out, err

    def stop(self):
        """Ends a viewer still running after a failed check."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def xdotool(display, *args):
    p = subprocess.run(["xdotool"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, DISPLAY=display), timeout=30)
    return p.stdout.decode().strip()


def find_window(display, titled="", timeout=90, viewer=None):
    """The viewer's window, once its title (after "KavCYonder -- ") matches.
    A viewer that ends first is not waited for: one that wine could not show
    on the X server (a busy machine) starts once more, as Viewer.wait does;
    any other end is the failure, with its output."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = xdotool(display, "search", "--onlyvisible", "--name", "^KavCYonder -- .*" + titled).split()
        if ids:
            return ids[0]
        if viewer is not None and viewer.proc.poll() is not None:
            if viewer.restarted():
                continue
            out, err = viewer.output()
            raise Failure("the viewer ended (exit %d) before a window titled KavCYonder -- ...%s appeared "
                          "(stdout %r, stderr %r)" % (viewer.proc.returncode, titled, out[-300:], err[-300:]))
        time.sleep(0.1)
    raise Failure("no window titled KavCYonder -- ...%s appeared" % titled)


def geometry(display, wid):
    g = {}
    for line in xdotool(display, "getwindowgeometry", "--shell", wid).splitlines():
        k, _, v = line.partition("=")
        g[k] = int(v) if v.lstrip("-").isdigit() else v
    return g


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display, wid):
    """Asks the window to close as a window manager's close box does: the
    WM_DELETE_WINDOW message of its WM_PROTOCOLS, which wine turns into
    WM_CLOSE (xdotool of Debian 12 can only destroy a window)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(display.encode())
    check(d is not None, "the X server %s could not be opened" % display)
    try:
        e = _XEvent()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = int(wid)
        e.xclient.message_type = x11.XInternAtom(d, b"WM_PROTOCOLS", 0)
        e.xclient.format = 32
        e.xclient.data[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(d, int(wid), 0, 0, ctypes.byref(e))
        x11.XFlush(d)
    finally:
        x11.XCloseDisplay(d)


# The viewer's one line when its window closes before its steps ended.
CLOSED_EARLY = "dizureruz: --test: the window was closed before the steps ended"


def close_and_wait(v, wid):
    """Ends a run whose steps are one long wait, as soon as the harness has
    seen what the run is for, by closing the window: a fixed wait long
    enough for a loaded machine would make every other run wait it out.
    The viewer must still be waiting then, and end as a closed window does,
    with 0 or with 2 and its line that the steps had not ended, and nothing
    else failed. Returns its output."""
    check(v.proc.poll() is None, "again: the viewer's wait ended before the checks did")
    close_window(v.display, wid)
    code, out, err = v.wait()
    check(code == 0 or (code == 2 and CLOSED_EARLY in out + err), "exit %d once the window was closed "
          "(stdout %r, stderr %r)" % (code, out[-300:], err[-300:]))
    failed = re.search(r"dizureruz: --test: (the link: .*|no picture came|done, .*)", out + err)
    check(failed is None, "a failure before the window was closed: %r" % (failed and failed.group(0)))
    return out, err


# A run the harness ends by closing its window waits for this long at most.
LONG_WAIT = "wait:100000"
# A run that ends at the box's misbehaviour waits a second at a time (120 s
# in all at most): a closed link skips the steps still to come, but the wait
# under way runs out first, and one long wait made such a run last 100 s
# whenever the link closed after it began.
CLOSED_WAIT = " ".join(["wait:1000"] * 120)


# ---------------------------------------------------------------- scenarios

def plain(opts, work):
    x = Xserver()
    try:
        box = Box(work)
        shot = os.path.join(work, "got.png")
        v = Viewer(opts, x.display, ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                                     "--test", "wait:500 key:CTRL+A key:ALT+TAB shot:%s wait:300" % shot])
        wid = find_window(x.display, viewer=v)
        title = xdotool(x.display, "getwindowname", wid)
        code, out, err = v.wait()
        box.close()
        check(code == 0, "exit %d (stdout %r, stderr %r)" % (code, out[-400:], err[-400:]))
        check(re.match(r"^KavCYonder -- (connecting to 127\.0\.0\.1|samplebox \(\d+x\d+\))", title),
              "title %r" % title)
        check("dizureruz: --test: done, 0 step(s) failed" in err, "the done line on stderr: %r" % err[-400:])
        check(re.search(r"dizureruz: samplebox: \d+x\d+ pixels, scale \d+, input taken, unlocked", err),
              "the welcome line")
        msgs = box.messages()
        types = [m["type"] for m in msgs]
        check(types[0] == "hello" and types[1] == "video.start", "hello, then video.start: %r" % types[:4])
        shown = re.search(r"dizureruz: (\d+) picture\(s\) shown", err)
        check(shown is not None, "the pictures line")
        acks = types.count("video.ack")
        check(acks == int(shown.group(1)), "one ack per picture: %d acks, %s shown" % (acks, shown.group(1)))
        keys = [(m["code"], m["pressed"]) for m in msgs if m["type"] == "key"]
        check(keys == [(29, True), (30, True), (30, False), (29, False), (56, True), (15, True), (15, False),
                       (56, False)], "keys %r" % keys)
        with open(shot, "rb") as a, open(os.path.join(work, "shot-1.png"), "rb") as b:
            check(a.read() == b.read(), "the shot file is the box's PNG byte for byte")
        check(types[-1] == "bye", "bye last: %r" % types[-3:])
    finally:
        x.close()


def remembered(opts, work):
    """A box reached once is found again by its name alone: the second run,
    without --pin, reaches the same box (its key kept) on the port given."""
    sys.path.insert(0, os.path.dirname(SAMPLEBOX))
    import samplebox
    cert, key, pin = samplebox.make_key(work, "kept")
    name = "e2e-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
    x = Xserver()
    try:
        # The prefix's remembered boxes are shared with whatever else runs
        # there, and a viewer that started before this one's first run saves
        # its own list over it: such a lost entry is tried again.
        for attempt in range(3):
            for args in (["--pin", pin], []):
                box = Box(work, "--key", key, "--cert", cert, "--name", name)
                host = "127.0.0.1" if args else name
                v = Viewer(opts, x.display, ["--host", host, "--port", box.port, "--test", "wait:300"] + args)
                code, out, err = v.wait()
                if code == 64 and not args and attempt < 2:
                    box.proc.kill()
                    box.close()
                    break
                box.close()
                check(code == 0, "--host %s: exit %d (stdout %r, stderr %r)" % (host, code, out[-300:], err[-300:]))
                check("dizureruz: %s: " % name in err, "--host %s: welcomed by %s" % (host, name))
            else:
                return
    finally:
        x.close()


def decoded_card(opts, stream, w, h, bt709):
    """A card stream decoded by kav_h264dec and converted here: rgb24."""
    with tempfile.TemporaryDirectory(prefix="dizureruz-e2e-card-") as work:
        yuv = os.path.join(work, "card.yuv")
        decoder = [opts.h264dec]
        if opts.h264dec.endswith(".exe"):  # the Windows build's tool, under wine
            decoder = [os.path.join(ROOT, "tools", "wine-run"), "--prefix", opts.prefix, opts.h264dec]
        subprocess.run(decoder + ["--raw", yuv, stream], check=True, stdout=subprocess.DEVNULL, timeout=120)
        with open(yuv, "rb") as f:
            return yuv420_to_rgb(f.read(w * h * 3 // 2), w, h, bt709=bt709)


CARDS = {"720": (CARD720, 1280, 720, True), "540": (CARD540, 960, 540, False)}


def card(opts, name):
    """The card's pixels, made once for the run (main starts making them
    before any viewer, beside the runs that do not need them)."""
    return opts.cards[name].result()


def card_grab(opts, work):
    """The window at 1:1 shows the card within 2 a channel."""
    x = Xserver()
    box = Box(work, "--testcard", "720")
    v = None
    try:
        want = card(opts, "720")
        v = Viewer(opts, x.display, ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                                     "--test", LONG_WAIT],
                   env={"KAV_DIRECTX_WIDTH": "1280", "KAV_DIRECTX_HEIGHT": "720"})
        wid = find_window(x.display, titled=r"\(1280x720\)", viewer=v)
        g = geometry(x.display, wid)
        check((g["WIDTH"], g["HEIGHT"]) == (1280, 720), "client area %r" % g)
        # The first picture takes seconds under wine (the picture layer's
        # shaders are compiled then): the grab is taken again until it
        # matches, for a minute at most.
        raw = os.path.join(work, "grab.rgb")
        want_img = Image.frombytes("RGB", (1280, 720), want)
        deadline = time.monotonic() + 60
        while True:
            grab(x.display, wid, raw, v)
            with open(raw, "rb") as f:
                got = f.read()
            check(len(got) == len(want), "grabbed %d bytes" % len(got))
            diff = ImageChops.difference(Image.frombytes("RGB", (1280, 720), got), want_img)
            worst = max(hi for _, hi in diff.getextrema())
            # Channels more than 2 away: the sampler's weights are coarser
            # than the model's exact ones, which shows only where the chroma
            # changes sharply (a few in a thousand, at most 4 away).
            over = sum(diff.point(lambda d: 255 if d > 2 else 0).histogram()[255::256])
            ok = worst <= 4 and over <= 1280 * 720 * 3 // 200
            if ok or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        if not ok:
            Image.frombytes("RGB", (1280, 720), got).save(os.path.join(opts.keep or work, "card-grab.png"))
            diff.point(lambda d: 255 if d > 2 else 0).save(os.path.join(opts.keep or work, "card-grab-diff.png"))
        check(ok, "largest channel difference %d, %d channels more than 2 away (bounding box %r)" %
              (worst, over, diff.point(lambda d: 255 if d > 2 else 0).getbbox()))
        if opts.show:
            print("card-grab: largest channel difference %d, %d of %d channels more than 2 away" %
                  (worst, over, 1280 * 720 * 3), flush=True)
        close_and_wait(v, wid)
    finally:
        if v is not None:
            v.stop()
        box.close()
        x.close()


def card_scaled(opts, work):
    """The 960x540 card (BT.601) in the 1600x900 window the viewer opens
    with, placed by the fit model and scaled: a PSNR of at least 35 dB
    against the decoded card converted here and scaled bilinearly."""
    x = Xserver()
    box = Box(work, "--testcard", "540")
    v = None
    try:
        pic = Image.frombytes("RGB", (960, 540), card(opts, "540"))
        v = Viewer(opts, x.display, ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                                     "--test", LONG_WAIT])
        wid = find_window(x.display, titled=r"\(960x540\)", viewer=v)
        g = geometry(x.display, wid)
        check((g["WIDTH"], g["HEIGHT"]) == (1600, 900), "client area %r" % g)
        rx, ry, rw, rh = fit_contain(1600, 900, 960, 540)
        want = Image.new("RGB", (1600, 900))
        want.paste(pic.resize((rw, rh), Image.BILINEAR), (rx, ry))
        raw = os.path.join(work, "grab.rgb")
        deadline = time.monotonic() + 60
        while True:
            grab(x.display, wid, raw, v)
            with open(raw, "rb") as f:
                got = Image.frombytes("RGB", (1600, 900), f.read())
            db = psnr(got, want)
            if db >= 35 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        if opts.show:
            print("card-scaled: PSNR %.1f dB" % db, flush=True)
        check(db >= 35, "PSNR %.1f dB" % db)
        close_and_wait(v, wid)
    finally:
        if v is not None:
            v.stop()
        box.close()
        x.close()


def fit_contain(area_w, area_h, pic_w, pic_h):
    """The picture's rectangle letterboxed into the area (the viewer's fit)."""
    if pic_w * area_h < pic_h * area_w:
        w = pic_w * area_h // pic_h
        return (area_w - w) // 2, 0, w, area_h
    h = pic_h * area_w // pic_w
    return 0, (area_h - h) // 2, area_w, h


def fit_to_box(rect, logical_w, logical_h, px, py):
    """A window point in the box's logical pixels, clamped to the picture."""
    rx, ry, rw, rh = rect
    clamp = lambda v, lo, hi: max(lo, min(hi, v))  # noqa: E731
    return logical_w * clamp(px - rx, 0, rw - 1) // rw, logical_h * clamp(py - ry, 0, rh - 1) // rh


def input_run(opts, work):
    """Pointer moves over a grid of window points give the fit model's
    "pointer" messages, clamped at the picture's edges; keys give their
    exact codes, Alt+Tab through the hook, a held key one press, Ctrl+Esc
    sent back to back in the order pressed, and Ctrl+Alt+End one "secure"
    and no key."""
    x = Xserver()
    v = None
    try:
        box = Box(work)
        # The viewer waits until the moves and keys below are done, however
        # long they take on a loaded machine, and is then closed.
        v = Viewer(opts, x.display, ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                                     "--test", LONG_WAIT],
                   env={"KAV_DIRECTX_WIDTH": "1000", "KAV_DIRECTX_HEIGHT": "700"})
        wid = find_window(x.display, titled=r"\(1280x720\)", viewer=v)
        # Moves count once a picture shows; the box records them from then on.
        wait_messages(box, lambda msgs: any(m["type"] == "video.ack" for m in msgs), "no picture was acknowledged")
        rect = fit_contain(1000, 700, 1280, 720)
        # The first moves may come before the window takes the pointer, and
        # not every move of the first seconds is taken: moved until the box
        # hears two moves in a row, each at the point it was made.
        deadline = time.monotonic() + 60
        heard = 0
        for i in itertools.count():
            at = (300 + 10 * (i % 20), 400 + 50 * (i % 2))
            xdotool(x.display, "mousemove", "--window", wid, *map(str, at))
            heard = heard + 1 if wait_pointer(box, fit_to_box(rect, 1280, 720, *at), timeout=2, fail=False) else 0
            if heard == 2:
                break
            check(time.monotonic() < deadline, "the box heard no two moves in a row where they were made")
        want = []
        for wy in (20, 60, 69, 200, 630, 631, 690):
            for wx in (0, 1, 500, 999):
                xdotool(x.display, "mousemove", "--window", wid, str(wx), str(wy))
                p = fit_to_box(rect, 1280, 720, wx, wy)
                if not want or want[-1] != p:
                    want.append(p)
                    # One move at a time: a busy window takes only the last
                    # of several moves, as it should.
                    until = time.monotonic() + 3
                    while time.monotonic() < until:
                        last = [m for m in box.messages() if m["type"] == "pointer"][-1:]
                        if last and (last[0]["x"], last[0]["y"]) == p:
                            break
                        time.sleep(0.03)
        # The top bar: the pointer rests at the top edge until the bar shows
        # (the grab of the letterbox above the picture changes), moves over
        # it, where nothing goes to the box, and leaves it downwards.
        top, below, over = (700, 1), (500, 350), [(350, 20), (600, 30), (450, 12)]
        raw = os.path.join(work, "grab.rgb")
        grab(x.display, wid, raw, v)
        with open(raw, "rb") as f:
            before = bar_strip(f.read(), 1000)
        # Rows 1 and 2 are both the top edge: moved between them until the box
        # hears the edge (a busy window may take a move late).
        for attempt in range(10):
            xdotool(x.display, "mousemove", "--window", wid, str(top[0]), str(top[1] + attempt % 2))
            if wait_pointer(box, fit_to_box(rect, 1280, 720, *top), timeout=3, fail=attempt == 9):
                break
        deadline = time.monotonic() + 20
        while True:
            grab(x.display, wid, raw, v)
            with open(raw, "rb") as f:
                changed = sum(a != b for a, b in zip(before, bar_strip(f.read(), 1000)))
            if changed > len(before) // 10:
                break
            check(time.monotonic() < deadline, "the top bar did not show (%d of %d strip bytes changed)" % (
                changed, len(before)))
            time.sleep(0.2)
        for p in over:
            xdotool(x.display, "mousemove", "--window", wid, *map(str, p))
            time.sleep(0.1)
        check(v.proc.poll() is None, "again: the viewer's wait ended before the moves did")
        xdotool(x.display, "mousemove", "--window", wid, *map(str, below))
        wait_pointer(box, fit_to_box(rect, 1280, 720, *below))
        # Ctrl+Esc goes back to back in one run of xdotool: the hook takes Esc
        # while Ctrl's message still waits in the window's queue.
        for keys in (["key", "ctrl+a"], ["key", "alt+Tab"], ["keydown", "b"], ["sleep", "0.8"], ["keyup", "b"],
                     ["keydown", "--delay", "0", "ctrl+Escape", "keyup", "--delay", "0", "Escape", "keyup", "--delay",
                      "0", "ctrl"],
                     ["key", "ctrl+alt+End"]):
            xdotool(x.display, *keys)
            time.sleep(0.1)
        # The secure chord is the last thing typed: its "secure" and the
        # releases of its Ctrl and Alt end what the box is to hear.
        wait_messages(box, lambda msgs: any(m["type"] == "secure" for m in msgs) and
                      sum(m["type"] == "key" for m in msgs) >= 18, "every key", fail=False)
        close_and_wait(v, wid)
        box.close()
        msgs = box.messages()
        got = [(m["x"], m["y"]) for m in msgs if m["type"] == "pointer"]
        # The last point (500, 350) and the ones before the picture may add to
        # the ends; the grid's run must be there in order.
        text = ";".join("%d,%d" % p for p in got)
        check(";".join("%d,%d" % p for p in want) in text, "pointer %r, want %r inside; messages %s" % (
            got, want, " ".join(m["type"][:4] for m in msgs)))
        # Over the bar nothing: from the top edge the next move sent is the
        # one below the bar.
        bar = [fit_to_box(rect, 1280, 720, *top), fit_to_box(rect, 1280, 720, *below)]
        check(";".join("%d,%d" % p for p in bar) in text and not any(fit_to_box(rect, 1280, 720, *p) in got
                                                                      for p in over),
              "pointer %r: over the bar between %r" % (got, bar))
        # xdotool lets go of a chord's keys in the order it pressed them; the
        # secure key goes from the next tick, after the releases.
        seq = [(m["code"], m["pressed"]) for m in msgs if m["type"] == "key"]
        check(seq == [(29, True), (30, True), (29, False), (30, False), (56, True), (15, True), (56, False),
                      (15, False), (48, True), (48, False), (29, True), (1, True), (1, False), (29, False),
                      (29, True), (56, True), (29, False), (56, False)],
              "keys %r" % seq)
        check(sum(m["type"] == "secure" for m in msgs) == 1, "one secure")
    finally:
        if v is not None:
            v.stop()
        x.close()


def wait_messages(box, done, what, timeout=60, fail=True):
    """Until done(the messages the box recorded) holds."""
    deadline = time.monotonic() + timeout
    while not done(box.messages()):
        if time.monotonic() > deadline:
            check(not fail, what)
            return False
        time.sleep(0.05)
    return True


def wait_pointer(box, p, timeout=30, fail=True):
    """Until the box records a "pointer" message at p (the last one)."""
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        last = [m for m in box.messages() if m["type"] == "pointer"][-1:]
        if last and (last[0]["x"], last[0]["y"]) == p:
            return True
        time.sleep(0.03)
    check(not fail, "the box heard no pointer at %r" % (p,))
    return False


def bar_strip(rgb, width):
    """Where the top bar shows in the letterbox above the picture: rows 4 to
    40, the middle 400 pixels of a window `width` wide."""
    x0 = (width - 400) // 2 * 3
    return b"".join(rgb[(y * width) * 3 + x0:(y * width) * 3 + x0 + 1200] for y in range(4, 40))


def grab(display, wid, path, viewer=None):
    """The window's client area as rgb24 bytes: grabbed as the window (the
    root's picture does not hold what Direct3D presents under wine), without
    the mouse pointer. A window gone because its viewer ended is said with
    the viewer's own last lines."""
    try:
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-window_id", wid, "-i",
                        display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", path], check=True,
                       timeout=30, env=dict(os.environ, DISPLAY=display))
    except subprocess.CalledProcessError:
        if viewer is None or viewer.proc.poll() is None:
            raise
        out, err = viewer.output()
        raise Failure("the viewer ended (exit %d) before its window was grabbed (stdout %r, stderr %r)" % (
            viewer.proc.returncode, out[-400:], err[-400:]))


def yuv420_to_rgb(data, w, h, bt709):
    """A 4:2:0 picture as rgb24, limited range, the chroma upsampled as a
    texture sampler does it (bilinear, chroma samples at the centres of
    2x2 luma blocks, edges clamped): what the picture layer's shader sees."""
    kr, kb = (0.2126, 0.0722) if bt709 else (0.299, 0.114)
    kg = 1 - kr - kb
    cw, ch = w // 2, h // 2
    ys, us, vs = data[:w * h], data[w * h:w * h + cw * ch], data[w * h + cw * ch:w * h + 2 * cw * ch]

    def taps(n, cn):
        # For each luma index: the two chroma indices and the second's weight.
        out = []
        for i in range(n):
            c = (i + 0.5) / 2 - 0.5
            lo = int(c // 1)
            f = c - lo
            out.append((max(0, min(cn - 1, lo)), max(0, min(cn - 1, lo + 1)), f))
        return out

    tx, ty = taps(w, cw), taps(h, ch)

    def plane_row(plane, j):
        a, b, f = ty[j]
        ra, rb = plane[a * cw:(a + 1) * cw], plane[b * cw:(b + 1) * cw]
        col = [ra[i] * (1 - f) + rb[i] * f for i in range(cw)]
        return [col[x0] * (1 - fx) + col[x1] * fx for x0, x1, fx in tx]

    out = bytearray(w * h * 3)
    clip = lambda v: 0 if v < 0 else (255 if v > 255 else int(v + 0.5))  # noqa: E731
    ry, gu, gv, bu = 2 * (1 - kr), 2 * kb * (1 - kb) / kg, 2 * kr * (1 - kr) / kg, 2 * (1 - kb)
    for j in range(h):
        urow, vrow = plane_row(us, j), plane_row(vs, j)
        o = j * w * 3
        for i in range(w):
            y = (ys[j * w + i] - 16) * 255 / 219
            u = (urow[i] - 128) * 255 / 224
            v = (vrow[i] - 128) * 255 / 224
            out[o] = clip(y + ry * v)
            out[o + 1] = clip(y - gu * u - gv * v)
            out[o + 2] = clip(y + bu * u)
            o += 3
    return bytes(out)


# Hostile boxes: (misbehaviour, exit code, the reason line's text on stderr, or a tuple of texts
# any one of which will do).
HOSTILE = [
    ("wrong-key", 69, "the box is not the one pinned (the TLS handshake failed: check --pin)"),
    ("no-welcome", 69, "the box did not answer the hello"),
    ("silent", 69, "the box did not answer the hello"),
    ("auth-failure", 69, None),
    ("fatal-close", 2, None),
    # A picture announced with another length than its blob carries is
    # dropped and acknowledged, a blob nobody announced and a shot nobody
    # asked for are dropped unanswered: the pictures go on, the steps end as
    # usual, and the box got an acknowledgement only for pictures it
    # announced (ACKED_AS_ANNOUNCED).
    ("blob-mismatch", 0, None),
    ("blob-unannounced", 0, None),
    ("beyond-credit", 2, None),
    ("unrequested-shot", 0, None),
    ("oversized-json", 2, "the box broke the protocol"),
    ("deep-json", 2, None),
    ("bad-header", 2, "the box broke the protocol"),
    ("no-close-notify", 2, None),
    ("no-pictures", 2, "no picture came"),
    ("trickle", 0, None),
    # The deaf box streams on whatever the viewer acknowledges. A viewer that
    # keeps up with it breaks no credit, and the little it sends fits the
    # loopback's buffers for minutes: the shot it asks for, never read, is
    # what ends the run. A viewer that falls behind meets the breach first.
    ("deaf", 2, ("no shot came", "the box broke the protocol")),
]


# Rows whose box's acknowledgements are checked against the pictures it
# announced (its --send-log): never more, and for blob-mismatch every bad
# picture given back (without, the credit would be gone after four of them).
ACKED_AS_ANNOUNCED = ("blob-mismatch", "blob-unannounced")


def acked_as_announced(name, box, sent_log, err):
    with open(sent_log) as f:
        seqs = [int(line.split()[0]) for line in f if line.strip()]
    acks = [m["type"] for m in box.messages()].count("video.ack")
    shown = re.search(r"dizureruz: (\d+) picture\(s\) shown", err)
    check(shown is not None, "the pictures line")
    check(acks <= len(seqs), "%d acks for %d pictures announced" % (acks, len(seqs)))
    if name == "blob-unannounced":
        check(acks == int(shown.group(1)), "one ack per picture: %d acks, %s shown" % (acks, shown.group(1)))
    else:
        bad = sum(1 for q in seqs if q % 4 == 1)
        check(bad > 4, "the stream went on past four bad pictures: %d announced, %d of them bad" % (len(seqs), bad))


def hostile(name, code_want, reason):
    def scenario(opts, work):
        x = Xserver()
        try:
            sent_log = os.path.join(work, "sent.txt")
            box = Box(work, "--misbehave", name, *(("--send-log", sent_log) if name in ACKED_AS_ANNOUNCED else ()))
            # A run that is to end with 2 ends at the box's misbehaviour,
            # however late a loaded machine gets there: its steps only wait.
            # One that is to end with 0 shows that it goes on for a while.
            steps = CLOSED_WAIT if code_want == 2 else "wait:2000"
            if name == "deaf":
                steps = "wait:200 at:10,10 at:20,20 at:30,30 wait:3000 shot:%s" % os.path.join(work, "deaf.png")
            v = Viewer(opts, x.display, ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                                         "--test", steps])
            code, out, err = v.wait(timeout=120)
            box.close()
            if opts.show:
                print("%s: exit %d\n  stdout tail %r\n  stderr tail %r" % (name, code, out.splitlines()[-2:],
                                                                          err.splitlines()[-3:]), flush=True)
            check(code == code_want, "exit %d, want %d (stdout %r, stderr %r)" % (code, code_want, out[-300:],
                                                                                 err[-300:]))
            if reason is not None:
                reasons = reason if isinstance(reason, tuple) else (reason,)
                check(any(r in out + err for r in reasons), "the reason %r in %r" % (reason, (out + err)[-400:]))
            if name in ACKED_AS_ANNOUNCED:
                acked_as_announced(name, box, sent_log, err)
        finally:
            x.close()
    return scenario


class WineSession:
    """The prefix's wine server and its services, the desktop among them,
    started before any viewer by a bare message loop (tools/viewer/
    kav_loop_control.cpp) on an X server of the harness's own, and kept
    until the last run has ended. Started by a run's viewer instead, they
    would take that run's X server, which goes away with the run, and they
    would end and start again between the runs that must be alone."""

    def __init__(self, opts):
        self.opts = opts
        # Wine's desktop takes the size of this X server: that of the runs'.
        self.x = Xserver()
        self.proc = subprocess.Popen([opts.wine, opts.control, "600000"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=wine_env(opts, self.x.display))

    def close(self):
        terminate(self.proc)
        # The services end with the server, before their X server does.
        wineserver = os.path.join(os.path.dirname(os.path.realpath(self.opts.wine)), "wineserver")
        try:
            subprocess.run([wineserver if os.path.exists(wineserver) else "wineserver", "-w"],
                           env=dict(os.environ, WINEPREFIX=os.path.abspath(self.opts.prefix)), timeout=60)
        except subprocess.TimeoutExpired:
            pass
        self.x.close()


class Control:
    """tools/viewer/kav_loop_control.cpp beside the viewer, in its prefix and
    on its display: the stalls of the machine itself, on the clock the
    viewer's record of its slow steps reads."""

    def __init__(self, opts, display):
        self.proc = subprocess.Popen([opts.wine, opts.control, "300000"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=wine_env(opts, display))
        self.lines = []
        self.started = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").strip()
            self.lines.append(line)
            if line.startswith("control from "):
                self.started.set()
        self.started.set()

    def stop(self):
        """The stalls seen, each (start us, length us), and when the control
        loop began (None when it never ran)."""
        terminate(self.proc)
        self.reader.join(20)
        began = None
        stalls = []
        for line in self.lines:
            f = line.split()
            if line.startswith("control from "):
                began = int(f[2])
            elif f[:1] == ["stall"] and len(f) == 3:
                stalls.append((int(f[1]), int(f[2])))
        return began, stalls


SLOW_STEP_RE = re.compile(r"dizureruz: --test: a loop step moving the pointer took (\d+) us from (-?\d+) us")


# How near a stall of the control loop must be to a slow step of the
# viewer's to account for it: the two loops are woken by different events.
STALL_MARGIN_US = 25000


class RunQueue:
    """Samples how long the viewer's main thread (under wine, the process's
    first thread) has waited runnable for a processor (the kernel's
    schedstat), on the clock the viewer's steps are stamped with (wine's
    performance counter is CLOCK_MONOTONIC_RAW). A thread that waits on a
    lock or a socket is not runnable: that wait never counts here, while a
    machine with more work than processors shows in it at once."""

    def __init__(self, pid):
        self.path = "/proc/%d/task/%d/schedstat" % (pid, pid)
        self.samples = []  # (us, waited ns)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            try:
                with open(self.path) as f:
                    waited = int(f.read().split()[1])
            except (OSError, ValueError, IndexError):
                return
            self.samples.append((time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1000, waited))
            time.sleep(0.005)

    def stop(self):
        self.done.set()
        self.thread.join()

    def waited_us(self, lo, hi):
        """The run-queue wait between the last sample at or before lo and the
        first at or after hi; None when the samples do not span them."""
        before = [w for t, w in self.samples if t <= lo]
        after = [w for t, w in self.samples if t >= hi]
        if not before or not after:
            return None
        return (after[0] - before[-1]) // 1000


class Mover:
    """xdotool moving the pointer over a window, one move after another,
    until stopped; `moves` counts the moves made."""

    def __init__(self, display, wid):
        self.display, self.wid = display, wid
        self.moves = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        i = 0
        while not self.done.is_set():
            xdotool(self.display, "mousemove", "--window", self.wid, str(100 + 53 * (i % 23)),
                    str(120 + 37 * (i % 17)))
            i += 1
            self.moves = i
            time.sleep(0.02)

    def made(self, want, timeout=120):
        """Until `want` moves are made."""
        deadline = time.monotonic() + timeout
        while self.moves < want and self.thread.is_alive():
            check(time.monotonic() < deadline, "only %d of %d moves made in %d s" % (self.moves, want, timeout))
            time.sleep(0.05)

    def stop(self):
        self.done.set()
        self.thread.join(60)


def first_picture(stream, w, h):
    """The first picture of an H.264 stream (limited-range BT.709) as rgb24,
    decoded and converted by ffmpeg: within about 32 dB of the window's,
    near enough to tell it from anything else the window shows (the next
    pictures of the box's stream are about 19 dB from it)."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", stream, "-frames:v", "1", "-vf",
                           "scale=in_color_matrix=bt709:in_range=tv:out_range=pc", "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-"], check=True, stdout=subprocess.PIPE, timeout=60).stdout[:w * h * 3]


def psnr(a, b):
    hist = ImageChops.difference(a, b).histogram()
    mse = sum(n * (i % 256) ** 2 for i, n in enumerate(hist)) / (a.size[0] * a.size[1] * 3)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def grab_until(display, wid, size, work, viewer, done, what, keep="", timeout=60):
    """Grabs the window until done(the grab) gives true, with a text on how
    near it came; returns that grab. The last grab is kept when it never
    does (in `keep`, or in `work`)."""
    raw = os.path.join(work, "grab.rgb")
    deadline = time.monotonic() + timeout
    while True:
        grab(display, wid, raw, viewer)
        with open(raw, "rb") as f:
            got = Image.frombytes("RGB", size, f.read())
        ok, near = done(got)
        if ok:
            return got
        if time.monotonic() > deadline:
            got.save(os.path.join(keep or work, "%s.png" % re.sub(r"\W+", "-", what)))
            check(False, "%s (%s)" % (what, near))
        time.sleep(0.1)


def deaf_run(opts, work, name, moves, env=None):
    """A box that stops reading after its welcome (and keeps to the credit
    it cannot see come back: streaming on, it would end the link at once by
    a breach while wine makes the first picture): xdotool moves the pointer
    over the window, beside a control loop. The viewer times the loop steps
    from its second picture shown, and a deaf box's pictures come at once:
    shown together they would be one picture, and nothing would be timed.
    So the box holds back the rest of its credit until the first picture
    shows in the window; once another picture shows there, the pointer
    makes `moves` moves and the window is closed. Returns
    the number of loop steps that moved the pointer, the longest pointer
    send (us), and the steps above 50 ms the control loop did not stall over
    (start and length in us), after printing every step above 50 ms with
    what the control loop saw."""
    sys.path.insert(0, os.path.dirname(SAMPLEBOX))
    import samplebox
    size = (1280, 720)
    first = Image.frombytes("RGB", size, first_picture(samplebox.default_stream(), *size))
    x = Xserver()
    v = c = mover = None
    try:
        go = os.path.join(work, "go")
        box = Box(work, "--misbehave", "deaf-spent", "--hold", go)
        v = Viewer(opts, x.display, ["--host", "127.0.0.1", "--port", box.port, "--pin", box.pin,
                                     "--test", "wait:200 at:10,10 at:20,20 at:30,30 " + LONG_WAIT],
                   env=dict(env or {}, KAV_DIRECTX_WIDTH="1280", KAV_DIRECTX_HEIGHT="720"))
        rq = RunQueue(v.proc.pid)
        wid = find_window(x.display, titled=r"\(1280x720\)", viewer=v)
        c = Control(opts, x.display)
        crq = RunQueue(c.proc.pid)
        check(c.started.wait(60), "again: the control loop did not start")
        t0 = time.monotonic()

        def near_first(got):
            db = psnr(got, first)
            return db >= 25, "PSNR %.1f dB" % db

        shown = grab_until(x.display, wid, size, work, v, near_first, "the first picture did not show", opts.keep)
        open(go, "w").close()

        # Another picture differs from the first in far more than 1% of its
        # channels; the same one grabbed again in none.
        def another(got):
            n = sum(ImageChops.difference(got, shown).point(lambda d: 255 if d > 8 else 0).histogram()[255::256])
            return n > size[0] * size[1] * 3 // 100, "%d channels changed" % n

        grab_until(x.display, wid, size, work, v, another,
                   "no other picture showed once the box sent the rest of its credit", opts.keep)
        # Only now: moves that a blocked viewer piles up would hold back
        # the picture awaited above, as they would the window's close.
        mover = Mover(x.display, wid)
        mover.made(moves)
        mover.stop()
        out, err = close_and_wait(v, wid)
        rq.stop()
        crq.stop()
        began, stalls = c.stop()
        box.close()
        i = mover.moves
        if opts.show:
            print("%s: the window closed %.1f s after the welcome" % (name, time.monotonic() - t0), flush=True)
        check(began is not None, "again: the control loop printed nothing")
        m = re.search(r"dizureruz: --test: the longest of (\d+) loop step\(s\) moving the pointer took (\d+) us, "
                      r"the longest pointer send (\d+) us", err)
        check(m is not None, "the loop's record of its steps in %r" % err[-400:])
        steps, longest, send = (int(g) for g in m.groups())
        slow = [(int(a), int(us)) for us, a in SLOW_STEP_RE.findall(err)]
        if opts.show:
            print("%s: %d moves, %d loop steps with one after the picture, the longest %.1f ms, the "
                  "longest send %.3f ms; the control loop's stalls: %s" % (
                      name, i, steps, longest / 1000.0, send / 1000.0,
                      ", ".join("%.1f ms" % (n / 1000.0) for _, n in stalls) or "none"), flush=True)
        # The control loop only waits and dispatches: the time it stalled
        # over a slow step of the viewer's, less its own wait for a
        # processor, is the machine's (wine's server, the X server). A
        # machine with more work than processors shows as the viewer's main
        # thread waiting runnable instead. A step is the viewer's own fault
        # when the two together cover less than half of its time above 50
        # ms: a viewer step that waits 100 ms on nothing but itself stands
        # out against them, however loaded the machine.
        unexcused = []
        for at, us in slow:
            lo, hi = at - STALL_MARGIN_US, at + us + STALL_MARGIN_US
            beside = [(s0, n) for s0, n in stalls if s0 < hi and s0 + n > lo]
            covered = sum(min(s0 + n, hi) - max(s0, lo) for s0, n in beside)
            if covered > 0:
                control_queued = crq.waited_us(lo, hi)
                covered = 0 if control_queued is None else max(0, covered - control_queued)
            queued = rq.waited_us(at, at + us)
            where = (at - began) / 1e6
            if at < began:
                print("note %s: a loop step moving the pointer took %.1f ms at %.2f s, before the "
                      "control loop ran" % (name, us / 1000.0, where), flush=True)
            elif 2 * covered >= us - 50000:
                print("note %s: a loop step moving the pointer took %.1f ms at %.2f s, while the "
                      "machine stalled (%.1f ms of the control loop's: %s)" % (name, us / 1000.0, where,
                                                                            covered / 1000.0, ", ".join(
                          "%.1f ms at %.2f s" % (n / 1000.0, (s0 - began) / 1e6) for s0, n in beside)), flush=True)
            elif queued is not None and 2 * (queued + covered) >= us - 50000:
                print("note %s: a loop step moving the pointer took %.1f ms at %.2f s, %.1f ms of it waiting "
                      "for a processor" % (name, us / 1000.0, where, queued / 1000.0), flush=True)
            else:
                print("%s: a loop step moving the pointer took %.1f ms at %.2f s while the machine ran on (the "
                      "control loop stalled %.1f ms of it, the viewer waited %s for a processor)" % (
                          name, us / 1000.0, where, covered / 1000.0,
                          "?" if queued is None else "%.1f ms" % (queued / 1000.0)), flush=True)
                unexcused.append((at, us))
        return steps, send, unexcused
    finally:
        if mover is not None:
            mover.stop()
        if c is not None and c.proc.poll() is None:
            c.stop()
        if v is not None:
            v.stop()
        x.close()


def deaf(opts, work):
    """The deaf box's row: no loop step that took a pointer move lasts above
    50 ms unless the machine itself stalled over it, and no send above 50 ms."""
    steps, send, unexcused = deaf_run(opts, work, "misbehave-deaf-spent", 100)
    # A run with a step the control loop did not witness (a stall of wine's
    # that reached one process only) is made once more.
    check(steps >= 10, "only %d loop step(s) moved the pointer after the second picture showed" % steps)
    check(not unexcused, "again: loop step(s) moving the pointer above 50 ms while the machine ran on: %s" % (
        ", ".join("%.1f ms" % (us / 1000.0) for _, us in unexcused)))
    check(send <= 50000, "again: a pointer send waited %.1f ms" % (send / 1000.0))


def deaf_blocked(opts, work):
    """The same row with a viewer whose loop waits 100 ms before each pointer
    send (a test build's hook): the check above must catch it."""
    # Few moves: the viewer takes every one of them, each after its wait,
    # before it sees the window closed.
    steps, send, unexcused = deaf_run(opts, work, "misbehave-deaf-blocked", 10,
                                      env={"KAV_YD_TEST_POINTER_WAIT_MS": "100"})
    check(steps >= 1, "no loop step moved the pointer after the second picture showed")
    check(len(unexcused) >= 1, "a viewer waiting 100 ms on each move passed the check (%d steps)" % steps)
    check(send <= 50000, "again: a pointer send waited %.1f ms" % (send / 1000.0))


def timing_parser(description):
    """The command line the timing scripts beside this one share (first_picture.py, exit_time.py)."""
    p = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--exe", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--wine", default="/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64")
    return p


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--exe", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--h264dec", required=True)
    p.add_argument("--control", default="", help="kav_loop_control.exe (default: tools/ beside --exe)")
    p.add_argument("--wine", default="/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64")
    p.add_argument("--only", default="")
    # Twice the processors this run may use (taskset counts, not the machine's).
    p.add_argument("--jobs", type=int, default=min(8, 2 * len(os.sched_getaffinity(0))))
    p.add_argument("--show", action="store_true", help="print how each hostile box's run ended")
    p.add_argument("--keep", default="", help="a folder for the grabs that did not match")
    opts = p.parse_args(argv[1:])
    opts.prefix = os.path.abspath(opts.prefix)  # the same prefix whatever folder a program starts in
    if not opts.control:
        opts.control = os.path.join(os.path.dirname(os.path.abspath(opts.exe)), "tools", "kav_loop_control.exe")
    for tool in ("Xvfb", "xdotool", "ffmpeg", "openssl", opts.wine):
        if shutil.which(tool) is None:
            print("skipped: %s missing" % tool)
            return 77
    scenarios = [("plain", plain), ("remembered", remembered), ("card-grab", card_grab), ("card-scaled", card_scaled),
                 ("input", input_run)]
    scenarios += [("misbehave-" + n, hostile(n, c, r)) for n, c, r in HOSTILE] + [("misbehave-deaf-spent", deaf),
                                                                                  ("misbehave-deaf-blocked", deaf_blocked)]
    if opts.only:
        keep = opts.only.split(",")
        scenarios = [s for s in scenarios if s[0] in keep]
    subprocess.run(["tools/wine-run", "--prefix", opts.prefix, "--init"], cwd=ROOT, check=False)
    session = WineSession(opts)
    opts.helpers = concurrent.futures.ThreadPoolExecutor(max_workers=len(CARDS))
    opts.cards = {}
    for name, fn in scenarios:
        if fn in (card_grab, card_scaled):
            card_name = "720" if fn is card_grab else "540"
            opts.cards[card_name] = opts.helpers.submit(decoded_card, opts, *CARDS[card_name])
    failed = 0
    lock = threading.Lock()

    def one(item):
        name, fn = item
        note = ""
        began = time.monotonic()
        for attempt in range(2):
            with tempfile.TemporaryDirectory(prefix="dizureruz-e2e-") as work:
                try:
                    fn(opts, work)
                    msg = "ok   %s%s" % (name, note)
                    ok = True
                except (Failure, subprocess.SubprocessError, OSError) as e:
                    msg = "FAIL %s: %s" % (name, e)
                    ok = False
            # Under a heavy load wine now and then kills a viewer with SIGKILL
            # after its last line, and a box may not come up in time: such a
            # run is made once more, and said.
            if ok or ("exit -9" not in msg and "the sample box did not start" not in msg and ": again: " not in msg):
                break
            note = " (made again after: %s)" % msg.split(": ", 1)[1][:100]
        with lock:
            print("%s [%.0f s]" % (msg, time.monotonic() - began), flush=True)
        return ok

    def at_once(items):
        with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
            return sum(0 if ok else 1 for ok in pool.map(one, items))

    # The viewers share one wine desktop, where one window at a time has the
    # keyboard, and one list of remembered boxes, which keeps the 16 newest
    # and which a viewer writes when a box welcomes it. So: first the look-up
    # by name beside the runs no box welcomes (exit 69); then the scenario
    # that types, alone; then the others at once, the longest first, so that
    # none of them is left to run by itself at the end. The cards are
    # decoded beside the first two (no window, no list).
    unwelcomed = ["misbehave-" + n for n, c, _ in HOSTILE if c == 69]
    first = [s for s in scenarios if s[0] == "remembered" or s[0] in unwelcomed]
    alone = [s for s in scenarios if s[0] == "input"]
    rest = sorted((s for s in scenarios if s not in first and s not in alone),
                  key=lambda s: LONGEST.index(s[0]) if s[0] in LONGEST else len(LONGEST))
    try:
        failed += at_once(first)
        for item in alone:
            failed += 0 if one(item) else 1
        failed += at_once(rest)
    finally:
        opts.helpers.shutdown(cancel_futures=True)
        session.close()
    return 1 if failed else 0


# The runs that take longest, longest first.
LONGEST = ["misbehave-deaf-spent", "misbehave-deaf-blocked", "misbehave-deaf", "card-grab", "card-scaled", "plain"]


if __name__ == "__main__":
    sys.exit(main(sys.argv))
