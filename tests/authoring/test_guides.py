"""The guides' examples are the files the tests use, the guides' links lead somewhere, and what
the guides claim holds: the captions they quote are the dialogs', the status texts they quote are
Qarn's, the sample board starts and reads as the first section says, the user ID is the code's."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

from authoring import SAMPLE_SCRIPT, SOURCE, BbsFolder, qarncheck

sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import doc_examples  # noqa: E402


class Guides(unittest.TestCase):
    def test_every_example_block_equals_its_source(self):
        # A block that differs is named with its line; `python3 scripts/doc_examples.py --write`
        # takes it from its source again.
        self.assertEqual([], doc_examples.check_or_write(write=False))

    def test_an_unmarked_block_or_a_changed_source_is_caught(self):
        path = os.path.join(SOURCE, "docs", "qarn-guide-check.md")
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("<!-- example: examples/sample-bbs/zodo_BBS.ini -->\n```\n[BASIC]\n```\n\n```\nfree text\n```\n")
            saved = doc_examples.GUIDES
            doc_examples.GUIDES = ["docs/qarn-guide-check.md"]
            try:
                problems = doc_examples.check_or_write(write=False)
            finally:
                doc_examples.GUIDES = saved
            self.assertEqual(2, len(problems), problems)
            self.assertIn("differs from examples/sample-bbs/zodo_BBS.ini", problems[0])
            self.assertIn("a block without a source", problems[1])
        finally:
            os.remove(path)

    def test_relative_links_lead_to_files(self):
        for guide in doc_examples.GUIDES + ["README.md"]:
            full = os.path.join(SOURCE, guide)
            if not os.path.exists(full):
                continue
            with open(full, encoding="utf-8") as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
                if "://" in target:
                    continue
                with self.subTest(guide=guide, link=target):
                    self.assertTrue(os.path.exists(os.path.join(os.path.dirname(full), target)))



USER_GUIDES = ["docs/guide.md", "docs/guide.ja.md"]
ALL_GUIDES = USER_GUIDES + ["docs/scripts.md", "docs/scripts.ja.md"]


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def prose(text):
    """The guide without its fenced blocks (examples, commands) and code spans."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`]*`", "", text)


def source_texts():
    """What Qarn and the example scripts show: the plug-in's sources and the Perl scripts' dialog
    descriptions and status lines (Shift_JIS)."""
    texts = []
    for base, _, names in os.walk(os.path.join(SOURCE, "src")):
        for name in names:
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(base, name), encoding="utf-8") as f:
                    # A text written over several lines is one literal to the compiler.
                    texts.append(re.sub(r'"\s*\n\s*"', "", f.read()))
    # The example scripts are Shift_JIS, as their dialog descriptions and status lines are.
    scripts = os.path.join(SOURCE, "examples", "scripts")
    for name in sorted(os.listdir(scripts)):
        if name.startswith("cm_") and name.endswith(".pl"):
            with open(os.path.join(scripts, name), "rb") as f:
                texts.append(f.read().decode("cp932"))
    return "\n".join(texts)


# A caption as a dialog or menu shows it: text with an access key in brackets, "(R)", maybe "...".
CAPTION = re.compile(r"[「\"]([^「」\"\n]*?\([A-Z]\)(?:\.\.\.)?[^「」\"\n]*?)[」\"]")


