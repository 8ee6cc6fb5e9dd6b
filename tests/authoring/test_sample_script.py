"""The sample BBS script examples/scripts/cm_sample.pl, run with this machine's Perl against the
real sample BBS, its article files read by the native build's qarncheck (the plug-in's own
conversion)."""
import datetime
import re
import shutil
import tempfile
import os
import unittest

from authoring import BOARD, SAMPLE_SCRIPT, BbsFolder, SampleBBS, qarncheck, sjis
from test_post_proxy import Tinyproxy


def settings(url, extra=""):
    return "[BASIC]\nLIB=sample\nURL=%s\n%s" % (url, extra)


def ini_value(data, section, key):
    """A value of the settings file as Qarn reads it (names without regard to case)."""
    current = None
    for line in data.decode("cp932").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].strip().lower()
        elif current == section.lower() and "=" in line:
            k, v = line.split("=", 1)
            if k.strip().lower() == key.lower():
                return v.strip()
    return None


class SampleScriptCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qarn-samplebbs-")
        self.board = os.path.join(self.dir, "board.txt")
        shutil.copy(BOARD, self.board)
        self.bbs = SampleBBS(board=self.board).start()
        self.folder = None

    def tearDown(self):
        self.bbs.stop()
        if self.folder:
            self.folder.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def make_folder(self, extra="", url=None):
        self.folder = BbsFolder(settings=settings(self.bbs.url + "read.cgi" if url is None else url, extra))
        return self.folder

    def board_requests(self):
        return [r for r in self.bbs.requests if "board.txt" in r.path]


class FetchingNewArticles(SampleScriptCase):
    def test_first_run_writes_every_article_and_qarn_converts_them(self):
        folder = self.make_folder()
        status, output = folder.run_script()
        self.assertEqual(0, status, output)
        self.assertIn("3 件の新しい記事", output)
        [name] = folder.article_files()
        folder.read(name).decode("cp932")  # Shift_JIS throughout

        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        self.assertEqual(3, report.count(": mail\n"))
        for subject in ("ようこそ、サンプル掲示板へ", "Re: ようこそ、サンプル掲示板へ", "新しいスレッド"):
            self.assertIn("| Subject: %s\n" % subject, report)
        self.assertIn("| From: 読者A<reader-a@example.jp>\n", report)
        self.assertIn("| References: <1@sample-bbs>\n", report)
        self.assertIn("| Date: Thu, 2 May 2024 21:40:00 +0900\n", report)
        self.assertIn("| .dotted line\n", report)  # a body line starting with a dot stays as it is

    def test_second_run_fetches_only_what_is_new(self):
        folder = self.make_folder()
        self.assertEqual(0, folder.run_script()[0])
        self.assertEqual("3", ini_value(folder.read("zodo_BBS.ini"), "SAMPLE", "LastNumber"))
        folder.take_articles()
        self.bbs.add_article("四件目", "読者C", "c@example.jp", "新しい記事です。\r\n", ref="3")

        status, output = folder.run_script()
        self.assertEqual(0, status, output)
        self.assertIn("1 件の新しい記事", output)
        self.assertEqual(["/board.txt?since=0", "/board.txt?since=3"], [r.path for r in self.board_requests()])
        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        self.assertEqual(1, report.count(": mail\n"))
        self.assertIn("| Subject: 四件目\n", report)
        self.assertIn("| References: <3@sample-bbs>\n", report)
        self.assertEqual("4", ini_value(folder.read("zodo_BBS.ini"), "SAMPLE", "LastNumber"))

    def test_nothing_new_still_leaves_the_post_definitions(self):
        folder = self.make_folder("[SAMPLE]\nLastNumber=3\n")
        status, output = folder.run_script()
        self.assertEqual(0, status, output)
        self.assertIn("0 件の新しい記事", output)
        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        self.assertEqual(0, report.count(": mail\n"))
        self.assertIn('P (new thread), from sample_000003.cm$ line 1: new,post,"mode=new&', report)
        self.assertIn("F (reply), from sample_000003.cm$ line 2:", report)
        # UPURL was empty: the script set it to the board's form, where the posts go.
        self.assertIn("UPURL " + self.bbs.url + "post.cgi", report)

    def test_an_article_file_not_yet_taken_is_never_overwritten(self):
        folder = self.make_folder()
        self.assertEqual(0, folder.run_script()[0])
        first = folder.article_files()
        self.assertEqual(0, folder.run_script()[0])  # Qarn has not converted the first file yet
        files = folder.article_files()
        self.assertEqual(2, len(files))
        self.assertEqual(folder.read(first[0]).count(b"\r\n.\r\n"), 3)

    def test_the_settings_file_keeps_everything_else(self):
        extra = ("UPURL=http://example.jp/post.cgi\nMAXCOUNT=50\n[Qarn]\nEdMaxMode=2\n"
                 "[DIALOG]\nL001=TS,AGENT,cm_sample.pl\n[CMT_headders]\nP=x,post,\"a=$T\"\n")
        folder = self.make_folder(extra)
        before = folder.read("zodo_BBS.ini")
        self.assertEqual(0, folder.run_script()[0])
        after = folder.read("zodo_BBS.ini")
        self.assertEqual(before + b"[SAMPLE]\r\nLastNumber=3\r\n", after)

    def test_a_board_that_cannot_be_reached_changes_nothing(self):
        folder = self.make_folder(url="http://127.0.0.1:1/")
        before = folder.read("zodo_BBS.ini")
        status, output = folder.run_script()
        self.assertNotEqual(0, status)
        self.assertIn("取得できません", output)
        self.assertEqual([], folder.article_files())
        self.assertEqual(before, folder.read("zodo_BBS.ini"))

    def test_no_url_is_said_so(self):
        folder = self.make_folder(url="")
        status, output = folder.run_script()
        self.assertNotEqual(0, status)
        self.assertIn("URL が設定されていません", output)
        self.assertEqual([], folder.article_files())


