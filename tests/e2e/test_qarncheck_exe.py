"""qarncheck as a Windows console program: the same checks as the native build, under Wine. The
test prefix is a Japanese Windows, so qarncheck speaks Japanese there, as it does to a user whose
Windows shows Japanese."""
import os
import shutil
import subprocess
import tempfile
import unittest

from hostsim import BUILD, SOURCE, WINE_RUN, winpath

QARNCHECK_EXE = os.path.join(BUILD, "tools", "qarncheck", "qarncheck.exe")
CM_DEMO_EXE = os.path.join(BUILD, "tests", "win32", "scripts", "cm_demo.exe")


def qarncheck(*args):
    p = subprocess.run([WINE_RUN, QARNCHECK_EXE, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("cp932").replace("\r\n", "\n")


class WindowsBuild(unittest.TestCase):
    def test_sample_folder_and_a_faulty_one_and_a_usage_error(self):
        code, report = qarncheck(winpath(os.path.join(SOURCE, "examples", "sample-bbs")))
        self.assertEqual(0, code, report)
        self.assertIn("    | Subject: 新しいスレッド\n", report)
        self.assertIn("メール 3 通、飛ばされる記事 0 件。", report)

        code, report = qarncheck(winpath(os.path.join(SOURCE, "tests", "fixtures", "checks", "status-too-few-items")))
        self.assertEqual(1, code, report)
        self.assertIn('理由: 4 行目: ステータス "7,*,24/05/01" の項目は 3 個です', report)

        self.assertEqual(2, qarncheck()[0])

    def test_an_english_windows_gets_the_report_in_english(self):
        # The same prefix with an English display language (Wine takes it from the locale it is
        # started in); the code page no longer being 932 changes nothing in the bytes written.
        script = 'source "$1"; shift; qarn_wine_prefix; export LC_ALL=C.UTF-8 LANG=C.UTF-8; exec wine "$@"'
        p = subprocess.run(["bash", "-c", script, "qarncheck", os.path.join(SOURCE, "scripts", "wine-env.sh"),
                            QARNCHECK_EXE, winpath(os.path.join(SOURCE, "tests", "fixtures", "checks",
                                                                "status-too-few-items"))],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        report = p.stdout.decode("cp932", "replace").replace("\r\n", "\n")
        self.assertEqual(1, p.returncode, report)
        self.assertIn('why: line 4: the status "7,*,24/05/01" has 3 items', report)

    def test_the_sample_folder_holds_the_articles_the_demo_shows(self):
        # The demo's script (cm_demo.exe) reads the same board as cm_sample.pl: the mail that
        # qarncheck shows for its output is the mail shown for the sample folder.
        root = tempfile.mkdtemp(prefix="qarn-demo-folder-")
        try:
            folder = os.path.join(root, "sample-bbs")
            os.mkdir(folder)
            board = winpath(os.path.join(SOURCE, "examples", "samplebbs", "board.txt"))
            with open(os.path.join(folder, "zodo_BBS.ini"), "wb") as f:
                f.write(("[BASIC]\r\nLIB=demo\r\nURL=%s\r\n" % board).encode("cp932"))
            subprocess.run([WINE_RUN, CM_DEMO_EXE], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120, check=True)
            mails = lambda report: [l for l in report.splitlines() if l.startswith("    | ")]
            code, demo = qarncheck(winpath(folder))
            self.assertEqual(0, code, demo)
            _, sample = qarncheck(winpath(os.path.join(SOURCE, "examples", "sample-bbs")))
            self.assertEqual(3, demo.count(": メール\n"))
            self.assertEqual(mails(sample), mails(demo))
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
