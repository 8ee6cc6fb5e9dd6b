"""The host stand-in's header and charset conversion, judged by Python's own email and codec
modules: what the stand-in encodes, Python decodes to the original text, and the other way."""
import email.header
import unittest

from hostsim import HostSim

TEXTS = [
    "掲示板のテスト",
    "Re: こんにちは、世界！",
    "山田太郎",
    "〒100-0001 東京都千代田区　（全角空白）",
    "記号・「かぎ括弧」〜ー※",
    "ASCIIだけではない text with =? inside",
    "長い題名" * 30,                                  # folded into several words
    "a日b本c語" * 25,                                 # a switch at every character
]
# Half-width kana become full width, a voiced mark joining its kana where a letter exists.
HALF_WIDTH = ("ﾃｽﾄ ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟﾌﾟ ｳﾞ ｱﾞ｡", "テスト ガギグ パピプ ヴ ア゛。")


def decode_with_python(encoded):
    return str(email.header.make_header(email.header.decode_header(encoded)))


class StandInCharset(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = HostSim()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def hex_cmd(self, name, data, *extra):
        out = self.host.cmd(" ".join((name,) + extra + (data.hex(),)))
        self.assertEqual(len(out), 1, out)
        self.assertTrue(out[0].startswith(b"hex "), out)
        return bytes.fromhex(out[0][4:].decode())

    def test_encoded_headers_decode_in_python_to_the_original_text(self):
        for text, expected in [(t, t) for t in TEXTS] + [HALF_WIDTH]:
            encoded = self.hex_cmd("mime-encode", text.encode("cp932")).decode("ascii")
            self.assertEqual(decode_with_python(encoded), expected, encoded)
            # Words of at most 75 characters, folded onto lines of their own.
            for line in encoded.split("\r\n"):
                word = line.strip()
                self.assertTrue(word.startswith("=?ISO-2022-JP?B?") and word.endswith("?="), word)
                self.assertLessEqual(len(word), 75, word)
                self.assertLessEqual(len(line), 76, line)

    def test_ascii_text_stays_as_it_is(self):
        self.assertEqual(self.hex_cmd("mime-encode", b"Re: plain subject"), b"Re: plain subject")
        self.assertEqual(self.hex_cmd("mime-encode", b""), b"")

    def test_python_encoded_headers_decode_to_shift_jis(self):
        for text in TEXTS[:6]:
            for encoding in ("b", "q"):
                header = email.header.Header(text, "iso-2022-jp")
                encoded = header.encode() if encoding == "b" else \
                    "=?iso-2022-jp?q?" + "".join("=%02X" % c for c in text.encode("iso-2022-jp")) + "?="
                self.assertEqual(self.hex_cmd("mime-decode", encoded.encode("ascii")), text.encode("cp932"), encoded)
        mixed = "Re: " + email.header.Header("返信", "iso-2022-jp").encode() + " (2)"
        self.assertEqual(self.hex_cmd("mime-decode", mixed.encode()), "Re: 返信 (2)".encode("cp932"))

    def test_whole_texts_both_ways_against_python_codecs(self):
        body = "一行目\r\n二行目 with ASCII\r\n\r\n三行目\r\n"
        jis = self.hex_cmd("jis", body.encode("cp932"), "encode")
        self.assertEqual(jis.decode("iso-2022-jp"), body)
        for line in jis.split(b"\r\n"):  # every line ends in ASCII
            last = max(line.rfind(b"\x1b$B"), line.rfind(b"\x1b(B"))
            self.assertTrue(last < 0 or line[last:].startswith(b"\x1b(B"), line)
        self.assertEqual(self.hex_cmd("jis", body.encode("iso-2022-jp"), "decode"), body.encode("cp932"))


if __name__ == "__main__":
    unittest.main()
