"""Article files that other programs still use while a check runs, files left behind by a check
that stopped early, and bytes that C strings cannot carry, fetched with Python's poplib: every
article arrives whole and once."""
import email
import email.header
import email.policy
import os
import poplib
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from hostsim import SOURCE, WINE_RUN, winpath
from pop3fixture import SCRIPTS, USER, BbsHost, message_from_lines

WRITING = "ほかのプログラムが書き込み中のため、記事ファイルを次の受信まで残しました"
IN_USE = "ほかのプログラムが使用中のため、記事ファイルを次の受信まで残しました"


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def article(n, body=None):
    return ("T article %d\r\nN writer %d\r\nS %d,*,24/05/01,12:00\r\nM\r\n%s.\r\n" %
            (n, n, n, body if body is not None else "body of %d\r\n" % n)).encode("cp932")


def check(bbs, quit=True):
    """One check as a mail client makes it: every message retrieved, then QUIT (or the connection
    dropped without it)."""
    p = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
    p.user(USER)
    p.pass_("x")
    messages = [message_from_lines(p.retr(n)[1]) for n in range(1, p.stat()[0] + 1)]
    if quit:
        p.quit()
    else:
        p.close()
    return messages


def subjects(messages):
    return sorted(email.message_from_bytes(m, policy=email.policy.compat32)["Subject"] for m in messages)


def wait_for_file(path, timeout=30):
    deadline = time.time() + timeout
    while not os.path.exists(path):
        if time.time() > deadline:
            raise AssertionError("%s did not appear" % path)
        time.sleep(0.05)


