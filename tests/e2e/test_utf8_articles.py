"""Article files in UTF-8 (they begin with the byte-order mark), fetched with Python's poplib and
through the host's direct fetch, read back with Python's email package: the subject, the sender's
name and the body come back character for character, emoji and characters outside Shift_JIS
included; the "#" values land in the settings file in Shift_JIS; a file that is not UTF-8 after
its mark is told about and left, and nothing of it is delivered."""
import email
import email.policy
import os
import poplib
import time
import unittest

from pop3fixture import USER, BbsHost, message_from_lines

MARK = b"\xef\xbb\xbf"
TITLE = "𠮷野家で🍣を食べた話 😀"
NAME = "𠮷田 花子🌸"
BODY = "一行目です😀\r\n二行目 𠮷 と ①\r\n.x は残ります\r\n"
ARTICLES = ("#Px題名=$TITLE&🎉\r\n"
            "T %s\r\nN %s\r\nE hanako@example.jp\r\nS 7,*,24/05/06,07:08\r\nM\r\n%s.\r\n"
            "T ascii only\r\nN Plain Name\r\nE p@example.jp\r\nS 8,7,24/05/06,07:09\r\nM\r\nhello\r\n.\r\n"
            % (TITLE, NAME, BODY))


def write_articles(bbs, name="a.cm$", data=None):
    with open(os.path.join(bbs.mailbox, "board", name), "wb") as f:
        f.write(data if data is not None else MARK + ARTICLES.encode("utf-8"))


def read(raw):
    return email.message_from_bytes(raw, policy=email.policy.default)


class Utf8ArticlesOverPop3(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bbs = BbsHost({"board": {"LIB": "none"}})
        write_articles(cls.bbs)
        cls.bbs.start()
        p = poplib.POP3("127.0.0.1", cls.bbs.port, timeout=60)
        p.user(USER)
        p.pass_("x")
        cls.raw = [message_from_lines(p.retr(n)[1]) for n in range(1, p.stat()[0] + 1)]
        p.quit()
        cls.messages = [read(m) for m in cls.raw]

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()

    def test_subject_name_and_body_come_back_character_for_character(self):
        self.assertEqual(len(self.messages), 2)
        m = self.messages[1]  # the last article of the file comes first
        self.assertEqual(m["Subject"], TITLE)
        sender = m["From"].addresses[0]
        self.assertEqual((sender.display_name, sender.addr_spec), (NAME, "hanako@example.jp"))
        self.assertEqual(m.get_content_type(), "text/plain")
        self.assertEqual(m.get_content_charset(), "utf-8")
        self.assertEqual(m["Content-Transfer-Encoding"], "base64")
        self.assertEqual(m.get_content(), BODY)
        self.assertEqual(m["Message-Id"], "<7@board>")
        self.assertTrue(self.raw[1].startswith(b"Date: Mon, 6 May 2024 07:08:00 +0900\r\n"))

    def test_ascii_texts_stay_plain(self):
        m = self.messages[0]
        self.assertIn(b"\r\nSubject: ascii only\r\n", self.raw[0])
        self.assertIn(b"\r\nFrom: Plain Name <p@example.jp>\r\n", self.raw[0])
        self.assertEqual(m["References"], "<7@board>")
        self.assertEqual(m.get_content(), "hello\r\n")

    def test_only_seven_bit_text_reaches_the_client(self):
        for raw in self.raw:
            self.assertTrue(all(b < 0x80 for b in raw))
            self.assertTrue(all(len(line) <= 80 for line in raw.split(b"\r\n")))

    def test_header_values_are_stored_in_shift_jis_with_references(self):
        self.assertFalse(os.path.exists(os.path.join(self.bbs.mailbox, "board", "a.cm$")))
        with open(os.path.join(self.bbs.mailbox, "board", "zodo_BBS.ini"), "rb") as f:
            ini = f.read()
        self.assertIn("[CMT_headders]\r\nP=題名=$TITLE&&#127881;\r\n".encode("cp932"), ini)


class Utf8ArticlesElsewhere(unittest.TestCase):
    def test_direct_fetch_hands_the_host_the_same_characters(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            write_articles(bbs)
            bbs.start()
            bbs.host.cmd("select-folder Board.mb\\board")
            bbs.host.cmd("folder-menu-click 掲示板(&K)|記事読み込み")
            deadline = time.time() + 60
            while len(bbs.host.cmd("appended")) < 2 and time.time() < deadline:
                bbs.host.cmd("pump 100")
            self.assertEqual(len(bbs.host.cmd("appended")), 2)
            texts = [bytes.fromhex(bbs.host.cmd("appended-hex %d" % n)[0].decode()) for n in (1, 2)]
            m = next(read(t) for t in texts if b"\r\nMessage-Id: <7@board>\r\n" in t)
            self.assertEqual(m["Subject"], TITLE)
            self.assertEqual(m["From"].addresses[0].display_name, NAME)
            self.assertEqual(m.get_content(), BODY)
            self.assertFalse(os.path.exists(os.path.join(bbs.mailbox, "board", "a.cm$")))
        finally:
            bbs.close()

    def test_a_marked_file_that_is_not_utf8_is_told_and_left(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            bad = MARK + "T 題\r\nS 1,*,24/05/06,07:08\r\nM\r\n本文\r\n.\r\n".encode("cp932")
            write_articles(bbs, "bad.cm$", bad)
            write_articles(bbs, "good.cm$")
            bbs.start()
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            p.user(USER)
            p.pass_("x")
            raw = [message_from_lines(p.retr(n)[1]) for n in range(1, p.stat()[0] + 1)]
            p.quit()
            self.assertEqual(sorted(read(m)["Subject"] for m in raw), sorted([TITLE, "ascii only"]))
            with open(os.path.join(bbs.mailbox, "board", "bad.cm$"), "rb") as f:
                self.assertEqual(f.read(), bad)
            self.assertTrue(any(s.startswith("[board] bad.cm$: UTF-8 の印 (BOM) で始まる記事ファイルですが、1 行目に")
                                for s in bbs.host.status_texts()), bbs.host.status_texts())
        finally:
            bbs.close()


if __name__ == "__main__":
    unittest.main()
