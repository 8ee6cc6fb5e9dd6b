#!/usr/bin/env python3
"""How long the host's message loop waits while the plug-in answers a RETR of one large message.

LIST, UIDL and RETR build their replies on the host's user-interface thread (RETR copies the
message once, dot-stuffing it, into the connection's send queue). This measures what that costs
the host: the plug-in runs in the host stand-in under Wine, a board leaves one article of about
SIZE MB, and Python's poplib fetches it (STAT, LIST, UIDL, RETR 1, QUIT) while the stand-in notes
the longest its message loop was kept from a posted message. Each round is a session of its own.

  QARN_BUILD=<win32 build dir> python3 bench/retr_bench.py [--mb 5] [--rounds 5]

Target: the message loop never kept waiting more than 50 ms.

A row for a big mailbox, in a host of its own: a spool of MESSAGES small messages (200,000 unless
told) and sessions that ask STAT, LIST and UIDL and end without QUIT (so the next has them all
again); per command, the host message loop's largest delay over the rounds and its median.
Printed, never judged: LIST and UIDL go out in pieces as the socket drains, so the delay should
not grow with the mailbox.

Two more rows, in the same host: a client that asks RETR 1, reads nothing and says QUIT, then
stays connected for three seconds and goes (the message loop's largest delay meanwhile, same
target); and 1,000 connections that close before their greeting beside 1,000 that read it and
send QUIT (information: the time each burst takes).
"""
import argparse
import os
import poplib
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from pop3fixture import USER, BbsHost  # noqa: E402

DELAY_TARGET_MS = 50.0


