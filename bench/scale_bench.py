#!/usr/bin/env python3
"""Big boards: a first sync of N articles, phase by phase, beside a minimal POP3 server and Dovecot.

For each N (2,000, 20,000 and 200,000 articles, several rounds each, then 1,000,000 in one round)
the benchmark writes N articles of about 2 KB straight into one article file of the folder (or a
few, with --files; the 1,000,000 articles always go into one file of about 2 GB), as a board
script that imports a board in bulk leaves them: all posted in the same minute, all of one
length, all with the same ending. The folder's board script (the tests' cm_sample.exe, asked for
no articles) still runs at every check, so each check costs what a script's start costs. Qarn runs
in the host stand-in under Wine, fresh for each round, and Python's poplib goes through the
phases: PASS (the conversion), STAT, LIST, UIDL, RETR of every message, QUIT, and the next check
(a new session's PASS right after that QUIT, whose time is printed beside the board script's own
running time, measured alone under the same Wine). Every message must come once, with a UIDL that
is the SHA-1 of the text RETR gives, and the next check must offer none of them again.

Per phase: the time per message; the peak memory growth of the host stand-in's process
(VmHWM from /proc, reset before PASS, minus VmRSS then; the figure counts everything up to the end
of the phase); the largest delay of the host's message loop, the processor time of the longest
single handler of that loop and the longest any handler took from start to end (a handler that
waits for a lock or the disk takes long with little processor time). Up to 200,000, the minimal POP3 server
(bench/MinimalPop3Server.cpp, under the same Wine) and Dovecot serve the same messages in the same
rounds, taking turns with Qarn. Each round's files are removed after it (the 1,000,000 round
writes about 2 GB of articles and as much spool).

  QARN_BUILD=<win32 build dir> python3 bench/scale_bench.py [--counts 2000,20000,200000]
      [--rounds 3] [--million-rounds 1] [--files 1] [--beside-up-to 200000] [--quick]

Targets (the summary's lines, PASS or FAIL; the exit status is 1 when one fails):
- time per message at 200,000 at most 1.5 times that at 20,000, in every phase;
- the next check after a 200,000-message QUIT answers within 1 s beyond the board script's time;
- serving (STAT to QUIT) at most 1.25 times the minimal server's time, at 20,000 and 200,000;
- peak memory growth at most 64 MB + 200 bytes per message, at every N;
- the host's loop delay (median over rounds of each round's largest) at most 50 ms, at every N;
- every message offered once, nothing offered again at the next check; at 1,000,000, all offered.
"""
import argparse
import os
import poplib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from hostsim import BUILD, SOURCE  # noqa: E402
from pop3fixture import SCRIPTS, USER, BbsHost, message_from_lines, uidl_of  # noqa: E402
from pop3_bench import BODY_LINE, MinimalServer, dovecot_serving, stop_servers  # noqa: E402
import wine_processes as wp  # noqa: E402

PHASES = ["PASS", "STAT", "LIST", "UIDL", "RETR", "QUIT", "next check"]
SERVING = ["STAT", "LIST", "UIDL", "RETR", "QUIT"]
LINEAR_TARGET = 1.5
NEXT_CHECK_TARGET_S = 1.0
RATIO_TARGET = 1.25
DELAY_TARGET_MS = 50.0
MEMORY_BASE_MB = 64
MEMORY_PER_MESSAGE = 200
MILLION = 1000000
FOLDER = "bench"
# Body lines that make an article of about 2,000 bytes (a message of about 2.2 KB).
ARTICLE_BODY_LINES = 25
# The board script: cm_sample.exe writes "sample.cm$" with no article in it.
FOLDER_SETTINGS = {"LIB": "sample", "ARTICLES": "0"}


# ---- the articles ----

