"""Checks as a mail client with a 60-second time-out makes them: a slow board never makes it give
up, every failure is said, and no status line loses a byte."""
import os
import poplib
import re
import time
import unittest

from pop3fixture import USER, BbsHost


def session(port, quit=True):
    """(subjects, seconds the PASS took) of a whole session, as poplib with its time-out of 60 s."""
    p = poplib.POP3("127.0.0.1", port, timeout=60)
    p.user(USER)
    started = time.monotonic()
    p.pass_("x")
    waited = time.monotonic() - started
    count = p.stat()[0]
    subjects = []
    for n in range(1, count + 1):
        lines = p.retr(n)[1]
        subjects += [l.split(b": ", 1)[1].decode("ascii", "replace") for l in lines if l.startswith(b"Subject: ")]
    if quit:
        p.quit()
    else:
        p.close()
    return subjects, waited


class SlowBoard(unittest.TestCase):
    def test_a_slow_script_does_not_hold_up_the_check_and_its_articles_come_next_time_once(self):
        bbs = BbsHost({"slow": {"LIB": "sample", "TAG": "slow", "ARTICLES": "2", "SLEEP": "15000"},
                       "fast": {"LIB": "sample", "TAG": "fast", "ARTICLES": "1"}},
                      extra_settings="LoginWait=3\r\n")
        try:
            bbs.start()
            first, waited = session(bbs.port)
            self.assertLess(waited, 30, "the PASS waited for the slow script")
            self.assertEqual(first, ["fast article 1"])
            self.assertTrue(bbs.host.wait_for_status(lambda t: "ここまでの 1 通を渡します" in t))
            # A check while the slow script still runs: it is not started again.
            second, waited = session(bbs.port)
            self.assertLess(waited, 30)
            self.assertNotIn("slow article 1", second)
            self.assertTrue(bbs.host.wait_for_status(lambda t: t.startswith("[slow] このフォルダのスクリプトは、前の受信か投稿のためにまだ動いています")))
            self.assertTrue(bbs.host.wait_for_status(lambda t: t == "[slow] wrote 2 articles", timeout=60))
            self.assertEqual(len([t for t in bbs.host.status_texts() if t == "[slow] reading 2 articles"]), 1,
                             "the slow script was started again while it ran")
            self.assertIn("[slow] (2/2) 読み込み中…", bbs.host.status_texts())
            bbs.host.cmd("pump 500")
            # The board's next run writes the same two articles again: the folder is turned off, so
            # what arrives now is what the first run left.
            with open(os.path.join(bbs.mailbox, "slow", "zodo_BBS.ini"), "ab") as f:
                f.write(b"Cruise=0\r\n")
            third, _ = session(bbs.port)
            fourth, _ = session(bbs.port)
            slow = [s for s in first + second + third + fourth if s.startswith("slow")]
            self.assertEqual(sorted(slow), ["slow article 1", "slow article 2"], "once each, nothing lost")
        finally:
            bbs.close()


class Failures(unittest.TestCase):
    def test_a_missing_interpreter_is_named_and_the_check_says_it_ended(self):
        bbs = BbsHost({"perl": {"LIB": "viaperl"}})
        try:
            with open(os.path.join(bbs.scripts, "cm_viaperl.pl"), "wb") as f:
                f.write(b"print 1;\n")
            with open(bbs.host.ini, "rb") as f:
                ini = f.read()
            ini = re.sub(rb"(?m)^Perl=[^\r\n]*", rb"Perl=Z:\\no\\such\\perl.exe", ini)
            with open(bbs.host.ini, "wb") as f:
                f.write(ini)
            bbs.start()
            subjects, _ = session(bbs.port)
            self.assertEqual(subjects, [])
            summary = "受信を終えました: 掲示板フォルダ 1 個、新しいメッセージ 0 通、失敗 1 件。"
            # Status texts reach the stand-in through its message loop: wait for them.
            self.assertTrue(bbs.host.wait_for_status(lambda t: t == summary, timeout=20), bbs.host.status_texts())
            texts = bbs.host.status_texts()
            self.assertTrue(any(t.startswith("[perl] スクリプトを起動できません: \"Z:\\no\\such\\perl.exe\"") and
                                t.endswith("(ファイルが見つかりません)") for t in texts), texts)
            self.assertEqual(texts[-1], summary)
        finally:
            bbs.close()

    def test_a_script_past_its_time_limit_is_ended_and_said(self):
        bbs = BbsHost({"stuck": {"LIB": "sample", "TAG": "stuck", "SLEEP": "60000", "CHILD": "1"}},
                      extra_settings="ScriptTimeLimit=2\r\n")
        try:
            bbs.start()
            subjects, waited = session(bbs.port)
            self.assertLess(waited, 30)
            self.assertTrue(bbs.host.wait_for_status(
                lambda t: t.startswith("[stuck] スクリプトが制限時間 (2 秒) を過ぎたので")))
        finally:
            bbs.close()


class StatusLines(unittest.TestCase):
    def test_lines_ended_by_lf_or_cr_alone_lose_no_byte(self):
        for ending in ("lf", "cr"):
            with self.subTest(ending=ending):
                bbs = BbsHost({"board": {"LIB": "sample", "ARTICLES": "3", "OUTPUT": ending}})
                try:
                    bbs.start()
                    session(bbs.port)
                    self.assertTrue(bbs.host.wait_for_status(lambda t: t == "[board] 3件の新しい記事", timeout=10),
                                    bbs.host.status_texts())
                finally:
                    bbs.close()


if __name__ == "__main__":
    unittest.main()
