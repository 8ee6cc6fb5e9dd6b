"""qarncheck on BBS folders with a fault each: what it says, the exit status, and that it touches
no file."""
import os
import shutil
import tempfile
import unittest

from authoring import FIXTURES, JAPANESE, SOURCE, BbsFolder, qarncheck, snapshot

EXAMPLE_FOLDER = os.path.join(SOURCE, "examples", "sample-bbs")


class Faults(unittest.TestCase):
    # fixture folder, exit status, what the report must say
    CASES = [
        ("status-too-few-items", 1, [
            "-- article 1, lines 1-7: SKIPPED, no mail",
            'why: line 4: the status "7,*,24/05/01" has 3 items; four are needed',
            "the status line says: [status-too-few-items] faulty.cm$: 記事「件名」を読み飛ばしました: "
            "S 行 (状態) の項目が 3 個です"]),
        ("status-missing", 1, [
            "-- article 1, lines 1-6: SKIPPED, no mail", "why: no status line"]),
        ("date-out-of-range", 1, [
            "-- article 1, lines 1-7: mail",
            'problem: line 4: the date "24/13/01" is no real date in the form YY/MM/DD',
            "| Date: Mon, 1 Jan 2024 09:15:00 +0900"]),
        ("date-past-month-end", 1, [
            'problem: line 4: the date "24/02/30" is no real date in the form YY/MM/DD',
            "| Date: Thu, 1 Feb 2024 09:15:00 +0900"]),
        ("date-long-year", 1, [
            'problem: line 4: the date "2024/05/01" is no real date in the form YY/MM/DD']),
        ("time-out-of-range", 1, [
            'problem: line 4: the time "24:00" is no time in the form HH:MM',
            "| Date: Wed, 1 May 2024 00:00:00 +0900"]),
        ("missing-terminator", 1, [
            "-- article 1, lines 1-10: mail",
            'problem: missing terminator: no line "." after the body; it runs to the end of the file',
            "| T 次の記事", "1 mail, 0 skipped"]),
        ("missing-m-line", 1, [
            'problem: the file ends before the "M" line: the mail has an empty body']),
        ("empty-lines-after-last", 0, ["-- article 1, lines 1-7: mail", "1 mail, 0 skipped"]),
        ("stray-line-after-last", 1, [
            "-- article 1, lines 1-7: mail", "-- article 2, lines 8-9: SKIPPED, no mail",
            "why: no status line", "1 mail, 1 skipped",
            "the status line says: [stray-line-after-last] faulty.cm$: 記事「(題名なし)」を読み飛ばしました: "
            "S 行 (状態) の項目が 0 個です"]),
        ("unstorable-key", 1, [
            'problem: line 1: the key "=" cannot be kept in the settings file',
            'problem: line 2: "#" alone has no key']),
        # A value with a control character is stored as it stands: the settings file reads it back.
        ("header-control-character", 0, [
            'line 1: CMT_headders P=new,post,"a=$T\x01"',
            'P (new thread), from faulty.cm$ line 1: new,post,"a=$T\x01"']),
        ("post-definition-short", 1, [
            "P (new thread), from faulty.cm$ line 1: new,post",
            "problem: it has 2 items; three are needed"]),
        ("post-address-empty", 1, [
            'address: item 2 "post" is not "$C": UPURL is empty, so URL',
            "problem: the address is empty: the post would fail"]),
        ("tag-given-twice", 1, [
            'problem: line 4: the tag "T" is given again in this article (first at line 1): the later value is used',
            "| Subject: 直した題名"]),
        # The first article has no "M" line: the second one's fields and body make the only mail.
        ("m-line-missing-mid-file", 1, [
            "-- article 1, lines 1-13: mail",
            'problem: lines 1-6: an article without its "M" line: its body is read as field lines up to the next '
            '"M" line (line 11), so this article and the next one give one mail',
            'problem: line 6: a line "." alone among the field lines: no body ends here, and the line is ignored',
            'problem: line 7: the tag "T" is given again in this article (first at line 1)',
            'problem: line 10: the tag "S" is given again in this article (first at line 4)',
            "| Subject: 二つ目の記事", "1 mail, 0 skipped"]),
        ("lone-dot-among-fields", 1, [
            "-- article 2, lines 8-15: mail",
            'problem: line 8: a line "." alone among the field lines: no body ends here, and the line is ignored',
            "2 mails, 0 skipped"]),
        ("setting-after-header-block", 1, [
            'line 1: CMT_headders P=new,post,',
            'problem: line 3: the setting line "#F" stands after the "#" lines ended at line 2, before the first '
            'field line: the conversion ignores it, so nothing of it is stored in CMT_headders',
            "F (reply): none"]),
        ("utf8-without-mark", 1, [
            "problem: line 3: the file looks like UTF-8 without the byte-order mark; Qarn reads a file without the "
            "mark as Shift_JIS, so its text comes out garbled: write it in Shift_JIS"]),
    ]

    def test_each_fault_is_named_with_its_line(self):
        for name, status, expected in self.CASES:
            with self.subTest(name):
                folder = os.path.join(FIXTURES, name)
                before = snapshot(folder)
                code, report, err = qarncheck(folder)
                self.assertEqual(status, code, report + err)
                for text in expected:
                    self.assertIn(text, report)
                self.assertEqual(before, snapshot(folder), "qarncheck changed the folder")

    def test_every_fixture_has_a_case(self):
        covered = {name for name, _, _ in self.CASES} | {"good"}
        self.assertEqual(covered, set(os.listdir(FIXTURES)))