def write_articles(folder, count, files):
    """Writes `count` articles of about 2,000 bytes into `files` article files of `folder` (as equal as
    can be): one length, one minute, one ending. Returns the bytes written."""
    body = BODY_LINE * ARTICLE_BODY_LINES + b".\r\n"
    head = "T 一括の記事 %07d\r\nN 書き手\r\nE writer@example.jp\r\nS %07d,*,24/05/01,12:00\r\nM\r\n".encode("cp932")
    written = 0
    n = 0
    for k in range(files):
        last = count * (k + 1) // files
        with open(os.path.join(folder, "bulk%03d.cm$" % k), "wb") as f:
            while n < last:
                batch = range(n + 1, min(last, n + 4096) + 1)
                chunk = b"".join(head % (i, i) + body for i in batch)
                f.write(chunk)
                written += len(chunk)
                n = batch[-1]
    return written


def script_seconds(rounds=3):
    """The board script's own running time: cm_sample.exe started alone under the same Wine, in a
    folder of its own with the folder's settings (median of `rounds`)."""
    tmp = tempfile.mkdtemp(prefix="qarn-bench-script-")
    try:
        with open(os.path.join(tmp, "zodo_BBS.ini"), "wb") as f:
            f.write(b"[BASIC]\r\n" + "".join("%s=%s\r\n" % kv for kv in FOLDER_SETTINGS.items()).encode())
        command = 'source "%s" && exec wine "%s"' % (os.path.join(SOURCE, "scripts", "wine-env.sh"),
                                                     os.path.abspath(os.path.join(SCRIPTS, "cm_sample.exe")))
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            subprocess.run(["bash", "-c", command], cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True, timeout=120)
            times.append(time.perf_counter() - start)
        return statistics.median(times)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# ---- a session, phase by phase ----

class RoundFailed(Exception):
    pass


def timeout_for(count):
    """Seconds any one reply may take: generous, but a server that stops answering ends the round."""
    return 120 + count * 0.0005


def connect(port, user, timeout, attempts=200):
    """A session after USER. A server that still ends the last session may refuse the next one for
    a moment: it is asked again."""
    for _ in range(attempts):
        try:
            p = poplib.POP3("127.0.0.1", port, timeout=timeout)
            p.user(user)
            return p
        except (poplib.error_proto, ConnectionError, EOFError):
            time.sleep(0.05)
    raise RoundFailed("the server took no session")


def session(port, user, password, count, around, keep, seconds):
    """PASS, STAT, LIST, UIDL, RETR of every message, QUIT, then the next check, each timed into
    `seconds` as it ends (`around(phase, before)` runs before and after each phase, outside the
    timing). Returns (messages offered, offered again at the next check, UIDL ids, SHA-1 of each
    message in order, the messages if `keep`)."""
    timeout = timeout_for(count)
    p = connect(port, user, timeout)

    def timed(phase, work):
        around(phase, True)
        start = time.perf_counter()
        result = work()
        seconds[phase] = time.perf_counter() - start
        around(phase, False)
        return result

    timed("PASS", lambda: p.pass_(password))
    offered, _ = timed("STAT", p.stat)
    if offered != count:
        p.close()
        raise RoundFailed("%s of %s messages offered" % (format(offered, ","), format(count, ",")))
    listed = timed("LIST", p.list)[1]
    uids = [line.split()[1] for line in timed("UIDL", p.uidl)[1]]
    if len(listed) != offered or len(uids) != offered:
        raise RoundFailed("STAT said %d, LIST listed %d, UIDL %d" % (offered, len(listed), len(uids)))
    digests, kept = [], []

    def retrieve_all():
        for n in range(1, offered + 1):
            text = message_from_lines(p.retr(n)[1])
            digests.append(uidl_of(text).encode())
            if keep:
                kept.append(text)
    timed("RETR", retrieve_all)
    timed("QUIT", p.quit)

    def next_check():
        q = connect(port, user, timeout)
        q.pass_(password)
        return q
    around("next check", True)
    start = time.perf_counter()
    q = next_check()
    seconds["next check"] = time.perf_counter() - start
    around("next check", False)
    again, _ = q.stat()
    q.quit()
    return offered, again, uids, digests, kept


