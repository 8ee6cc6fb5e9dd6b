"""Replies as mail programs send them (ISO-2022-JP, base64, quoted-printable, flowed text,
multipart with an attachment) are decoded by the plug-in in the host stand-in and reach a real
HTTP server on loopback in the folder's character set (S-JIS, EUC, UTF-8) byte for byte; what a
board's set lacks arrives as a character reference; a reply that cannot be decoded is kept."""
import base64
import os
import quopri
import unittest

from postfixture import POST_NEW, PostHost, fill, template_of

SUBJECT = "テスト投稿①"
NAME = "山田太郎"
BODY = "一行目 first\r\n二行目 & 100% ｶﾅ\r\n"
# (euc_jis_2004 has the NEC row 13 where EUC-JP boards have it; Python's euc_jp lacks it.)
CODECS = {"S-JIS": "cp932", "EUC": "euc_jis_2004", "UTF-8": "utf-8"}


def words(text, charset="ISO-2022-JP"):
    data = iso2022(text) if charset == "ISO-2022-JP" else text.encode(charset)
    return "=?%s?B?%s?=" % (charset, base64.b64encode(data).decode())


def message(body_headers, body, subject=SUBJECT, charset="ISO-2022-JP"):
    return ("From: %s <taro@example.jp>\r\nTo: news\r\nSubject: %s\r\nMIME-Version: 1.0\r\n" %
            (words(NAME, charset), words(subject, charset))).encode() + body_headers + b"\r\n" + body


def iso2022(text):
    """ISO-2022-JP as Japanese mail programs write it: JIS X 0208 (with the NEC row 13) after
    ESC $ B, half-width kana after ESC ( I, ASCII after ESC ( B."""
    out, mode = b"", b"(B"
    for ch in text:
        if ord(ch) < 0x80:
            want, data = b"(B", ch.encode()
        elif "\uff61" <= ch <= "\uff9f":
            want, data = b"(I", bytes([ch.encode("cp932")[0] - 0x80])
        else:
            want, data = b"$B", bytes(b & 0x7F for b in ch.encode("euc_jis_2004"))
        if want != mode:
            out += b"\x1b" + want
            mode = want
        out += data
    return out + (b"\x1b(B" if mode != b"(B" else b"")


