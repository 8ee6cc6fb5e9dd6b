"""A big BBS mailbox in the host stand-in under Wine, fetched with Python's poplib: 40,000 articles
of about 2 KB as a bulk import leaves them (posted in the same minute, all of one length, with the
same beginning and ending). The host is closed a second after the QUIT and started again on the
same data folder; and two mailboxes are checked at once, each getting exactly its own messages."""
import os
import poplib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from hostsim import HostSim
from pop3fixture import USER, BbsHost, message_from_lines, uidl_of

BIG = 40000
OTHER = "Other.mb\\"  # the second mailbox's user ID
# One body for every article: each message differs from the others only in its number.
BODY = "".join("line %02d of a body that every article of the import shares, word for word.....\r\n" % k
               for k in range(24))


def write_articles(folder, numbers, files=1):
    """Article files of the given article numbers (six digits, so every message has one length),
    spread over `files` files."""
    numbers = list(numbers)
    share = -(-len(numbers) // files)
    for f in range(files):
        part = numbers[f * share:(f + 1) * share]
        with open(os.path.join(folder, "import%02d.cm$" % f), "wb") as out:
            out.write("".join("T article %06d\r\nN importer\r\nS %06d,*,24/05/01,12:00\r\nM\r\n%s.\r\n" % (n, n, BODY)
                              for n in part).encode("ascii"))


def article_of(message):
    """(folder, article number) of a message, from its Message-Id."""
    m = re.search(rb"\r\nMessage-Id: <(\d+)@([^>]*)>\r\n", message)
    return m.group(2).decode("cp932"), int(m.group(1))


def ids_of_articles(message, numbers):
    """The UIDL ids of the messages of the given article numbers of the folder of `message`, which
    they differ from only in the number."""
    _, number = article_of(message)
    return {uidl_of(message.replace(b"%06d" % number, b"%06d" % n)) for n in numbers}


def session(port, user=USER):
    p = poplib.POP3("127.0.0.1", port, timeout=300)
    p.user(user)
    if p.pass_("x") != b"+OK":
        raise AssertionError("PASS refused")
    return p


def retrieve(p, numbers, ids):
    """RETR of each message number; checks each against its UIDL id and returns their articles."""
    articles = []
    for n in numbers:
        text = message_from_lines(p.retr(n)[1])
        if uidl_of(text) != ids[n]:
            raise AssertionError("message %d is not what UIDL named" % n)
        articles.append(article_of(text))
    return articles


def uidl(p):
    return {int(n): i.decode() for n, i in (l.split() for l in p.uidl()[1])}


def crash_words(log):
    """What Wine says of a fault in the stand-in's process, from its error output."""
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return [l for l in text.splitlines() if re.search(r"(?i)page fault|unhandled|exception|backtrace", l)]


def note(what, seconds):
    sys.stderr.write("  %s: %.2f s\n" % (what, seconds))


class HostClosedRightAfterABigCheck(unittest.TestCase):
    """The host is closed a second after a check of 40,000 messages (or at once), then started again
    on the same data folder: its exit is clean, and the next check offers exactly what the client
    was not handed."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qarn-big-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def stop_and_end(self, host, log):
        """Stops and unloads the plug-in as a closing host does and ends the host: BKC_OnExit returns
        within the 10 s the plug-in promises, no thread of the plug-in calls the host after it or
        faults, and the host's process ends with exit code 0."""
        started = time.monotonic()
        self.assertEqual(host.cmd("exit"), [b"result: 0"])
        took = time.monotonic() - started
        note("BKC_OnExit", took)
        self.assertLess(took, 10.0)
        self.assertEqual(host.cmd("unload"), [b"unloaded"])
        host.cmd("pump 500")  # a thread of the plug-in still at work in unloaded code would fault now
        self.assertEqual(host.cmd("calls-after-exit"), [b"calls after exit: 0"])
        try:
            code = host.end()
        except subprocess.TimeoutExpired:  # a crash holds the process on its report
            code = None
        self.assertEqual((code, crash_words(log)), (0, []))

    def test_closed_a_second_after_the_check_offers_what_was_not_handed_over_after_a_restart(self):
        # The client lists every message by UIDL, retrieves some, and ends with QUIT or breaks
        # off; the host is closed a while after the end.
        # (name, messages retrieved, ends with QUIT, seconds until the host is closed, messages
        # the next check offers)
        cases = (("all, QUIT", BIG, True, 1, 0),
                 ("half, broken off", BIG // 2, False, 1, BIG),
                 # Closed at once: the QUIT's work may be cut off, and is left undone or done.
                 ("none, QUIT, closed at once", 0, True, 0, 0))
        for name, retrieved, quits, pause, offered in cases:
            with self.subTest(name):
                self.check_and_restart(name, retrieved, quits, pause, offered)

    def check_and_restart(self, name, retrieved, quits, pause, offered):
        log = os.path.join(self.tmp, re.sub(r"\W+", "-", name) + "-first.log")
        bbs = BbsHost({"bulk": {"LIB": "none"}}, log=log)
        self.addCleanup(bbs.close)
        write_articles(os.path.join(bbs.mailbox, "bulk"), range(1, BIG + 1), files=4)
        bbs.start()
        started = time.monotonic()
        p = session(bbs.port)
        note("%s: PASS converting %d articles" % (name, BIG), time.monotonic() - started)
        self.assertEqual(p.stat()[0], BIG)
        ids = uidl(p)
        self.assertEqual(len(set(ids.values())), BIG)
        started = time.monotonic()
        articles = retrieve(p, range(1, retrieved + 1), ids)
        note("%s: RETR of %d" % (name, retrieved), time.monotonic() - started)
        self.assertEqual(len(set(articles)), retrieved)
        self.assertTrue(all(folder == "bulk" for folder, _ in articles))
        if quits:
            self.assertEqual(p.quit(), b"+OK")
        else:
            p.close()
        time.sleep(pause)
        self.stop_and_end(bbs.host, log)

        log = os.path.join(self.tmp, re.sub(r"\W+", "-", name) + "-again.log")
        again = HostSim(data_dir=bbs.data, plugin_dir=bbs.host.plugin_dir, log=log)
        self.addCleanup(again.close)
        again.cmd("load")
        again.cmd("start")
        started = time.monotonic()
        q = session(bbs.port)
        note("%s: PASS after the restart" % name, time.monotonic() - started)
        self.assertEqual(q.stat()[0], offered)
        # Exactly the messages of the first check, none twice: UIDL names each by its text.
        self.assertEqual(sorted(uidl(q).values()), sorted(ids.values()) if offered else [])
        self.assertEqual(q.quit(), b"+OK")  # listed by UIDL: handed over
        r = session(bbs.port)
        self.assertEqual(r.stat(), (0, 0))
        self.assertEqual(r.quit(), b"+OK")
        self.assertFalse(os.path.exists(os.path.join(bbs.mailbox, "QarnSpool.dat.damaged")))
        self.assertFalse([s for s in again.status_texts() if "未取得メッセージの保存ファイル" in s], again.status_texts())
        self.stop_and_end(again, log)


class TwoMailboxesAtOnce(unittest.TestCase):
    """Mailbox Board.mb has 40,000 messages, Other.mb a few: a read of Other.mb's folder does not
    wait for Board.mb's big check, Other.mb is checked right after Board.mb's big QUIT, and each
    gets exactly its own messages, none twice."""

    def test_a_big_check_and_quit_of_one_mailbox_beside_the_others_reading_and_check(self):
        bbs = BbsHost({"bulk": {"LIB": "none"}})
        self.addCleanup(bbs.close)
        other = bbs.add_mailbox(OTHER)
        bbs.add_folder("news", {"LIB": "none"}, user=OTHER)
        bbs.add_folder("talk", {"LIB": "none"}, user=OTHER)
        bulk = os.path.join(bbs.mailbox, "bulk")
        write_articles(bulk, range(1, BIG + 1), files=8)
        write_articles(os.path.join(other, "news"), range(1, 11))
        bbs.start()

        quit_file = os.path.join(bbs.mailbox, "QarnSpool.quit")  # Board.mb's, from its QUIT until its space is reclaimed

        def check_other(first):
            """A whole check of Other.mb, which must offer news articles first..first+9 only;
            returns the time its PASS took and whether Board.mb's QUIT work was under way then."""
            started = time.monotonic()
            p = session(bbs.port, OTHER)
            took = time.monotonic() - started
            board_quitting = os.path.exists(quit_file)
            self.assertEqual(p.stat()[0], 10)
            ids = uidl(p)
            self.assertEqual(sorted(retrieve(p, range(1, 11), ids)), [("news", n) for n in range(first, first + 10)])
            self.assertEqual(p.quit(), b"+OK")
            return took, board_quitting

        alone, _ = check_other(1)
        write_articles(os.path.join(other, "news"), range(11, 21))
        write_articles(os.path.join(other, "talk"), range(1, 11))

        # Board.mb's check converts its 40,000 articles, file by file; while it does, the user reads
        # Other.mb's folder "talk" from the folder's menu.
        answered = {}

        def check_board():
            answered["session"] = session(bbs.port)
            answered["files left"] = self.files_left(bulk)

        board = threading.Thread(target=check_board)
        board.start()
        deadline = time.monotonic() + 300
        while self.files_left(bulk) == 8:  # until one is taken: the conversion has begun
            self.assertLess(time.monotonic(), deadline, "Board.mb's check converts nothing")
            time.sleep(0.01)
        bbs.host.cmd("select-folder Other.mb\\talk")
        bbs.host.cmd("folder-menu-click 掲示板(&K)|記事読み込み")
        while len(bbs.host.cmd("appended")) < 10:
            self.assertLess(time.monotonic(), deadline, bbs.host.cmd("appended"))
            bbs.host.cmd("pump 20")
        left = self.files_left(bulk)
        board.join(300)
        self.assertIn("session", answered, "Board.mb's PASS was not answered")
        self.assertEqual(sorted(bbs.host.cmd("appended")),
                         [b"Other.mb\\talk\\ article %06d" % n for n in range(1, 11)])
        # Stored while Board.mb's check still had article files to convert: it did not wait for them.
        self.assertGreater(left, 0)
        self.assertEqual(answered["files left"], 0)

        # Board.mb's client takes every message (UIDL shows them all) and quits; Other.mb is checked
        # at once, while Board.mb's space is reclaimed. How long its PASS took, beside the same alone,
        # is shown, not judged: that work lasts a fraction of a second at this size.
        p = answered["session"]
        self.assertEqual(p.stat()[0], BIG)
        ids = uidl(p)
        self.assertEqual(set(ids.values()), ids_of_articles(message_from_lines(p.retr(1)[1]), range(1, BIG + 1)))
        self.assertEqual(p.quit(), b"+OK")
        at_once, board_quitting = check_other(11)
        note("Other.mb's PASS alone", alone)
        note("Other.mb's PASS right after Board.mb's QUIT (Board.mb's QUIT work %s by then)" %
             ("still under way" if board_quitting else "ended"), at_once)

        # Board.mb's next check waits for its own QUIT's work and offers nothing again; Other.mb's
        # neither.
        q = session(bbs.port)
        self.assertFalse(os.path.exists(quit_file), "answered before its QUIT's work had ended")
        self.assertEqual(q.stat(), (0, 0))
        self.assertEqual(q.quit(), b"+OK")
        r = session(bbs.port, OTHER)
        self.assertEqual(r.stat(), (0, 0))
        self.assertEqual(r.quit(), b"+OK")
        self.assertEqual(len(bbs.host.cmd("appended")), 10)

    @staticmethod
    def files_left(folder):
        return len([n for n in os.listdir(folder) if n.endswith(".cm$")])


if __name__ == "__main__":
    unittest.main()