class Encoding(unittest.TestCase):
    # An article file's bytes and whether qarncheck says it looks like UTF-8 without the mark:
    # only a file that is UTF-8, holds more than ASCII and cannot be Shift_JIS.
    ARTICLE = "T 題名\r\nN 名前\r\nE a@example.jp\r\nS 1,*,24/05/01,09:15\r\nM\r\nこの掲示板は Qarn のデモ用です。\r\n.\r\n"
    CASES = [
        ("utf-8 without the mark", ARTICLE.encode("utf-8"), True),
        ("utf-8 with the mark", b"\xef\xbb\xbf" + ARTICLE.encode("utf-8"), False),
        ("shift_jis", ARTICLE.encode("cp932"), False),
        ("ascii only", ARTICLE.encode("cp932").decode("ascii", "ignore").encode("ascii"), False),
        # "ようこそ" in UTF-8 is also a run of valid Shift_JIS characters: nothing tells them apart.
        ("utf-8 that is valid shift_jis too", "T ようこそ\r\nS 1,*,24/05/01,09:15\r\nM\r\n.\r\n".encode("utf-8"),
         False),
        ("neither", b"T \xff\xfe\r\nS 1,*,24/05/01,09:15\r\nM\r\n.\r\n", False),
    ]

    def test_only_utf8_that_cannot_be_shift_jis_is_named(self):
        for name, data, named in self.CASES:
            with self.subTest(name):
                f = BbsFolder(settings="[BASIC]\nURL=http://bbs.example.jp/\n")
                try:
                    f.write("a.cm$", data)
                    _, report, _ = qarncheck(f.path)
                    self.assertEqual(named, "looks like UTF-8 without the byte-order mark" in report, report)
                finally:
                    f.close()

    def test_a_marked_file_that_is_not_utf8_is_a_problem_with_its_line(self):
        f = BbsFolder(settings="[BASIC]\nURL=http://bbs.example.jp/\n")
        try:
            f.write("a.cm$", b"\xef\xbb\xbf#Px\xe9\xa1\x8c\r\n" + self.ARTICLE.encode("cp932"))
            code, report, _ = qarncheck(f.path)
            self.assertEqual(code, 1, report)
            self.assertIn("problem: line 2: the file begins with the UTF-8 byte-order mark but is not valid UTF-8",
                          report)
        finally:
            f.close()


