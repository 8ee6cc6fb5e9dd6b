"""The board scripts of examples/scripts run by the plug-in under Wine against their local boards
(examples/boards), read with Python's poplib and email package as a mail client reads them.

Windows Perl cannot be installed here: the plug-in's Perl command is perl.exe of the test tree, a
stand-in that runs this machine's Perl with the paths mapped, its output and exit code carried back
(tests/win32/scripts/perl_bridge.c; test_perl_bridge.py shows what a script gets through it).
Perl trusts the boards' certificates, made by the tests' own authority, because SSL_CERT_FILE names
that authority; nothing turns a check off.
"""
import base64
import datetime
import email
import email.policy
import os
import poplib
import shutil
import sys
import tempfile
import time
import unittest

from cryptography.hazmat.primitives import serialization

from hostsim import BUILD, SOURCE, winpath
from pop3fixture import USER, BbsHost, message_from_lines
from tlsfixture import CA_DIR, HOST, Authority, server_context, test_authority

sys.path.insert(0, os.path.join(SOURCE, "examples", "boards"))
from board_2ch import Board2ch  # noqa: E402
from board_jbbs import BoardJbbs  # noqa: E402
from feed_server import FeedServer  # noqa: E402

PERL = os.path.join(BUILD, "tests", "win32", "scripts", "perl.exe")
SCRIPTS = os.path.join(SOURCE, "examples", "scripts")


def script_host(folders, scripts, ca_file=None):
    """A host stand-in whose BBS mailbox holds `folders`, whose script folder holds the Perl
    `scripts` of examples/scripts (and nothing else), with the stand-in perl.exe as its Perl and
    `ca_file` (the tests' authority unless given) as Perl's SSL_CERT_FILE."""
    test_authority()
    host = BbsHost(folders, perl=winpath(PERL), env={"SSL_CERT_FILE": ca_file or os.path.join(CA_DIR, "ca.pem")})
    for name in os.listdir(host.scripts):
        os.remove(os.path.join(host.scripts, name))
    for name in scripts:
        shutil.copy(os.path.join(SCRIPTS, name), host.scripts)
    return host


def fetch(host):
    """Every message the plug-in offers, each parsed as a mail client does, by Message-Id."""
    p = poplib.POP3("127.0.0.1", host.port, timeout=120)
    p.user(USER)
    p.pass_("x")
    raw = [message_from_lines(p.retr(n)[1]) for n in range(1, p.stat()[0] + 1)]
    p.quit()
    messages = [email.message_from_bytes(m, policy=email.policy.default) for m in raw]
    return {m["Message-Id"]: m for m in messages}


def compose_and_send(host, text):
    """Writes a message from the mail client's composer in the BBS mailbox and sends it."""
    out = host.host.cmd("compose " + USER)
    number = out[0].split(b": ")[1].decode()
    path = os.path.join(host.tmp, "message-%s.txt" % time.monotonic_ns())
    with open(path, "wb") as f:
        f.write(text)
    return host.host.cmd("send %s \"%s\"" % (number, winpath(path)))


def reply(folder, answered, body):
    """A reply from the composer: UTF-8, In-Reply-To the answered article's Message-Id."""
    return ("From: Taro <taro@example.jp>\r\nTo: %s\r\nSubject: Re: reply\r\nIn-Reply-To: %s\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s\r\n" % (folder, answered, base64.b64encode(body.encode("utf-8")).decode())).encode("ascii")


def post_outcome(host, timeout=120):
    """The status texts that end a post: "送信終了 ..." or "送信失敗: ..."."""
    ended = ("送信終了", "送信失敗")
    host.host.wait_for_status(lambda s: s.startswith(ended), timeout)
    return [s for s in host.host.status_texts() if s.startswith(ended)]


class TwoChannelBoard:
    """A 2ch-compatible board over https with two threads, read once by cm_2ch.pl into folder "2ch"."""

    FOLDER = "2ch"

    @classmethod
    def setUpClass(cls):
        cert, key = test_authority().issue(names=(HOST,))
        cls.board = Board2ch(ssl_context=server_context(cert, key), host=HOST, flood_seconds=0).start()
        cls.first = cls.board.add_thread("最初のスレ", "", "", "一行目\n二行目 & <タグ>")
        cls.board.add_response(cls.first, "太郎", "", "こんにちは")
        cls.board.add_response(cls.first, "", "sage", "絵文字 🍣 と 𠮷")
        cls.second = cls.board.add_thread("二つ目のスレ", "花子", "", "二つ目です")
        cls.bbs = script_host({cls.FOLDER: {"LIB": "2ch", "URL": cls.board.url, "POSTNAME": "読者"}},
                              ["cm_2ch.pl"])
        cls.bbs.start()
        cls.messages = fetch(cls.bbs)
        cls.first_read = list(cls.board.requests)

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()
        cls.board.stop()

    def article(self, key, number):
        return "<%s-%d@%s>" % (key, number, self.FOLDER)