class Holder:
    """A Windows program that holds a file open, sharing only `share` ("r" reading, "d" deleting),
    until it is released."""

    def __init__(self, path, share, tmp):
        self.release = os.path.join(tmp, "release-%d" % id(self))
        self.proc = subprocess.Popen([WINE_RUN, os.path.join(SCRIPTS, "hold_file.exe"), winpath(path), share,
                                      winpath(self.release)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        assert line.startswith(b"held"), line

    def close(self):
        open(self.release, "w").close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


class DetachedWriter(unittest.TestCase):
    def test_a_file_still_being_written_is_left_then_delivered_whole_and_once(self):
        # The script starts a process that writes its article file slowly and returns while that
        # process is half-way through the sixth of ten articles, the file still open.
        bbs = BbsHost({"slow": {"LIB": "writer", "TAG": "slow", "ARTICLES": "10", "HALF": "5"}})
        try:
            shutil.copy(os.path.join(SCRIPTS, "cm_writer.exe"), bbs.scripts)
            folder = os.path.join(bbs.mailbox, "slow")
            bbs.start()
            self.assertEqual(check(bbs), [])
            self.assertIn("[slow] writer at article 5 of 10", bbs.host.status_texts())
            self.assertIn("[slow] slow.cm$: " + WRITING, bbs.host.status_texts())
            self.assertEqual(sorted(n for n in os.listdir(folder) if "cm$" in n), ["slow.cm$"])

            open(os.path.join(folder, "slow.go"), "w").close()
            wait_for_file(os.path.join(folder, "slow.done"))
            messages = check(bbs)
            self.assertEqual(subjects(messages), sorted("slow article %d" % n for n in range(1, 11)))
            for m in messages:
                n = int(email.message_from_bytes(m)["Subject"].split()[-1])
                self.assertEqual(m.split(b"\r\n\r\n", 1)[1],
                                 b"First line of article %d.\r\nLast line of article %d.\r\n" % (n, n))
            self.assertEqual(check(bbs), [])
            self.assertEqual([n for n in os.listdir(folder) if "cm$" in n], [])
        finally:
            bbs.close()


class FilesThatCannotBeRemoved(unittest.TestCase):
    def test_a_delivered_file_that_cannot_be_deleted_is_never_delivered_again(self):
        # Write-protected by its script: it can be renamed, read and delivered, not deleted.
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            folder = os.path.join(bbs.mailbox, "board")
            path = os.path.join(folder, "a.cm$")
            with open(path, "wb") as f:
                f.write(article(1))
            os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
            bbs.start()
            self.assertEqual(subjects(check(bbs)), ["article 1"])
            self.assertIn("[board] a.cm$: 記事は取り込みましたが、記事ファイル a.cm$.taken を削除できません。"
                          "同じ記事を次の受信で取り込むことはありません", bbs.host.status_texts())
            for _ in range(2):
                self.assertEqual(check(bbs), [])
            self.assertIn("[board] a.cm$.taken: 取り込み済みの記事ファイル a.cm$.taken をまだ削除できません "
                          "(その記事は二度と取り込みません)", bbs.host.status_texts())
            os.chmod(os.path.join(folder, "a.cm$.taken"), stat.S_IRUSR | stat.S_IWUSR)
            self.assertEqual(check(bbs), [])
            self.assertEqual(sorted(os.listdir(folder)), ["zodo_BBS.ini"])
        finally:
            bbs.close()

    def test_a_taken_file_held_open_against_deleting_is_never_delivered_again(self):
        # A program (a virus scanner, an editor) has the file open and lets others read it, not
        # delete it.
        bbs = BbsHost({"board": {"LIB": "none"}})
        holder = None
        try:
            folder = os.path.join(bbs.mailbox, "board")
            taken = os.path.join(folder, "a.cm$.taken")
            with open(taken, "wb") as f:
                f.write(article(1))
            holder = Holder(taken, "r", bbs.tmp)
            bbs.start()
            self.assertEqual(subjects(check(bbs)), ["article 1"])
            self.assertTrue(os.path.exists(taken + ".done"))
            self.assertEqual(check(bbs), [])
            holder.close()
            holder = None
            self.assertEqual(check(bbs), [])
            self.assertEqual(sorted(os.listdir(folder)), ["zodo_BBS.ini"])
        finally:
            if holder:
                holder.close()
            bbs.close()

    def test_a_file_held_open_against_renaming_is_left_for_the_next_check(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        holder = None
        try:
            path = os.path.join(bbs.mailbox, "board", "a.cm$")
            with open(path, "wb") as f:
                f.write(article(1))
            holder = Holder(path, "r", bbs.tmp)
            bbs.start()
            self.assertEqual(check(bbs), [])
            self.assertIn("[board] a.cm$: " + IN_USE, bbs.host.status_texts())
            holder.close()
            holder = None
            self.assertEqual(subjects(check(bbs)), ["article 1"])
            self.assertFalse(os.path.exists(path))
        finally:
            if holder:
                holder.close()
            bbs.close()


class FilesThatCannotBeRead(unittest.TestCase):
    """A file whose access is denied, beside good ones. Wine's server opens the files for its
    programs and checks the permission bits only when it runs without the power to override them,
    as every user but the system's own administrator runs; so the host gets a prefix of its own
    whose server runs so (started here, before the host). Wine renames a file only through an
    open of it, so such a file cannot be renamed either: it is named once and passed over."""

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs setpriv, and the administrator's power to give up")
        self.root = tempfile.mkdtemp(prefix="qarn-denied-")
        self.prefix = os.path.join(self.root, "prefix")
        os.makedirs(self.prefix)
        self.wine_env = dict(os.environ, QARN_WINEPREFIX=self.prefix)
        # The prefix is made by an ordinary server (a server that gives up the override does not
        # finish making one), which is then stopped for the one the host talks to.
        subprocess.run(["bash", "-c", 'source "$1/scripts/wine-env.sh"; qarn_wine_prefix; wineserver -k; wineserver -w',
                        "-", SOURCE], env=self.wine_env, check=True, timeout=300, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps", "-all",
                        "bash", "-c", 'source "$1/scripts/wine-env.sh"; wineserver -p', "-", SOURCE],
                       env=self.wine_env, check=True, timeout=60, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        subprocess.run(["bash", "-c", 'source "$1/scripts/wine-env.sh"; wineserver -k', "-", SOURCE],
                       env=self.wine_env, timeout=60, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)

    def test_a_file_that_cannot_be_read_is_named_once_and_the_others_arrive_once(self):
        bbs = BbsHost({"board": {"LIB": "none"}}, env={"QARN_WINEPREFIX": self.prefix})
        try:
            folder = os.path.join(bbs.mailbox, "board")
            for name, n in (("a.cm$", 1), ("bad.cm$", 2), ("c.cm$", 3)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(article(n))
            bad = os.path.join(folder, "bad.cm$")
            os.chmod(bad, 0)
            bbs.start()
            self.assertEqual(subjects(check(bbs)), ["article 1", "article 3"])
            named = [s for s in bbs.host.status_texts() if s.startswith("[board] bad.cm$: ")]
            self.assertEqual(len(named), 1, bbs.host.status_texts())
            self.assertTrue(named[0].startswith("[board] bad.cm$: この記事ファイルは何度読んでも変換できませんが、"
                                                "名前を変えられません。この後の受信では読まずに飛ばします: "
                                                "ファイルを読み込めません: "), named[0])
            self.assertIn("(error 5)", named[0])

            # The next checks: a new file arrives, nothing twice, the file is passed over with a word.
            with open(os.path.join(folder, "d.cm$"), "wb") as f:
                f.write(article(4))
            self.assertEqual(subjects(check(bbs)), ["article 4"])
            self.assertEqual(check(bbs), [])
            named = [s for s in bbs.host.status_texts() if s.startswith("[board] bad.cm$: ")]
            self.assertEqual(named[1:], ["[board] bad.cm$: 変換できない記事ファイルなので、読まずに飛ばしました"] * 2)
            self.assertEqual(sorted(os.listdir(folder)), ["bad.cm$", "zodo_BBS.ini"])

            # Its script writes it anew, readable: it is read.
            os.remove(bad)
            with open(bad, "wb") as f:
                f.write(article(5) + article(6))
            self.assertEqual(subjects(check(bbs)), ["article 5", "article 6"])
            self.assertEqual(sorted(os.listdir(folder)), ["zodo_BBS.ini"])
        finally:
            bbs.close()


class FilesLeftBehind(unittest.TestCase):
    def test_a_taken_file_left_behind_is_removed_when_spooled_and_delivered_when_not(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            folder = os.path.join(bbs.mailbox, "board")
            with open(os.path.join(folder, "a.cm$"), "wb") as f:
                f.write(article(1))
            bbs.start()
            first = check(bbs, quit=False)  # the session breaks off: the message stays spooled
            self.assertEqual(subjects(first), ["article 1"])
            bbs.stop()
            # As a check leaves it that stopped after spooling the messages and before removing
            # the file; beside it one whose messages never reached the spool.
            with open(os.path.join(folder, "a.cm$.taken"), "wb") as f:
                f.write(article(1))
            with open(os.path.join(folder, "b.cm$.taken"), "wb") as f:
                f.write(article(2))
            bbs.start()
            messages = check(bbs)
            self.assertEqual(subjects(messages), ["article 1", "article 2"])
            self.assertIn(first[0], messages)
            self.assertEqual(sorted(os.listdir(folder)), ["zodo_BBS.ini"])
            self.assertEqual(check(bbs), [])
        finally:
            bbs.close()


class BytesCStringsCannotCarry(unittest.TestCase):
    ARTICLES = (b"T ab\0cd\r\nN na\0me\r\nE x@example.jp\r\nS 1,*,24/05/01,12:00\r\nM\r\nline\0one\r\nline two\r\n.\r\n"
                b"T end\x81\r\nS 2,*,24/05/01\r\nM\r\nskipped\r\n.\r\n")

    def test_pop3_nul_in_title_and_name_become_blanks_and_the_body_keeps_its_bytes(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            with open(os.path.join(bbs.mailbox, "board", "a.cm$"), "wb") as f:
                f.write(self.ARTICLES)
            bbs.start()
            messages = check(bbs)
            self.assertEqual(len(messages), 1)
            m = email.message_from_bytes(messages[0], policy=email.policy.compat32)
            self.assertEqual(decoded(m["Subject"]), "ab cd")
            self.assertEqual(decoded(m["From"]), "na me<x@example.jp>")
            self.assertEqual(messages[0].split(b"\r\n\r\n", 1)[1], b"line\0one\r\nline two\r\n")
            # The skipped article's title ends in a lone lead byte: it is shown as "?", and the
            # status text's own closing bracket stays whole.
            self.assertTrue(any(s.startswith("[board] a.cm$: 記事「end?」を読み飛ばしました")
                                for s in bbs.host.status_texts()), bbs.host.status_texts())
        finally:
            bbs.close()

    def test_read_this_bbs_hands_the_host_blanks_for_nul_bytes(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            with open(os.path.join(bbs.mailbox, "board", "a.cm$"), "wb") as f:
                f.write(self.ARTICLES)
            bbs.start()
            bbs.host.cmd("select-folder Board.mb\\board")
            bbs.host.cmd("folder-menu-click 掲示板(&K)|記事読み込み")
            deadline = time.time() + 60
            while not bbs.host.cmd("appended") and time.time() < deadline:
                bbs.host.cmd("pump 100")
            self.assertEqual(bbs.host.cmd("appended"), [b"Board.mb\\board\\ ab cd"])
            text = bytes.fromhex(bbs.host.cmd("appended-hex 1")[0].decode())
            header, body = text.split(b"\r\n\r\n", 1)
            self.assertNotIn(b"\0", text)
            self.assertEqual(body, b"line one\r\nline two\r\n")
            m = email.message_from_bytes(text, policy=email.policy.compat32)
            self.assertEqual(decoded(m["From"]), "na me<x@example.jp>")
            self.assertFalse(os.path.exists(os.path.join(bbs.mailbox, "board", "a.cm$")))
        finally:
            bbs.close()


if __name__ == "__main__":
    unittest.main()