class Claims(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sources = source_texts()

    def test_captions_are_quoted_as_the_dialogs_show_them(self):
        # "(R)" is what a dialog shows of "(&R)"; the caption must be one of Qarn's, letter for letter.
        for guide in ALL_GUIDES:
            quoted = CAPTION.findall(prose(read(guide)))
            self.assertTrue(quoted, guide)
            for caption in quoted:
                with self.subTest(guide=guide, caption=caption):
                    self.assertTrue(re.sub(r"\(([A-Z])\)", r"(&\1)", caption) in self.sources)
        for guide in USER_GUIDES:
            with self.subTest(guide=guide):
                self.assertNotIn("(&", prose(read(guide)), "a caption quoted with its \"&\"")

    def test_japanese_guides_write_puroxy_as_the_word_is_written_today(self):
        # "プロクシ" only inside the dialogs' own captions, quoted as they stand.
        for guide in ("docs/guide.ja.md", "docs/scripts.ja.md"):
            text = prose(read(guide))
            for caption in CAPTION.findall(text):
                text = text.replace(caption, "")
            with self.subTest(guide=guide):
                self.assertNotIn("プロクシ", text)

    def test_status_texts_in_the_troubleshooting_table_are_qarns(self):
        # Every piece of Japanese text between the placeholders of a quoted status text is Qarn's.
        table = read("docs/guide.md").split("## When something goes wrong", 1)[1].strip().split("\n\n", 1)[0]
        first_cells = [row.split("|")[1] for row in table.splitlines()[2:]]
        quoted = [q for cell in first_cells for q in re.findall(r'"([^"]*[^\x00-\x7f][^"]*)"', cell)]
        self.assertGreater(len(quoted), 15)
        def qarns(piece):
            # As one literal, or as two joined around a value (a number of minutes, say).
            return piece in self.sources or any(
                piece[:k] in self.sources and piece[k:] in self.sources for k in range(2, len(piece) - 1))

        for text in quoted:
            for piece in re.split(r"…|\.\.\.|<[^>]*>|\s+|\d+", text):
                piece = piece.strip(" .,:;[]()\"")
                if re.search(r"[^\x00-\x7f]", piece):
                    with self.subTest(text=text, piece=piece):
                        self.assertTrue(qarns(piece))

    def test_japanese_sentences_end_in_full_width_punctuation(self):
        for guide in ("docs/guide.ja.md", "docs/scripts.ja.md"):
            text = re.sub(r"^```.*?^```", "", read(guide), flags=re.S | re.M)
            for line in text.splitlines():
                line = line.strip()
                if not line or line.startswith(("#", "!", "<!--", "|---", "(")):
                    continue
                cells = [c.strip() for c in line.strip("|").split("|")][1:] if line.startswith("|") else [line]
                for cell in cells:
                    # A sentence of our own ends in "。"; a noun, a value or a list of them needs none.
                    if "。" in prose(cell):
                        with self.subTest(guide=guide, text=cell):
                            self.assertTrue(cell.endswith("。"))

    def test_user_id_is_as_the_code_chooses_it(self):
        # The current mailbox's identifier, "#2", "#3" ... added when taken, "Qarn" without one.
        with open(os.path.join(SOURCE, "src", "host", "MenuRules.cpp"), encoding="utf-8") as f:
            code = f.read()
        self.assertIn('std::string("Qarn")', code)
        self.assertIn('stem + "#" + std::to_string(n)', code)
        for guide, phrases in (("docs/guide.md", ["the identifier of the mailbox that was current",
                                                  "`Board.mb\\#2`", "the user ID is `Qarn`"]),
                               ("docs/guide.ja.md", ["選ばれていたメールボックスの識別子", "`Board.mb\\#2`",
                                                     "`Qarn`"]),
                               ("README.md", ["the identifier of the mailbox that was current", "`Board.mb\\#2`"])):
            text = " ".join(read(guide).split())
            for phrase in phrases:
                with self.subTest(guide=guide, phrase=phrase):
                    self.assertIn(phrase, text)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SampleBoardSection(unittest.TestCase):
    """The guides' first section, followed: the board starts with the command given, the sample
    script reads its article from the address given, and a post reaches the board's page."""

    SECTIONS = {"docs/guide.md": "## Try it with the sample board", "docs/guide.ja.md": "## サンプル掲示板で試す"}

    def section(self, guide):
        text = read(guide)
        self.assertEqual(re.search(r"^## .*$", text, re.M).group(0), self.SECTIONS[guide], "the first section")
        return text.split(self.SECTIONS[guide], 1)[1].split("\n## ", 1)[0]

    def test_both_guides_give_the_same_command_and_address(self):
        sections = [self.section(g) for g in self.SECTIONS]
        commands = [re.findall(r"```sh\n(.*?)\n\s*```", s, re.S) for s in sections]
        self.assertEqual(commands[0], commands[1])
        for s in sections:
            self.assertIn("`http://127.0.0.1:8080/`", s)
            self.assertIn("`examples/scripts/cm_sample.pl`", s)
            self.assertIn("`make demo`", s)
            self.assertIn("`cm_demo.exe`", s)
        with open(os.path.join(SOURCE, "Makefile")) as f:
            self.assertIn("\ndemo:", f.read())
        self.assertTrue(os.path.exists(os.path.join(SOURCE, "examples", "scripts", "cm_demo.c")))

    def test_the_board_started_as_written_is_read_and_posted_to(self):
        section = self.section("docs/guide.md")
        command = re.findall(r"```sh\n\s*(.*?)\n\s*```", section, re.S)[0].split()
        self.assertEqual(command[:2], ["python", "examples/samplebbs/samplebbs.py"])
        self.assertEqual(command[2:], ["--port", "8080"])
        address = "http://127.0.0.1:8080/"
        # The same, at a port of its own: the guide's 8080 may be taken on this machine.
        port = free_port()
        board = subprocess.Popen([sys.executable, command[1]] + command[2:-1] + [str(port)], cwd=SOURCE,
                                 stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        folder = None
        try:
            self.assertEqual(board.stdout.readline().strip(), str(port).encode())  # "It prints its port"
            url = address.replace("8080", str(port))
            folder = BbsFolder(settings="[BASIC]\nLIB=sample\nURL=%s\n" % url)
            code, output = folder.run_script(SAMPLE_SCRIPT)
            self.assertEqual(0, code, output)
            for said in ("取得中: http://127.0.0.1:8080/board.txt", "1 件の新しい記事"):
                self.assertIn("[sample-bbs] " + said, section)
                self.assertIn(said.replace("8080", str(port)), output)
            _, report, _ = qarncheck(folder.path)
            self.assertIn("| Subject: ようこそ\n", report)
            # The script filled in the posting address, as the guide says to leave it empty.
            upurl = "%spost.cgi" % url
            self.assertIn("UPURL=" + upurl, folder.read("zodo_BBS.ini").decode("cp932"))
            # A reply posted there is answered 200 in the end and shows on the board's page.
            form = urllib.parse.urlencode({"mode": "reply", "ref": "1", "subject": "Re: ようこそ", "name": "太郎",
                                           "email": "", "body": "返信です。"}, encoding="cp932").encode()
            with urllib.request.urlopen(urllib.request.Request(upurl, data=form), timeout=30) as answer:
                self.assertEqual(200, answer.status)
            self.assertIn("送信終了 200", section)
            self.assertIn("http://127.0.0.1:8080/read.cgi", section)
            with urllib.request.urlopen(url + "read.cgi", timeout=30) as page:
                self.assertIn("返信です。", page.read().decode("cp932"))
        finally:
            board.terminate()
            board.wait()
            if folder:
                folder.close()


if __name__ == "__main__":
    unittest.main()
