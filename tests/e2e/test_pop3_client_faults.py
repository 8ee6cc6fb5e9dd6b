"""POP3 clients and scripts that misbehave: each case ends with nothing lost and the host still
answering (its commands are served while the fault lasts, and the next session is served)."""
import os
import poplib
import socket
import struct
import time
import unittest

from pop3fixture import USER, BbsHost, message_from_lines, uidl_of

BODY_LINE = "本文の一行です。This is a line of the body, long enough to weigh.\r\n".encode("cp932")


def big_articles(path, count, lines=4000):
    """`count` articles of about `lines` * 70 bytes each."""
    with open(path, "wb") as f:
        for n in range(1, count + 1):
            f.write(b"T big %d\r\nS %d,*,24/01/01,00:00\r\nM\r\n" % (n, n) + BODY_LINE * lines + b".\r\n")


def logged_in(port):
    """A plain socket past PASS, and its reader."""
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    f = s.makefile("rb")
    f.readline()
    s.sendall(("USER %s\r\n" % USER).encode())
    f.readline()
    s.sendall(b"PASS x\r\n")
    assert f.readline().startswith(b"+OK")
    return s, f


def reset(s):
    """Drops the connection with a reset, as a client that crashes does."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def whole_fetch(port):
    """(unique-ids, messages) of a full session that ends with QUIT."""
    p = poplib.POP3("127.0.0.1", port, timeout=60)
    p.user(USER)
    p.pass_("x")
    uids = [l.split()[1] for l in p.uidl()[1]]
    messages = [message_from_lines(p.retr(n)[1]) for n in range(1, len(uids) + 1)]
    p.quit()
    return uids, messages


class ClientGoesInTheMiddle(unittest.TestCase):
    def test_a_client_gone_in_the_middle_of_retr_loses_nothing(self):
        for how in ("reset", "close"):
            with self.subTest(how=how):
                bbs = BbsHost({"board": {"LIB": "none"}})
                try:
                    big_articles(os.path.join(bbs.mailbox, "board", "big.cm$"), 3)
                    bbs.start()
                    s, f = logged_in(bbs.port)
                    s.sendall(b"RETR 1\r\n")
                    self.assertTrue(f.readline().startswith(b"+OK"))
                    f.read(10000)  # a part of the message, then the client is gone
                    f.close()
                    reset(s) if how == "reset" else s.close()
                    bbs.host.cmd("pump 200")
                    uids, messages = whole_fetch(bbs.port)
                    self.assertEqual(len(messages), 3)
                    self.assertEqual(uids, [uidl_of(m).encode() for m in messages])
                    self.assertEqual([m.count(BODY_LINE) for m in messages], [4000] * 3)
                    self.assertEqual(whole_fetch(bbs.port), ([], []), "QUIT handed everything over")
                finally:
                    bbs.close()

    def test_a_client_that_never_reads_and_goes_loses_nothing(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            big_articles(os.path.join(bbs.mailbox, "board", "big.cm$"), 2)
            bbs.start()
            s, f = logged_in(bbs.port)
            # About 9 MB of answers asked for, none read, and a QUIT behind them.
            s.sendall(b"RETR 1\r\nRETR 2\r\n" * 16 + b"QUIT\r\n")
            for _ in range(10):
                bbs.host.cmd("pump 100")  # the host goes on answering meanwhile
            f.close()
            reset(s)
            bbs.host.cmd("pump 200")
            uids, messages = whole_fetch(bbs.port)
            self.assertEqual(len(messages), 2, "the unread QUIT handed nothing over")
            self.assertEqual([m.count(BODY_LINE) for m in messages], [4000, 4000])
            self.assertEqual(whole_fetch(bbs.port), ([], []))
        finally:
            bbs.close()


def big_message_ready(bbs, megabytes=6):
    """One article of about `megabytes` MB in the board's folder, before the host starts."""
    big_articles(os.path.join(bbs.mailbox, "board", "big.cm$"), 1, lines=megabytes * 1024 * 1024 // len(BODY_LINE))


def host_answers_quickly(test, bbs):
    """The host's thread is free: a command of the stand-in is answered at once."""
    started = time.monotonic()
    bbs.host.cmd("pump 0")
    test.assertLess(time.monotonic() - started, 5.0, "the host's thread was held")


class QuitBeforeTheMessageWasRead(unittest.TestCase):
    """A client that asks for a large message, reads none of it and says QUIT (a user cancelling a
    slow download): the message is offered again, whole, and the host is never held."""

    def test_unread_retr_then_quit_offers_the_message_again(self):
        for form in ("later", "pipelined"):
            with self.subTest(form=form):
                bbs = BbsHost({"board": {"LIB": "none"}})
                try:
                    big_message_ready(bbs)
                    bbs.start()
                    s, f = logged_in(bbs.port)
                    if form == "later":
                        s.sendall(b"RETR 1\r\n")
                        bbs.host.cmd("pump 1000")
                        s.sendall(b"QUIT\r\n")
                    else:
                        s.sendall(b"RETR 1\r\nQUIT\r\n")
                    for _ in range(3):
                        host_answers_quickly(self, bbs)
                        bbs.host.cmd("pump 300")
                    f.close()
                    s.close()
                    self.assertTrue(bbs.host.wait_for_status(lambda t: "次の受信で改めて渡します" in t))
                    uids, messages = whole_fetch(bbs.port)
                    self.assertEqual(len(messages), 1, "the unread message is offered again")
                    self.assertEqual(uids, [uidl_of(messages[0]).encode()])
                    self.assertTrue(messages[0].endswith(BODY_LINE), "whole")
                    self.assertEqual(whole_fetch(bbs.port), ([], []))
                finally:
                    bbs.close()

    def test_pipelined_retr_and_quit_read_to_the_end_hands_the_message_over(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            big_message_ready(bbs)
            bbs.start()
            s, f = logged_in(bbs.port)
            s.sendall(b"RETR 1\r\nQUIT\r\n")
            self.assertTrue(f.readline().startswith(b"+OK"))
            body = b""
            while True:
                line = f.readline()
                self.assertTrue(line, "the connection ended inside the message")
                if line == b".\r\n":
                    break
                body += line
            self.assertEqual(f.readline(), b"+OK\r\n")
            s.close()
            bbs.host.cmd("pump 300")
            self.assertEqual(whole_fetch(bbs.port), ([], []), "read to the end: not offered again")
        finally:
            bbs.close()

    def test_host_exiting_while_the_connection_is_stuck_keeps_the_message(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            big_message_ready(bbs)
            bbs.start()
            s, f = logged_in(bbs.port)
            s.sendall(b"RETR 1\r\nQUIT\r\n")
            bbs.host.cmd("pump 500")
            started = time.monotonic()
            bbs.stop()
            self.assertLess(time.monotonic() - started, 8.0, "the exit waited for the stuck client")
            f.close()
            s.close()
            bbs.start()
            uids, messages = whole_fetch(bbs.port)
            self.assertEqual(len(messages), 1)
            self.assertTrue(messages[0].endswith(BODY_LINE))
        finally:
            bbs.close()


class SlowReaderOfLongReplies(unittest.TestCase):
    """A client with a small receive buffer that asks for a long LIST, UIDL and a large RETR in one
    go, with more commands behind them, and reads slowly: the replies go out in pieces as it reads,
    it gets every byte of each, in order, and the host answers meanwhile."""

    def test_pipelined_long_replies_read_slowly_come_whole_and_in_order(self):
        count = 30000
        texts = [b"Subject: %d\r\n\r\n.line %d\r\n" % (n, n) for n in range(count)]
        texts[1] = b"Subject: big\r\n\r\n" + (b".dot\r\n" + BODY_LINE * 50) * 400
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            with open(os.path.join(bbs.mailbox, "QarnSpool.dat"), "wb") as f:
                for t in texts:
                    f.write(b"Message %d\r\n" % len(t) + t + b"\r\n")
            bbs.start()
            expected = b"+OK\r\n" + b"".join(b"%d %d\r\n" % (k + 1, len(t)) for k, t in enumerate(texts)) + b".\r\n"
            expected += b"+OK\r\n" + b"".join(b"%d %s\r\n" % (k + 1, uidl_of(t).encode()) for k, t in enumerate(texts))
            expected += b".\r\n+OK %d %d\r\n" % (count, sum(len(t) for t in texts))
            stuffed = b"".join(b"." + line if line.startswith(b".") else line for line in texts[1].splitlines(True))
            expected += b"+OK\r\n" + stuffed + b".\r\n-ERR\r\n+OK\r\n"

            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(60)
            s.connect(("127.0.0.1", bbs.port))
            f = s.makefile("rb")
            f.readline()
            s.sendall(("USER %s\r\n" % USER).encode())
            f.readline()
            s.sendall(b"PASS x\r\n")
            self.assertTrue(f.readline().startswith(b"+OK"))
            s.sendall(b"LIST\r\nUIDL\r\nSTAT\r\nRETR 2\r\nNOOP\r\nQUIT\r\n")
            got = b""
            looked = False
            while len(got) < len(expected):
                chunk = f.read1(4096)
                if not chunk:
                    break
                got += chunk
                time.sleep(0.0005)
                if not looked and len(got) > len(expected) // 3:
                    looked = True
                    host_answers_quickly(self, bbs)  # in the middle of the replies
            f.close()
            s.close()
            self.assertEqual(len(got), len(expected))
            self.assertTrue(got == expected, "not the replies, whole and in order")
            bbs.host.cmd("pump 300")
            self.assertEqual(whole_fetch(bbs.port), ([], []), "all shown by UIDL and QUIT: nothing left")
        finally:
            bbs.close()


class ScriptThatNeverEnds(unittest.TestCase):
    def test_client_that_gives_up_and_comes_back_waits_on_the_same_run_and_loses_nothing(self):
        # "stuck\news\" runs before "stuck\" (a folder's subfolders first): its articles are
        # converted and spooled before the stuck script starts.
        bbs = BbsHost({"stuck": {"LIB": "sample", "TAG": "stuck", "SLEEP": "60000"},
                       "stuck/news": {"LIB": "sample", "TAG": "news", "ARTICLES": "2"}})
        try:
            other = os.path.join(bbs.data, "Other.mb")
            os.makedirs(os.path.join(other, "talk"))
            with open(os.path.join(other, "Mailbox.ini"), "wb") as f:
                f.write(b"[Account]\r\nMailServer=localhost\r\nPOP3Port=%d\r\nUserID=Other.mb\\\r\n" % bbs.port)
            with open(os.path.join(other, "talk", "zodo_BBS.ini"), "wb") as f:
                f.write(b"[BASIC]\r\nLIB=sample\r\nTAG=talk\r\nARTICLES=1\r\n")
            bbs.start()
            for attempt in range(3):  # the client gives up on PASS and comes back
                p = poplib.POP3("127.0.0.1", bbs.port, timeout=1)
                p.user(USER)
                with self.assertRaises(socket.timeout):
                    p.pass_("x")
                p.close()
                bbs.host.cmd("pump 100")
            self.assertTrue(bbs.host.wait_for_status(lambda t: t.startswith("[stuck] reading")))
            runs = [t for t in bbs.host.status_texts() if t.startswith("[stuck] reading")]
            self.assertEqual(len(runs), 1, "one run of the script, however often the client asks")
            # Another mailbox is fetched meanwhile.
            q = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            q.user("Other.mb\\")
            q.pass_("x")
            self.assertEqual(q.stat()[0], 1)
            q.quit()
            started = time.monotonic()
            bbs.stop()
            self.assertLess(time.monotonic() - started, 15.0)
            # The user turns the stuck folder off: what the fetch had converted is still there.
            with open(os.path.join(bbs.mailbox, "stuck", "zodo_BBS.ini"), "ab") as f:
                f.write(b"Cruise=0\r\n")
            bbs.start()
            _, messages = whole_fetch(bbs.port)
            subjects = sorted(m.split(b"Subject: ")[1].split(b"\r\n")[0] for m in messages)
            self.assertEqual(len(messages), 4, "two kept from the broken fetch, two from this one")
            self.assertEqual(subjects[0], subjects[1])
        finally:
            bbs.close()


if __name__ == "__main__":
    unittest.main()
