#!/usr/bin/env python3
"""Largest two-level decoding table inflate can build, for each of its codes.

Inflate (kavCCoreLib/compression/KavCInflate.cpp, buildFastTable) decodes a
canonical Huffman code with a root table of 2^root entries indexed by the next
`root` input bits, and gives every root prefix that longer codes start with a
second-level table of 2^(longest code under that prefix - root) entries. The
decoder accepts every code that is not over-subscribed, incomplete ones
included, with as many symbols as its headers can declare: 288 literal/length
lengths (HLIT is five bits), 32 distance lengths (HDIST is five bits) and 19
code-length code lengths, all at most 15 bits (7 for the code-length code).

This program finds the largest table over all those codes and prints it with
a code that reaches it, for the arrays and static_asserts in KavCInflate.cpp
and the test that builds the largest tables. Run: python3 tools/inflate_table_bounds.py

How the count works. Canonical codes are handed out in order of length, each
length's codes consecutively, and only at the end of the code space may room
be left over. Codes of at most `root` bits fill whole root prefixes and add
nothing beyond the root table, and the count below never gets smaller with
more symbols, so the largest tables have no such codes. Longer codes then fill
the prefixes one after another: a prefix's second-level table is set by the
longest (so the last) code in it, and only the last prefix may stay part
full. The search walks over every sequence of code lengths in that order, one
code at a time, remembering the length reached, the room used in the current
prefix, the symbols left and the length of the last code placed (the size of
a part-full prefix's table when the code ends there). The leftover code space
never runs out before the symbols do (checked), so it need not be tracked.
`--check` compares this against a plain enumeration of every count of codes
per length, built the way the decoder builds them, for small codes.
"""
import functools
import itertools
import sys

MAX_BITS = 15


def largest_table(symbols, root, max_len=MAX_BITS):
    """(entries, codes per length) of the largest table for these parameters."""
    if max_len <= root:
        return 1 << root, {}
    unit = 1 << (max_len - root)  # room of one root prefix, in codes of max_len bits
    # Every code longer than root takes at most half a prefix: all symbols fit.
    assert symbols * (unit // 2) <= 1 << max_len

    @functools.lru_cache(maxsize=None)
    def best(length, used, left, last):
        # Stop here: a part-full prefix still has its table.
        options = [((1 << (last - root)) if used else 0, ())]
        if length < max_len:
            value, codes = best(length + 1, used, left, last)
            options.append((value, codes))
        if left > 0:
            room = 1 << (max_len - length)
            now = used + room
            if now == unit:
                value, codes = best(length, 0, left - 1, 0)
                value += 1 << (length - root)
            else:
                value, codes = best(length, now, left - 1, length)
            options.append((value, (length,) + codes))
        return max(options)

    sys.setrecursionlimit(100000)
    value, codes = best(root + 1, 0, symbols, 0)
    counts = {}
    for length in codes:
        counts[length] = counts.get(length, 0) + 1
    return (1 << root) + value, counts


def table_entries(counts, root):
    """Entries the decoder's builder uses for a code with these counts per length."""
    code = 0
    longest_under = {}
    for length in range(1, MAX_BITS + 1):
        code <<= 1
        for _ in range(counts.get(length, 0)):
            if length > root:
                prefix = code >> (length - root)
                longest_under[prefix] = max(longest_under.get(prefix, 0), length)
            code += 1
    return (1 << root) + sum(1 << (l - root) for l in longest_under.values())


def enumerate_all(symbols, root, max_len):
    """Largest table over every allowed count of codes per length (small codes only)."""
    best = 0
    ranges = [range(0, min(symbols, 1 << l) + 1) for l in range(1, max_len + 1)]
    for counts in itertools.product(*ranges):
        if sum(counts) > symbols:
            continue
        if sum(c << (max_len - l) for l, c in enumerate(counts, 1)) > 1 << max_len:
            continue  # over-subscribed: refused
        best = max(best, table_entries({l: c for l, c in enumerate(counts, 1)}, root))
    return best


CODES = [
    # name, symbols, root bits, longest code
    ("literal/length", 288, 11, 15),
    ("distance", 32, 8, 15),
    ("code-length", 19, 7, 7),
]


def main():
    if "--check" in sys.argv:
        for symbols, root, max_len in [(6, 2, 5), (8, 3, 6), (7, 2, 6), (4, 1, 6), (10, 3, 6), (9, 3, 7)]:
            fast, _ = largest_table(symbols, root, max_len)
            slow = enumerate_all(symbols, root, max_len)
            print(f"n={symbols} root={root} max={max_len}: search {fast}, enumeration {slow}")
            assert fast == slow
    for name, symbols, root, max_len in CODES:
        entries, counts = largest_table(symbols, root, max_len)
        assert counts == {} or table_entries(counts, root) == entries
        shown = ", ".join(f"{c} of {l} bits" for l, c in sorted(counts.items())) or "any"
        print(f"{name}: {symbols} symbols, root {root} bits, longest {max_len}: {entries} entries ({shown})")
    # What RFC 1951 allows in a valid stream, for comparison.
    for name, symbols, root in [("literal/length", 286, 11), ("distance", 30, 8)]:
        entries, _ = largest_table(symbols, root)
        print(f"  ({name} with the {symbols} symbols a valid stream uses: {entries})")


if __name__ == "__main__":
    main()