# ---- the servers' rounds ----

class QarnRound:
    """One round of Qarn in a fresh host stand-in: the figures of its phases."""

    def __init__(self, count, files, keep):
        self.count, self.files, self.keep = count, files, keep
        self.seconds, self.delay, self.handler, self.handler_elapsed, self.growth_mb = {}, {}, {}, {}, {}
        self.messages = None
        self.article_bytes = 0
        self.statuses = []

    def run(self):
        # The PASS waits for the whole conversion (LoginWait 0): a first sync is timed whole. With
        # the default wait a file too long to convert in it comes at the next check, all at once.
        bbs = BbsHost({FOLDER: FOLDER_SETTINGS}, extra_settings="LoginWait=0\r\n")
        try:
            bbs.start()
            host = bbs.host
            pid = wp.pid_with_argument(os.path.basename(host.tmp).encode())
            schedstat = wp.main_thread_schedstat(pid) if pid else None
            # A check with nothing to do first: the script's start and the plug-in's fixed costs;
            # then the script alone, with this Wine's server running as it does for the checks.
            _, _, self.idle_check = plain_check(bbs.port, USER)
            self.script_seconds = script_seconds()
            started = time.perf_counter()
            self.article_bytes = write_articles(os.path.join(bbs.mailbox, FOLDER), self.count, self.files)
            self.write_seconds = time.perf_counter() - started
            os.sync()  # the articles on disk now, not during the timed phases
            wp.reset_peak_memory(pid)
            base_kb = wp.resident_memory_kb(pid)

            def around(phase, before):
                if before:
                    host.loop_delay_start(schedstat)
                    return
                self.delay[phase], self.handler[phase], self.handler_elapsed[phase] = host.loop_delay_stop()
                self.growth_mb[phase] = (wp.peak_memory_kb(pid) - base_kb) / 1024
                if host.proc.poll() is not None:
                    raise RoundFailed("the host stand-in ended")

            self.offered, self.again, uids, self.digests, self.messages = session(
                bbs.port, USER, "x", self.count, around, self.keep, self.seconds)
            self.uids = uids
            wrong = sum(1 for u, d in zip(uids, self.digests) if u != d)
            if wrong or len(set(self.digests)) != len(self.digests):
                raise RoundFailed("%d UIDL ids are not the SHA-1 of their message, %d messages twice" %
                                  (wrong, len(self.digests) - len(set(self.digests))))
            if self.again:
                raise RoundFailed("the next check offered %d messages again" % self.again)
        finally:
            self.statuses = bbs.host.status_texts() if bbs.host else []
            bbs.close()

    def last_words(self):
        """The host's last status texts other than the script's progress: why a round failed."""
        words = [t for t in self.statuses if "読み込み中" not in t and "articles" not in t]
        return " / ".join(words[-2:]) or "no status text"


def plain_check(port, user):
    """A session of PASS, STAT and QUIT; (messages, seconds of the PASS, seconds from connecting
    to the PASS's answer)."""
    start = time.perf_counter()
    p = connect(port, user, 120)
    pass_start = time.perf_counter()
    p.pass_("x")
    done = time.perf_counter()
    count, _ = p.stat()
    p.quit()
    return count, done - pass_start, done - start


def other_server_round(port, user, password, count):
    seconds = {}
    _, _, _, digests, _ = session(port, user, password, count, lambda *a: None, False, seconds)
    return seconds, digests


# ---- one N ----

def median(values):
    return statistics.median(values) if values else None


def bench_count(count, rounds, args):
    """All rounds of one N, printed; returns a dict of the figures the summary judges."""
    files = 1 if count == MILLION else args.files
    print("\n== %s articles of about 2 KB in %s, %d round%s" %
          (format(count, ","), "one article file" if files == 1 else "%d article files" % files,
           rounds, "" if rounds == 1 else "s"), flush=True)
    started = time.perf_counter()
    times, qarn_rounds, failed_rounds, failures = run_rounds(count, rounds, files, count <= args.beside_up_to)
    return report_count(count, times, qarn_rounds, failed_rounds, failures, time.perf_counter() - started)


