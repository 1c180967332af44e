#!/usr/bin/env python3
"""Fails when the libraries include each other in a circle, by folder or by module.

Every header and source file under the library folders is scanned for
#include "<library>/..." lines. Two checks run over them:

Folders. Folder A depends on folder B when a header of A includes a header of
B (a source file may include what it needs: it is no part of anyone's include
chain). A cycle between folders is an error unless every edge of it is listed
in ALLOWED below with the reason it is kept.

Modules. A module is a header with its source, X.h and X.cpp, counted as one:
what either includes, the module includes. A source file without a header of
its own (a platform or instruction-set variant, a part split off a large
module: XWin.cpp, XAvx2.cpp, X_inhouse.cpp, XTls.cpp) belongs to the module of
the longest name it starts with that has a header beside it. X_internal.h
declares what X's sources define, so it is part of module X, whoever else
includes it; with a source of its own (X_internal.cpp) it is a module of its
own. An _internal header that has no module X is part of the one module whose
files alone include it, else a module of its own. The modules of a
JOINED_MODULES entry count as one, the entry's name. A cycle between modules is
an error unless every edge of it is listed in ALLOWED_MODULE_EDGES, or it lies
within one of the KNOWN_LOOPS, which are being broken and only warn.

    check_include_cycles.py SOURCE_DIR
"""
import os
import re
import sys

LIBRARIES = ["kavCMath", "kavCCoreLib", "kavCNet", "kavCMedia", "kavCColorManagement", "kavCGui",
             "MorrowLinux/KavCMwWayland", "KavCYonder"]

# Edges that may close a cycle, each with its reason.
ALLOWED = {
    # The PNG codec lives under image (image/png) and converts its rows with
    # the palette entries of the colour-space rows, whose frame conversion
    # fills the image buffers: the layout puts both under image, and
    # KavCColorSpaces.h includes nothing of image, so no chain of headers
    # closes.
    ("kavCMedia/image", "kavCMedia/colorspaces"): "PNG rows use the colour-space palette entries",
    # Only the threads' internal header (included by their own sources) uses
    # the assertion handler, and KavCAssert.h includes nothing that reaches
    # back into the log or the threads: no chain of headers closes.
    ("kavCCoreLib/thread", "kavCCoreLib/asserts"): "lock invariants are reported through the assertion handler",
    # The TLS engine lives under crypto (crypto/tls) and authenticates its peer
    # with the certificates and key pairs under sec, which are built on the
    # primitives under crypto: the layout puts both under one library, so the
    # two folders meet in both directions.
    ("kavCCoreLib/crypto", "kavCCoreLib/sec"): "the TLS engine in crypto/tls checks peer certificates and key pairs",
}

# Module edges that may close a cycle, each with its reason.
ALLOWED_MODULE_EDGES = {
    # The viewer's input capture is one module split by platform under names
    # the prefix rule cannot join: its header carries the Windows name
    # (KavYdInputWin.h, the Windows message handling beside it), while the
    # portable logic that every platform shares and the posix stand-in are
    # KavYdInput*.cpp with KavYdInput_internal.h. The logic includes the
    # module's own header; the Windows part calls the logic.
    ("KavCYonder/app/KavYdInput", "KavCYonder/app/KavYdInputWin"):
        "the capture's portable logic includes the capture's own header, which is named after its Windows part",
}

# Modules that are one module split over files by concern, counted as one
# (under the entry's name), each with its reason.
JOINED_MODULES = {
    # The GUI object is one record with one life: its creation, tree,
    # position and layout, scrolling, styles, drawing and base event handling
    # are split by concern over KavCGuiObj*.cpp, and each part calls the
    # others by nature (a new style relayouts, a relayout scrolls, a scroll
    # redraws, deletion walks the tree). Everything else of the core (the
    # event dispatch, the refresh, the theme chain, the screens) lies outside
    # it in one direction, and the object reaches the input devices, the
    # groups and the theme only through the callbacks the start-up installs.
    "kavCGui/core/KavCGuiObject": (
        {"kavCGui/core/KavCGuiObjDraw", "kavCGui/core/KavCGuiObjEvent", "kavCGui/core/KavCGuiObjPos",
         "kavCGui/core/KavCGuiObjScroll", "kavCGui/core/KavCGuiObjStyle", "kavCGui/core/KavCGuiObjTree",
         "kavCGui/core/KavCGuiObject"},
        "the GUI object's parts (tree, position, scroll, style, draw, events) call each other by nature"),
}

# Loops that are being broken now and only warn, with the modules they had
# when listed: a loop warns when all of its modules are in one entry (it may
# shrink or split while it is broken), and fails when it reaches any module
# outside. Empty an entry when its loop is gone.
KNOWN_LOOPS = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """'kavCCoreLib/json/KavCJson.h' -> 'kavCCoreLib/json'."""
    for lib in sorted(LIBRARIES, key=len, reverse=True):
        if path.startswith(lib + "/"):
            rest = path[len(lib) + 1:]
            parts = rest.split("/")
            return lib + "/" + parts[0] if len(parts) > 1 else lib
    return None