class TwoChannelReading(TwoChannelBoard, unittest.TestCase):
    def test_the_threads_arrive_in_the_folder_one_mail_thread_each(self):
        self.assertEqual(set(self.messages), {self.article(self.first, n) for n in (1, 2, 3)} |
                         {self.article(self.second, 1)})
        root = self.messages[self.article(self.first, 1)]
        self.assertEqual(root["Subject"], "最初のスレ")
        self.assertNotIn("References", root)
        self.assertIn("一行目\r\n二行目 & <タグ>\r\n", root.get_content())
        for n in (2, 3):
            self.assertEqual(self.messages[self.article(self.first, n)]["References"], self.article(self.first, 1))
        self.assertEqual(self.messages[self.article(self.first, 2)]["From"].addresses[0].display_name, "太郎")
        # A response with characters Shift_JIS lacks comes in UTF-8, every character kept.
        self.assertIn("絵文字 🍣 と 𠮷\r\n", self.messages[self.article(self.first, 3)].get_content())
        self.assertEqual(self.messages[self.article(self.second, 1)]["Subject"], "二つ目のスレ")

    def test_every_request_went_over_tls_and_the_status_line_tells_the_count(self):
        self.assertEqual(sorted(r.path for r in self.first_read),
                         sorted(["/test/subject.txt", "/test/dat/%s.dat" % self.first, "/test/dat/%s.dat" % self.second]))
        self.assertEqual(len(self.board.tls_versions), len(self.first_read))
        self.assertIn("[2ch] 4 件の新しいレス (2 スレッド)", self.bbs.host.status_texts())


class TwoChannelReply(TwoChannelBoard, unittest.TestCase):
    def test_a_reply_reaches_the_board_after_the_confirmation_round_and_comes_back(self):
        compose_and_send(self.bbs, reply(self.FOLDER, self.article(self.first, 3), "返信します 😀\r\n二行目\r\n"))
        self.assertEqual(post_outcome(self.bbs), ["送信終了 スクリプト cm_2ch"], self.bbs.host.status_texts())
        self.assertEqual(self.board.confirmations, 1)
        posts = [r for r in self.board.requests if r.path.startswith("/test/bbs.cgi")]
        self.assertEqual(len(posts), 2)
        self.assertNotIn("Cookie", posts[0].headers)
        self.assertIn("Cookie", posts[1].headers)
        name, mail, _, body, _ = self.board.responses(self.first)[3]
        self.assertEqual((name, mail, body), ("読者", "", " &gt;&gt;3 <br> 返信します &#128512; <br> 二行目 "))
        # The next read brings it back as the thread's fourth response, emoji and all.
        again = fetch(self.bbs)
        self.assertEqual(set(again), {self.article(self.first, 4)})
        back = again[self.article(self.first, 4)]
        self.assertEqual(back["References"], self.article(self.first, 1))
        self.assertIn(">>3\r\n返信します 😀\r\n二行目\r\n", back.get_content())


class TwoChannelUntrusted(unittest.TestCase):
    """Certificates are checked through the stand-in too."""

    def test_without_the_tests_authority_the_certificate_is_refused_and_nothing_arrives(self):
        # Perl told to trust another authority: the board's certificate is refused, and the script says so.
        other = os.path.join(tempfile.mkdtemp(prefix="qarn-ca-"), "other-ca.pem")
        self.addCleanup(shutil.rmtree, os.path.dirname(other), True)
        with open(other, "wb") as f:
            f.write(Authority("Another authority").cert.public_bytes(serialization.Encoding.PEM))
        cert, key = test_authority().issue(names=(HOST,))
        board = Board2ch(ssl_context=server_context(cert, key), host=HOST, flood_seconds=0).start()
        self.addCleanup(board.stop)
        board.add_thread("スレ", "", "", "一")
        bbs = script_host({"2ch": {"LIB": "2ch", "URL": board.url}}, ["cm_2ch.pl"],
                          ca_file=other)
        self.addCleanup(bbs.close)
        bbs.start()
        self.assertEqual(fetch(bbs), {})
        self.assertEqual(board.requests, [])
        self.assertTrue(any(s.startswith("[2ch] スレッド一覧を取得できません: サーバーの証明書を確認できません")
                            for s in bbs.host.status_texts()), bbs.host.status_texts())


