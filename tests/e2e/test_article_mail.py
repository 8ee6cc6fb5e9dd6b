"""Article files converted by the plug-in, fetched with Python's poplib and read with Python's
email package: the names decode to the original Japanese, and the date, the identifiers and the
addresses are those the article's status and folder give."""
import datetime
import email
import email.header
import email.policy
import email.utils
import os
import poplib
import unittest

from pop3fixture import USER, BbsHost, message_from_lines

ARTICLES = (
    "#Pxtitle=$TITLE&body=$BODY\r\n"
    "#Fxres=$REF&body=$BODY\r\n"
    "T 掲示板のテスト\r\nN 山田太郎\r\nE taro@example.jp\r\nS 123,*,02/03/04,12:34\r\nM\r\n"
    "本文の一行目\r\n.x\r\n..\r\n.\r\n"
    "T Re: 掲示板のテスト\r\nN 名無しさん\r\nE\r\nS 124, 123, 02/03/05, 09:05\r\nM\r\n"
    "返信です\r\n.\r\n"
    "T スレッド\r\nN 管理人\r\nE admin@example.jp\r\nS *,*,99/12/31,23:59\r\nM\r\n.\r\n"
    "T 壊れた記事\r\nS 125,*\r\nM\r\nstatus without date and time\r\n.\r\n"
)


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


class ArticleMailParsesInPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # No script for this folder: the article file left in it is what gets converted.
        cls.bbs = BbsHost({})
        cls.folder = os.path.join(cls.bbs.mailbox, "board")
        os.makedirs(cls.folder)
        with open(os.path.join(cls.folder, "zodo_BBS.ini"), "wb") as f:
            f.write(b"[BASIC]\r\nLIB=none\r\n[Qarn]\r\nEdMaxMode=1\r\n")
        with open(os.path.join(cls.folder, "0001.cm$"), "wb") as f:
            f.write(ARTICLES.encode("cp932"))
        cls.bbs.start()
        p = poplib.POP3("127.0.0.1", cls.bbs.port, timeout=60)
        p.user(USER)
        p.pass_("x")
        count, _ = p.stat()
        cls.raw = [message_from_lines(p.retr(n)[1]) for n in range(1, count + 1)]
        p.quit()
        cls.messages = [email.message_from_bytes(m, policy=email.policy.compat32) for m in cls.raw]
        cls.strict = [email.message_from_bytes(m, policy=email.policy.default) for m in cls.raw]

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()

    def test_three_messages_last_article_first_and_the_broken_one_skipped(self):
        self.assertEqual([decoded(m["Subject"]) for m in self.messages],
                         ["スレッド", "[124] Re: 掲示板のテスト", "[123] 掲示板のテスト"])

    def test_names_decode_and_addresses_stand_as_given(self):
        # An empty address stays empty: "<>", which Python shows as it is.
        froms = [m["From"].addresses[0] for m in self.strict]
        self.assertEqual([(a.display_name, a.addr_spec) for a in froms],
                         [("管理人", "admin@example.jp"), ("名無しさん", "<>"), ("山田太郎", "taro@example.jp")])
        self.assertEqual(decoded(self.messages[2]["From"]), "山田太郎 <taro@example.jp>")

    def test_dates_are_japan_time(self):
        self.assertEqual([m["Date"] for m in self.messages],
                         ["Fri, 31 Dec 1999 23:59:00 +0900", "Tue, 5 Mar 2002 09:05:00 +0900",
                          "Mon, 4 Mar 2002 12:34:00 +0900"])
        jst = datetime.timezone(datetime.timedelta(hours=9))
        self.assertEqual(email.utils.parsedate_to_datetime(self.messages[2]["Date"]),
                         datetime.datetime(2002, 3, 4, 12, 34, tzinfo=jst))

    def test_identifiers_thread_by_the_folder_name(self):
        self.assertEqual([m["Message-Id"] for m in self.messages],
                         ["<99/12/3123:59@board>", "<124@board>", "<123@board>"])
        self.assertEqual([m["References"] for m in self.messages], [None, "<123@board>", None])
        for m in self.messages:
            self.assertEqual(m["To"], "<board>")
            self.assertEqual(m["Reply-To"], "board")
            self.assertEqual(m["MIME-Version"], "1.0")
            self.assertEqual(m.get_content_type(), "text/plain")
            self.assertEqual(m.get_content_charset(), "x-sjis")
        self.assertEqual([list(m.keys()) for m in self.messages][1],
                         ["Date", "Subject", "To", "From", "Reply-To", "Message-Id", "References",
                          "MIME-Version", "Content-Type"])

    def test_bodies_are_the_article_lines(self):
        self.assertEqual(self.raw[2].split(b"\r\n\r\n", 1)[1], "本文の一行目\r\n.x\r\n..\r\n".encode("cp932"))
        self.assertEqual(self.raw[1].split(b"\r\n\r\n", 1)[1], "返信です\r\n".encode("cp932"))
        self.assertEqual(self.raw[0].split(b"\r\n\r\n", 1)[1], b"")

    def test_file_consumed_and_post_definitions_kept(self):
        self.assertFalse(os.path.exists(os.path.join(self.folder, "0001.cm$")))
        with open(os.path.join(self.folder, "zodo_BBS.ini"), "rb") as f:
            ini = f.read().decode("cp932")
        self.assertIn("[CMT_headders]\r\nP=title=$TITLE&body=$BODY\r\nF=res=$REF&body=$BODY\r\n", ini)


if __name__ == "__main__":
    unittest.main()