def large_article(folder, megabytes, n):
    line = "本文の行です。This is a line of the article body, long enough to look real.\r\n".encode("cp932")
    with open(os.path.join(folder, "large%03d.cm$" % n), "wb") as f:
        f.write(("T 大きな記事 %d\r\nN 書き手\r\nE w@example.jp\r\nS %d,*,24/05/01,12:00\r\nM\r\n" % (n, n)).encode("cp932"))
        f.write(line * (megabytes * 1024 * 1024 // len(line)))
        f.write(b".\r\n")


def stuck_client(bbs):
    """The loop's largest delay while a client that read nothing of its RETR sits after QUIT."""
    s = socket.create_connection(("127.0.0.1", bbs.port), timeout=60)
    f = s.makefile("rb")
    f.readline()
    s.sendall(("USER %s\r\n" % USER).encode())
    f.readline()
    s.sendall(b"PASS x\r\n")
    f.readline()
    bbs.host.cmd("loop-delay start")
    s.sendall(b"RETR 1\r\nQUIT\r\n")
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        bbs.host.cmd("pump 100")
    line = bbs.host.cmd("loop-delay stop")[0].decode()
    f.close()
    s.close()
    bbs.host.cmd("pump 300")
    return float(line.split("largest ")[1].split(" ms")[0])


def spool_of_small_messages(mailbox, count):
    """QarnSpool.dat with `count` small messages, in the layout the plug-in writes (its index is
    built from it at the first check)."""
    with open(os.path.join(mailbox, "QarnSpool.dat"), "wb") as f:
        for n in range(count):
            text = ("From: bench@example.jp\r\nSubject: message %d\r\n\r\nbody %d\r\n" % (n, n)).encode()
            f.write(b"Message %d\r\n" % len(text) + text + b"\r\n")


def big_mailbox_delays(count, rounds):
    """Per command (STAT, LIST, UIDL), the loop delays of `rounds` sessions over a spool of `count`
    messages."""
    bbs = BbsHost({"bench": {"LIB": "none"}})
    delays = {"STAT": [], "LIST": [], "UIDL": [], "idle": []}
    try:
        spool_of_small_messages(bbs.mailbox, count)
        bbs.start()
        for _ in range(rounds):
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=600)
            p.user(USER)
            p.pass_("x")
            longest = 0.0
            for command, ask in (("STAT", p.stat), ("LIST", p.list), ("UIDL", p.uidl)):
                bbs.host.cmd("loop-delay start")
                started = time.monotonic()
                answer = ask()
                longest = max(longest, time.monotonic() - started)
                line = bbs.host.cmd("loop-delay stop")[0].decode()
                if command != "STAT" and len(answer[1]) != count:
                    raise RuntimeError("%s listed %d messages, not %d" % (command, len(answer[1]), count))
                delays[command].append(float(line.split("largest ")[1].split(" ms")[0]))
            # The same host doing nothing for as long as the longest command took: what the
            # machine itself adds (other processes share its cores).
            bbs.host.cmd("loop-delay start")
            time.sleep(longest)
            line = bbs.host.cmd("loop-delay stop")[0].decode()
            delays["idle"].append(float(line.split("largest ")[1].split(" ms")[0]))
            p.close()  # no QUIT: the next session is offered them all again
            bbs.host.cmd("pump 500")
        return delays
    finally:
        bbs.close()


def connection_bursts(port, count=1000):
    """Seconds for `count` connections that close at once (until the server greets the next one),
    and for `count` that read the greeting and say QUIT, one after another."""
    def greeted_session():
        while True:
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            f = s.makefile("rb")
            greeting = f.readline()
            if greeting:  # a session before it may not have been let go of yet: come again
                break
            f.close()
            s.close()
        s.sendall(b"QUIT\r\n")
        f.readline()
        f.close()
        s.close()

    started = time.monotonic()
    for _ in range(count):
        socket.create_connection(("127.0.0.1", port), timeout=60).close()
    greeted_session()  # served once the server has dealt with the burst
    gone = time.monotonic() - started
    started = time.monotonic()
    for _ in range(count):
        greeted_session()
    return gone, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--messages", type=int, default=200000, help="the big mailbox's messages (0: no such row)")
    parser.add_argument("--big-rounds", type=int, default=3)
    args = parser.parse_args()
    if args.messages > 0:
        big = big_mailbox_delays(args.messages, args.big_rounds)
        for command, values in big.items():
            what = "Idle as long as the longest command" if command == "idle" else command
            print("%s, mailbox of %d small messages, %d sessions: host message loop's largest delay %.1f ms at"
                  " most, %.1f ms median (information)" %
                  (what, args.messages, len(values), max(values), statistics.median(values)))
    bbs = BbsHost({"bench": {"LIB": "none"}})
    try:
        folder = os.path.join(bbs.mailbox, "bench")
        bbs.start()
        delays, sizes = [], []
        for n in range(args.rounds):
            large_article(folder, args.mb, n)
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=600)
            p.user(USER)
            p.pass_("x")  # the conversion runs on the fetch thread: not part of the measure
            bbs.host.cmd("loop-delay start")
            p.stat()
            p.list()
            p.uidl()
            _, lines, octets = p.retr(1)
            p.quit()
            line = bbs.host.cmd("loop-delay stop")[0].decode()
            delays.append(float(line.split("largest ")[1].split(" ms")[0]))
            sizes.append(octets)
        print("RETR of one message of %.1f MB, %d sessions: host message loop's largest delay %.1f ms median,"
              " %.1f ms at most (target: at most %.0f ms)" %
              (statistics.median(sizes) / 1e6, args.rounds, statistics.median(delays), max(delays), DELAY_TARGET_MS))
        stuck = stuck_client(bbs)
        print("RETR unread, QUIT, client stuck for 3 s: host message loop's largest delay %.1f ms"
              " (target: at most %.0f ms)" % (stuck, DELAY_TARGET_MS))
        gone, greeted = connection_bursts(bbs.port)
        print("1,000 connections closed before their greeting: %.2f s; 1,000 that read it and QUIT: %.2f s"
              " (information)" % (gone, greeted))
        return 0 if max(delays) <= DELAY_TARGET_MS and stuck <= DELAY_TARGET_MS else 1
    finally:
        bbs.close()


if __name__ == "__main__":
    sys.exit(main())