def run_rounds(count, rounds, files, beside):
    """Qarn's rounds, with the minimal server's and Dovecot's beside them if `beside`, taking turns.
    Returns (seconds per server and phase, Qarn's rounds, its failed rounds, why they failed)."""
    tmp = tempfile.mkdtemp(prefix="qarn-bench-scale-")
    qarn_rounds, failed_rounds, failures = [], [], []
    times = {"qarn": {p: [] for p in PHASES}, "minimal": {p: [] for p in PHASES}, "dovecot": {p: [] for p in PHASES}}
    minimal = dovecot = None
    dovecot_port = None
    reference = None  # the SHA-1s of the messages Qarn served, in order
    try:
        for r in range(rounds):
            order = ["qarn", "minimal", "dovecot"] if beside else ["qarn"]
            order = order[r % len(order):] + order[:r % len(order)] if reference else order
            for name in order:
                if name == "qarn":
                    q = QarnRound(count, files, keep=beside and minimal is None)
                    try:
                        q.run()
                    except Exception as e:  # noqa: BLE001 -- every failure is reported, the run goes on
                        why = str(e) or type(e).__name__
                        failures.append("round %d: %s" % (r + 1, why))
                        failed_rounds.append(q)
                        print("  Qarn round %d FAILED: %s; articles %.1f MB; up to then: %s; the host's status line: %s" % (
                            r + 1, why, q.article_bytes / 1e6, ", ".join(
                                "%s %.2f s (peak growth %.1f MB)" % (p, q.seconds[p], q.growth_mb.get(p, 0))
                                for p in PHASES if p in q.seconds) or "no phase done", q.last_words()), flush=True)
                        continue
                    qarn_rounds.append(q)
                    for p in PHASES:
                        times["qarn"][p].append(q.seconds[p])
                    print("  Qarn round %d: %s" % (r + 1, ", ".join("%s %.2f s" % (p, q.seconds[p]) for p in PHASES)),
                          flush=True)
                    if reference is None:
                        reference = q.digests
                    if beside and minimal is None:
                        minimal = MinimalServer(tmp, q.uids, q.messages)
                        dovecot, dovecot_port = dovecot_serving(tmp, q.messages)
                        q.messages = None
                elif minimal is None:
                    continue  # no messages to serve: Qarn's first round failed
                else:
                    try:
                        if name == "minimal":
                            seconds, digests = other_server_round(minimal.port, "bench", "x", count)
                            same = digests == reference
                        else:
                            seconds, digests = other_server_round(dovecot_port, "bench", "secret", count)
                            same = sorted(digests) == sorted(reference)
                        if not same:
                            raise RoundFailed("it served other messages than Qarn")
                    except Exception as e:  # noqa: BLE001
                        print("  %s round %d FAILED (not counted): %s" % (name, r + 1, str(e) or type(e).__name__), flush=True)
                        continue
                    for p in PHASES:
                        if p != "next check":
                            times[name][p].append(seconds[p])
    finally:
        stop_servers(minimal, dovecot, tmp)
    return times, qarn_rounds, failed_rounds, failures


