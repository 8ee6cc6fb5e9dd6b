"""The したらば-style board script examples/scripts/cm_jbbs.pl, run with this machine's Perl against
the local board examples/boards/board_jbbs.py (http and https), its article files read by the
native build's qarncheck (the plug-in's own conversion)."""
import base64
import datetime
import email
import email.header
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from authoring import SOURCE, BbsFolder, qarncheck

sys.path.insert(0, os.path.join(SOURCE, "examples", "boards"))
from board_jbbs import JST, BoardJbbs  # noqa: E402
from tlsfixture import Authority, server_context  # noqa: E402

SCRIPT = os.path.join(SOURCE, "examples", "scripts", "cm_jbbs.pl")
BOM = b"\xef\xbb\xbf"
WHEN = datetime.datetime(2026, 12, 13, 19, 18, 26, tzinfo=JST)


def minutes(n):
    return WHEN + datetime.timedelta(minutes=n)


def mails(report):
    """The mails of a qarncheck report, as Python's email package reads them: (message, subject,
    name, body) with the encoded words and Base64 decoded."""
    found = []
    for block in re.split(r"^-- article \d+, lines \d+-\d+: ", report, flags=re.M)[1:]:
        if not block.startswith("mail"):
            continue
        lines = [l[6:] for l in block.splitlines() if l.startswith("    | ")]
        message = email.message_from_string("\r\n".join(lines) + "\r\n")
        text = lambda v: str(email.header.make_header(email.header.decode_header(v))) if v else ""
        if message.get("Content-Transfer-Encoding", "").lower() == "base64":
            body = base64.b64decode("".join(message.get_payload().split())).decode("utf-8")
        else:
            body = message.get_payload()
        name = text(message["From"]).rsplit("<", 1)[0].strip()
        found.append((message, text(message["Subject"]), name, body.replace("\r\n", "\n")))
    return found  # in the file's order


