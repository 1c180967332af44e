#!/usr/bin/env python3
"""The help dizureruz prints, made from its option table and the help
formatter's layout rules alone (the formatter created in Windows style, so
its description column comes from the Windows-style labels, then switched to
Unix style): an oracle for the program's --help.

    python3 tools/oracles/scripts/dizureruz_help.py [COMMAND]   # COMMAND: dizureruz
"""
import sys

WIDTH = 78
USAGE = ("[--host <addr>|<name> [--pin <hex>]] [--port <n>] [--password-file <file>] [--view-only] "
         "[--shrink <1..4>] [--fps <n>] [--qp <n>]")
HEADER = ("dizureruz 0.1.0 -- Tessaly's own remote desktop viewer: a MorrowLinux box's desktop in a window, driven "
          "from here (mwyd 1 over TLS 1.3 to the box's mwremoted).")
FOOTER = ("With no --host the window opens on the connect screen: the boxes reached before, or an address and a pin "
          "typed in. --pin is what `mwremoted --pin` prints on the box: the viewer talks to that box only; a box "
          "reached once is remembered, so --host (its address or name) alone will do. The box lets the viewer in "
          "with the remote password its user set (mwremoted --set-password): typed on the connect screen, or "
          "--password-file; never remembered. The box drops the input while its session is locked and never takes "
          "its own Ctrl+Alt keys.")
# (full name, short name, argument name or None, description), in the order added.
OPTIONS = [
    ("host", None, "addr",
     "The box (its IPv4 address, or the name of a box reached before). Without it: the connect screen."),
    ("port", None, "n", "mwremoted's port (default 4790)."),
    ("pin", None, "hex",
     "The box's pin: 64 hex digits, what mwremoted --pin printed (not needed for a box reached before)."),
    ("shrink", None, "n", "The picture at the box's screen size / n (1..4, default 2: a 4K screen as 1920x1080)."),
    ("fps", None, "n", "At most this many pictures a second (default 30)."),
    ("test", None, "steps",
     "Drive the box from here and check it, then quit (exit 2 when a step failed): wait:<ms> at:<x>,<y> "
     "click:<button> down:/up:<button> wheel:<n> key:<KEY>|<HELD>+<KEY> shot:<file.png>[,<shrink>] lag:<n> (n "
     "pointer moves timed to the next picture; with --box-pointer) keylag:<n> (n keys timed the same way), "
     "space-separated."),
    ("qp", None, "n", "The encoder's quantiser, 10..51: lower is sharper and bigger (default 28)."),
    ("password-file", None, "file",
     "The box's remote password from the first line of this file (for --test; the connect screen asks for it "
     "otherwise)."),
    ("view-only", None, None, "Watch only: no mouse or keys go to the box."),
    ("box-pointer", None, None,
     "The box's own pointer in the pictures (as before 2026-10-30): it trails the mouse by a picture's round trip. "
     "Without it the pointer is this window's."),
    ("help", "h", None, "Prints this help and exits."),
]


def label(full, short, arg, unix):
    out = ""
    if unix and short:
        out += "-" + short + (arg or "")
        if full:
            out += ", "
    if full:
        out += ("--" if unix else "/") + full + ("=" + arg if arg else "")
    return out


def wrap(text, first, indent):
    out = []
    col = first
    longest = max(1, WIDTH - indent)
    word = ""

    def place(w):
        nonlocal col
        if not w:
            return
        if col + len(w) > WIDTH:
            out.append("\n" + " " * indent)
            col = indent
        out.append(w)
        col += len(w)

    for ch in text:
        if ch == " ":
            place(word)
            word = ""
            if col < WIDTH:
                out.append(" ")
                col += 1
        elif ch == "\t":
            place(word)
            word = ""
            n = 0
            while col < WIDTH and (n == 0 or col % 4 != 0):
                out.append(" ")
                col += 1
                n += 1
        elif ch == "\n":
            place(word)
            word = ""
            out.append("\n" + " " * indent)
            col = indent
        else:
            word += ch
            if len(word) == longest:
                place(word)
                word = ""
    place(word)
    return "".join(out)


def help_text(command):
    windows = max(len(label(f, s, a, False)) if (f or s) else 0 for f, s, a, _ in OPTIONS) + 2
    indent = windows  # the column computed at creation, in Windows style
    opt_width = max(len(label(f, s, a, True)) for f, s, a, _ in OPTIONS) + 2
    out = "usage: " + command
    out += " " + wrap(USAGE, len(command) + 1, len(command) + 1)
    out += "\n"
    out += wrap(HEADER, 0, 0) + "\n\n"
    for f, s, a, d in OPTIONS:
        lab = label(f, s, a, True)
        out += lab + " " * (opt_width - len(lab))
        if opt_width > indent:
            out += "\n" + " " * indent + wrap(d, indent, indent)
        else:
            out += wrap(d, opt_width, indent)
        out += "\n"
    out += "\n" + wrap(FOOTER, 0, 0) + "\n"
    return out


if __name__ == "__main__":
    sys.stdout.write(help_text(sys.argv[1] if len(sys.argv) > 1 else "dizureruz"))