class Language(unittest.TestCase):
    # The locale variables set, and whether qarncheck speaks Japanese: the first of LC_ALL,
    # LC_MESSAGES and LANG that is set and not empty decides.
    CASES = [
        ({}, False),
        ({"LANG": "ja_JP.UTF-8"}, True),
        ({"LANG": "ja"}, True),
        ({"LANG": "en_US.UTF-8"}, False),
        ({"LC_MESSAGES": "ja_JP.eucJP", "LANG": "C"}, True),
        ({"LC_ALL": "C", "LANG": "ja_JP.UTF-8"}, False),
        ({"LC_ALL": "ja_JP.UTF-8", "LC_MESSAGES": "C"}, True),
        ({"LC_ALL": "", "LC_MESSAGES": "", "LANG": "ja_JP.UTF-8"}, True),
        ({"LANG": "C", "LANGUAGE": "ja"}, False),
    ]

    def test_the_locale_variables_choose_the_language(self):
        folder = os.path.join(FIXTURES, "status-too-few-items")
        for variables, japanese in self.CASES:
            with self.subTest(variables):
                code, report, _ = qarncheck(folder, language=variables)
                self.assertEqual(1, code)
                self.assertEqual(japanese, "-- 記事 1、1-7 行目: 飛ばされます。メールになりません。" in report, report)
                self.assertEqual(not japanese, "-- article 1, lines 1-7: SKIPPED, no mail" in report, report)
                code, _, err = qarncheck(language=variables)
                self.assertEqual(2, code)
                self.assertIn("使い方: qarncheck" if japanese else "usage: qarncheck", err)

    def test_every_fixture_says_the_same_in_japanese_line_for_line(self):
        # The same lines, the same problems and notes, the same exit status; only the words differ,
        # and no English sentence is left in the Japanese report.
        folders = [os.path.join(FIXTURES, name) for name in sorted(os.listdir(FIXTURES))]
        runs = [(f,) for f in folders] + [("--script", os.path.join(DIALOG_FIXTURES, s), EXAMPLE_FOLDER)
                                           for s in sorted(os.listdir(DIALOG_FIXTURES))]
        runs.append(("--script", SAMPLE_SCRIPT, EXAMPLE_FOLDER))
        for args in runs:
            with self.subTest(args=args):
                en_code, en, _ = qarncheck(*args)
                ja_code, ja, _ = qarncheck(*args, language=JAPANESE)
                self.assertEqual(en_code, ja_code)
                en_lines, ja_lines = en.split("\n"), ja.split("\n")
                self.assertEqual(len(en_lines), len(ja_lines), ja)
                for e, j in zip(en_lines, ja_lines):
                    if e.startswith("    | ") or e.startswith("  line ") and ": CMT_headders " in e:
                        continue
                    self.assertEqual(e.startswith("  problem: "), j.startswith("  問題: "), (e, j))
                    self.assertEqual(e.startswith("  note: "), j.startswith("  注記: "), (e, j))
                    self.assertEqual(e.startswith("  why: "), j.startswith("  理由: "), (e, j))
                for english in ("problem:", "note:", "why:", "-- article", "== Article", "skipped", "SKIPPED",
                                "Post definitions", "Dialog description", "disabled", "label", " is not "):
                    self.assertNotIn(english, "\n".join(l for l in ja_lines if not l.startswith("    | ")), english)


