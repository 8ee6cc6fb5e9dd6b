#!/usr/bin/env python3
"""Soak: many fetches and posts back to back in one host stand-in under Wine, watching what the
host process holds.

The stand-in's data folder has two BBS mailboxes: Feed.mb, whose folder runs a script that writes
a few articles at every fetch, and Board.mb, whose folder "news" posts to a sample BBS on loopback.
Python's poplib fetches Feed.mb in full (USER, PASS, STAT, UIDL, RETR of each, QUIT) again and
again; then the stand-in posts to "news" again and again, each post waited for. Every 100
operations the stand-in reports its handles, GDI and USER objects, windows, private memory and
threads ("resources"). The figures after the first 100 operations (when every lazily made thing
exists) are compared with the last ones.

  QARN_BUILD=<win32 build dir> python3 bench/soak.py [--sessions 1000] [--posts 200]

Target: flat, no growth beyond noise.
"""
import argparse
import os
import poplib
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from hostsim import BUILD, sjis, winpath  # noqa: E402
from postfixture import PostHost  # noqa: E402

SCRIPTS = os.path.join(BUILD, "tests", "win32", "scripts")
ARTICLES = 3
FEED_USER = "Feed.mb\\"
# What counts as noise between the first and the last sample.
NOISE = {"handles": 4, "gdi": 0, "user": 0, "windows": 0, "threads": 1, "private": 2 * 1024 * 1024}


def add_feed(p):
    """Mailbox Feed.mb, fetched from the plug-in, with folder "feed" whose script writes articles."""
    feed = os.path.join(p.data, "Feed.mb")
    os.makedirs(os.path.join(feed, "feed"))
    with open(os.path.join(feed, "Mailbox.ini"), "wb") as f:
        f.write(("[Account]\r\nMailServer=localhost\r\nPOP3Port=%d\r\nUserID=%s\r\n" %
                 (p.pop_port, FEED_USER)).encode())
    with open(os.path.join(feed, "feed", "zodo_BBS.ini"), "wb") as f:
        f.write(sjis("[BASIC]\r\nLIB=sample\r\nTAG=feed\r\nARTICLES=%d\r\n" % ARTICLES))


def resources(host):
    figures = {}
    for line in host.cmd("resources"):
        name, _, value = line.decode("cp932", "replace").partition(": ")
        if value.isdigit():
            figures[name] = int(value)
        elif line.strip():
            print("  (stand-in says: %s)" % line.decode("cp932", "replace"))
    return figures


def fetch(port):
    p = poplib.POP3("127.0.0.1", port, timeout=120)
    p.user(FEED_USER)
    p.pass_("x")
    count, _ = p.stat()
    p.uidl()
    for n in range(1, count + 1):
        p.retr(n)
    p.quit()
    return count


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sessions", type=int, default=1000)
    ap.add_argument("--posts", type=int, default=200)
    ap.add_argument("--every", type=int, default=100, help="operations between samples")
    args = ap.parse_args()

    scripts = tempfile.mkdtemp(prefix="qarn-soak-scripts-")
    shutil.copy(os.path.join(SCRIPTS, "cm_sample.exe"), scripts)
    p = PostHost(settings="PluginFolder=%s\r\n" % winpath(scripts))
    samples = []
    started = time.monotonic()
    try:
        add_feed(p)
        p.bbs.overrides["/post.cgi"] = (200, [("Content-Type", "text/html")], b"<p>ok</p>")
        line = sjis("本文の行です。A line of the post, long enough to look like one.\r\n")
        message = sjis("From: Soak <soak@example.jp>\r\nTo: news\r\nSubject: soak\r\n\r\n") + line * 40

        def sample(done, kind):
            figures = resources(p.host)
            samples.append((done, kind, figures))
            print("%5d %-6s handles %4d  gdi %3d  user %3d  windows %3d  threads %3d  private %7.1f MB  (%.0f s)" %
                  (done, kind, figures["handles"], figures["gdi"], figures["user"], figures["windows"],
                   figures["threads"], figures["private"] / 2**20, time.monotonic() - started), flush=True)

        sample(0, "start")
        done = 0
        for n in range(1, args.sessions + 1):
            got = fetch(p.pop_port)
            if got != ARTICLES:
                raise RuntimeError("session %d got %d messages instead of %d" % (n, got, ARTICLES))
            done += 1
            if done % args.every == 0:
                sample(done, "fetch")
        for n in range(1, args.posts + 1):
            _, sent = p.compose_and_send(message)
            if sent[0] != b"result: -2":
                raise RuntimeError("post %d was not taken: %r" % (n, sent))
            if len(p.wait_for_status("送信終了", count=n)) < n:
                raise RuntimeError("post %d did not end" % n)
            done += 1
            if done % args.every == 0 or n == args.posts:
                sample(done, "post")
        failed = [s for s in p.host.status_texts() if s.startswith("送信失敗")]
        if failed:
            raise RuntimeError("posts failed: %s" % failed[:3])
    finally:
        p.close()
        shutil.rmtree(scripts, ignore_errors=True)

    # The first sample after the first round of operations: everything made once is made by then.
    base = next((s for s in samples if s[0] >= args.every), samples[0])
    last = samples[-1]
    print("\n%-9s %12s %12s %12s" % ("", "after %d" % base[0], "after %d" % last[0], "growth"))
    flat = True
    for name in ("handles", "gdi", "user", "windows", "threads", "private"):
        a, b = base[2][name], last[2][name]
        grown = b - a > NOISE[name]
        flat = flat and not grown
        print("%-9s %12d %12d %12d  %s" % (name, a, b, b - a, "GROWS" if grown else "flat"))
    print("\nGDI and USER objects: Wine answers 0 for both; the window count stands in for the USER objects.")
    print("result: %s (target: flat, growth within noise: %s)" %
          ("flat" if flat else "NOT flat", ", ".join("%s %d" % kv for kv in NOISE.items())))
    return 0 if flat else 1


if __name__ == "__main__":
    sys.exit(main())
