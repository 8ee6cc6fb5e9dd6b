"""Posting through the folder's own script: a post definition whose item 2 is $SCRIPT hands the post
to the folder's script (a Windows test program, cm_poster.exe) as a UTF-8 post file, and its exit
code decides the outcome."""
import base64
import os
import shutil
import tempfile
import time
import unittest

from hostsim import BUILD, sjis, winpath
from postfixture import PostHost

SCRIPTS = os.path.join(BUILD, "tests", "win32", "scripts")
SUBJECT = "テスト 😀"
NAME = "山田太郎"
BODY = "一行目 𠮷\r\n二行目 & 100%\r\n"


def message(reply=False):
    word = lambda t: "=?UTF-8?B?%s?=" % base64.b64encode(t.encode("utf-8")).decode()
    return ("From: %s <taro@example.jp>\r\nTo: news\r\nSubject: %s\r\n%s"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s\r\n" % (word(NAME), word(SUBJECT), "In-Reply-To: <123@news>\r\n" if reply else "",
                        base64.b64encode(BODY.encode("utf-8")).decode())).encode("ascii")


class ScriptPost(unittest.TestCase):
    def start(self, exit_code=0, hang=False, script=True, env=None):
        self.scripts = tempfile.mkdtemp(prefix="qarn-scripts-")
        self.addCleanup(shutil.rmtree, self.scripts, True)
        if script:
            shutil.copy(os.path.join(SCRIPTS, "cm_poster.exe"), self.scripts)
        self.p = PostHost(settings="PluginFolder=%s\r\n" % winpath(self.scripts), env=env)
        self.addCleanup(self.p.close)
        ini = ("[BASIC]\r\nURL=%sread.cgi\r\nHP=http://hp.example.jp/\r\nKEY=del\r\nUSER=u\r\nPASS=p\r\n"
               "PARAM1=one\r\nPARAM2=two\r\nLIB=poster\r\nCHARSET=UTF-8\r\nPOSTEXIT=%d\r\nPOSTHANG=%d\r\n"
               "[CMT_headders]\r\nP=1,$SCRIPT,\"\"\r\nF=1,$SCRIPT,\"\"\r\n" % (self.p.bbs.url, exit_code, int(hang)))
        with open(os.path.join(self.p.folder, "zodo_BBS.ini"), "wb") as f:
            f.write(sjis(ini))

    def folder_file(self, name):
        path = os.path.join(self.p.folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def expected_post_file(self, ref=""):
        return ("Subject: %s\r\nName: %s\r\nMail: taro@example.jp\r\nRef: %s\r\nDeleteKey: del\r\nUser: u\r\n"
                "Pass: p\r\nParam1: one\r\nParam2: two\r\nHP: http://hp.example.jp/\r\nCharset: UTF-8\r\n\r\n%s"
                % (SUBJECT, NAME, ref, BODY)).encode("utf-8")

    def check_kept(self, failed, reason):
        self.assertEqual(len(failed), 1, self.p.host.status_texts())
        self.assertIn(reason, failed[0])
        files = self.p.unsent_files()
        self.assertEqual(len(files), 1)
        self.assertIn("未送信の投稿は掲示板フォルダの %s に保存しました" % files[0], failed[0])
        kept = self.folder_file(files[0])
        self.assertIn(BODY.encode("utf-8"), kept)  # every character, in UTF-8
        self.assertIsNone(self.folder_file("qarn_post.txt"))
        self.assertFalse(any(s.startswith("送信終了") for s in self.p.host.status_texts()))
        self.assertEqual(self.p.bbs.requests, [])

    def test_exit_code_zero_is_posted_with_the_post_file_and_its_two_arguments(self):
        self.start()
        _, sent = self.p.compose_and_send(message(reply=True))
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        self.assertEqual(self.p.wait_for_status("送信終了"), ["送信終了 スクリプト cm_poster"])
        self.assertEqual(self.folder_file("post_copy.txt"), self.expected_post_file(ref="123"))
        args = self.folder_file("post_args.txt").decode("cp932").split("\r\n")
        self.assertEqual(args[0], "post")
        self.assertEqual(args[1].lower(), (winpath(self.p.folder) + "\\qarn_post.txt").lower())
        self.assertIn("[news] posted", self.p.host.status_texts())
        self.assertIsNone(self.folder_file("qarn_post.txt"))
        self.assertEqual(self.p.unsent_files(), [])
        self.assertEqual(self.p.bbs.requests, [])  # the HTTP client never ran

    def test_another_exit_code_fails_with_the_last_line_and_keeps_the_post(self):
        self.start(exit_code=3)
        self.p.compose_and_send(message())
        failed = self.p.wait_for_status("送信失敗")
        self.check_kept(failed, "[ERROR: the board refused the post (終了コード 3)]")
        self.assertEqual(self.folder_file("post_copy.txt"), self.expected_post_file())

    def test_a_script_that_hangs_is_ended_at_the_time_limit(self):
        self.start(hang=True, env={"QARN_TEST_POST_TIME_LIMIT_MS": "3000"})
        self.p.compose_and_send(message())
        started = time.monotonic()
        failed = self.p.wait_for_status("送信失敗", timeout=60)
        took = time.monotonic() - started
        self.check_kept(failed, "[スクリプトが制限時間 (3秒) を過ぎたので、スクリプトとそれが起動したプログラムを終了しました: "
                                "waiting for the board]")
        self.assertGreater(took, 2)
        self.assertLess(took, 30)

    def test_a_missing_script_fails_and_keeps_the_post(self):
        self.start(script=False)
        self.p.compose_and_send(message())
        failed = self.p.wait_for_status("送信失敗")
        self.check_kept(failed, "[スクリプトがありません: %s\\cm_poster.pl (.rb, .exe)]" % winpath(self.scripts))


if __name__ == "__main__":
    unittest.main()
