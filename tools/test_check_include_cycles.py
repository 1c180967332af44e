#!/usr/bin/env python3
"""The include check against small trees made for each case: which files make
one module, which loops fail, which only warn, which are allowed."""
import contextlib
import io
import os
import sys
import tempfile
import unittest
import unittest.mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_include_cycles as check  # noqa: E402

LIB = "kavCCoreLib/area"

# name, {file: [included files]}, known loops, allowed module edges,
# expected exit status, lines the output must hold[, joined modules]
CASES = [
    ("headers alone in a chain", {
        "A.h": ["B.h"], "A.cpp": ["A.h"], "B.h": [], "B.cpp": ["B.h"],
    }, {}, {}, 0, ["module include loops: none"]),
    ("a source closes a loop that the headers do not", {
        "A.h": ["B.h"], "A.cpp": ["A.h"], "B.h": [], "B.cpp": ["B.h", "A.h"],
    }, {}, {}, 1, ["include loop between modules (2): kavCCoreLib/area/A, kavCCoreLib/area/B",
                   "kavCCoreLib/area/B -> kavCCoreLib/area/A  (kavCCoreLib/area/B.cpp includes kavCCoreLib/area/A.h)",
                   "kavCCoreLib/area/A -> kavCCoreLib/area/B  (kavCCoreLib/area/A.h includes kavCCoreLib/area/B.h)"]),
    ("a module's own internal header, included by others too, is the module", {
        "A.h": [], "A_internal.h": ["A.h"], "A.cpp": ["A_internal.h"], "B.cpp": ["A_internal.h"],
    }, {}, {}, 0, ["module include loops: none"]),
    ("an internal header with a source of its own is a module", {
        "A.h": ["A_internal.h"], "A.cpp": ["A.h"], "A_internal.h": [], "A_internal.cpp": ["A_internal.h", "A.h"],
    }, {}, {}, 1, ["include loop between modules (2): kavCCoreLib/area/A, kavCCoreLib/area/A_internal"]),
    ("a platform variant without a header belongs to its module", {
        "A.h": [], "A.cpp": ["A.h"], "AWin.cpp": ["A.h", "B.h"], "B.h": [], "B.cpp": ["B.h", "A.h"],
    }, {}, {}, 1, ["kavCCoreLib/area/A -> kavCCoreLib/area/B  (kavCCoreLib/area/AWin.cpp includes kavCCoreLib/area/B.h)"]),
    ("an internal header without a module, used by one module only, is that module", {
        "A.h": [], "A.cpp": ["A.h", "Shared_internal.h"], "Shared_internal.h": ["A.h"],
    }, {}, {}, 0, ["module include loops: none"]),
    ("an internal header without a module, used by two, is a module of its own", {
        "A.h": [], "A.cpp": ["A.h", "Shared_internal.h"], "Shared_internal.h": ["A.h"],
        "B.cpp": ["Shared_internal.h"],
    }, {}, {}, 1, ["include loop between modules (2): kavCCoreLib/area/A, kavCCoreLib/area/Shared_internal"]),
    ("a known loop only warns", {
        "A.h": ["B.h"], "A.cpp": [], "B.h": [], "B.cpp": ["A.h"],
    }, {"A and B": {LIB + "/A", LIB + "/B", LIB + "/C"}}, {}, 0,
        ["warning: known include loop between modules, 2 of 3 listed: A and B"]),
    ("a known loop that reaches a module outside its entry fails", {
        "A.h": ["B.h"], "A.cpp": [], "B.h": [], "B.cpp": ["D.h"], "D.h": [], "D.cpp": ["A.h"],
    }, {"A and B": {LIB + "/A", LIB + "/B"}}, {}, 1,
        ["include loop between modules (3): kavCCoreLib/area/A, kavCCoreLib/area/B, kavCCoreLib/area/D"]),
    ("an allowed edge lets its loop stand", {
        "A.h": ["B.h"], "A.cpp": [], "B.h": [], "B.cpp": ["A.h"],
    }, {}, {(LIB + "/B", LIB + "/A"): "why"}, 0, ["module include loops: none"]),
    ("joined modules count as one: a loop between them is no loop", {
        "A.h": ["B.h"], "A.cpp": ["A.h"], "B.h": [], "B.cpp": ["B.h", "A.h"], "C.h": ["A.h"], "C.cpp": ["C.h"],
    }, {}, {}, 0, ["module include loops: none"], {LIB + "/A": ({LIB + "/A", LIB + "/B"}, "why")}),
    ("a loop through a module outside the joined ones fails under the joined name", {
        "A.h": [], "A.cpp": ["A.h", "C.h"], "B.h": ["A.h"], "B.cpp": ["B.h"], "C.h": [], "C.cpp": ["C.h", "B.h"],
    }, {}, {}, 1, ["include loop between modules (2): kavCCoreLib/area/A, kavCCoreLib/area/C",
                   "kavCCoreLib/area/C -> kavCCoreLib/area/A  (kavCCoreLib/area/C.cpp includes kavCCoreLib/area/B.h)"],
        {LIB + "/A": ({LIB + "/A", LIB + "/B"}, "why")}),
]


def write_tree(root, files):
    for name, includes in files.items():
        path = os.path.join(root, LIB, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join('#include "%s/%s"\n' % (LIB, inc) for inc in includes))


class CheckIncludeCyclesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, known, allowed, status, lines, *joined in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root, \
                    unittest.mock.patch.object(check, "KNOWN_LOOPS", known), \
                    unittest.mock.patch.object(check, "ALLOWED_MODULE_EDGES", allowed), \
                    unittest.mock.patch.object(check, "JOINED_MODULES", joined[0] if joined else {}), \
                    unittest.mock.patch.object(sys, "argv", ["check", root]):
                write_tree(root, files)
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    got = check.main()
                self.assertEqual(got, status, out.getvalue())
                for line in lines:
                    self.assertIn(line, out.getvalue())


if __name__ == "__main__":
    unittest.main()
