#!/usr/bin/env python3
"""Time from sending a message to the BBS having the whole form post: Qarn against curl.

Qarn runs in the host stand-in under Wine (its start-up is not measured). For each post the
stand-in reports the moment it called BKC_OnSend; the sample BBS (Python http.server on
loopback) notes the moment it had read the whole request. curl posts the same form body to the
same server, in the same run; its time is taken from just before its process was started, and
also from the moment the server took up its connection (process start-up and connecting left
out: the strictest comparison).

The host stand-in also notes the largest delay of its message loop during the timed posts and
during a few posts of a large form (--large-kb of text, about three times that once form-encoded).
Target: no delay above 50 ms.

An https row follows: the same board over TLS (Python's ssl, its certificate from the tests' own
authority, which the test prefix trusts), Qarn against curl over TLS in the same run, all timed
from their start (BKC_OnSend, curl's process start), handshakes included, and the host's message
loop watched through the TLS posts. curl runs twice per round: as it is (it speaks TLS 1.3 where
the server does) and held to the TLS version the system's TLS agreed on for Qarn (Wine's offers
TLS 1.2 only, which costs a round trip more than TLS 1.3). Target: Qarn at most 1.2 times curl
at the same TLS version; no delay of the loop above 50 ms.

  QARN_BUILD=<win32 build dir> python3 bench/post_bench.py [--posts N] [--body-kb K] [--large-kb K]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from hostsim import sjis  # noqa: E402
from postfixture import POST_NEW, PostHost, fill, template_of  # noqa: E402
from tlsfixture import CA_DIR, test_authority, tls_board  # noqa: E402


def message(body):
    return sjis("From: Bench <bench@example.jp>\r\nTo: news\r\nSubject: bench\r\n\r\n") + body


took = []  # how long each BKC_OnSend kept the host, in ms


def qarn_times(p, body, posts):
    """(from BKC_OnSend, from the connection taken up) per post."""
    times, from_connection = [], []
    for _ in range(posts):
        finished = len([s for s in p.host.status_texts() if s.startswith("送信終了")])
        before = len(p.bbs.requests)
        _, sent = p.compose_and_send(message(body))
        assert sent[0] == b"result: -2", sent
        if not p.bbs.wait_for_requests(before + 1, timeout=60):
            raise RuntimeError("the post did not arrive: %r" % p.host.status_texts()[-3:])
        p.wait_for_status("送信終了", count=finished + 1)
        request = p.bbs.requests[before]
        times.append(request.received_at - p.sent_at[0])
        took.append(p.send_took[0])
        from_connection.append(request.received_at - request.connected_at)
    return times, from_connection


def curl_times(p, form, posts, extra=()):
    """(from the connection taken up, from just before curl started) per post."""
    curl = shutil.which("curl") or "/usr/bin/curl"
    tmp = tempfile.mkdtemp(prefix="qarn-bench-")
    data = os.path.join(tmp, "form")
    with open(data, "wb") as f:
        f.write(form)
    transfer, whole = [], []
    try:
        for _ in range(posts):
            before = len(p.bbs.requests)
            started = time.time()
            subprocess.run([curl, "-s", "-o", os.devnull, "-0", *extra,
                            "-H", "Content-Type: application/x-www-form-urlencoded",
                            "--data-binary", "@" + data, p.upurl], check=True)
            if not p.bbs.wait_for_requests(before + 1, timeout=60):
                raise RuntimeError("curl's post did not arrive")
            request = p.bbs.requests[before]
            transfer.append(request.received_at - request.connected_at)
            whole.append(request.received_at - started)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return transfer, whole


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--posts", type=int, default=40)
    ap.add_argument("--body-kb", type=int, default=4)
    ap.add_argument("--large-kb", type=int, default=512)
    ap.add_argument("--large-posts", type=int, default=3)
    args = ap.parse_args()

    line = sjis("本文の行です。A line of the post, long enough to look like one.\r\n")
    body = line * max(1, args.body_kb * 1024 // len(line))
    p = PostHost()
    try:
        # Answer at once and without a redirect, so both clients do the same exchange.
        p.bbs.overrides["/post.cgi"] = (200, [("Content-Type", "text/html")], b"<p>ok</p>")
        form = fill(template_of(POST_NEW), {"$T": b"bench", "$N": b"Bench ", "$E": b"bench@example.jp", "$M": body})
        # Warm both paths once (Wine's first socket, curl's first run).
        qarn_times(p, body, 2)
        curl_times(p, form, 2)
        # Alternate the two clients, so that whatever else the machine does weighs on both alike.
        p.host.cmd("loop-delay start")
        q, q_connection, c_transfer, c_whole = [], [], [], []
        for _ in range(args.posts):
            a, b = qarn_times(p, body, 1)
            q += a
            q_connection += b
            a, b = curl_times(p, form, 1)
            c_transfer += a
            c_whole += b
        delay_timed = loop_delay(p)
        # The form bodies must be the same bytes for the comparison to mean anything.
        assert p.bbs.requests[-1].body == form
        assert any(r.body == form for r in p.bbs.requests if r.headers.get("User-Agent", "").startswith("Becky!"))
        large = line * max(1, args.large_kb * 1024 // len(line))
        large_form = fill(template_of(POST_NEW), {"$T": b"bench", "$N": b"Bench ", "$E": b"bench@example.jp",
                                                 "$M": large})
        p.host.cmd("loop-delay start")
        del took[:]
        qarn_times(p, large, args.large_posts)
        large_took = max(took)
        delay_large = loop_delay(p)
        assert p.bbs.requests[-1].body == large_form

        # The same over TLS.
        plain = p.bbs
        secure = tls_board(*test_authority().issue())
        secure.overrides["/post.cgi"] = plain.overrides["/post.cgi"]
        p.bbs = secure
        p.set_addresses(secure.url + "read.cgi", secure.url + "post.cgi")
        cacert = ("--cacert", os.path.join(CA_DIR, "ca.pem"))
        qarn_times(p, body, 2)
        # The version the system's TLS agreed on for Qarn (the board's last connection so far).
        qarn_version = secure.tls_versions[-1]
        same = cacert + ("--tls-max", qarn_version.replace("TLSv", ""))
        curl_times(p, form, 2, cacert)
        p.host.cmd("loop-delay start")
        tls_q, tls_c, tls_same = [], [], []
        for _ in range(args.posts):
            tls_q += qarn_times(p, body, 1)[0]
            tls_c += curl_times(p, form, 1, cacert)[1]
            tls_same += curl_times(p, form, 1, same)[1]
        delay_tls = loop_delay(p)
        assert secure.requests[-1].body == form
        assert set(secure.tls_versions) <= {"TLSv1.2", "TLSv1.3"}
        curl_version = secure.tls_versions[-2]
        plain.stop()
    finally:
        p.close()

    med = lambda xs: statistics.median(xs) * 1000
    print("form body: %d bytes, %d posts each" % (len(form), args.posts))
    print("Qarn  BKC_OnSend       -> server has the post: median %.2f ms" % med(q))
    print("curl  process start    -> server has the post: median %.2f ms" % med(c_whole))
    print("ratio Qarn/curl: %.2f" % (med(q) / med(c_whole)))
    print("on the wire alone (connection taken up -> server has the post): Qarn %.2f ms, curl %.2f ms"
          % (med(q_connection), med(c_transfer)))
    print("host message loop, largest delay: %.1f ms during the posts above, %.1f ms during %d posts of a %d-byte form"
          " (target: at most 50 ms)" % (delay_timed, delay_large, args.large_posts, len(large_form)))
    print("  of which BKC_OnSend itself, for the large form: at most %.1f ms" % large_took)
    print("https: Qarn (%s)  BKC_OnSend    -> server has the post: median %.2f ms" % (qarn_version, med(tls_q)))
    print("https: curl (%s)  process start -> server has the post: median %.2f ms; ratio Qarn/curl: %.2f "
          "(target: at most 1.2)" % (qarn_version, med(tls_same), med(tls_q) / med(tls_same)))
    print("https: curl (%s, as it is) process start -> server has the post: median %.2f ms; ratio Qarn/curl: %.2f"
          % (curl_version, med(tls_c), med(tls_q) / med(tls_c)))
    print("host message loop during the https posts, largest delay: %.1f ms (target: at most 50 ms)" % delay_tls)
    ok = max(delay_timed, delay_large, delay_tls) <= 50.0 and med(tls_q) <= 1.2 * med(tls_same)
    return 0 if ok else 1


def loop_delay(p):
    """The largest delay of the stand-in's message loop since "loop-delay start", in ms."""
    line = p.host.cmd("loop-delay stop")[0].decode()
    return float(line.split("largest ")[1].split(" ms")[0])


if __name__ == "__main__":
    sys.exit(main())
