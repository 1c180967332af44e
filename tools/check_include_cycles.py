#!/usr/bin/env python3
"""Fails when the folders of the libraries include each other in a circle.

Every header under the library folders is scanned for
#include "<library>/<folder>/..." lines; folder A depends on folder B when a
header of A includes a header of B (a source file may include what it needs:
it is no part of anyone's include chain). A cycle between folders is an error unless
every edge of it is listed in ALLOWED below with the reason it is kept.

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

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """'kavCCoreLib/json/KavCJson.h' -> 'kavCCoreLib/json'."""
    for lib in sorted(LIBRARIES, key=len, reverse=True):
        if path.startswith(lib + "/"):
            rest = path[len(lib) + 1:]
            parts = rest.split("/")
            return lib + "/" + parts[0] if len(parts) > 1 else lib
    return None


def edges(root):
    out = {}
    for lib in LIBRARIES:
        base = os.path.join(root, lib)
        if not os.path.isdir(base):
            continue
        for dirpath, _, files in os.walk(base):
            for name in files:
                if not name.endswith((".h", ".hpp")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                src = folder_of(rel)
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    dst = folder_of(inc)
                    if dst is None or src is None or dst == src:
                        continue
                    out.setdefault((src, dst), rel)
    return out


def cycles(graph_edges):
    """Strongly connected components with more than one folder (Tarjan)."""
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
    return comps


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    all_edges = edges(root)
    kept = {e: f for e, f in all_edges.items() if e not in ALLOWED}
    bad = cycles(kept)
    if not bad:
        print("no include cycle between folders (%d folder edges)" % len(all_edges))
        return 0
    for comp in bad:
        members = set(comp)
        print("include cycle between folders: " + ", ".join(comp))
        for (a, b), f in sorted(kept.items()):
            if a in members and b in members:
                print("  %s -> %s  (%s)" % (a, b, f))
    print("Break the cycle, or list an edge in ALLOWED in %s with the reason it stays." % os.path.basename(__file__))
    return 1


if __name__ == "__main__":
    sys.exit(main())