def scan(root):
    """{path: [included paths]} for every header and source of the libraries."""
    files = {}
    for lib in LIBRARIES:
        base = os.path.join(root, lib)
        if not os.path.isdir(base):
            continue
        for dirpath, _, names in os.walk(base):
            for name in names:
                if not name.endswith((".h", ".hpp", ".cpp")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    files[rel] = INCLUDE.findall(f.read())
    return files


def edges(files):
    out = {}
    for rel, includes in sorted(files.items()):
        if not rel.endswith((".h", ".hpp")):
            continue
        src = folder_of(rel)
        for inc in includes:
            dst = folder_of(inc)
            if dst is None or src is None or dst == src:
                continue
            out.setdefault((src, dst), rel)
    return out


class Modules:
    """Which module each file belongs to (see the module rules above)."""

    def __init__(self, files):
        self.files = files
        self.stems = {}
        for rel in files:
            self.stems.setdefault(os.path.splitext(rel)[0], set()).add(os.path.splitext(rel)[1])
        self.includers = {}
        for rel, includes in files.items():
            for inc in includes:
                self.includers.setdefault(inc, set()).add(rel)
        self.memo = {}

    def has_header(self, stem):
        return bool(self.stems.get(stem, set()) & {".h", ".hpp"})

    def of(self, rel, seen=()):
        if rel not in self.memo:
            module = self._of(rel, seen + (rel,))
            for name, (members, _) in JOINED_MODULES.items():
                if module in members:
                    module = name
            self.memo[rel] = module
        return self.memo[rel]

    def _of(self, rel, seen):
        stem, ext = os.path.splitext(rel)
        if stem.endswith("_internal"):
            owner = stem[:-len("_internal")]
            if ".cpp" in self.stems.get(stem, set()):
                return stem
            if owner in self.stems:
                return owner
            users = {self.of(f, seen) for f in self.includers.get(rel, ()) if f not in seen}
            return users.pop() if len(users) == 1 else stem
        if ext == ".cpp" and not self.has_header(stem) and stem + "_internal" not in self.stems:
            folder, name = os.path.split(stem)
            for n in range(len(name) - 1, 0, -1):
                prefix = folder + "/" + name[:n]
                if self.has_header(prefix) or (prefix + "_internal" in self.stems and
                                               ".cpp" not in self.stems[prefix + "_internal"]):
                    return prefix
        return stem


def module_edges(files):
    """{(module, module): (file, included file)}, one include per edge."""
    modules = Modules(files)
    out = {}
    for rel, includes in sorted(files.items()):
        src = modules.of(rel)
        for inc in includes:
            if inc not in files:
                continue
            dst = modules.of(inc)
            if dst != src:
                out.setdefault((src, dst), (rel, inc))
    return out


def cycles(graph_edges):
    """Strongly connected components with more than one node (Tarjan)."""
    graph = {}
    for (a, b) in graph_edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on, comps = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(comps, key=lambda c: (-len(c), c))


def check_folders(files):
    all_edges = edges(files)
    kept = {e: f for e, f in all_edges.items() if e not in ALLOWED}
    bad = cycles(kept)
    if not bad:
        print("no include cycle between folders (%d folder edges)" % len(all_edges))
        return True
    for comp in bad:
        members = set(comp)
        print("include cycle between folders: " + ", ".join(comp))
        for (a, b), f in sorted(kept.items()):
            if a in members and b in members:
                print("  %s -> %s  (%s)" % (a, b, f))
    print("Break the cycle, or list an edge in ALLOWED in %s with the reason it stays." % os.path.basename(__file__))
    return False


def known_loop(comp):
    for name, members in KNOWN_LOOPS.items():
        if set(comp) <= members:
            return name
    return None


def check_modules(files):
    all_edges = module_edges(files)
    kept = {e: w for e, w in all_edges.items() if e not in ALLOWED_MODULE_EDGES}
    loops = cycles(kept)
    ok = True
    for comp in loops:
        name = known_loop(comp)
        if name is not None:
            print("warning: known include loop between modules, %d of %d listed: %s"
                  % (len(comp), len(KNOWN_LOOPS[name]), name))
            continue
        ok = False
        members = set(comp)
        print("include loop between modules (%d): %s" % (len(comp), ", ".join(comp)))
        for (a, b), (f, inc) in sorted(kept.items()):
            if a in members and b in members:
                print("  %s -> %s  (%s includes %s)" % (a, b, f, inc))
    sizes = ", ".join(str(len(c)) for c in loops) or "none"
    print("module include loops: %s (%d module edges)" % (sizes, len(all_edges)))
    if not ok:
        print("Break the loop (a narrow header, or a function moved to the module that owns its data), or list "
              "an edge in ALLOWED_MODULE_EDGES in %s with the reason it stays." % os.path.basename(__file__))
    return ok


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    files = scan(root)
    folders_ok = check_folders(files)
    modules_ok = check_modules(files)
    return 0 if folders_ok and modules_ok else 1


if __name__ == "__main__":
    sys.exit(main())