class ExtendedSettings(SampleScriptCase):
    """The settings that the script's dialog description offers, as the dialog stores them."""

    def add_articles(self, count):
        for k in range(count):
            self.bbs.add_article("記事%d" % k, "名前", "n@example.jp", "本文\r\n")

    def numbers(self, folder):
        data = b"".join(folder.read(n) for n in folder.article_files()).decode("cp932")
        return [int(n) for n in re.findall(r"^S (\d+),", data, re.M)]

    def test_maxcount_takes_the_oldest_first_and_the_rest_next_time(self):
        folder = self.make_folder("MAXCOUNT=2\n")
        self.assertEqual(0, folder.run_script()[0])
        self.assertEqual([1, 2], self.numbers(folder))
        folder.take_articles()
        self.assertEqual(0, folder.run_script()[0])
        self.assertEqual([3], self.numbers(folder))

    def test_firstrun_recent_takes_the_latest_ten_then_everything_new(self):
        self.add_articles(12)  # 15 in all
        folder = self.make_folder("FIRSTRUN=recent\n")
        self.assertEqual(0, folder.run_script()[0])
        self.assertEqual(list(range(6, 16)), self.numbers(folder))
        folder.take_articles()
        self.add_articles(1)
        self.assertEqual(0, folder.run_script()[0])
        self.assertEqual([16], self.numbers(folder))

    def test_showref_puts_the_answered_number_first_in_the_body(self):
        folder = self.make_folder("SHOWREF=1\n")
        self.assertEqual(0, folder.run_script()[0])
        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        self.assertIn("| \n    | >>1\n    | はじめまして。", report)

    def test_agent_is_the_user_agent(self):
        folder = self.make_folder("AGENT=MyAgent/1.0\n")
        self.assertEqual(0, folder.run_script()[0])
        self.assertEqual("MyAgent/1.0", self.board_requests()[0].headers.get("User-Agent"))