class JbbsBoardOverHttps(unittest.TestCase):
    """cm_jbbs.pl reads a したらば-style board (EUC-JP) over https into a folder and posts a reply."""

    FOLDER = "jbbs"

    @classmethod
    def setUpClass(cls):
        cert, key = test_authority().issue(names=(HOST,))
        cls.board = BoardJbbs(ssl_context=server_context(cert, key), host=HOST, flood_seconds=0).start()
        cls.thread = cls.board.add_thread("雑談スレッド <その1>", "ようこそ。\n気軽にどうぞ。", "管理人")
        cls.board.add_response(cls.thread, "森鷗外と①、髙橋さん &#128512;", "太郎")
        cls.bbs = script_host({cls.FOLDER: {"LIB": "jbbs", "URL": cls.board.url, "POSTNAME": "読者"}},
                              ["cm_jbbs.pl"])
        cls.bbs.start()
        cls.messages = fetch(cls.bbs)

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()
        cls.board.stop()

    def article(self, number):
        return "<%s-%d@%s>" % (self.thread, number, self.FOLDER)

    def test_a_thread_is_read_and_a_reply_reaches_the_board_and_comes_back(self):
        self.assertEqual(set(self.messages), {self.article(1), self.article(2)})
        self.assertEqual(self.messages[self.article(1)]["Subject"], "雑談スレッド <その1>")
        self.assertEqual(self.messages[self.article(2)]["References"], self.article(1))
        # EUC-JP's characters beyond Shift_JIS (鷗) and a reference to an emoji, every one kept.
        self.assertIn("森鷗外と①、髙橋さん 😀\r\n", self.messages[self.article(2)].get_content())
        self.assertTrue(self.board.tls_versions)

        compose_and_send(self.bbs, reply(self.FOLDER, self.article(2), "返信です 😀 鷗外\r\n二行目\r\n"))
        self.assertEqual(post_outcome(self.bbs), ["送信終了 スクリプト cm_jbbs"], self.bbs.host.status_texts())
        self.assertEqual(self.board.shown(self.thread, 3), ("読者", "", ">>2\n返信です 😀 鷗外\n二行目"))
        again = fetch(self.bbs)
        self.assertEqual(set(again), {self.article(3)})
        self.assertIn("返信です 😀 鷗外\r\n二行目\r\n", again[self.article(3)].get_content())


class NewsFeedsOverHttps(unittest.TestCase):
    """cm_feed.pl reads a news site's feed, RSS 2.0, RSS 1.0 and Atom, over https into three folders;
    the mails, read with Python's email package, give every character of the items back, emoji and
    characters beyond Shift_JIS included."""

    KINDS = ("rss", "rdf", "atom")
    # subject, name, Date (Japan time), body text: the site's seeded items and one more, oldest first.
    ITEMS = [
        ("Qarn 0.14 を公開しました 🎉", "開発チーム", "Thu, 10 Dec 2026 10:30:00 +0900",
         "新しい版を公開しました。\n絵文字 😀 もそのまま届きます。\n\n詳しくは リリースノートをどうぞ。"),
        ("週末のメンテナンス (12/12 & 12/13)", "運用担当 🛠", "Fri, 11 Dec 2026 21:00:00 +0900",
         "・停止: 土曜 22:00\n・再開: 日曜 06:00"),
        ("“引用符” と <タグ> の話", "山田 花子", "Sun, 13 Dec 2026 08:45:00 +0900",
         "本文に <b> と書くと、太字ではなく文字のまま見えます。"),
        ("𠮷野家で🍣と🍺 ①㈱", "𠮷田 🌸", "Sun, 13 Dec 2026 20:05:00 +0900",
         "寿司 🍣 と ビール 🍺\n𠮷 と ① と ㈱ と 👨‍👩‍👧"),
    ]

    @classmethod
    def setUpClass(cls):
        cert, key = test_authority().issue(names=(HOST,))
        cls.site = FeedServer(ssl_context=server_context(cert, key), host=HOST, seed=True).start()
        cls.site.add_item(cls.ITEMS[3][0], "<p>寿司 🍣 と ビール 🍺<br>𠮷 と ① と ㈱ と 👨‍👩‍👧</p>",
                          author=cls.ITEMS[3][1], zone="+0900",
                          date=datetime.datetime(2026, 12, 13, 11, 5, tzinfo=datetime.timezone.utc))
        cls.bbs = script_host({"feed-" + k: {"LIB": "feed", "URL": cls.site.feed_url(k)} for k in cls.KINDS},
                              ["cm_feed.pl"])
        cls.bbs.start()
        cls.messages = fetch(cls.bbs)

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()
        cls.site.stop()

    def test_each_item_comes_back_character_for_character(self):
        self.assertEqual(set(self.messages), {"<%d@feed-%s>" % (n, k) for k in self.KINDS for n in (1, 2, 3, 4)})
        for kind in self.KINDS:
            for n, (subject, name, date, text) in enumerate(self.ITEMS, 1):
                with self.subTest(kind=kind, item=n):
                    m = self.messages["<%d@feed-%s>" % (n, kind)]
                    self.assertEqual(m["Subject"], subject)
                    self.assertEqual(m["From"].addresses[0].display_name, name)
                    self.assertEqual(m["Date"], date)
                    self.assertIsNone(m["References"])
                    self.assertEqual(m.get_content_charset(), "utf-8")
                    self.assertEqual(m.get_content(), "%s\r\n\r\n%s/articles/%d.html\r\n" % (
                        text.replace("\n", "\r\n"), self.site.origin, n))

    def test_the_feeds_were_read_over_tls(self):
        self.assertEqual(sorted(r.path for r in self.site.requests), ["/atom.xml", "/rdf.xml", "/rss.xml"])
        self.assertEqual(len(self.site.tls_versions), 3)


if __name__ == "__main__":
    unittest.main()
