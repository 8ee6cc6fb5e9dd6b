#!/usr/bin/env python3
"""A full POP3 fetch of 2,000 messages from Qarn, from a minimal POP3 server and from Dovecot.

For each message size (about 1, 2 and 5 KB) Qarn runs in the host stand-in under Wine and
converts article files on PASS. Its first session is recorded byte for byte; the messages and
unique-ids it served are handed to the minimal server (bench/MinimalPop3Server.cpp: one thread,
WSAAsyncSelect, under the same Wine), whose session must give the very same bytes, and to a
Dovecot POP3 server over a throwaway Maildir. Then each round times, with Python's poplib and
the three servers taking turns, STAT, UIDL, RETR of every message and QUIT, and reads the
processor time the serving process and the wine server spent on it (/proc/<pid>/stat).

A last round per size measures how long the host stand-in's message loop was kept from its
messages during a whole Qarn session (PASS to QUIT), once after a session that ended normally and
once after one that broke off, so that PASS reads back a full spool.

  QARN_BUILD=<win32 build dir> python3 bench/pop3_bench.py [--messages N] [--rounds R] [--sizes 1,2,5]

Targets: Qarn at most 1.25 times the minimal server's time for every size; the message loop
never kept waiting more than 50 ms.
"""
import argparse
import os
import poplib
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from hostsim import BUILD, SOURCE, WINE_RUN, free_port, winpath  # noqa: E402
from pop3fixture import USER, BbsHost, message_from_lines  # noqa: E402
import wine_processes as wp  # noqa: E402

RATIO_TARGET = 1.25
DELAY_TARGET_MS = 50.0
# Article body bytes that give converted messages of about 1, 2 and 5 KB (the header is ~250 bytes).
BODY_BYTES = {1: 770, 2: 1800, 5: 4800}
# One line of an article's body, as boards give them.
BODY_LINE = "本文の行です。This is a line of the article body, long enough to look real.\r\n".encode("cp932")