@unittest.skipUnless(shutil.which("tinyproxy") or os.path.exists("/usr/bin/tinyproxy"), "tinyproxy is not installed")
class ThroughTheProxy(SampleScriptCase):
    def setUp(self):
        super().setUp()
        self.proxy = Tinyproxy()

    def tearDown(self):
        self.proxy.close()
        super().tearDown()

    def test_proxy_forms_that_qarn_writes(self):
        # "host:port" from Qarn's own settings, or the system's text, which may list protocols.
        for proxy in ("127.0.0.1:%d" % self.proxy.port,
                      "http=127.0.0.1:%d;https=127.0.0.1:1" % self.proxy.port):
            with self.subTest(proxy=proxy):
                folder = self.make_folder("PROXY=%s\n" % proxy)
                status, output = folder.run_script()
                self.assertEqual(0, status, output)
                self.assertIn("tinyproxy", self.board_requests()[-1].headers.get("Via", ""))
                self.assertEqual(3, qarncheck(folder.path)[1].count(": mail\n"))
                folder.close()
                self.folder = None

    def test_no_proxy_goes_direct(self):
        folder = self.make_folder("PROXY=\n")
        self.assertEqual(0, folder.run_script()[0])
        self.assertNotIn("Via", self.board_requests()[-1].headers)


class PostingThroughTheScript(SampleScriptCase):
    """The post run: "cm_sample.pl post <file>" with the post file Qarn writes."""

    def post(self, ref="", extra=""):
        folder = self.make_folder(extra)
        text = ("Subject: 絵文字 😀\r\nName: 山田太郎\r\nMail: taro@example.jp\r\nRef: %s\r\nDeleteKey: del\r\n"
                "User: \r\nPass: \r\nParam1: \r\nParam2: \r\nHP: \r\nCharset: S-JIS\r\n\r\n一行目 𠮷\r\n二行目\r\n" % ref)
        folder.write("qarn_post.txt", text.encode("utf-8"))
        import subprocess
        p = subprocess.run(["perl", SAMPLE_SCRIPT, "post", os.path.join(folder.path, "qarn_post.txt")],
                           cwd=folder.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        return p.returncode, p.stdout.decode("cp932")

    def test_a_post_reaches_the_board_with_references_for_what_shift_jis_lacks(self):
        for ref in ("", "2"):
            with self.subTest(ref=ref):
                status, output = self.post(ref)
                self.assertEqual(0, status, output)
                self.assertEqual(output.splitlines()[-1], "投稿しました")
                article = self.bbs.articles[-1]
                self.assertEqual((article["subject"], article["name"], article["body"].replace("\r\n", "\n")),
                                 ("絵文字 &#128512;", "山田太郎", "一行目 &#134071;\n二行目\n"))
                self.assertEqual(article["ref"], ref or None)
                self.assertEqual([r for r in self.bbs.requests if "board.txt" in r.path], [])  # nothing fetched

    def test_a_post_the_board_refuses_exits_1_with_the_reason_last(self):
        self.bbs.overrides["/post.cgi"] = (500, [], b"oops")
        status, output = self.post()
        self.assertEqual(1, status, output)
        self.assertEqual(output.splitlines()[-1], "投稿できません: 500 Internal Server Error")

    def test_postbyscript_leaves_script_definitions(self):
        folder = self.make_folder("POSTBYSCRIPT=1\n")
        status, output = folder.run_script()
        self.assertEqual(0, status, output)
        data = folder.read(folder.article_files()[0])
        self.assertTrue(data.startswith(b'#P:new,$SCRIPT,""\r\n#F:reply,$SCRIPT,""\r\n'), data[:80])


class Description(unittest.TestCase):
    def test_the_script_is_shift_jis_and_perl_accepts_it(self):
        with open(SAMPLE_SCRIPT, "rb") as f:
            text = f.read().decode("cp932")
        self.assertIn("#[DIALOG]\n", text)
        import subprocess
        self.assertEqual(0, subprocess.run(["perl", "-c", SAMPLE_SCRIPT], capture_output=True).returncode)


if __name__ == "__main__":
    unittest.main()
