"""The 2ch-compatible board script examples/scripts/cm_2ch.pl, run with this machine's Perl against
the local board examples/boards/board_2ch.py (over http, and over https with the tests' own
certificate authority), its article files read by the native build's qarncheck."""
import base64
import email.header
import email.utils
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from authoring import SOURCE, BbsFolder, qarncheck

sys.path.insert(0, os.path.join(SOURCE, "examples", "boards"))
from board_2ch import Board2ch, sjis_bytes  # noqa: E402
from boardserver import tls_context  # noqa: E402

SCRIPT = os.path.join(SOURCE, "examples", "scripts", "cm_2ch.pl")

POST_FIELDS = ("Subject", "Name", "Mail", "Ref", "DeleteKey", "User", "Pass", "Param1", "Param2", "HP", "Charset")


def run_perl(folder, *args, env=None):
    """The script as Qarn starts it: in the folder, no standard input, output and errors together."""
    environment = {k: v for k, v in os.environ.items() if k != "SSL_CERT_FILE"}
    environment.update(env or {})
    p = subprocess.run(["perl", SCRIPT, *args], cwd=folder.path, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, env=environment)
    return p.returncode, p.stdout.decode("cp932")


def mails(report):
    """The mails qarncheck shows, as a mail client reads them: for each, its header fields (encoded
    words decoded) and its body lines (Base64 decoded)."""
    found = []
    for block in report.split("\n-- article ")[1:]:
        if not block.split("\n", 1)[0].endswith(": mail"):
            continue
        lines = [l[6:] for l in block.splitlines() if l.startswith("    | ")]
        blank = lines.index("")
        header = {}
        for l in lines[:blank]:
            if l[:1] in (" ", "\t"):
                header[name] += l
                continue
            name, value = l.split(": ", 1)
            header[name] = value
        for name, value in header.items():
            if "=?" in value:
                header[name] = str(email.header.make_header(email.header.decode_header(value)))
        body = lines[blank + 1:]
        if header.get("Content-Transfer-Encoding") == "base64":
            body = base64.b64decode("".join(body)).decode("utf-8").split("\r\n")
            if body and body[-1] == "":
                body.pop()
        found.append({"header": header, "body": body})
    return found


class BoardCase(unittest.TestCase):
    board_options = {}

    def setUp(self):
        self.bbs = Board2ch(flood_seconds=0, **self.board_options).start()
        self.folders = []

    def tearDown(self):
        self.bbs.stop()
        for f in self.folders:
            f.close()

    def folder(self, extra="", url=None):
        folder = BbsFolder(name="2ch-board", settings="[BASIC]\nLIB=2ch\nURL=%s\n%s" % (
            self.bbs.url if url is None else url, extra))
        self.folders.append(folder)
        return folder

    def read(self, folder, env=None, expect=0):
        """A read run, then what Qarn makes of the folder (each article file is taken afterwards)."""
        status, output = run_perl(folder, env=env)
        self.assertEqual(expect, status, output)
        if expect != 0:
            return output, []
        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        found = mails(report)
        folder.take_articles()
        return output, found

    def dat_requests(self, key=None):
        return [r for r in self.bbs.requests if "/dat/" in r.path and (key is None or key in r.path)]

    def stored(self, key, number):
        """A response's name and body as the board holds them, as a reader shows them."""
        name, mail, date, body = self.bbs.responses(key)[number - 1][:4]
        import html
        name = " ".join(re.sub(r"<[^>]*>", "", name).split())
        body = html.unescape(body.strip().replace(" <br> ", "\n"))
        return name, body