class JbbsCase(unittest.TestCase):
    board_options = {}

    def setUp(self):
        self.board = BoardJbbs(**dict({"flood_seconds": 0}, **self.board_options)).start()
        self.folder = None
        self.env = {}

    def tearDown(self):
        self.board.stop()
        if self.folder:
            self.folder.close()

    def make_folder(self, extra="", url=None):
        url = self.board.url if url is None else url
        self.folder = BbsFolder(name="jbbs-board", settings="[BASIC]\nLIB=jbbs\nURL=%s\n%s" % (url, extra))
        return self.folder

    def run_script(self, *args):
        """Runs the script as Qarn does: in the folder, no standard input, output and errors
        together. (exit status, output lines)."""
        env = dict(os.environ, **self.env)
        p = subprocess.run(["perl", SCRIPT, *args], cwd=self.folder.path, stdin=subprocess.DEVNULL, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return p.returncode, p.stdout.decode("cp932").splitlines()

    def fetch(self):
        """A fetch that must succeed: its output lines."""
        status, lines = self.run_script()
        self.assertEqual(0, status, lines)
        return lines

    def check(self):
        """qarncheck on the folder, which must find nothing wrong: the mails."""
        code, report, _ = qarncheck(self.folder.path)
        self.assertEqual(0, code, report)
        return mails(report)

    def paths(self, since=0):
        return [urllib.parse.unquote(r.path) for r in self.board.requests[since:]]

    def expected(self, key, number):
        """What a mail of response `number` holds: subject, name, body (the number, the date and
        the ID as the board shows them on the first line, then the text)."""
        r = self.board.response(key, number)
        name, _, body = self.board.shown(key, number)
        first = "[%d] %s%s" % (number, r["date"], " ID:" + r["id"] if r["id"] else "")
        body = "\n".join(". " if line == "." else line for line in body.split("\n"))  # "." alone would end it
        return self.board.title(key), name, first + "\n\n" + body + "\n"

    def assertMailsAre(self, found, expected):
        self.assertEqual([(s, n, b) for _, s, n, b in found], [self.expected(k, n) for k, n in expected])
        for (message, *_), (key, number) in zip(found, expected):
            self.assertEqual(message["Message-Id"], "<%s-%d@jbbs-board>" % (key, number))
            self.assertEqual(message["References"], None if number == 1 else "<%s-1@jbbs-board>" % key)

    def state(self):
        return self.folder.read("jbbs_state.txt").decode("utf-8").splitlines()

    def post_file(self, ref="", subject="Re: 雑談", body="返信です 😀 鷗外\r\n二行目\r\n"):
        text = ("Subject: %s\r\nName: 山田太郎\r\nMail: taro@example.jp\r\nRef: %s\r\nDeleteKey: \r\nUser: \r\n"
                "Pass: \r\nParam1: \r\nParam2: \r\nHP: \r\nCharset: EUC\r\n\r\n%s" % (subject, ref, body))
        self.folder.write("qarn_post.txt", text.encode("utf-8"))
        return self.run_script("post", os.path.join(self.folder.path, "qarn_post.txt"))


class Reading(JbbsCase):
    def seed(self):
        a = self.board.add_thread("雑談スレッド <その1>", "ようこそ。\n気軽にどうぞ。", "管理人★", when=WHEN,
                                  poster_id="AbCd1234")
        self.board.add_response(a, ">>1\n乙です & よろしく \"どうぞ\" &amp; &#x41;", "", "sage", minutes(7), "Ef5678gh")
        self.board.add_response(a, "森鷗外と①～ｶﾀｶﾅ、髙橋さん &#128512;\n.\n終わり", "太郎#secret", "", minutes(14), "")
        b = self.board.add_thread("質問スレッド", "タグ <b>は</b> 文字のまま", "", when=minutes(21), poster_id="Zz")
        return a, b

    def test_first_read_brings_every_response_as_the_board_shows_it(self):
        a, b = self.seed()
        self.make_folder()
        lines = self.fetch()
        self.assertEqual(lines, ["スレッド一覧を取得中: %ssubject.txt" % self.board.url,
                                 "「質問スレッド」: 1 件の新しいレス", "「雑談スレッド <その1>」: 3 件の新しいレス",
                                 "4 件の新しいレス (2 スレッド) UTF-8"])
        self.assertEqual(self.paths(), ["/game/12345/subject.txt", "/bbs/rawmode.cgi/game/12345/%s/1-" % b,
                                        "/bbs/rawmode.cgi/game/12345/%s/1-" % a])
        [name] = self.folder.article_files()
        self.assertTrue(self.folder.read(name).startswith(BOM))  # 鷗 and the emoji have no Shift_JIS code
        found = self.check()
        self.assertMailsAre(found, [(b, 1), (a, 1), (a, 2), (a, 3)])
        # What the board's text turns into, spelled out once.
        self.assertEqual(found[2][3].split("\n\n", 1)[1], '>>1\n乙です & よろしく "どうぞ" & A\n')
        self.assertEqual(found[3][3].split("\n\n", 1)[1], "森鷗外と①～ｶﾀｶﾅ、髙橋さん 😀\n. \n終わり\n")
        self.assertTrue(found[3][2].startswith("太郎◆"), found[3][2])
        self.assertEqual(found[1][2], "管理人☆")
        self.assertEqual(found[2][0]["From"].rsplit("<", 1)[1], "sage>")
        self.assertEqual(found[1][0]["Date"], "Sun, 13 Dec 2026 19:18:00 +0900")
        self.assertEqual(found[2][3].split("\n", 1)[0], "[2] 2026/12/13(日) 19:25:26 ID:Ef5678gh")
        self.assertEqual(self.state(), ["board " + self.board.url, "t %s 3 雑談スレッド <その1>" % a,
                                        "t %s 1 質問スレッド" % b])

    def test_an_article_file_is_shift_jis_when_shift_jis_has_every_character(self):
        self.board.add_thread("普通のスレ", "①～ｶﾀｶﾅ 髙 &#9834;", when=WHEN)  # ♪ is in Shift_JIS
        self.make_folder()
        self.assertEqual(self.fetch()[-1], "1 件の新しいレス (1 スレッド)")
        data = self.folder.read(self.folder.article_files()[0])
        self.assertFalse(data.startswith(BOM))
        self.assertIn("①～ｶﾀｶﾅ 髙 ♪", data.decode("cp932"))
        [(_, subject, _, body)] = self.check()
        self.assertEqual((subject, body.split("\n\n", 1)[1]), ("普通のスレ", "①～ｶﾀｶﾅ 髙 ♪\n"))

    def test_second_read_asks_only_for_new_responses(self):
        a, b = self.seed()
        self.make_folder()
        self.fetch()
        self.folder.take_articles()
        since = len(self.board.requests)
        self.board.add_response(a, "四番目", when=minutes(30))
        self.board.add_response(a, "五番目", mail="sage", when=minutes(31))
        lines = self.fetch()
        self.assertEqual(lines[1:], ["「雑談スレッド <その1>」: 2 件の新しいレス", "2 件の新しいレス (1 スレッド)"])
        # The thread without new responses is not asked for at all.
        self.assertEqual(self.paths(since), ["/game/12345/subject.txt", "/bbs/rawmode.cgi/game/12345/%s/4-" % a])
        self.assertMailsAre(self.check(), [(a, 4), (a, 5)])
        self.assertIn("t %s 5 雑談スレッド <その1>" % a, self.state())

        self.folder.take_articles()
        self.assertEqual(self.fetch()[1:], ["0 件の新しいレス (0 スレッド)"])
        self.assertEqual(self.check(), [])
        self.assertIn('P (new thread), from ', qarncheck(self.folder.path)[1])  # the definitions stay

    def test_a_deleted_response_leaves_a_gap_and_nothing_is_delivered_twice(self):
        a = self.board.add_thread("削除あり", "一", when=WHEN)
        for k in range(2, 5):
            self.board.add_response(a, "レス%d" % k, when=minutes(k))
        self.board.delete_response(a, 2)
        self.make_folder()
        self.fetch()
        self.assertMailsAre(self.check(), [(a, 1), (a, 3), (a, 4)])
        self.folder.take_articles()
        self.board.delete_response(a, 4)  # the newest went: the list still says 4, nothing is new
        self.board.add_response(a, "レス5", when=minutes(5))
        self.fetch()
        self.assertMailsAre(self.check(), [(a, 5)])

    def test_a_thread_that_fell_off_the_list_is_said_once_and_no_longer_read(self):
        a, b = self.seed()
        self.make_folder()
        self.fetch()
        self.folder.take_articles()
        self.board.drop_thread(b)
        self.board.add_response(a, "まだ続く", when=minutes(40))
        since = len(self.board.requests)
        lines = self.fetch()
        self.assertEqual(lines[1:], ["スレッド「質問スレッド」は一覧から消えました (dat落ち)。これからは読みません",
                                     "「雑談スレッド <その1>」: 1 件の新しいレス", "1 件の新しいレス (1 スレッド)"])
        self.assertNotIn(b, " ".join(self.paths(since)))
        self.assertMailsAre(self.check(), [(a, 4)])
        self.folder.take_articles()
        lines = self.fetch()
        self.assertEqual(lines[1:], ["0 件の新しいレス (0 スレッド)"])  # said once
        self.assertEqual(self.state(), ["board " + self.board.url, "t %s 4 雑談スレッド <その1>" % a])

    def test_an_empty_list_gives_up_no_thread(self):
        a, b = self.seed()
        self.make_folder()
        self.fetch()
        self.folder.take_articles()
        self.board.overrides["/game/12345/subject.txt"] = (200, [("Content-Type", "text/plain")], b"")
        self.assertEqual(self.fetch()[1:], ["スレッド一覧が空でした。追いかけているスレッドは次の受信で確かめます",
                                            "0 件の新しいレス (0 スレッド)"])
        del self.board.overrides["/game/12345/subject.txt"]
        self.board.add_response(b, "続き", when=minutes(60))
        self.fetch()
        self.assertMailsAre(self.check(), [(b, 2)])

    def test_a_listed_thread_whose_responses_answer_storage_in_is_said_once(self):
        a, b = self.seed()
        self.make_folder()
        self.fetch()
        self.folder.take_articles()
        self.board.add_response(b, "落ちる前", when=minutes(50))
        self.board.fallen.add(b)  # the list lags behind: still listed, rawmode says "STORAGE IN"
        self.assertIn("スレッド「質問スレッド」は過去ログになりました (dat落ち)。これからは読みません", self.fetch())
        self.assertEqual(self.check(), [])
        self.folder.take_articles()
        since = len(self.board.requests)
        self.assertEqual(self.fetch()[1:], ["0 件の新しいレス (0 スレッド)"])
        self.assertEqual(self.paths(since), ["/game/12345/subject.txt"])

    def test_settings_threads_and_first_count(self):
        a = self.board.add_thread("古いスレ", "1", when=WHEN)
        b = self.board.add_thread("新しいスレ", "1", when=minutes(1))
        for k in range(2, 6):
            self.board.add_response(b, "レス%d" % k, when=minutes(k))
        self.make_folder("THREADS=1\nFIRSTCOUNT=2\n")
        self.fetch()
        self.assertEqual(self.paths(), ["/game/12345/subject.txt", "/bbs/rawmode.cgi/game/12345/%s/4-" % b])
        self.assertMailsAre(self.check(), [(b, 4), (b, 5)])
        # Bumped into the first place, the other thread is read from its start.
        self.folder.take_articles()
        self.board.add_response(a, "上げ", when=minutes(9))
        self.fetch()
        self.assertMailsAre(self.check(), [(a, 1), (a, 2)])

    def test_state_of_another_board_is_not_used(self):
        a = self.board.add_thread("スレ", "1", when=WHEN)
        self.make_folder()
        self.folder.write("jbbs_state.txt", ("board http://elsewhere.example/game/1/\nt %s 1 スレ\n" % a).encode())
        lines = self.fetch()
        self.assertEqual(lines[0], "掲示板のアドレスが変わったので、初めから読みます")
        self.assertMailsAre(self.check(), [(a, 1)])

    def test_an_address_of_a_thread_page_names_its_board(self):
        a = self.board.add_thread("スレ", "1", when=WHEN)
        self.make_folder(url="%s/bbs/read.cgi/game/12345/%s/l50" % (self.board.origin, a))
        self.fetch()
        self.assertMailsAre(self.check(), [(a, 1)])


class Failures(JbbsCase):
    def test_each_failure_has_its_line_and_changes_nothing(self):
        a = self.board.add_thread("スレ", "1", when=WHEN)
        html = (200, [("Content-Type", "text/html")], b"<html><body>maintenance</body></html>")
        for name, url, override, said in (
                ("unreachable", "http://127.0.0.1:1/game/12345/", None,
                 "スレッド一覧を取得できません: 掲示板に接続できません: 127.0.0.1:1"),
                ("not a board address", "http://127.0.0.1/", None,
                 "URL が掲示板のアドレスではありません (https://ホスト/カテゴリ/番号/): http://127.0.0.1/"),
                ("a page in place of the list", None, html,
                 "スレッド一覧の形式が分かりません (KEY.cgi,タイトル(レス数) の行がありません): %ssubject.txt"
                 % self.board.url),
                ("404", None, (404, [], b"not found"), "スレッド一覧を取得できません: 404 Not Found: %ssubject.txt"
                 % self.board.url)):
            with self.subTest(name):
                self.board.overrides.clear()
                if override:
                    self.board.overrides["/game/12345/subject.txt"] = override
                self.make_folder(url=url)
                before = self.folder.read("zodo_BBS.ini")
                status, lines = self.run_script()
                self.assertEqual(1, status, lines)
                self.assertTrue(lines[-1].startswith(said), lines)
                self.assertEqual([], self.folder.article_files())
                self.assertEqual(before, self.folder.read("zodo_BBS.ini"))
                self.assertFalse(os.path.exists(os.path.join(self.folder.path, "jbbs_state.txt")))
                self.folder.close()
                self.folder = None

    def test_a_thread_that_cannot_be_read_does_not_lose_the_others(self):
        a = self.board.add_thread("読めるスレ", "1", when=WHEN)
        b = self.board.add_thread("壊れたスレ", "1", when=minutes(1))
        self.board.overrides["/bbs/rawmode.cgi/game/12345/%s/1-" % b] = (200, [], b"garbage without fields\n")
        self.make_folder()
        lines = self.fetch()
        self.assertIn("スレッド「壊れたスレ」を読めません: レスの形式が分かりません", lines)
        self.assertMailsAre(self.check(), [(a, 1)])
        # Read again next time, from its start.
        self.folder.take_articles()
        del self.board.overrides["/bbs/rawmode.cgi/game/12345/%s/1-" % b]
        self.fetch()
        self.assertMailsAre(self.check(), [(b, 1)])


class Posting(JbbsCase):
    def setUp(self):
        super().setUp()
        self.a = self.board.add_thread("雑談", "一番", when=WHEN)
        self.board.add_response(self.a, "二番", when=minutes(1))
        self.b = self.board.add_thread("上のスレ", "一番", when=minutes(2))

    def last_form(self):
        [request] = [r for r in self.board.requests if r.method == "POST"][-1:]
        return request, {k: v[0] for k, v in request.form().items()}

    def test_a_reply_reaches_the_board_and_is_read_back(self):
        self.make_folder("POSTNAME=名無しの太郎\nSAGE=1\n")
        self.fetch()
        self.folder.take_articles()
        status, lines = self.post_file("%s-2" % self.a)
        self.assertEqual(0, status, lines)
        self.assertEqual(lines, ["書き込み中: %s/bbs/write.cgi/game/12345/%s/" % (self.board.origin, self.a),
                                 "書き込みました"])
        request, form = self.last_form()
        self.assertEqual(request.path, "/bbs/write.cgi/game/12345/%s/" % self.a)
        self.assertEqual(request.headers["Referer"], self.board.url)
        self.assertEqual(set(form), {"DIR", "BBS", "KEY", "TIME", "NAME", "MAIL", "MESSAGE", "submit"})
        self.assertEqual((form["DIR"], form["BBS"], form["KEY"], form["NAME"], form["MAIL"]),
                         ("game", "12345", self.a, "名無しの太郎", "sage"))
        self.assertLess(abs(int(form["TIME"]) - time.time()), 60)
        # EUC-JP: 鷗 in its three bytes of JIS X 0212, the emoji as a reference.
        self.assertIn(b"%8F%EC%BF", request.body)
        self.assertIn(b"%26%23128512%3B", request.body)
        self.assertEqual(self.board.shown(self.a, 3), ("名無しの太郎", "sage", ">>2\n返信です 😀 鷗外\n二行目"))
        self.assertEqual(self.board.order[0], self.b)  # sage: not bumped

        self.fetch()
        self.assertMailsAre(self.check(), [(self.a, 3)])

    def test_anchor_off_and_mail_without_sage(self):
        self.make_folder("NOANCHOR=1\nPOSTMAIL=me@example.jp\nSAGE=0\n")
        status, lines = self.post_file("%s-2" % self.a, body="本文だけ\r\n")
        self.assertEqual(0, status, lines)
        self.assertEqual(self.board.shown(self.a, 3), ("名無しさん", "me@example.jp", "本文だけ"))
        self.assertEqual(self.board.order[0], self.a)  # bumped

    def test_a_new_thread(self):
        self.make_folder()
        status, lines = self.post_file("", subject="新しい話題 😀", body="立てました ①ｶﾅ髙～〜 <b>&amp;\r\n")
        self.assertEqual(0, status, lines)
        self.assertEqual(lines[0], "スレッドを立てています: %s/bbs/write.cgi/game/12345/new/" % self.board.origin)
        request, form = self.last_form()
        self.assertNotIn("KEY", form)
        self.assertEqual(form["SUBJECT"], "新しい話題 &#128512;")
        # The NEC special, the half-width kana and the IBM extension reach the board as they are; the
        # wave dash goes as the JIS character Windows shows as "～"; the board shows "&amp;" typed as "&".
        key = self.board.order[0]
        self.assertEqual((self.board.title(key), self.board.shown(key, 1)[2]), ("新しい話題 😀", "立てました ①ｶﾅ髙～～ <b>&"))

    def test_refusals_exit_1_with_the_reason_last(self):
        for name, ref, body, subject, board_change, said in (
                ("empty body", "A-2", "\r\n", "Re", None, "書き込めません: 本文がありません！"),
                ("fallen thread", "B-1", "x", "Re", lambda: self.board.drop_thread(self.b),
                 "書き込めません: このスレッドは過去ログ倉庫に格納されています"),
                ("no new threads", "", "x", "題", lambda: setattr(self.board, "allow_new_threads", False),
                 "書き込めません: この掲示板ではスレッドを立てられません"),
                ("no subject", "", "x", "", None, "新しいスレッドにはタイトル (件名) が要ります"),
                ("not this board's number", "17", "x", "Re", None,
                 "返信先のレスが分かりません (記事番号 17)。この掲示板の記事に返信してください"),
                ("flood", "A-2", "x", "Re", lambda: setattr(self.board, "flood_seconds", 60),
                 "書き込めません: 連続投稿はできません。しばらくしてから書き込んでください")):
            with self.subTest(name):
                if board_change:
                    board_change()
                self.make_folder()
                ref = ref.replace("A", self.a).replace("B", self.b)
                status, lines = self.post_file(ref, subject=subject, body=body)
                if name == "flood":  # the first post is taken, the second within the interval is not
                    self.assertEqual(0, status, lines)
                    status, lines = self.post_file(ref, subject=subject, body=body)
                self.assertEqual(1, status, lines)
                self.assertEqual(lines[-1], said)
                self.folder.close()
                self.folder = None

    def test_an_answer_that_says_neither_is_not_taken_for_success(self):
        self.board.overrides["/bbs/write.cgi/game/12345/%s/" % self.a] = (
            200, [("Content-Type", "text/html")], b"<html><head><title>Moved</title></head><body>?</body></html>")
        self.make_folder()
        status, lines = self.post_file("%s-1" % self.a)
        self.assertEqual(1, status, lines)
        self.assertEqual(lines[-1], "書き込めたか分かりません: 掲示板の答えが読めません (Moved)")


    def test_a_relocation_is_not_followed_with_the_form(self):
        self.board.overrides["/bbs/write.cgi/game/12345/%s/" % self.a] = (
            301, [("Location", "https://elsewhere.example/bbs/write.cgi/game/12345/%s/" % self.a)], b"")
        self.make_folder()
        status, lines = self.post_file("%s-1" % self.a)
        self.assertEqual(1, status, lines)
        self.assertEqual(lines[-1], "書き込めません: 掲示板が別のアドレスへ転送しました (URL を直してください): "
                                    "https://elsewhere.example/bbs/write.cgi/game/12345/%s/" % self.a)
        self.assertEqual(1, len([r for r in self.board.requests if r.method == "POST"]))


class TlsCase(JbbsCase):
    """A test authority, its certificate in a file given to Perl as SSL_CERT_FILE; start() runs
    the board over https with a certificate from an authority."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qarn-jbbs-tls-")
        self.ca = Authority("Qarn jbbs test CA")
        self.ca_file = os.path.join(self.dir, "ca.pem")
        from cryptography.hazmat.primitives import serialization
        with open(self.ca_file, "wb") as f:
            f.write(self.ca.cert.public_bytes(serialization.Encoding.PEM))
        self.board, self.folder, self.env = None, None, {"SSL_CERT_FILE": self.ca_file}

    def start(self, authority):
        self.board = BoardJbbs(ssl_context=server_context(*authority.issue(names=("localhost",))), host="localhost",
                               flood_seconds=0).start()
        self.a = self.board.add_thread("暗号化スレ", "https です", when=WHEN)

    def tearDown(self):
        if self.board:
            self.board.stop()
        if self.folder:
            self.folder.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Https(TlsCase):
    """Read and post over https with the test authority; a certificate from an authority Perl
    was not given, or for another name, is refused."""

    def test_read_and_post_over_https_with_the_test_authority(self):
        self.start(self.ca)
        self.make_folder()
        self.assertTrue(self.board.url.startswith("https://localhost:"))
        self.fetch()
        self.assertMailsAre(self.check(), [(self.a, 1)])
        self.assertEqual(0, self.post_file("%s-1" % self.a)[0])
        self.assertEqual(self.board.shown(self.a, 2)[2], ">>1\n返信です 😀 鷗外\n二行目")

    def test_an_untrusted_certificate_is_refused_with_its_line(self):
        self.start(Authority("Someone else"))
        self.make_folder()
        status, lines = self.run_script()
        self.assertEqual(1, status, lines)
        self.assertTrue(lines[-1].startswith("スレッド一覧を取得できません: localhost:%d の証明書を信頼できません"
                                             % self.board.port), lines)
        self.assertEqual([], self.folder.article_files())
        self.assertEqual([], [r for r in self.board.requests])  # not a byte of a request went out
        status, lines = self.post_file("%s-1" % self.a)
        self.assertEqual(1, status, lines)
        self.assertIn("の証明書を信頼できません", lines[-1])
        self.assertEqual(1, len(self.board.threads[self.a]["responses"]))

    def test_a_certificate_for_another_name_is_refused(self):
        self.board = BoardJbbs(ssl_context=server_context(*self.ca.issue(names=("otherhost",))), host="localhost",
                               flood_seconds=0).start()
        self.make_folder()
        status, lines = self.run_script()
        self.assertEqual(1, status, lines)
        self.assertIn("localhost:%d の証明書を信頼できません" % self.board.port, lines[-1])
        self.assertEqual([], self.folder.article_files())

    def test_a_perl_without_tls_says_so(self):
        self.start(self.ca)
        self.make_folder()
        shim = os.path.join(self.dir, "shim", "IO", "Socket")
        os.makedirs(shim)
        with open(os.path.join(shim, "SSL.pm"), "w") as f:
            f.write("die 'IO::Socket::SSL is not installed';\n")
        self.env["PERL5LIB"] = os.path.join(self.dir, "shim")
        status, lines = self.run_script()
        self.assertEqual(1, status, lines)
        self.assertTrue(lines[-1].startswith("この Perl は https を使えません (IO::Socket::SSL と Net::SSLeay が要ります)"),
                        lines)
        self.assertEqual([], self.board.requests)


@unittest.skipUnless(shutil.which("tinyproxy") or os.path.exists("/usr/bin/tinyproxy"), "tinyproxy is not installed")
class ThroughTheProxy(TlsCase):
    """PROXY as Qarn writes it: plain requests through the proxy, https through its tunnel."""

    def setUp(self):
        super().setUp()
        from test_post_proxy import Tinyproxy
        self.proxy = Tinyproxy()

    def tearDown(self):
        self.proxy.close()
        super().tearDown()

    def test_http_and_https_boards_through_the_proxy(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                if tls:
                    self.start(self.ca)
                else:
                    self.board = BoardJbbs(flood_seconds=0).start()
                    self.a = self.board.add_thread("経由スレ", "プロキシ経由", when=WHEN)
                self.make_folder("PROXY=http=127.0.0.1:1;https=127.0.0.1:%d\n" % self.proxy.port if tls
                                 else "PROXY=127.0.0.1:%d\n" % self.proxy.port)
                lines = self.fetch()
                self.assertIn("(proxy http://127.0.0.1:%d/)" % self.proxy.port, lines[0])
                self.assertMailsAre(self.check(), [(self.a, 1)])
                if tls:
                    self.assertIn("CONNECT", self.proxy.log_text())
                else:
                    self.assertIn("tinyproxy", self.board.requests[-1].headers.get("Via", ""))
                self.board.stop()
                self.folder.close()
                self.board = self.folder = None


class StartedAlone(unittest.TestCase):
    def test_the_board_started_alone_prints_its_port_and_serves_its_seed(self):
        board = subprocess.Popen([sys.executable, os.path.join(SOURCE, "examples", "boards", "board_jbbs.py"), "--port",
                                  "0"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        folder = None
        try:
            port = int(board.stdout.readline())
            folder = BbsFolder(name="jbbs-board",
                               settings="[BASIC]\nLIB=jbbs\nURL=http://127.0.0.1:%d/game/12345/\n" % port)
            p = subprocess.run(["perl", SCRIPT], cwd=folder.path, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=120)
            self.assertEqual(0, p.returncode, p.stdout)
            self.assertEqual(p.stdout.decode("cp932").splitlines()[-1], "5 件の新しいレス (2 スレッド) UTF-8")
            code, report, _ = qarncheck(folder.path)
            self.assertEqual(0, code, report)
            self.assertEqual(5, len(mails(report)))
        finally:
            board.terminate()
            board.wait()
            board.stdout.close()
            if folder:
                folder.close()


class Guides(unittest.TestCase):
    SECTIONS = {"docs/guide.md": ("## Reading a したらば-style board", r'"([^"]+)"'),
                "docs/guide.ja.md": ("## したらば型の掲示板を読む", r"「([^「」]+)」")}

    def test_the_texts_the_guides_quote_are_the_scripts_the_boards_or_qarns(self):
        from test_guides import prose, read, source_texts
        with open(SCRIPT, "rb") as f:
            sources = f.read().decode("cp932") + source_texts()
        with open(os.path.join(SOURCE, "examples", "boards", "board_jbbs.py"), encoding="utf-8") as f:
            sources += f.read()
        for guide, (heading, quote) in self.SECTIONS.items():
            section = prose(read(guide)).split(heading, 1)[1].split("\n## ", 1)[0]
            quoted = re.findall(quote, " ".join(section.split()))
            self.assertGreater(len(quoted), 15, guide)
            for text in quoted:
                text = re.sub(r"\(([A-Z])\)", r"(&\1)", text)  # a caption as the description writes it
                for piece in re.split(r"…|\.\.\.|<[^>]*>|https?://\S+|\s+|\d+", text):
                    piece = piece.strip(" .,:;[]()\"「」")
                    if re.search(r"[^\x00-\x7f]", piece):
                        with self.subTest(guide=guide, text=text, piece=piece):
                            self.assertTrue(piece in sources, "not in the script, the board or Qarn")


class Description(unittest.TestCase):
    def test_the_script_is_shift_jis_and_its_dialog_description_is_sound(self):
        with open(SCRIPT, "rb") as f:
            f.read().decode("cp932")
        self.assertEqual(0, subprocess.run(["perl", "-c", SCRIPT], capture_output=True).returncode)
        folder = BbsFolder(name="jbbs-board", settings="[BASIC]\nLIB=jbbs\n")
        try:
            code, report, _ = qarncheck("--script", SCRIPT, folder.path)
            self.assertEqual(0, code, report)
            for item in ('number field "20" -> THREADS', 'number field "50" -> FIRSTCOUNT', "text field", "-> POSTNAME",
                         "-> POSTMAIL", "-> SAGE=1 or 0", "-> NOANCHOR=1 or 0"):
                self.assertIn(item, report)
        finally:
            folder.close()


if __name__ == "__main__":
    unittest.main()
