"""tools/ctest-failures against a ctest log of an entry that passed, one that
passed only when run again and one that failed every run."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("ctest_failures", os.path.join(HERE, "ctest-failures"))
_spec = importlib.util.spec_from_loader("ctest_failures", _loader)
ctest_failures = importlib.util.module_from_spec(_spec)
_loader.exec_module(ctest_failures)


def run_record(index, name, output, passed):
    return ("%d/3 Testing: %s\n%d/3 Test: %s\nCommand: \"x\"\nOutput:\n%s\n%s\n<end of output>\n"
            "Test time =   0.1 sec\n%s\nTest %s.\n\n" % (index, name, index, name, "-" * 58, output, "-" * 58,
                                                   "Passed" if passed else "Failed"))


LOG = (run_record(1, "steady", "[  PASSED  ] 1 test.", True) +
       run_record(1, "table", "ok   a [3 s]\nok   b (made again after: exit -9 (stdout '')) [9 s]", True) +
       run_record(2, "flaky", "[ RUN      ] A.B\nx.cpp:12: Failure\r\nExpected: (n) > (0), actual: 0 vs 0\n"
                              "[  FAILED  ] A.B (5 ms)", False) +
       run_record(2, "flaky", "[  PASSED  ] 1 test.", True) +
       run_record(3, "broken", "y.cpp:7: Failure\nValue of: ok\n[  FAILED  ] C.D (1 ms)", False) +
       run_record(3, "broken", "y.cpp:7: Failure\nValue of: ok\n[  FAILED  ] C.D (1 ms)", False))


class CtestFailures(unittest.TestCase):
    def output(self, *args):
        with tempfile.TemporaryDirectory() as build:
            os.makedirs(os.path.join(build, "Testing", "Temporary"))
            with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), "w") as f:
                f.write(LOG)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(ctest_failures.main(["ctest-failures"] + list(args) + [build]), 0)
            return out.getvalue()

    def test_retried_lists_only_what_passed_when_run_again_with_why_it_failed_first(self):
        self.assertEqual(self.output("--retried"),
                         "--- table passed with case(s) made again inside it ---\n"
                         "ok   b (made again after: exit -9 (stdout '')) [9 s]\n"
                         "--- flaky passed only when run again; its failed run ---\n"
                         "[  FAILED  ] A.B (5 ms)\nx.cpp:12: Failure\nExpected: (n) > (0), actual: 0 vs 0\n")

    def test_every_failed_run_says_why_and_whether_a_later_one_passed(self):
        out = self.output()
        self.assertIn("--- why flaky failed (it passed when run again) ---\n", out)
        self.assertEqual(out.count("--- why broken failed ---\n"), 2)
        self.assertNotIn("steady", out)
        self.assertNotIn("table", out)

    def test_no_log_lists_nothing(self):
        with tempfile.TemporaryDirectory() as build:
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(ctest_failures.main(["ctest-failures", "--retried", build]), 0)
            self.assertEqual(out.getvalue(), "")


if __name__ == "__main__":
    unittest.main()