class Reading(BoardCase):
    def test_a_first_read_gives_one_mail_thread_per_board_thread(self):
        first = self.bbs.add_thread("最初のスレ", "", "", "一行目\n二行目")
        self.bbs.add_response(first, "太郎#secret", "sage", "<b>太字</b> & \"引用\" >>1")
        self.bbs.add_response(first, "", "", "絵文字 😀 と 𠮷")
        second = self.bbs.add_thread("二つ目 <スレ> & 話題", "名無し★", "", ".\n.dotted")
        folder = self.folder()
        output, found = self.read(folder)
        self.assertIn("4 件の新しいレス (2 スレッド)", output)
        self.assertEqual(4, len(found))
        by_id = {m["header"]["Message-Id"]: m for m in found}
        root = by_id["<%s-1@2ch-board>" % first]
        self.assertEqual("最初のスレ", root["header"]["Subject"])
        self.assertNotIn("References", root["header"])
        self.assertEqual(["一行目", "二行目"], root["body"][2:])
        for n in (2, 3):
            m = by_id["<%s-%d@2ch-board>" % (first, n)]
            self.assertEqual("<%s-1@2ch-board>" % first, m["header"]["References"])
            self.assertEqual("Re: 最初のスレ", m["header"]["Subject"])
        reply = by_id["<%s-2@2ch-board>" % first]
        name, body = self.stored(first, 2)
        self.assertRegex(name, r"^太郎 ◆\S+$")  # the trip's markup gone
        self.assertEqual(reply["header"]["From"], "%s <sage>" % name)
        self.assertEqual(reply["body"][2:], body.split("\n"))
        self.assertEqual(["<b>太字</b> & \"引用\" >>1"], reply["body"][2:])
        # The date and ID: in the mail's date and on the body's first line.
        date = self.bbs.responses(first)[1][2]
        self.assertEqual(reply["body"][0], "2 名前：%s [sage] 投稿日：%s" % (name, date))
        m = re.match(r"20(\d\d)/(\d\d)/(\d\d)\(.\) (\d\d):(\d\d)", date)
        when = email.utils.parsedate_to_datetime(reply["header"]["Date"])
        self.assertEqual(when.strftime("%y%m%d%H%M"), "".join(m.groups()))
        self.assertEqual("+0900", reply["header"]["Date"][-5:])
        # Characters Shift_JIS lacks arrive as references and are kept: a UTF-8 article file.
        self.assertEqual(["絵文字 😀 と 𠮷"], by_id["<%s-3@2ch-board>" % first]["body"][2:])
        other = by_id["<%s-1@2ch-board>" % second]
        self.assertEqual("二つ目 <スレ> & 話題", other["header"]["Subject"])
        self.assertTrue(other["header"]["From"].startswith("名無し☆ "))
        self.assertEqual([". ", ".dotted"], other["body"][2:])

    def test_a_shift_jis_board_gives_a_shift_jis_file(self):
        self.bbs.add_thread("普通のスレ", "", "", "普通の本文")
        folder = self.folder()
        run_perl(folder)
        [name] = folder.article_files()
        data = folder.read(name)
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"))
        self.assertIn("普通の本文".encode("cp932"), data)
        self.assertTrue(data.startswith(b'#P:new,$SCRIPT,""\r\n#F:reply,$SCRIPT,""\r\n'))

    def test_a_second_read_asks_by_range_for_only_the_new_responses(self):
        key = self.bbs.add_thread("スレ", "", "", "1")
        self.bbs.add_response(key, "", "", "2")
        folder = self.folder()
        time.sleep(1.1)  # read in a later second than the last write: If-Modified-Since can be trusted
        self.read(folder)
        size = len(self.bbs.threads[key].dat)
        self.bbs.add_response(key, "", "", "三番目")
        self.bbs.add_response(key, "", "", "四番目")
        output, found = self.read(folder)
        self.assertIn("2 件の新しいレス (1 スレッド)", output)
        self.assertEqual(["三番目", "四番目"], [m["body"][2] for m in found])
        last = self.dat_requests(key)[-1]
        self.assertEqual("bytes=%d-" % (size - 1), last.headers["Range"])
        self.assertIn("If-Modified-Since", last.headers)
        # Nothing new: the list's count says so, and the thread is not asked again.
        asked = len(self.dat_requests())
        output, found = self.read(folder)
        self.assertIn("0 件の新しいレス", output)
        self.assertEqual([], found)
        self.assertEqual(asked, len(self.dat_requests()))
        self.assertTrue(last.headers["User-Agent"].startswith("Monazilla/1.00 "))

    def test_a_304_is_not_trusted_within_the_second_of_the_last_read(self):
        key = self.bbs.add_thread("スレ", "", "", "1")
        folder = self.folder()
        # Start at the beginning of a second, so the read falls in the second of the write.
        time.sleep(1 - time.time() % 1)
        self.bbs.add_response(key, "", "", "2")
        self.read(folder)
        read_at = int(self.dat_requests(key)[-1].received_at)
        # Written in the very second of that read: Last-Modified does not change.
        self.bbs.add_response(key, "", "", "同じ秒の書き込み")
        self.bbs.threads[key].mtime = read_at + 0.5
        _, found = self.read(folder)
        self.assertEqual(["同じ秒の書き込み"], [m["body"][2] for m in found])

    def test_a_not_modified_thread_gives_nothing(self):
        key = self.bbs.add_thread("スレ", "", "", "1")
        folder = self.folder()
        time.sleep(1.1)  # read in a later second than the last write: a 304 can be trusted
        self.read(folder)
        # The list says more, but the file has not changed since: 304.
        self.bbs.threads[key].count += 1
        output, found = self.read(folder)
        self.assertEqual([], found)
        self.assertIn("If-Modified-Since", self.dat_requests(key)[-1].headers)

    def test_a_shrunk_or_rewritten_dat_is_read_whole_and_nothing_is_delivered_twice(self):
        for case in ("shrunk", "rewritten", "whole file for a range"):
            with self.subTest(case=case):
                self.bbs.ignore_range = case == "whole file for a range"
                key = self.bbs.add_thread("スレ" + case, "", "", "一")
                for body in ("二", "三"):
                    self.bbs.add_response(key, "", "", body)
                folder = self.folder()
                self.read(folder)
                lines = self.bbs.thread_lines(key)
                if case == "shrunk":
                    lines[1] = "あぼーん<>あぼーん<>あぼーん<>あぼーん<>"
                elif case == "rewritten":
                    lines[1] = lines[1].replace("二", "二" * 40)
                self.bbs.rewrite_dat(key, lines)
                self.bbs.add_response(key, "", "", "四")
                output, found = self.read(folder)
                self.assertEqual(["四"], [m["body"][2] for m in found], output)
                self.assertEqual("<%s-4@2ch-board>" % key, found[0]["header"]["Message-Id"])
                if case != "whole file for a range":
                    self.assertIn("全体を読み直します", output)
                    self.assertNotIn("Range", self.dat_requests(key)[-1].headers)
                # And on from there by Range again.
                self.bbs.add_response(key, "", "", "五")
                _, found = self.read(folder)
                self.assertEqual(["五"], [m["body"][2] for m in found])
                self.bbs.drop_thread(key)
                self.read(folder)

    def test_a_shrunk_dat_with_nothing_new_gives_nothing(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        self.bbs.add_response(key, "", "", "二" * 30)
        folder = self.folder()
        self.read(folder)
        self.bbs.rewrite_dat(key, self.bbs.thread_lines(key)[:1] + ["あぼーん<>あぼーん<>あぼーん<>あぼーん<>"])
        self.bbs.threads[key].count += 1  # the list's count moved, as a rebuilt list may
        output, found = self.read(folder)
        self.assertEqual([], found)
        self.assertIn("短くなっていました", output)

    def test_a_vanished_thread_is_said_once_and_no_longer_read(self):
        for how, said in (("404", "404"), ("moved", "過去ログへ移されました"), ("listed but 404", "404")):
            with self.subTest(how=how):
                key = self.bbs.add_thread("消えるスレ" + how, "", "", "一")
                stays = self.bbs.add_thread("残るスレ" + how, "", "", "一")
                folder = self.folder()
                self.read(folder)
                self.bbs.add_response(key, "", "", "二")
                self.bbs.add_response(stays, "", "", "二")
                if how == "listed but 404":
                    self.bbs.overrides["/test/dat/%s.dat" % key] = (404, [], b"")
                else:
                    self.bbs.drop_thread(key, how)
                    # Fallen out of the list: said without asking the board.
                    output, found = self.read(folder)
                    self.assertIn("スレッド「消えるスレ%s」は一覧から消えました" % how, output)
                    self.assertEqual(["残るスレ" + how], [m["header"]["Subject"][4:] for m in found])
                    self.bbs.threads[key].dropped = None  # listed again, but its dat is gone
                    self.bbs.overrides["/test/dat/%s.dat" % key] = (
                        (404, [], b"") if how == "404" else
                        (302, [("Location", "/test/kako/%s.dat" % key)], b""))
                    self.bbs.add_response(key, "", "", "三")
                output, found = self.read(folder)
                if how == "listed but 404":
                    self.assertIn("スレッド「消えるスレ%s」は読めなくなりました (dat落ち: 404" % how, output)
                    self.assertEqual(["Re: 残るスレ" + how], [m["header"]["Subject"] for m in found])
                asked = len(self.dat_requests(key))
                self.bbs.add_response(key, "", "", "四")
                self.bbs.add_response(stays, "", "", "三")
                output, found = self.read(folder)
                self.assertNotIn("消えるスレ", output)
                self.assertEqual(asked, len(self.dat_requests(key)))
                self.assertEqual(["Re: 残るスレ" + how], [m["header"]["Subject"] for m in found])
                self.bbs.drop_thread(stays)
                self.bbs.drop_thread(key)
                self.read(folder)

    def test_an_empty_list_is_not_every_thread_gone(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        folder = self.folder()
        self.read(folder)
        self.bbs.overrides["/test/subject.txt"] = (200, [("Content-Type", "text/plain")], b"")
        output, found = self.read(folder)
        self.assertNotIn("消えました", output)
        del self.bbs.overrides["/test/subject.txt"]
        self.bbs.add_response(key, "", "", "二")
        _, found = self.read(folder)
        self.assertEqual(["二"], [m["body"][2] for m in found])

    def test_a_relocation_to_the_past_log_stops_the_thread(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        folder = self.folder()
        self.read(folder)
        self.bbs.add_response(key, "", "", "二")
        self.bbs.overrides["/test/dat/%s.dat" % key] = (302, [("Location", "/test/kako/1/%s.dat" % key)], b"")
        output, found = self.read(folder)
        self.assertIn("スレッド「スレ」は読めなくなりました (dat落ち: 過去ログへ移されました)。これからは読みません", output)
        self.assertEqual([], found)
        self.assertFalse([r for r in self.bbs.requests if "/kako/" in r.path])  # not followed

    def test_settings_threads_and_first_count(self):
        keys = [self.bbs.add_thread("スレ%d" % k, "", "", "一") for k in range(3)]
        for n in range(2, 8):
            self.bbs.add_response(keys[0], "", "", "%d番" % n)
        time.sleep(0.01)
        self.bbs.add_response(keys[1], "", "sage", "下げ")  # no bump: keys[0] and keys[2] are the newest
        folder = self.folder("THREADS=2\nFIRSTCOUNT=3\n")
        _, found = self.read(folder)
        numbers = sorted(m["header"]["Message-Id"][1:].split("@")[0] for m in found)
        self.assertEqual(sorted(["%s-1" % keys[0], "%s-6" % keys[0], "%s-7" % keys[0], "%s-1" % keys[2]]), numbers)
        self.assertNotIn(keys[1], " ".join(r.path for r in self.dat_requests()))
        # The thread bumped into the first two is read from its start then.
        self.bbs.add_response(keys[1], "", "", "上げ")
        _, found = self.read(folder)
        self.assertEqual(["%s-1" % keys[1], "%s-2" % keys[1], "%s-3" % keys[1]],
                         sorted(m["header"]["Message-Id"][1:].split("@")[0] for m in found))

    def test_escaping_is_decoded_once_whatever_the_engine(self):
        for escape_all in (False, True):
            with self.subTest(escape_all=escape_all):
                self.bbs.escape_all = escape_all
                key = self.bbs.add_thread("A&B \"引用\" &#128512;", "", "", 'a<b & "c" &amp;lt; &#x41;&#66; &#0; &bogus;')
                folder = self.folder()
                _, found = self.read(folder)
                [m] = found
                self.assertEqual("A&B \"引用\" 😀", m["header"]["Subject"])
                # An engine that escapes "&" keeps what was typed; one that does not cannot tell.
                expected = 'a<b & "c" &amp;lt; AB &#0; &bogus;' if escape_all else 'a<b & "c" &lt; AB &#0; &bogus;'
                self.assertEqual([expected], m["body"][2:])
                self.bbs.drop_thread(key)
                self.read(folder)

    def test_a_response_the_script_cannot_read_does_not_lose_the_others(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        self.bbs.add_response(key, "", "", "二")
        lines = self.bbs.thread_lines(key)
        self.bbs.rewrite_dat(key, [lines[0], "壊れた行", lines[1]])
        output, found = self.read(self.folder())
        self.assertIn("2 番目のレスは形式がわからないので読み飛ばしました", output)
        self.assertEqual(["%s-1" % key, "%s-3" % key],
                         sorted(m["header"]["Message-Id"][1:].split("@")[0] for m in found))


class Failures(BoardCase):
    def test_each_failure_has_its_line_and_changes_nothing(self):
        self.bbs.add_thread("スレ", "", "", "一")
        cases = [
            ("", {}, "URL が設定されていません"),
            ("http://127.0.0.1:1/test/", {}, "スレッド一覧を取得できません: 掲示板に接続できません"),
            (None, {"/test/subject.txt": (200, [], b"<html><body>Moved</body></html>\n")},
             "スレッド一覧の形式がわかりません"),
            (None, {"/test/subject.txt": (503, [], b"")}, "スレッド一覧を取得できません: 503"),
            (None, {"/test/subject.txt": (301, [("Location", "https://example.jp/test/subject.txt")], b"")},
             "スレッド一覧を取得できません: 301 Moved Permanently (移転先: https://example.jp/test/subject.txt)"),
        ]
        for url, overrides, said in cases:
            with self.subTest(said=said):
                self.bbs.overrides = dict(overrides)
                folder = self.folder(url=url)
                before = folder.read("zodo_BBS.ini")
                output, _ = self.read(folder, expect=1)
                self.assertIn(said, output.splitlines()[-1])
                self.assertEqual([], folder.article_files())
                self.assertEqual(["zodo_BBS.ini"], os.listdir(folder.path))
                self.assertEqual(before, folder.read("zodo_BBS.ini"))

    def test_a_fault_in_one_thread_keeps_the_others(self):
        broken = self.bbs.add_thread("壊れたスレ", "", "", "一")
        self.bbs.add_thread("無事なスレ", "", "", "一")
        self.bbs.overrides["/test/dat/%s.dat" % broken] = (500, [], b"")
        output, found = self.read(self.folder())
        self.assertIn("スレッド「壊れたスレ」を読めません: 500", output)
        self.assertEqual(["無事なスレ"], [m["header"]["Subject"] for m in found])


class Posting(BoardCase):
    def post(self, folder, ref="", subject="Re: x", body="本文", env=None):
        text = "".join("%s: %s\r\n" % (f, {"Subject": subject, "Name": "山田太郎", "Mail": "taro@example.jp",
                                           "Ref": ref, "Charset": "S-JIS"}.get(f, "")) for f in POST_FIELDS)
        folder.write("qarn_post.txt", (text + "\r\n" + body.replace("\n", "\r\n") + "\r\n").encode("utf-8"))
        return run_perl(folder, "post", os.path.join(folder.path, "qarn_post.txt"), env=env)

    def posts(self):
        return [r for r in self.bbs.requests if r.path.startswith("/test/bbs.cgi")]

    def test_a_reply_goes_through_the_confirmation_round_with_every_cookie(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        self.bbs.add_response(key, "", "", "二")
        self.bbs.add_thread("後のスレ", "", "", "一")
        folder = self.folder("POSTNAME=名無しの読者\nPOSTMAIL=me@example.jp\n")
        self.bbs.confirm_time = lambda: 1234567890  # the page's own time, not the first request's
        self.bbs.confirm_fields = {"hana": "mogera"}  # and a field of its own
        status, output = self.post(folder, "%s-2" % key, body="返信 😀\n二行目")
        self.assertEqual(0, status, output)
        self.assertEqual("書き込みました", output.splitlines()[-1])
        first, second = self.posts()
        self.assertEqual("/test/bbs.cgi?guid=ON", first.path)
        self.assertNotIn("Cookie", first.headers)
        form = first.form()
        self.assertEqual({"bbs", "key", "time", "FROM", "mail", "MESSAGE", "submit"}, set(form))
        self.assertEqual((key, "名無しの読者", "me@example.jp", "書き込む"),
                         (form["key"][0], form["FROM"][0], form["mail"][0], form["submit"][0]))
        # Characters Shift_JIS lacks as references; a reply to response 2 answers it.
        self.assertEqual(">>2\r\n返信 &#128512;\r\n二行目", form["MESSAGE"][0])
        self.assertIn(b"MESSAGE=%3E%3E2%0D%0A%95%D4%90M+%26%23128512%3B", first.body)
        # The second request: every cookie the page set, and the page's own new time.
        cookies = dict(p.strip().split("=", 1) for p in second.headers["Cookie"].split(";"))
        self.assertEqual({"PON", "yuki", "MDMD"}, set(cookies))
        second_form = second.form()
        self.assertEqual("1234567890", second_form["time"][0])
        self.assertEqual(["mogera"], second_form["hana"])
        self.assertNotEqual("1234567890", form["time"][0])
        self.assertEqual(form["MESSAGE"], second_form["MESSAGE"])
        self.assertEqual(key, second_form["key"][0])
        self.assertEqual(3, len(self.bbs.responses(key)))
        name, mail, _, body, _ = self.bbs.responses(key)[2]
        self.assertEqual(("名無しの読者", "me@example.jp", " &gt;&gt;2 <br> 返信 &#128512; <br> 二行目 "),
                         (name, mail, body))
        self.assertEqual(key, self.bbs.listed()[0])  # bumped

    def test_sage_does_not_bump_and_the_round_is_kept_to_one(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        newer = self.bbs.add_thread("新しいスレ", "", "", "一")
        # A blank name (the dialog keeps an emptied field's old value) gives the board's default name.
        folder = self.folder("SAGE=1\nPOSTMAIL=me@example.jp\nPOSTNAME= \n")
        status, output = self.post(folder, "%s-1" % key)
        self.assertEqual(0, status, output)
        self.assertEqual(("名無しさん", "sage"), self.bbs.responses(key)[1][:2])
        self.assertEqual([newer, key], self.bbs.listed())
        self.assertEqual(" 本文 ", self.bbs.responses(key)[1][3])  # no ">>1" for the thread's first

    def test_a_board_that_keeps_asking_to_confirm_is_a_failure(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        self.bbs.cookie_values = {}
        original = self.bbs._cookies
        self.bbs._cookies = lambda request: {k: v for k, v in original(request).items() if k != "MDMD"}
        folder = self.folder()
        status, output = self.post(folder, "%s-1" % key)
        self.assertEqual(1, status, output)
        self.assertIn("確認のあとも書き込み確認の画面でした", output.splitlines()[-1])
        self.assertEqual(2, len(self.posts()))  # never a third request
        self.assertEqual(1, len(self.bbs.responses(key)))

    def test_the_board_refuses_unless_every_cookie_comes_back(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        form = urllib.parse.urlencode({"bbs": "test", "key": key, "time": "1", "FROM": "", "mail": "",
                                       "MESSAGE": "本文", "submit": "書き込む"}, encoding="cp932").encode()
        address = self.bbs.origin + "/test/bbs.cgi"
        with urllib.request.urlopen(urllib.request.Request(address, data=form), timeout=30) as answer:
            cookies = [c.split(";")[0] for c in answer.headers.get_all("Set-Cookie")]
            self.assertIn("2ch_X:cookie", answer.read().decode("cp932"))
        self.assertEqual(3, len(cookies))
        for sent, taken in ((cookies[:2], False), (cookies, True)):
            request = urllib.request.Request(address, data=form, headers={"Cookie": "; ".join(sent)})
            with urllib.request.urlopen(request, timeout=30) as answer:
                self.assertEqual(200, answer.status)
                self.assertEqual(taken, "書きこみました。" in answer.read().decode("cp932"))

    def test_error_pages_give_their_reason_last_and_exit_1(self):
        key = self.bbs.add_thread("スレ", "", "", "一")
        cases = [
            ({}, "%s-1" % key, "", "書き込めません: 本文がありません！"),
            ({}, "%s-1" % key, "長" * 1100, "書き込めません: 本文が長すぎます！"),
            ({}, "%s-1" % key, "\n".join("行" for _ in range(30)), "書き込めません: 改行が多すぎます！"),
            ({}, "999-1", "本文", "書き込めません: このスレッドには書き込めません。"),
            ({"flood_seconds": 60}, "%s-1" % key, "本文",
             "書き込めません: 593 60 sec たたないと書けません。(1回目、0 sec しかたってない)"),
        ]
        for options, ref, body, said in cases:
            with self.subTest(said=said):
                self.bbs.flood_seconds = options.get("flood_seconds", 0)
                if self.bbs.flood_seconds:
                    self.bbs.last_post["127.0.0.1"] = time.time()
                before = len(self.bbs.responses(key))
                status, output = self.post(self.folder(), ref, body=body)
                self.assertEqual(1, status, output)
                self.assertEqual(said, output.splitlines()[-1])
                self.assertEqual(before, len(self.bbs.responses(key)))

    def test_a_new_thread_has_a_subject_and_no_key_and_is_read_back(self):
        self.bbs.add_thread("前からあるスレ", "", "", "一")
        folder = self.folder("POSTNAME=立てた人\n")
        self.read(folder)
        status, output = self.post(folder, "", subject="新しい <話題> 😀", body="立てました")
        self.assertEqual(0, status, output)
        form = self.posts()[-1].form()
        self.assertNotIn("key", form)
        self.assertEqual(("新しい <話題> &#128512;", "新規スレッド作成"), (form["subject"][0], form["submit"][0]))
        key = self.bbs.listed()[0]
        _, found = self.read(folder)
        [m] = found
        self.assertEqual("新しい <話題> 😀", m["header"]["Subject"])
        self.assertEqual("<%s-1@2ch-board>" % key, m["header"]["Message-Id"])
        self.assertEqual(["立てました"], m["body"][2:])
        # The board takes no second thread from the same reader in a row.
        status, output = self.post(folder, "", subject="もう一つ", body="本文")
        self.assertEqual(1, status, output)
        self.assertIn("ほかの人がスレッドを立ててから", output.splitlines()[-1])

    def test_a_ref_the_script_did_not_write_is_refused_before_anything_is_sent(self):
        status, output = self.post(self.folder(), "12")
        self.assertEqual(1, status, output)
        self.assertIn("返信先の記事番号 12 からスレッドがわかりません", output.splitlines()[-1])
        self.assertEqual([], self.posts())


class OverHttps(unittest.TestCase):
    """The board over https, its certificate from the tests' own authority, handed to Perl as
    SSL_CERT_FILE; a certificate from another authority is refused."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
        from tlsfixture import Authority
        cls.dir = tempfile.mkdtemp(prefix="qarn-2ch-tls-")
        cls.ca = Authority("Qarn 2ch test CA")
        cls.stranger = Authority("Not trusted CA")
        from cryptography.hazmat.primitives import serialization
        cls.ca_file = os.path.join(cls.dir, "ca.pem")
        with open(cls.ca_file, "wb") as f:
            f.write(cls.ca.cert.public_bytes(serialization.Encoding.PEM))

    def board(self, authority):
        cert, key = authority.issue(names=("localhost",))
        paths = []
        for name, data in (("cert.pem", cert), ("key.pem", key)):
            path = os.path.join(tempfile.mkdtemp(dir=self.dir), name)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        bbs = Board2ch(ssl_context=tls_context(*paths), host="localhost", flood_seconds=0).start()
        self.addCleanup(bbs.stop)
        return bbs

    def folder(self, bbs):
        folder = BbsFolder(name="2ch-board", settings="[BASIC]\nLIB=2ch\nURL=%s\n" % bbs.url)
        self.addCleanup(folder.close)
        return folder

    def test_reading_and_posting_over_https_with_the_test_authority(self):
        bbs = self.board(self.ca)
        key = bbs.add_thread("https のスレ", "", "", "暗号化されています")
        folder = self.folder(bbs)
        status, output = run_perl(folder, env={"SSL_CERT_FILE": self.ca_file})
        self.assertEqual(0, status, output)
        self.assertIn("https://localhost:%d/test/subject.txt" % bbs.port, output)
        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        self.assertIn("| Subject: https のスレ\n", report)
        self.assertIn("|  暗号化されています\n".replace("|  ", "| "), report)
        post = "".join("%s: %s\r\n" % (f, "%s-1" % key if f == "Ref" else "") for f in POST_FIELDS) + "\r\n返信\r\n"
        folder.write("qarn_post.txt", post.encode("utf-8"))
        status, output = run_perl(folder, "post", "qarn_post.txt", env={"SSL_CERT_FILE": self.ca_file})
        self.assertEqual(0, status, output)
        self.assertEqual(2, len(bbs.responses(key)))
        self.assertTrue(bbs.tls_versions)

    @unittest.skipUnless(shutil.which("tinyproxy"), "tinyproxy is not installed")
    def test_through_the_proxy_qarn_names_https_goes_through_a_tunnel(self):
        from test_post_proxy import Tinyproxy
        proxy = Tinyproxy()
        self.addCleanup(proxy.close)
        bbs = self.board(self.ca)
        bbs.add_thread("スレ", "", "", "一")
        folder = BbsFolder(name="2ch-board", settings="[BASIC]\nLIB=2ch\nURL=%s\nPROXY=http=127.0.0.1:1;https=127.0.0.1:%d\n"
                           % (bbs.url, proxy.port))
        self.addCleanup(folder.close)
        status, output = run_perl(folder, env={"SSL_CERT_FILE": self.ca_file})
        self.assertEqual(0, status, output)
        self.assertIn("CONNECT", proxy.log_text())
        self.assertTrue(bbs.requests)
        self.assertNotIn("Via", bbs.requests[0].headers)  # the proxy could not read it

    def test_a_certificate_from_an_untrusted_authority_is_refused(self):
        bbs = self.board(self.stranger)
        bbs.add_thread("スレ", "", "", "一")
        folder = self.folder(bbs)
        status, output = run_perl(folder, env={"SSL_CERT_FILE": self.ca_file})
        self.assertEqual(1, status, output)
        self.assertIn("スレッド一覧を取得できません: サーバーの証明書を確認できません", output.splitlines()[-1])
        self.assertEqual([], folder.article_files())
        self.assertEqual([], [r for r in bbs.requests])  # nothing was sent

    def test_a_perl_without_tls_says_so(self):
        # IO::Socket::SSL that cannot be loaded: HTTP::Tiny->can_ssl says no.
        lib = tempfile.mkdtemp(dir=self.dir)
        os.makedirs(os.path.join(lib, "IO", "Socket"))
        with open(os.path.join(lib, "IO", "Socket", "SSL.pm"), "w") as f:
            f.write("die 'IO::Socket::SSL is not installed here';\n")
        folder = BbsFolder(name="2ch-board", settings="[BASIC]\nLIB=2ch\nURL=https://localhost:1/test/\n")
        self.addCleanup(folder.close)
        status, output = run_perl(folder, env={"PERL5LIB": lib})
        self.assertEqual(1, status, output)
        self.assertIn("この Perl では https を使えません", output.splitlines()[-1])


class Description(unittest.TestCase):
    def test_the_script_is_shift_jis_and_its_texts_hold_no_backslash_byte(self):
        with open(SCRIPT, "rb") as f:
            data = f.read()
        text = data.decode("cp932")
        self.assertIn("#[DIALOG]\n", text)
        # A Shift_JIS character whose second byte is 0x5C would be read by Perl as an escape.
        self.assertEqual([], [c for c in text if len(c.encode("cp932")) == 2 and c.encode("cp932")[1] == 0x5C])
        self.assertEqual(0, subprocess.run(["perl", "-c", SCRIPT], capture_output=True).returncode)

    def test_qarncheck_takes_the_dialog_description(self):
        folder = BbsFolder(name="2ch-board", settings="[BASIC]\nLIB=2ch\n")
        self.addCleanup(folder.close)
        code, report, _ = qarncheck("--script", SCRIPT, folder.path)
        self.assertNotIn("problem", report)
        for item in ('number field "20" -> THREADS', 'number field "50" -> FIRSTCOUNT', "-> POSTNAME",
                     "-> POSTMAIL", "-> SAGE=1 or 0"):
            self.assertIn(item, report)


class GuideSection(unittest.TestCase):
    """The user guides' section on 2ch-compatible boards, followed: the board starts with the
    command given, the first check says what the guide says, a reply is written; and what the
    section quotes of the script's status lines is the script's."""

    SECTIONS = {"docs/guide.md": "## Reading a 2ch-compatible board", "docs/guide.ja.md": "## 2ch 互換の掲示板を読む"}

    def section(self, guide):
        with open(os.path.join(SOURCE, guide), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\n" + self.SECTIONS[guide] + "\n", text)
        return text.split("\n" + self.SECTIONS[guide] + "\n", 1)[1].split("\n## ", 1)[0]

    def test_the_board_started_as_written_is_read_and_replied_to(self):
        sections = [self.section(g) for g in self.SECTIONS]
        commands = [re.findall(r"```sh\n(.*?)\n\s*```", s, re.S) for s in sections]
        self.assertEqual(commands[0], commands[1])
        command = commands[0][0].split()
        self.assertEqual(["python", "examples/boards/board_2ch.py", "--port", "8082"], command)
        for s in sections:
            self.assertIn("`http://127.0.0.1:8082/test/`", s)
            self.assertIn("pictures/bbs-settings-2ch.png", s)
        # The same, at a port of its own: the guide's may be taken on this machine.
        import socket
        with socket.socket() as sock:
            sock.bind(("127.0.0.1", 0))
            port = sock.getsockname()[1]
        board = subprocess.Popen([sys.executable, command[1], "--port", str(port)], cwd=SOURCE,
                                 stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        folder = BbsFolder(name="2ch-board", settings="[BASIC]\nLIB=2ch\nURL=http://127.0.0.1:%d/test/\n" % port)
        try:
            self.assertEqual(str(port).encode(), board.stdout.readline().strip())
            status, output = run_perl(folder)
            self.assertEqual(0, status, output)
            said = "5 件の新しいレス (2 スレッド)"
            self.assertEqual(said, output.splitlines()[-1])
            for s in sections:
                self.assertIn("[2ch-board] " + said, s)
            code, report, _ = qarncheck(folder.path)
            self.assertEqual(0, code, report)
            found = mails(report)
            # The body's first line as the guide shows it.
            self.assertTrue(all(re.match(r"\d+ 名前：.+ 投稿日：\d{4}/\d\d/\d\d\(.\) \d\d:\d\d:\d\d\.\d\d ID:\S+$",
                                         m["body"][0]) for m in found), [m["body"][0] for m in found])
            ref = [m["header"]["Message-Id"][1:].split("@")[0] for m in found if "Re:" in m["header"]["Subject"]][0]
            text = "".join("%s: %s\r\n" % (f, ref if f == "Ref" else "") for f in POST_FIELDS) + "\r\n返信です\r\n"
            folder.write("qarn_post.txt", text.encode("utf-8"))
            status, output = run_perl(folder, "post", "qarn_post.txt")
            self.assertEqual(0, status, output)
            lines = output.splitlines()
            self.assertEqual(["書き込み中: http://127.0.0.1:%d/test/bbs.cgi?guid=ON" % port,
                              "書き込み確認に答えています (クッキー 3 個)", "書き込みました"], lines)
            for s in sections:
                for line in lines[1:]:
                    self.assertIn(line, s)
                self.assertIn("書き込み中: https://example.jp/test/bbs.cgi?guid=ON", s)
        finally:
            board.terminate()
            board.wait()
            board.stdout.close()
            folder.close()

    def test_the_status_table_quotes_the_scripts_lines(self):
        with open(SCRIPT, "rb") as f:
            source = f.read().decode("cp932")
        for guide, title in (("docs/guide.md", "### What the status line shows"),
                             ("docs/guide.ja.md", "### ステータスバーの表示")):
            table = self.section(guide).split(title, 1)[1].strip().split("\n\n", 1)[0]
            first_cells = [row.split("|")[1] for row in table.splitlines()[2:]]
            self.assertEqual(8, len(first_cells), guide)
            for cell in first_cells:
                # Every run of Japanese text in the cell (placeholders "…" apart) is the script's.
                for piece in re.findall(r"[^\x00-\x7f…「」]+", cell.replace("」または「", " ").replace("」(または「", " ")):
                    with self.subTest(guide=guide, piece=piece):
                        self.assertIn(piece, source)


if __name__ == "__main__":
    unittest.main()