class WhatConverts(unittest.TestCase):
    def test_a_good_folder_shows_each_mail_and_exits_0(self):
        code, report, _ = qarncheck(os.path.join(FIXTURES, "good"))
        self.assertEqual(0, code, report)
        self.assertIn('folder name "good"', report)
        self.assertIn("-- article 2, lines 11-19: mail\n"
                      "    | Date: Wed, 1 May 2024 10:02:00 +0900\n"
                      "    | Subject: Re: ようこそ、サンプル掲示板へ\n"
                      "    | To: <good>\n"
                      "    | From: 読者A<reader-a@example.jp>\n"
                      "    | Reply-To: good\n"
                      "    | Message-Id: <2@good>\n"
                      "    | References: <1@good>\n"
                      "    | MIME-Version: 1.0\n"
                      "    | Content-Type: Text/Plain; charset=x-sjis\n"
                      "    | \n"
                      "    | はじめまして。\n"
                      "    | .から始まる行も、そのまま届きます:\n"
                      "    | .dotted line\n", report)
        self.assertIn("2 mails, 0 skipped; the mail client receives them last article first", report)

    def test_post_definitions_show_address_fields_and_an_example_body(self):
        _, report, _ = qarncheck(os.path.join(FIXTURES, "good"))
        self.assertIn('F (reply), from sample.cm$ line 2: reply,post,"mode=reply&ref=$Sr&', report)
        self.assertIn('address: item 2 "post" is not "$C": UPURL http://127.0.0.1:8080/post.cgi', report)
        self.assertIn("field ref=$Sr  <- $Sr number of the article answered", report)
        self.assertIn("field mode=reply  (fixed)", report)
        self.assertIn("mode=reply&ref=12&subject=Re%3A+hello&name=Taro&email=taro%40example%2Ejp&body=Hello%2E%0D%0A",
                      report)

    def test_edmax_numbers_subjects_where_the_folder_follows_the_global_setting(self):
        folder = os.path.join(FIXTURES, "good")
        self.assertIn("| Subject: ようこそ", qarncheck(folder)[1])
        self.assertIn("| Subject: [1] ようこそ", qarncheck("--edmax", folder)[1])

    def test_definitions_stored_in_the_settings_are_shown_when_no_file_brings_new_ones(self):
        f = BbsFolder(settings='[BASIC]\nURL=http://bbs.example.jp/\n[CMT_headders]\nF=x,$C,"r=$Sr"\n')
        try:
            code, report, _ = qarncheck(f.path)
            self.assertEqual(0, code, report)
            self.assertIn("== No article files", report)
            self.assertIn('F (reply), from zodo_BBS.ini: x,$C,"r=$Sr"', report)
            self.assertIn('address: item 2 is "$C": URL http://bbs.example.jp/', report)
            self.assertIn("P (new thread): none", report)
        finally:
            f.close()

    def test_a_script_definition_is_shown_as_posted_by_the_script(self):
        for lib, problem in (("sample", False), ("", True)):
            with self.subTest(lib=lib):
                f = BbsFolder(settings='[BASIC]\nLIB=%s\n[CMT_headders]\nP=x,$SCRIPT,""\nF=x,$SCRIPT,"a=$M"\n' % lib)
                try:
                    code, report, _ = qarncheck(f.path)
                    self.assertEqual(1 if problem else 0, code, report)
                    self.assertIn('P (new thread), from zodo_BBS.ini: x,$SCRIPT,""', report)
                    self.assertIn('posted by the folder\'s script: item 2 is "$SCRIPT"; Qarn writes the post into '
                                  'qarn_post.txt in the folder (UTF-8) and runs cm_%s with the arguments "post" and '
                                  "that file's path; exit code 0 means posted" % lib, report)
                    self.assertEqual(report.count("item 3 (the template) is not used"), 1, report)
                    self.assertNotIn("example form body", report)
                    self.assertEqual(problem, "LIB names no script: the post would fail" in report, report)
                finally:
                    f.close()

    def test_the_example_folder_prints_the_articles_of_the_demo(self):
        code, report, _ = qarncheck(EXAMPLE_FOLDER)
        self.assertEqual(0, code, report)
        for subject in ("ようこそ、サンプル掲示板へ", "Re: ようこそ、サンプル掲示板へ", "新しいスレッド"):
            self.assertIn("| Subject: %s\n" % subject, report)
        self.assertIn("| To: <sample-bbs>\n", report)


DIALOG_FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "dialogs")
SAMPLE_SCRIPT = os.path.join(SOURCE, "examples", "scripts", "cm_sample.pl")