def replies():
    """(what, message bytes) of one reply, written in each way a mail program may write it."""
    flowed = "一行目 \r\nfirst\r\n二行目 & 100% ｶﾅ\r\n"  # the first line flowed into the second with delsp
    attachment = (b"--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                  b"AAECAw==\r\n--b--\r\n")
    return [
        ("ISO-2022-JP 7bit", message(b"Content-Type: text/plain; charset=ISO-2022-JP\r\n"
                                     b"Content-Transfer-Encoding: 7bit\r\n", iso2022(BODY))),
        ("UTF-8 base64", message(b"Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n",
                                 base64.encodebytes(BODY.encode()).replace(b"\n", b"\r\n"), charset="UTF-8")),
        ("quoted-printable", message(b"Content-Type: text/plain; charset=UTF-8\r\n"
                                     b"Content-Transfer-Encoding: quoted-printable\r\n",
                                     quopri.encodestring(BODY.encode()).replace(b"\n", b"\r\n").replace(b"\r\r", b"\r"),
                                     charset="UTF-8")),
        ("flowed", message(b"Content-Type: text/plain; charset=UTF-8; format=flowed; delsp=yes\r\n"
                           b"Content-Transfer-Encoding: 8bit\r\n", flowed.encode(), charset="UTF-8")),
        ("multipart", message(b"Content-Type: multipart/mixed; boundary=b\r\n",
                              b"--b\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n" + iso2022(BODY) + b"\r\n" +
                              attachment)),
    ]


class DecodedRepliesInEachBoardCharset(unittest.TestCase):
    def setUp(self):
        self.p = PostHost(headers={"P": POST_NEW + ",ignored"})  # an unprefixed fourth item changes nothing

    def tearDown(self):
        self.p.close()

    def set_charset(self, charset):
        path = os.path.join(self.p.folder, "zodo_BBS.ini")
        with open(path, "rb") as f:
            ini = f.read()
        ini = b"".join(l for l in ini.splitlines(True) if not l.startswith(b"CHARSET="))
        with open(path, "wb") as f:
            f.write(ini.replace(b"[BASIC]\r\n", b"[BASIC]\r\nCHARSET=" + charset.encode() + b"\r\n", 1))

    def post(self, text, status="送信終了"):
        before = len([r for r in self.p.bbs.requests if r.raw.startswith(b"POST")])
        count = len([s for s in self.p.host.status_texts() if s.startswith(status)])
        _, sent = self.p.compose_and_send(text)
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        finished = self.p.wait_for_status(status, count=count + 1)[-1]
        posts = [r for r in self.p.bbs.requests if r.raw.startswith(b"POST")]
        return finished, posts[before:]

    def test_every_way_of_writing_arrives_as_the_boards_bytes(self):
        for charset, codec in CODECS.items():
            self.set_charset(charset)
            fields = {"$T": SUBJECT.encode(codec), "$N": (NAME + " ").encode(codec), "$E": b"taro@example.jp"}
            for what, text in replies():
                with self.subTest(charset=charset, reply=what):
                    expected_body = BODY
                    if what == "flowed":
                        expected_body = "一行目first\r\n二行目 & 100% ｶﾅ\r\n"
                    fields["$M"] = expected_body.encode(codec)
                    finished, posts = self.post(text)
                    self.assertEqual(len(posts), 1)
                    self.assertEqual(posts[0].body, fill(template_of(POST_NEW), fields))
                    if what == "multipart":
                        self.assertEqual(finished, "送信終了 200 (本文以外のパート (添付ファイルなど) 1 個は投稿していません)")
                    else:
                        self.assertEqual(finished, "送信終了 200")
        self.assertEqual(self.p.unsent_files(), [])

    def test_an_emoji_arrives_as_its_reference_where_the_board_lacks_it(self):
        text = "絵文字😀と𠮷\r\n"
        reply = message(b"Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n",
                        base64.encodebytes(text.encode()), subject="件名😀", charset="UTF-8")
        for charset, codec in CODECS.items():
            with self.subTest(charset=charset):
                self.set_charset(charset)
                finished, posts = self.post(reply)
                if charset == "UTF-8":
                    subject, body, note = "件名😀".encode(), text.encode(), ""
                else:
                    subject = "件名".encode(codec) + b"&#128512;"
                    body = "絵文字".encode(codec) + b"&#128512;" + "と".encode(codec) + b"&#134071;\r\n"
                    note = " (掲示板の文字コードにない 3 文字を &#番号; の形で送りました)"
                self.assertEqual(finished, "送信終了 200" + note)
                fields = {"$T": subject, "$N": (NAME + " ").encode(codec), "$E": b"taro@example.jp", "$M": body}
                self.assertEqual(posts[0].body, fill(template_of(POST_NEW), fields))

    def test_a_reply_in_a_charset_that_cannot_be_decoded_is_kept_unsent_with_its_reason(self):
        reply = message(b"Content-Type: text/plain; charset=GB2312\r\n", "你好\r\n".encode("gb2312"))
        finished, posts = self.post(reply, status="送信失敗")
        self.assertEqual(posts, [])
        files = self.p.unsent_files()
        self.assertEqual(len(files), 1)
        reason = "送信できない形式です: 本文の文字コード「GB2312」は解読できません"
        self.assertEqual(finished, "送信失敗: %s/%s [%s] 未送信の投稿は掲示板フォルダの %s に保存しました" %
                         (SUBJECT, NAME + " ", reason, files[0]))
        with open(os.path.join(self.p.folder, files[0]), "rb") as f:
            kept = f.read()
        self.assertIn(b"Content-Type: text/plain; charset=GB2312\r\n", kept)
        self.assertTrue(kept.endswith(b"\r\n\r\n" + "你好\r\n".encode("gb2312")))


if __name__ == "__main__":
    unittest.main()
