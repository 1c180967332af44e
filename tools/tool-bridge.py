#!/usr/bin/env python3
"""The host's tools for a Windows test program running under wine.

python3, openssl and ffmpeg cannot start under wine, so the oracle checks of
the Windows programs ask this helper, which tools/wine-run starts beside each
program, to run their commands on the host:

    tool-bridge.py SPOOL WINEPREFIX

The program writes <id>.in (standard input) and then <id>.cmd (a shell
command, written under another name and renamed); the answer is <id>.out
(standard output) and then <id>.status (the exit code), each renamed into
place once whole. Windows paths in the command (C:\\users\\..., Z:/work/...)
are turned into the host paths that the wine prefix maps them to. Requests
run side by side (a test may keep a server running while it talks to it).
The helper ends when the folder goes or the process that started it ends.
"""
import os
import re
import subprocess
import sys
import threading
import time

spool, prefix = sys.argv[1], sys.argv[2]
parent = os.getppid()
DRIVE_PATH = re.compile(r"(?<![\w])([A-Za-z]):[\\/][^'\"\s]*")


def host_path(match):
    root = os.path.realpath(os.path.join(prefix, "dosdevices", match.group(1).lower() + ":"))
    return os.path.join(root, match.group(0)[3:].replace("\\", "/"))


def publish(base, suffix, data):
    with open(base + suffix + ".tmp", "wb") as f:
        f.write(data)
    os.rename(base + suffix + ".tmp", base + suffix)


def serve(base):
    try:
        with open(base + ".run", "rb") as f:
            command = f.read().decode("utf-8", "surrogateescape")
        command = DRIVE_PATH.sub(host_path, command)
        with open(base + ".in", "rb") as stdin, open(base + ".out.tmp", "wb") as stdout:
            code = subprocess.call(["sh", "-c", command], stdin=stdin, stdout=stdout)
        os.rename(base + ".out.tmp", base + ".out")
        if code < 0:
            # A tool killed from outside (memory, a limit) says nothing itself.
            sys.stderr.write("tool-bridge: %s: ended by signal %d\n" % (command[:300], -code))
    except OSError as e:
        sys.stderr.write("tool-bridge: %s\n" % e)
        code = 127
    publish(base, ".status", str(code).encode())


while os.path.isdir(spool) and os.getppid() == parent:
    for name in os.listdir(spool):
        if not name.endswith(".cmd"):
            continue
        base = os.path.join(spool, name[:-4])
        try:
            os.rename(base + ".cmd", base + ".run")
        except OSError:
            continue
        threading.Thread(target=serve, args=(base,), daemon=True).start()
    time.sleep(0.003)
