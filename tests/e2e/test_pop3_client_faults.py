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