class DialogDescription(unittest.TestCase):
    def test_the_sample_scripts_description_as_the_dialog_shows_it(self):
        before = snapshot(EXAMPLE_FOLDER)
        code, report, _ = qarncheck("--script", SAMPLE_SCRIPT, EXAMPLE_FOLDER)
        self.assertEqual(0, code, report)
        self.assertIn("lines 21-33, as the settings dialog takes it when the script is chosen", report)
        self.assertIn("  URL: enabled, label \"掲示板のアドレス(&U) 例: http://127.0.0.1:8080/\"\n", report)
        self.assertIn("  HP: disabled, no label\n", report)
        # Every kind of item, one below the other, 4 pixels apart; "R" lines in a row make one group.
        self.assertIn("  8+13 caption (bold) \"取得のしかた\"\n"
                      "  25+21 number field \"50\" -> MAXCOUNT\n"
                      "  50+13 caption (bold) \"1回に取得する記事数の上限 (上の欄)\"\n"
                      "  67+47 radio group\n"
                      "      ( ) \"初回はすべての記事を取得する\" -> FIRSTRUN=all\n"
                      "      ( ) \"初回は最新の10件だけ取得する\" -> FIRSTRUN=recent\n"
                      "  118+17 check box [ ] \"返信先の記事番号を本文の先頭に書く\" -> SHOWREF=1 or 0\n"
                      "  139+13 caption (bold) \"HTTP の User-Agent\"\n"
                      "  156+21 text field \"cm_sample.pl\" -> AGENT\n", report)
        self.assertEqual(before, snapshot(EXAMPLE_FOLDER))

    def test_stored_values_are_loaded_as_the_dialog_loads_them(self):
        f = BbsFolder(settings="[BASIC]\nURL=http://bbs.example.jp/\nMAXCOUNT=007\nFIRSTRUN=recent\nSHOWREF=1\n")
        try:
            code, report, _ = qarncheck("--script", SAMPLE_SCRIPT, f.path)
            self.assertEqual(0, code, report)
            self.assertIn("number field \"7\" -> MAXCOUNT", report)
            self.assertIn("      (*) \"初回は最新の10件だけ取得する\" -> FIRSTRUN=recent\n", report)
            self.assertIn("check box [x]", report)
        finally:
            f.close()

    def test_the_section_a_program_wrote_is_shown_without_a_script(self):
        f = BbsFolder(settings="[BASIC]\n[DIALOG]\nUSER=1\n_USER=ユーザー名\nL001=C,FLAG,フラグ\nL2=C,X,y\n")
        try:
            code, report, _ = qarncheck(f.path)
            self.assertEqual(1, code, report)
            self.assertIn("from zodo_BBS.ini, section DIALOG", report)
            self.assertIn("  USER: enabled, label \"ユーザー名\"\n", report)
            self.assertIn("  8+17 check box [ ] \"フラグ\" -> FLAG=1 or 0\n", report)
            self.assertIn("problem: key L2: L2 is no item", report)
        finally:
            f.close()

    def test_each_grammar_problem_is_named_with_its_line(self):
        code, report, _ = qarncheck("--script", os.path.join(DIALOG_FIXTURES, "cm_faults.pl"), EXAMPLE_FOLDER)
        self.assertEqual(1, code, report)
        for text in [
                "problem: line 4: URL=yes is not a number: the field stays disabled (write 1)",
                "problem: line 6: L001=見出しだけ: not kind,key,text (no comma): shown as a caption of the whole value",
                'problem: line 7: L002=c,AGREE,同意する: the kind "c" is not "C" (letter case counts): shown as a caption',
                "problem: line 8: L003=TS,,名前: no key: what the user sets here is not stored",
                "problem: line 10: L004 is given again: its value replaces the one of line 9, in that one's place",
                "problem: line 11: L01 is no item: item keys are a capital L and three digits, as L001",
                "note: line 12: an empty entry",
                "note: line 13: L005=R,MODE,選択肢の値なし: a choice without a value",
                'note: line 14: L007=C,URL=x,アドレスを上書き: "=x" is ignored',
                "the key URL is also a field of the basic page",
                "  URL: disabled, label \"掲示板のアドレス\"\n",
                "  8+13 caption (bold) \"見出しだけ\"\n",
                "  67+21 number field \"10\" -> COUNT\n"]:
            self.assertIn(text, report)

    def test_a_block_that_is_never_closed_or_closed_first_gives_no_description(self):
        for script, text in [("cm_unclosed.rb", 'line 2: "#[DIALOG]" without a line "#[/DIALOG]" after it: no description'),
                             ("cm_reversed.pl", 'line 1: "#[/DIALOG]" comes before "#[DIALOG]" (line 3): no description')]:
            with self.subTest(script):
                code, report, _ = qarncheck("--script", os.path.join(DIALOG_FIXTURES, script), EXAMPLE_FOLDER)
                self.assertEqual(1, code, report)
                self.assertIn(text, report)
                self.assertIn("page 拡張設定 (extended settings): not shown, no items", report)


class Usage(unittest.TestCase):
    def test_usage_errors_exit_2(self):
        missing = os.path.join(tempfile.gettempdir(), "qarn-no-such-folder")
        for args in ([], ["--nonsense", FIXTURES], [FIXTURES, FIXTURES], [missing],
                     ["--script", missing, FIXTURES], [FIXTURES, "--script"]):
            with self.subTest(args=args):
                code, out, err = qarncheck(*args)
                self.assertEqual(2, code)
                self.assertIn("usage: qarncheck", err)
                self.assertEqual("", out)

    def test_a_folder_path_with_a_trailing_separator_and_a_japanese_name(self):
        f = BbsFolder(name="掲示板".encode("cp932").decode("utf-8", "surrogateescape"), settings="[BASIC]\nURL=http://bbs.example.jp/\n")
        try:
            shutil.copy(os.path.join(FIXTURES, "good", "sample.cm$"), f.path)
            code, report, _ = qarncheck(f.path + os.sep)
            self.assertEqual(0, code, report)
            self.assertIn("| To: <掲示板>\n", report)
        finally:
            f.close()


if __name__ == "__main__":
    unittest.main()