def report_count(count, times, qarn_rounds, failed_rounds, failures, elapsed):
    """Prints one N's table and returns the figures the summary judges."""
    def per_message_us(name, phase):
        m = median(times[name][phase])
        return None if m is None else m / count * 1e6

    def cell(value, form):
        return "-" if value is None else form % value

    result = {"count": count, "failures": failures, "rounds": len(qarn_rounds), "elapsed": elapsed,
              "per_message_us": {p: per_message_us("qarn", p) for p in PHASES},
              # What failed rounds grew by before they failed: a floor of the peak.
              "growth_floor_mb": max((g for q in failed_rounds for g in q.growth_mb.values()), default=None)}
    script_s = median([q.script_seconds for q in qarn_rounds])
    if qarn_rounds:
        q0 = qarn_rounds[0]
        print("  articles: %.1f MB written in %.1f s; a check with nothing to do: %.2f s; the board script alone:"
              " %.2f s" % (q0.article_bytes / 1e6, q0.write_seconds, median([q.idle_check for q in qarn_rounds]),
                           script_s))
    row = "  %-11s %14s %14s %14s %8s %11s %11s %10s"
    print(row % ("phase", "Qarn µs/msg", "minimal µs/msg", "Dovecot µs/msg", "loop ms", "handler cpu",
                 "handler all", "growth MB"))
    for p in PHASES:
        delay = median([q.delay[p] for q in qarn_rounds])
        handler = max([q.handler[p] for q in qarn_rounds], default=None)
        handler_elapsed = max([q.handler_elapsed[p] for q in qarn_rounds], default=None)
        growth = max([q.growth_mb[p] for q in qarn_rounds], default=None)
        print(row % (
            p, cell(per_message_us("qarn", p), "%.2f"), cell(per_message_us("minimal", p), "%.2f"),
            cell(per_message_us("dovecot", p), "%.2f"), cell(delay, "%.1f"), cell(handler, "%.2f"),
            cell(handler_elapsed, "%.2f"), cell(growth, "%.1f")))
    print("  (µs/msg: median over rounds of the phase's time, per message; loop ms: the host's largest loop delay"
          " in the phase, median over rounds; handler cpu / all: the processor time of the longest handler of the"
          " host's loop, and the longest any handler took from start to end, in ms, largest over rounds;"
          " growth MB: the host process's peak memory above its size before PASS, up to the phase's end, largest"
          " over rounds)")
    if qarn_rounds:
        serving = {name: median([sum(s) for s in zip(*(times[name][p] for p in SERVING))]) if times[name]["STAT"]
                   else None for name in times}
        result["serving_ratio"] = serving["qarn"] / serving["minimal"] if serving["minimal"] else None
        result["dovecot_ratio"] = serving["qarn"] / serving["dovecot"] if serving["dovecot"] else None
        result["script"] = script_s
        result["next_check_beyond"] = median([q.seconds["next check"] for q in qarn_rounds]) - script_s
        result["next_check"] = median([q.seconds["next check"] for q in qarn_rounds])
        result["growth_mb"] = max(max(q.growth_mb.values()) for q in qarn_rounds)
        result["delay_ms"] = median([max(q.delay.values()) for q in qarn_rounds])
        result["handler_ms"] = max(max(q.handler.values()) for q in qarn_rounds)
        result["handler_elapsed_ms"] = max(max(q.handler_elapsed.values()) for q in qarn_rounds)
        print("  serving (STAT to QUIT): Qarn %.3f s%s%s" % (
            serving["qarn"],
            "" if serving["minimal"] is None else ", minimal server %.3f s (Qarn / minimal %.2f)" % (
                serving["minimal"], result["serving_ratio"]),
            "" if serving["dovecot"] is None else ", Dovecot %.3f s (Qarn / Dovecot %.2f)" % (
                serving["dovecot"], result["dovecot_ratio"])))
        print("  next check after QUIT: %.2f s, the board script alone %.2f s: %.2f s beyond it" %
              (result["next_check"], script_s, result["next_check_beyond"]))
    print("  this N took %.0f s in all" % elapsed, flush=True)
    return result


# ---- the summary ----

