#!/usr/bin/env python3
"""The program's command line, one table of cases: each with its exact
standard output, its exact standard error (carriage returns removed) and its
exit code. No display: a case that gets as far as the window ends with 69.

    tools/viewer/check_arguments.py COMMAND...
    e.g. tools/viewer/check_arguments.py tools/wine-run --prefix build/windows/wineprefix \\
             build/windows/dizureruz.exe

The help comes from the model of the help formatter's layout
(tools/oracles/scripts/dizureruz_help.py); every other line is a text the
program quotes. Cases run in parallel. Exit 0 when every case passes.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "oracles", "scripts"))
import dizureruz_help  # noqa: E402

PIN = "a" * 64
USAGE = ("dizureruz: --pin is 64 hex digits, --test needs --host (--port 1..65535, --shrink 1..4, --fps 1..60, "
         "--qp 10..51) -- run with --help\n")
NOT_UNDERSTOOD = "dizureruz: the command line was not understood (status %d) -- run with --help\n"
# The window driver's own line, then the program's.
NO_DISPLAY = "KavCDriverDirectXWin: failed to create the window\ndizureruz: kav_video_init() failed -- no display\n"


def option_error(argument, reason):
    return "dizureruz: %s: %s\ndizureruz: run with --help to see the available options\n" % (argument, reason)


def cases(tmp):
    help_text = dizureruz_help.help_text("dizureruz")
    absent = os.path.join(tmp, "absent.txt")
    many = " ".join(["wait:1"] * 129)
    host = ["--host", "192.168.1.20", "--pin", PIN]
    return [
        # name, arguments, exit code, standard output, standard error
        ("--help", ["--help"], 0, help_text, ""),
        ("-h", ["-h"], 0, help_text, ""),
        ("options after --help are not looked at", ["--help", "--port", "0", "--bogus"], 0, help_text, ""),
        ("a bad option before --help", ["--bogus", "--help"], 78, NOT_UNDERSTOOD % 10,
         option_error("--bogus", "unknown option")),
        ("--port 0", ["--port", "0"], 64, "", USAGE),
        ("--port 65536", ["--port", "65536"], 64, "", USAGE),
        ("--port 47a", ["--port", "47a"], 64, "", USAGE),
        ("--port past 32 bits (not 4790 wrapped)", ["--port", "4294972086"], 64, "", USAGE),
        ("--shrink 5", ["--shrink", "5"], 64, "", USAGE),
        ("--shrink x", ["--shrink", "x"], 64, "", USAGE),
        ("--fps 0", ["--fps", "0"], 64, "", USAGE),
        ("--qp 9", ["--qp", "9"], 64, "", USAGE),
        ("--qp 52", ["--qp", "52"], 64, "", USAGE),
        ("a pin of 63 digits", ["--host", "192.168.1.20", "--pin", "a" * 63], 64, "", USAGE),
        ("a pin of 65 digits", ["--host", "192.168.1.20", "--pin", "a" * 65], 64, "", USAGE),
        ("a pin with a non-hex digit", ["--host", "192.168.1.20", "--pin", "a" * 63 + "g"], 64, "", USAGE),
        ("an upper-case pin is accepted", ["--host", "192.168.1.20", "--pin", "A" * 64], 69, NO_DISPLAY, ""),
        ("--test without --host", ["--test", "wait:10"], 64, "", USAGE),
        ("129 steps", host + ["--test", many], 64,
         "dizureruz: --test: \"%s\" is not a step (or more than 128 steps)\n" % "wait:1", ""),
        ("an unknown step", host + ["--test", "wait:1 jump:2"], 64,
         "dizureruz: --test: \"jump:2\" is not a step (or more than 128 steps)\n", ""),
        ("an unreadable password file", ["--password-file", absent], 64, "",
         "dizureruz: --password-file %s could not be read\n" % absent),
        ("an unremembered host without a pin", ["--host", "192.0.2.77"], 64, "",
         "dizureruz: 192.0.2.77 was not reached before: give its --pin (what `mwremoted --pin` prints on the box)\n"),
        ("an unknown option", ["--bogus"], 78, NOT_UNDERSTOOD % 10, option_error("--bogus", "unknown option")),
        ("no display", [], 69, NO_DISPLAY, ""),
    ]


def run(command, case):
    name, args, code, out, err = case
    env = dict(os.environ)
    env.pop("KAV_WINE_DISPLAY", None)
    env.pop("DISPLAY", None)
    env["NO_COLOR"] = "1"
    p = subprocess.run(command + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
    got = (p.returncode, p.stdout.decode("utf-8", "replace").replace("\r", ""),
           p.stderr.decode("utf-8", "replace").replace("\r", ""))
    return name, (code, out, err), got


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1:]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            for name, want, got in pool.map(lambda c: run(command, c), cases(tmp)):
                if want == got:
                    print("ok   %s" % name)
                    continue
                failed += 1
                print("FAIL %s" % name)
                for what, w, g in zip(("exit code", "stdout", "stderr"), want, got):
                    if w != g:
                        print("  %s: want %r\n  %s:  got %r" % (what, w, what, g))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
