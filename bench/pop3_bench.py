#!/usr/bin/env python3
"""Full POP3 fetch of the same 2,000 messages (about 5 KB each) from Qarn and from Dovecot.

Qarn runs in the host stand-in under Wine and converts article files on PASS; its messages are
then written into a throwaway Maildir that a Dovecot POP3 server (started here on a loopback port
with a configuration in a temporary directory) serves. The same Python client then times
STAT, UIDL, RETR of every message and QUIT against both, in one run.

  QARN_BUILD=<win32 build dir> python3 bench/pop3_bench.py [--messages N]
"""
import argparse
import os
import poplib
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from hostsim import free_port  # noqa: E402
from pop3fixture import USER, BbsHost, message_from_lines  # noqa: E402


def article_files(folder, count, per_file=100, body_bytes=4800):
    """Writes `count` articles of about 5 KB (headers plus a body of `body_bytes`)."""
    line = "本文の行です。This is a line of the article body, long enough to look real.\r\n".encode("cp932")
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


def full_fetch(port, user, password):
    """Logs in, then times STAT, UIDL, RETR of every message and QUIT.
    Returns (seconds for the login, seconds for the fetch, messages)."""
    p = poplib.POP3("127.0.0.1", port, timeout=600)
    p.user(user)
    start = time.perf_counter()
    p.pass_(password)
    login = time.perf_counter() - start
    # Files written for this round (articles, spool) go to disk now, not during the timed part.
    os.sync()
    start = time.perf_counter()
    count, _ = p.stat()
    p.uidl()
    messages = [message_from_lines(p.retr(n)[1]) for n in range(1, count + 1)]
    p.quit()
    return login, time.perf_counter() - start, messages


def peak_memory_kb(exe_name):
    """Peak resident memory (VmHWM) of the Wine process running `exe_name`."""
    best = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if exe_name.encode() not in f.read():
                    continue
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        best = max(best, int(line.split()[1]))
        except OSError:
            pass
    return best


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=5, help="fetches per server, interleaved; the best counts")
    args = ap.parse_args()

    bbs = BbsHost({"bench": {"LIB": "none"}})
    tmp = tempfile.mkdtemp(prefix="qarn-dovecot-")
    dovecot = None
    try:
        bbs.start()
        qarn_times, dovecot_times, convert_times = [], [], []
        messages = None
        for _ in range(args.rounds):
            # QUIT hands everything over, so every round converts a fresh set of article files.
            article_files(os.path.join(bbs.mailbox, "bench"), args.messages)
            # Qarn's login runs the folder's conversion of the article files.
            convert_seconds, qarn_seconds, got = full_fetch(bbs.port, USER, "x")
            assert len(got) == args.messages, len(got)
            if messages is None:
                messages = got
                dovecot, dport = dovecot_serving(tmp, messages)
            assert got == messages, "Qarn served other messages in a later round"
            convert_times.append(convert_seconds)
            qarn_times.append(qarn_seconds)
            _, dovecot_seconds, dmessages = full_fetch(dport, "bench", "secret")
            assert dmessages == messages, "Dovecot served other messages"
            dovecot_times.append(dovecot_seconds)
        qarn_peak = peak_memory_kb("hostsim.exe")
        sizes = sum(len(m) for m in messages)
        qarn_seconds, dovecot_seconds = min(qarn_times), min(dovecot_times)
        ratio = qarn_seconds / dovecot_seconds
        median = lambda xs: sorted(xs)[len(xs) // 2]
        print("messages:               %d (%.1f KB average, %.1f MB in all), %d rounds" %
              (len(messages), sizes / len(messages) / 1024, sizes / 1e6, args.rounds))
        print("Qarn conversion (PASS): %.3f s best, %.3f s median" % (min(convert_times), median(convert_times)))
        print("Qarn full fetch:        %.3f s best, %.3f s median" % (qarn_seconds, median(qarn_times)))
        print("Dovecot full fetch:     %.3f s best, %.3f s median" % (dovecot_seconds, median(dovecot_times)))
        print("ratio Qarn/Dovecot:     %.2f best to best, %.2f median to median (target: at most 1.5)" %
              (ratio, median(qarn_times) / median(dovecot_times)))
        print("Qarn peak memory:       %.1f MB (host stand-in process under Wine, VmHWM)" % (qarn_peak / 1024))
        return 0 if ratio <= 1.5 else 1
    finally:
        if dovecot:
            dovecot.terminate()
            try:
                dovecot.wait(timeout=10)
            except subprocess.TimeoutExpired:
                dovecot.kill()
        bbs.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