def summary(results):
    by_count = {r["count"]: r for r in results}
    lines = []

    def judge(text, value, limit, form, needs=True):
        if not needs or value is None:
            lines.append((text + ": not measured", False))
        else:
            lines.append((text + ": " + form % value + " (target: at most " + form % limit + ")", value <= limit))

    small, big = by_count.get(20000), by_count.get(200000)
    if small and big:
        for p in PHASES:
            a, b = small["per_message_us"][p], big["per_message_us"][p]
            judge("time per message at 200,000 / at 20,000, %s" % p, b / a if a and b is not None else None,
                  LINEAR_TARGET, "%.2f")
        judge("next check after a 200,000-message QUIT, beyond the board script's own %s" % (
            "-" if big.get("script") is None else "%.2f s" % big["script"]),
            big.get("next_check_beyond"), NEXT_CHECK_TARGET_S, "%.2f s")
    else:
        lines.append(("time per message at 200,000 against 20,000, and the next check after a 200,000-message"
                      " QUIT: not judged, the run has not both", None))
    for r in (small, big):
        if r:
            judge("serving (STAT to QUIT) at %s, Qarn / minimal server (Dovecot: %s)" % (
                format(r["count"], ","), "-" if r.get("dovecot_ratio") is None else "Qarn / Dovecot %.2f" %
                r["dovecot_ratio"]), r.get("serving_ratio"), RATIO_TARGET, "%.2f")
    for r in results:
        n = r["count"]
        limit = MEMORY_BASE_MB + MEMORY_PER_MESSAGE * n / 1024 / 1024
        if r.get("growth_mb") is None and r["growth_floor_mb"] is not None and r["growth_floor_mb"] > limit:
            lines.append(("peak memory growth at %s: at least %.1f MB before the round failed (target: at most %.1f MB)"
                          % (format(n, ","), r["growth_floor_mb"], limit), False))
        else:
            judge("peak memory growth at %s" % format(n, ","), r.get("growth_mb"), limit, "%.1f MB")
        judge("host loop delay at %s (longest handler's processor time %s, longest handler %s)" % (
            format(n, ","), "-" if r.get("handler_ms") is None else "%.1f ms" % r["handler_ms"],
            "-" if r.get("handler_elapsed_ms") is None else "%.1f ms" % r["handler_elapsed_ms"]),
            r.get("delay_ms"), DELAY_TARGET_MS, "%.1f ms")
        what = "all 1,000,000 messages offered" if n == MILLION else "every message of %s offered once" % format(n, ",")
        lines.append(("%s, each UIDL the SHA-1 of its text, none offered again at the next check: %s" % (
            what, "yes, in every round" if not r["failures"] else "; ".join(r["failures"])), not r["failures"]))
    print("\nsummary")
    for text, met in lines:
        print("  %-4s %s" % ("-" if met is None else "PASS" if met else "FAIL", text))
    print("  time per N: " + ", ".join("%s %.0f s" % (format(r["count"], ","), r["elapsed"]) for r in results))
    return all(met is not False for _, met in lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--counts", default="2000,20000,200000", help="the numbers of articles with several rounds")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of each of those")
    ap.add_argument("--million-rounds", type=int, default=1, help="rounds of 1,000,000 articles (0: none)")
    ap.add_argument("--files", type=int, default=1,
                    help="the article files the articles are written into (the 1,000,000 round: always one)")
    ap.add_argument("--beside-up-to", type=int, default=200000,
                    help="the largest N the minimal server and Dovecot serve too")
    ap.add_argument("--quick", action="store_true", help="2,000 and 20,000 articles, one round, no 1,000,000")
    args = ap.parse_args()
    if args.quick:
        args.counts, args.rounds, args.million_rounds = "2000,20000", 1, 0
    plan = [(int(c), args.rounds) for c in args.counts.split(",") if c]
    if args.million_rounds > 0:
        plan.append((MILLION, args.million_rounds))
    if not os.path.exists(os.path.join(BUILD, "Qarn.dll")):
        print("no Qarn.dll in %s: build the win32 preset first" % BUILD)
        return 2

    results = [bench_count(count, rounds, args) for count, rounds in plan]
    return 0 if summary(results) else 1


if __name__ == "__main__":
    sys.exit(main())
