"""qarncheck as a Windows console program: the same checks as the native build, under Wine."""
import os
import subprocess
import unittest

from hostsim import BUILD, SOURCE, WINE_RUN, winpath

QARNCHECK_EXE = os.path.join(BUILD, "tools", "qarncheck", "qarncheck.exe")


def qarncheck(*args):
    p = subprocess.run([WINE_RUN, QARNCHECK_EXE, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("cp932").replace("\r\n", "\n")


class WindowsBuild(unittest.TestCase):
    def test_sample_folder_and_a_faulty_one_and_a_usage_error(self):
        code, report = qarncheck(winpath(os.path.join(SOURCE, "examples", "sample-bbs")))
        self.assertEqual(0, code, report)
        self.assertIn("    | Subject: 新しいスレッド\n", report)
        self.assertIn("3 mails, 0 skipped", report)

        code, report = qarncheck(winpath(os.path.join(SOURCE, "tests", "fixtures", "checks", "status-too-few-items")))
        self.assertEqual(1, code, report)
        self.assertIn('why: line 4: the status "7,*,24/05/01" has 3 items', report)

        self.assertEqual(2, qarncheck()[0])


if __name__ == "__main__":
    unittest.main()