def article_files(folder, count, body_bytes, per_file=100):
    """Writes `count` articles of `body_bytes` of body each."""
    line = BODY_LINE
    lines = max(1, body_bytes // len(line))
    n = 0
    while n < count:
        with open(os.path.join(folder, "bench%04d.cm$" % (n // per_file)), "wb") as f:
            for _ in range(min(per_file, count - n)):
                n += 1
                f.write(("T 記事 %d\r\nN 書き手 %d\r\nE w%d@example.jp\r\nS %d,*,24/05/%02d,12:%02d\r\nM\r\n" %
                         (n, n, n, n, 1 + n % 28, n % 60)).encode("cp932"))
                f.write(line * lines)
                f.write(b".\r\n")


# ---- one session, byte for byte ----

class RawSession:
    """A POP3 client on a plain socket that keeps every byte the server sent."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        self.buffer = b""
        self.transcript = []

    def _take(self, found):
        """Takes the first reply from the buffer once `found(buffer)` says where it ends."""
        while True:
            cut = found(self.buffer)
            if cut:
                break
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the server closed the connection")
            self.buffer += chunk
        reply, self.buffer = self.buffer[:cut], self.buffer[cut:]
        self.transcript.append(reply)
        return reply

    def line(self):
        return self._take(lambda b: b.find(b"\r\n") + 2 if b"\r\n" in b else 0)

    def command(self, text, multiline=False):
        self.sock.sendall(text.encode() + b"\r\n")
        if not multiline:
            return self.line()

        def end(b):
            if not b.startswith(b"+OK"):
                return b.find(b"\r\n") + 2 if b"\r\n" in b else 0
            at = b.find(b"\r\n.\r\n")
            return at + 5 if at >= 0 else 0
        return self._take(end)

    def whole_fetch(self, user, password):
        """Greeting, USER, PASS, STAT, UIDL, every RETR, QUIT and the close.
        Returns (unique-ids, messages) as served."""
        self.line()
        self.command("USER " + user)
        self.command("PASS " + password)
        count = int(self.command("STAT").split()[1])
        uidl = self.command("UIDL", multiline=True)
        uids = [l.split()[1] for l in uidl.split(b"\r\n")[1:-2]]
        messages = []
        for n in range(1, count + 1):
            reply = self.command("RETR %d" % n, multiline=True)
            body = reply[len(b"+OK\r\n"):-len(b".\r\n")]
            messages.append(b"".join(l[1:] if l.startswith(b".") else l for l in body.splitlines(keepends=True)))
        self.command("QUIT")
        while self.sock.recv(65536):
            pass
        self.sock.close()
        return uids, messages


# ---- the servers ----

class MinimalServer:
    """The minimal POP3 server under the same Wine as the host stand-in, serving `messages`."""

    def __init__(self, tmp, uids, messages):
        self.port = free_port()
        self.file = os.path.join(tmp, "minimal-pop3-messages-%d.dat" % self.port)
        with open(self.file, "wb") as f:
            for uid, m in zip(uids, messages):
                f.write(b"%s %d\n" % (uid, len(m)) + m)
        exe = os.path.join(BUILD, "bench", "minimal_pop3_server.exe")
        self.proc = subprocess.Popen([WINE_RUN, exe, str(self.port), winpath(self.file)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        first = self.proc.stdout.readline()
        if not first.startswith(b"listening"):
            raise RuntimeError("the minimal server did not start: %r" % first)
        self.pid = wp.pid_with_argument(os.path.basename(self.file).encode())

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def dovecot_serving(tmp, messages):
    """Starts Dovecot's POP3 server on a free loopback port over a Maildir holding `messages`."""
    port = free_port()
    mail_user = pwd.getpwnam("nobody")
    home = os.path.join(tmp, "home")
    maildir = os.path.join(home, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub))
    now = int(time.time())
    for i, m in enumerate(messages):
        with open(os.path.join(maildir, "cur", "%d.M%dP1.bench:2,S" % (now, i)), "wb") as f:
            f.write(m)
    for root, dirs, files in os.walk(home):
        os.chown(root, mail_user.pw_uid, mail_user.pw_gid)
        for name in files:
            os.chown(os.path.join(root, name), mail_user.pw_uid, mail_user.pw_gid)
    os.chmod(tmp, 0o755)
    conf = os.path.join(tmp, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("""
protocols = pop3
listen = 127.0.0.1
base_dir = {tmp}/run
state_dir = {tmp}/state
log_path = {tmp}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 1
mail_location = maildir:{home}/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = static
  args = password=secret
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={home}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
}}
service anvil {{
  chroot =
}}
service imap-login {{
  chroot =
}}
service pop3-login {{
  chroot =
}}
""".format(tmp=tmp, home=home, uid=mail_user.pw_uid, gid=mail_user.pw_gid, port=port))
    proc = subprocess.Popen(["dovecot", "-F", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            if proc.poll() is not None:
                raise RuntimeError("dovecot did not start: " + proc.stderr.read().decode(errors="replace"))
            time.sleep(0.1)
    proc.kill()
    raise RuntimeError("dovecot did not listen on port %d" % port)


# ---- timing ----

def stop_servers(minimal, dovecot, tmp):
    """Ends the minimal server and Dovecot (either may be None) and removes their files."""
    if minimal:
        minimal.close()
    if dovecot:
        dovecot.terminate()
        try:
            dovecot.wait(timeout=10)
        except subprocess.TimeoutExpired:
            dovecot.kill()
    shutil.rmtree(tmp, ignore_errors=True)


def full_fetch(port, user, password, pids=()):
    """Logs in, then times STAT, UIDL, RETR of every message and QUIT.
    Returns (seconds for the login, seconds for the fetch, messages, processor seconds per pid)."""
    p = poplib.POP3("127.0.0.1", port, timeout=600)
    p.user(user)
    start = time.perf_counter()
    p.pass_(password)
    login = time.perf_counter() - start
    # Files written for this round (articles, spool) go to disk now, not during the timed part.
    os.sync()
    cpu_before = [wp.cpu_seconds(pid) for pid in pids]
    start = time.perf_counter()
    count, _ = p.stat()
    p.uidl()
    messages = [message_from_lines(p.retr(n)[1]) for n in range(1, count + 1)]
    p.quit()
    seconds = time.perf_counter() - start
    # Work the session left behind (Qarn rewrites its spool after QUIT on another thread) counts
    # as the session's: the processor times are read once it is surely done.
    if pids:
        time.sleep(0.5)
    cpu = [wp.cpu_seconds(pid) - b for pid, b in zip(pids, cpu_before)]
    return login, seconds, messages, cpu


def loop_delay(bbs, folder, messages, body_bytes, broken_first):
    """The largest delay of the host's message loop during one whole session (PASS to QUIT).
    With `broken_first`, an earlier session took PASS and dropped, so this PASS reads a full spool."""
    if broken_first:
        article_files(folder, messages, body_bytes)
        p = poplib.POP3("127.0.0.1", bbs.port, timeout=600)
        p.user(USER)
        p.pass_("x")
        p.close()  # without QUIT
        time.sleep(0.5)
    article_files(folder, messages, body_bytes)
    bbs.host.cmd("loop-delay start")
    _, _, got, _ = full_fetch(bbs.port, USER, "x")
    line = bbs.host.cmd("loop-delay stop")[0].decode()
    return float(line.split("largest ")[1].split(" ms")[0]), len(got)


def median(xs):
    return statistics.median(xs)


def bench_size(kb, args, bbs, prefix, report):
    folder = os.path.join(bbs.mailbox, "bench")
    body_bytes = BODY_BYTES[kb]
    tmp = tempfile.mkdtemp(prefix="qarn-bench-pop3-")
    minimal = dovecot = None
    try:
        # The reference session: Qarn's bytes, then the minimal server's for the same messages.
        article_files(folder, args.messages, body_bytes)
        qarn_session = RawSession(bbs.port)
        uids, messages = qarn_session.whole_fetch(USER, "x")
        assert len(messages) == args.messages, len(messages)
        minimal = MinimalServer(tmp, uids, messages)
        minimal_session = RawSession(minimal.port)
        minimal_session.whole_fetch("bench", "x")
        if minimal_session.transcript != qarn_session.transcript:
            for a, b in zip(qarn_session.transcript, minimal_session.transcript):
                if a != b:
                    raise AssertionError("the minimal server answers otherwise than Qarn:\n%r\n%r" % (a[:200], b[:200]))
            raise AssertionError("the minimal server's session is not as long as Qarn's")
        dovecot, dport = dovecot_serving(tmp, messages)

        qarn_pid = wp.pid_with_argument(os.path.basename(bbs.host.tmp).encode())
        server_pid = wp.wineserver_pid(prefix)
        commands = len(messages) + 3  # STAT, UIDL, a RETR each, QUIT
        times = {"qarn": [], "minimal": [], "dovecot": []}
        cpu = {"qarn": [], "qarn wineserver": [], "minimal": [], "minimal wineserver": []}
        conversions = []
        order = ["qarn", "minimal", "dovecot"]
        for r in range(args.rounds):
            for name in order[r % 3:] + order[:r % 3]:  # each takes each place in turn
                if name == "qarn":
                    article_files(folder, args.messages, body_bytes)  # QUIT handed over the last set
                    login, seconds, got, (own, server) = full_fetch(bbs.port, USER, "x", (qarn_pid, server_pid))
                    conversions.append(login)
                elif name == "minimal":
                    _, seconds, got, (own, server) = full_fetch(minimal.port, "bench", "x", (minimal.pid, server_pid))
                else:
                    _, seconds, got, _ = full_fetch(dport, "bench", "secret")
                assert got == messages, "%s served other messages" % name
                times[name].append(seconds)
                if name != "dovecot":
                    cpu[name].append(own / commands)
                    cpu[name + " wineserver"].append(server / commands)

        delay_after_quit, n1 = loop_delay(bbs, folder, args.messages, body_bytes, broken_first=False)
        delay_after_break, n2 = loop_delay(bbs, folder, args.messages, body_bytes, broken_first=True)
        assert n1 == args.messages and n2 == 2 * args.messages, (n1, n2)

        sizes = sum(len(m) for m in messages)
        best = {k: min(v) for k, v in times.items()}
        med = {k: median(v) for k, v in times.items()}
        us = {k: median(v) * 1e6 for k, v in cpu.items()}
        ratio_best, ratio_median = best["qarn"] / best["minimal"], med["qarn"] / med["minimal"]
        print("\n== %d messages of %.2f KB on average (%.1f MB), %d rounds, servers taking turns" %
              (len(messages), sizes / len(messages) / 1024, sizes / 1e6, args.rounds))
        print("  Qarn conversion (PASS):  %.3f s best, %.3f s median" % (min(conversions), median(conversions)))
        for name, label in (("qarn", "Qarn (Wine)"), ("minimal", "minimal server (Wine)"), ("dovecot", "Dovecot (native)")):
            print("  %-22s  full fetch %.3f s best, %.3f s median  (%.0f µs per command)" %
                  (label, best[name], med[name], med[name] / commands * 1e6))
        print("  Qarn / minimal server:  %.2f best to best, %.2f median to median  (target: at most %.2f)" %
              (ratio_best, ratio_median, RATIO_TARGET))
        print("  Qarn / Dovecot:         %.2f best to best, %.2f median to median" %
              (best["qarn"] / best["dovecot"], med["qarn"] / med["dovecot"]))
        print("  processor time per command (median): Qarn's process %.0f µs, wine server %.0f µs;"
              " minimal server's process %.0f µs, wine server %.0f µs" %
              (us["qarn"], us["qarn wineserver"], us["minimal"], us["minimal wineserver"]))
        print("  host message loop, largest delay: %.1f ms in a session after one that ended with QUIT,"
              " %.1f ms in one after a session that broke off (%d spooled messages read at PASS)  (target: at most %.0f ms)"
              % (delay_after_quit, delay_after_break, args.messages, DELAY_TARGET_MS))
        report.append((kb, ratio_best, ratio_median, max(delay_after_quit, delay_after_break)))
    finally:
        stop_servers(minimal, dovecot, tmp)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=9, help="timed fetches per server and size")
    ap.add_argument("--sizes", default="1,2,5", help="message sizes in KB (of 1, 2, 5)")
    args = ap.parse_args()
    prefix = os.environ.get("QARN_WINEPREFIX") or os.path.join(SOURCE, "build", "win32", "wineprefix")

    bbs = BbsHost({"bench": {"LIB": "none"}})
    report = []
    try:
        bbs.start()
        for kb in (int(s) for s in args.sizes.split(",")):
            bench_size(kb, args, bbs, prefix, report)
        peak = wp.peak_memory_kb(wp.pid_with_argument(os.path.basename(bbs.host.tmp).encode()))
        print("\nQarn peak memory: %.1f MB (host stand-in process under Wine, VmHWM)" % (peak / 1024))
    finally:
        bbs.close()

    print("\nsummary (target: Qarn at most %.2f times the minimal server; loop delay at most %.0f ms)" %
          (RATIO_TARGET, DELAY_TARGET_MS))
    ok = True
    for kb, best, med, delay in report:
        met = best <= RATIO_TARGET and delay <= DELAY_TARGET_MS
        ok = ok and met
        print("  %d KB: ratio %.2f best, %.2f median; largest loop delay %.1f ms  %s" %
              (kb, best, med, delay, "met" if met else "NOT MET"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
