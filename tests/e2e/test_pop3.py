"""Fetching from the plug-in's POP3 service in the host stand-in under Wine with real clients:
Python's poplib and curl, from the Linux side."""
import email
import email.header
import email.policy
import os
import poplib
import socket
import subprocess
import time
import unittest

from pop3fixture import USER, BbsHost, message_from_lines, uidl_of


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def raw_session(port, lines, timeout=30):
    """Sends each line, returns everything received until the server closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        greeting = s.recv(4096)
        replies = []
        for line in lines:
            s.sendall(line)
            replies.append(s.recv(65536))
        return greeting, replies


def local_non_loopback_address():
    """An address of this machine that is not 127.0.0.1, if it has one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("10.255.255.255", 9))  # no packet is sent: this only picks the outgoing address
            address = s.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") else address


class FetchWithRealClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bbs = BbsHost({"news": {"LIB": "sample", "TAG": "news", "ARTICLES": "3"},
                           "talk": {"LIB": "sample", "TAG": "talk", "ARTICLES": "2", "FIRST": "10"},
                           "quiet": {"LIB": "sample", "Cruise": "0"}})
        cls.bbs.start()

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()

    def test_poplib_fetch_parses_and_uidl_is_sha1_of_the_message(self):
        p = poplib.POP3("127.0.0.1", self.bbs.port, timeout=60)
        self.assertEqual(p.getwelcome(), b"+OK B2 WebBBS server ready.")
        p.user(USER)
        self.assertEqual(p.pass_("anything"), b"+OK")
        count, total = p.stat()
        self.assertEqual(count, 5)  # the folder with Cruise off takes no part
        uidls = dict(l.split() for l in p.uidl()[1])
        listing = dict(l.split() for l in p.list()[1])
        subjects, sizes = [], 0
        for n in range(1, count + 1):
            _, lines, _ = p.retr(n)
            text = message_from_lines(lines)
            sizes += len(text)
            self.assertEqual(uidls[str(n).encode()].decode(), uidl_of(text))
            self.assertEqual(int(listing[str(n).encode()]), len(text))
            msg = email.message_from_bytes(text, policy=email.policy.compat32)
            subjects.append(msg["Subject"])
            self.assertIn("<", msg["From"])
            self.assertEqual(decoded(msg["From"]).split()[0], "表示")
            self.assertTrue(msg["Date"].endswith("+0900"))
            body = msg.get_payload()
            self.assertIn("\r\n..\r\n.dot line\r\n", body)  # unstuffed back to the article's lines
        self.assertEqual(sizes, total)
        # The folders in listing order (sub-folders first, then the file system's order); within a
        # file the last article comes first.
        self.assertEqual(sorted(subjects), sorted(["news article 1", "news article 2", "news article 3",
                                                   "talk article 10", "talk article 11"]))
        self.assertEqual(p.quit(), b"+OK")
        statuses = self.bbs.host.status_texts()
        # The scripts' output reaches the status line behind the folder's name.
        for folder in ("news", "talk"):
            self.assertTrue(any(s.startswith("[%s] " % folder) and "articles" in s for s in statuses), statuses)

    def test_curl_lists_and_retrieves(self):
        url = "pop3://127.0.0.1:%d/" % self.bbs.port
        auth = ["-u", USER + ":secret"]
        uidl = subprocess.run(["curl", "-s", "--max-time", "60"] + auth + ["-X", "UIDL", url],
                              stdout=subprocess.PIPE, check=True).stdout
        ids = dict(l.split() for l in uidl.splitlines() if l.strip())
        self.assertEqual(len(ids), 5)
        msg1 = subprocess.run(["curl", "-s", "--max-time", "60"] + auth + [url + "1"],
                              stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(uidl_of(msg1).encode(), ids[b"1"])
        parsed = email.message_from_bytes(msg1)
        self.assertIn("article", parsed["Subject"])
        # That session took message 1 only: the others stay, and are offered first next time.
        again = subprocess.run(["curl", "-s", "--max-time", "60"] + auth + ["-X", "UIDL", url],
                               stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(len([l for l in again.splitlines() if l.strip()]), 4 + 5)

    def test_commands_before_pass_and_outside_the_table(self):
        greeting, replies = raw_session(self.bbs.port, [b"STAT\r\n", b"LIST\r\n", b"UIDL\r\n", b"RETR 1\r\n",
                                                        b"user x\r\n", b"NOOP\r\n", b"QUIT\r\n"])
        self.assertEqual(greeting, b"+OK B2 WebBBS server ready.\r\n")
        self.assertEqual(replies, [b"-ERR\r\n"] * 6 + [b"+OK\r\n"])

    def test_unknown_user_gets_err_and_a_status_naming_it(self):
        p = poplib.POP3("127.0.0.1", self.bbs.port, timeout=60)
        p.user("Nobody.mb\\")
        with self.assertRaises(poplib.error_proto) as caught:
            p.pass_("x")
        self.assertTrue(str(caught.exception).startswith("b'-ERR"))
        p.quit()
        self.assertTrue(self.bbs.host.wait_for_status(lambda s: "Nobody.mb\\" in s, timeout=10))

    def test_second_connection_is_closed_without_greeting(self):
        with socket.create_connection(("127.0.0.1", self.bbs.port), timeout=30) as first:
            self.assertTrue(first.recv(100).startswith(b"+OK"))
            with socket.create_connection(("127.0.0.1", self.bbs.port), timeout=30) as second:
                self.assertEqual(second.recv(100), b"")
            first.sendall(b"DELE 1\r\n")
            self.assertEqual(first.recv(100), b"+OK\r\n")

    def test_only_127_0_0_1_listens(self):
        # Another address of this machine finds no listener at all: neither another loopback
        # address nor, where the machine has one, its network address.
        for address in ("127.0.0.2", local_non_loopback_address()):
            if not address:
                continue
            with self.assertRaises(ConnectionRefusedError, msg=address):
                socket.create_connection((address, self.bbs.port), timeout=30).close()
        listening = subprocess.run(["ss", "-Hltn", "sport = :%d" % self.bbs.port], stdout=subprocess.PIPE,
                                   text=True).stdout.split()
        self.assertIn("127.0.0.1:%d" % self.bbs.port, listening)
        greeting, _ = raw_session(self.bbs.port, [])
        self.assertEqual(greeting, b"+OK B2 WebBBS server ready.\r\n")

    def test_connection_from_another_loopback_address_is_closed_without_a_byte(self):
        with socket.socket() as s:
            s.bind(("127.0.0.2", 0))
            s.settimeout(20)
            s.connect(("127.0.0.1", self.bbs.port))
            try:
                self.assertEqual(s.recv(100), b"")
            except ConnectionResetError:
                pass
        greeting, _ = raw_session(self.bbs.port, [])
        self.assertEqual(greeting, b"+OK B2 WebBBS server ready.\r\n")

    def test_line_without_end_is_bounded(self):
        with socket.create_connection(("127.0.0.1", self.bbs.port), timeout=30) as s:
            s.recv(100)
            closed = False
            try:
                for _ in range(64):
                    s.sendall(b"x" * 4096)
                s.settimeout(20)
                closed = s.recv(100) == b""
            except (ConnectionResetError, BrokenPipeError):
                closed = True
            self.assertTrue(closed)
        # The service goes on.
        greeting, replies = raw_session(self.bbs.port, [b"DELE\r\n"])
        self.assertEqual(replies, [b"+OK\r\n"])


class ScriptChoice(unittest.TestCase):
    def test_interpreters_get_the_script_and_perl_wins_over_the_program(self):
        bbs = BbsHost({"perlish": {"LIB": "p"}, "rubyish": {"LIB": "r"}, "missing": {"LIB": "none"},
                       "broken": {"LIB": "broken"}})
        try:
            # cm_broken.exe is no program at all: it cannot be started, and the others go on.
            for name in ("cm_p.pl", "cm_r.rb", "cm_broken.exe"):
                open(os.path.join(bbs.scripts, name), "w").close()
            with open(os.path.join(bbs.mailbox, "broken", "left.cm$"), "wb") as f:
                f.write(b"T still here\r\nS 6,*,24/01/01,00:00\r\nM\r\nkept\r\n.\r\n")
            os.rename(os.path.join(bbs.scripts, "cm_sample.exe"), os.path.join(bbs.scripts, "cm_p.exe"))
            with open(os.path.join(bbs.mailbox, "missing", "old.cm$"), "wb") as f:
                f.write(b"T left over\r\nS 5,*,24/01/01,00:00\r\nM\r\nold\r\n.\r\n")
            bbs.start()
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            p.user(USER)
            p.pass_("x")
            bodies = {}
            for n in range(1, p.stat()[0] + 1):
                msg = email.message_from_bytes(message_from_lines(p.retr(n)[1]))
                bodies[msg["Subject"]] = msg.get_payload().strip()
            p.quit()
            interp = bbs.host.status_texts()
            self.assertEqual(set(bodies), {"via cm_p.pl", "via cm_r.rb", "left over", "still here"})
            scripts_dir = "Z:" + bbs.scripts.replace("/", "\\")
            self.assertTrue(bodies["via cm_p.pl"].endswith('" "%s\\cm_p.pl"' % scripts_dir), bodies)
            self.assertTrue(bodies["via cm_r.rb"].endswith('" "%s\\cm_r.rb"' % scripts_dir), bodies)
            self.assertTrue(bodies["via cm_p.pl"].startswith('"Z:'), bodies)
            self.assertIn("[perlish] interpreter running cm_p.pl", interp)
            # The proxy in effect (none) is stored after the run only when it changed: not at all.
            with open(os.path.join(bbs.mailbox, "perlish", "zodo_BBS.ini"), "rb") as f:
                self.assertNotIn(b"PROXY", f.read())
        finally:
            bbs.close()


class KeepingMessages(unittest.TestCase):
    def test_client_giving_up_loses_nothing_and_scripts_run_once(self):
        bbs = BbsHost({"slow": {"LIB": "sample", "TAG": "slow", "ARTICLES": "2", "SLEEP": "4000"}})
        try:
            bbs.start()
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=1)
            p.user(USER)
            with self.assertRaises(socket.timeout):
                p.pass_("x")
            p.close()
            # A new session while the script still runs waits for that run.
            q = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            q.user(USER)
            q.pass_("x")
            self.assertEqual(q.stat()[0], 2)
            q.quit()
            runs = [s for s in bbs.host.status_texts() if s == "[slow] reading 2 articles"]
            self.assertEqual(len(runs), 1)
        finally:
            bbs.close()

    def test_session_without_quit_is_offered_again_first_even_after_a_restart(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            with open(os.path.join(bbs.mailbox, "board", "a.cm$"), "wb") as f:
                f.write(b"T kept\r\nS 1,*,24/01/01,00:00\r\nM\r\nkept body\r\n.\r\n")
            bbs.start()
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            p.user(USER)
            p.pass_("x")
            first = message_from_lines(p.retr(1)[1])
            p.close()  # dropped without QUIT
            bbs.stop()
            self.assertFalse(os.path.exists(os.path.join(bbs.mailbox, "board", "a.cm$")))
            with open(os.path.join(bbs.mailbox, "board", "b.cm$"), "wb") as f:
                f.write(b"T new\r\nS 2,*,24/01/02,00:00\r\nM\r\nnew body\r\n.\r\n")
            bbs.start()
            q = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            q.user(USER)
            q.pass_("x")
            self.assertEqual(q.stat()[0], 2)
            self.assertEqual(message_from_lines(q.retr(1)[1]), first)
            q.retr(2)
            self.assertEqual(q.quit(), b"+OK")
            r = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            r.user(USER)
            r.pass_("x")
            self.assertEqual(r.stat(), (0, 0))
            r.quit()
        finally:
            bbs.close()


class QuitKeepsWhatTheClientWasNotGiven(unittest.TestCase):
    def test_stat_then_quit_keeps_all_and_retr_then_quit_keeps_the_others_first(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            with open(os.path.join(bbs.mailbox, "board", "a.cm$"), "wb") as f:
                f.write(b"T one\r\nS 1,*,24/01/01,00:00\r\nM\r\nfirst\r\n.\r\n"
                        b"T two\r\nS 2,*,24/01/02,00:00\r\nM\r\nsecond\r\n.\r\n")
            bbs.start()

            def session():
                p = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
                p.user(USER)
                p.pass_("x")
                return p

            p = session()
            self.assertEqual(p.stat()[0], 2)
            self.assertEqual(p.quit(), b"+OK")  # the client took nothing: nothing is removed
            q = session()
            self.assertEqual(q.stat()[0], 2)
            taken = message_from_lines(q.retr(1)[1])
            q.quit()
            with open(os.path.join(bbs.mailbox, "board", "b.cm$"), "wb") as f:
                f.write(b"T three\r\nS 3,*,24/01/03,00:00\r\nM\r\nthird\r\n.\r\n")
            r = session()
            self.assertEqual(r.stat()[0], 2)
            kept = message_from_lines(r.retr(1)[1])
            self.assertNotEqual(kept, taken)
            self.assertIn(b"Subject: ", kept)
            self.assertIn(b"\r\n\r\nfirst\r\n" if b"second" in taken else b"\r\n\r\nsecond\r\n", kept)
            self.assertIn(b"third", message_from_lines(r.retr(2)[1]))  # the kept one came first
            r.uidl()
            r.quit()  # shown by UIDL: the client knows them and has chosen
            s = session()
            self.assertEqual(s.stat(), (0, 0))
            s.quit()
        finally:
            bbs.close()


class ClientThatDoesNotRead(unittest.TestCase):
    def test_asking_again_and_again_without_reading_cannot_fill_the_hosts_memory(self):
        bbs = BbsHost({"board": {"LIB": "none"}})
        try:
            line = "本文の一行です。This is a line of the body, long enough to weigh.\r\n".encode("cp932")
            with open(os.path.join(bbs.mailbox, "board", "big.cm$"), "wb") as f:
                f.write(b"T big\r\nS 1,*,24/01/01,00:00\r\nM\r\n" + line * 4000 + b".\r\n")
            bbs.start()
            asks = 300  # each answer is about 300 KB: some 90 MB in all
            with socket.create_connection(("127.0.0.1", bbs.port), timeout=60) as s, s.makefile("rb") as f:
                f.readline()
                s.sendall(("USER %s\r\n" % USER).encode())
                f.readline()
                s.sendall(b"PASS x\r\n")
                self.assertTrue(f.readline().startswith(b"+OK"))
                before = self.private_memory(bbs)
                s.sendall(b"RETR 1\r\n" * asks)
                # The service goes on with its other work while the client reads nothing.
                for _ in range(30):
                    bbs.host.cmd("pump 100")
                grown = self.private_memory(bbs, peak=True) - before
                self.assertLess(grown, 40 * 1024 * 1024)
                # Every answer still arrives, whole, once the client reads.
                first = b""
                while not first.endswith(b"\r\n.\r\n"):
                    first += f.readline()
                rest = f.read(len(first) * (asks - 1))
                self.assertEqual(rest, first * (asks - 1))
                s.sendall(b"QUIT\r\n")
                self.assertTrue(f.readline().startswith(b"+OK"))
            self.assertTrue(first.startswith(b"+OK"))
            self.assertIn(line, first)
        finally:
            bbs.close()

    @staticmethod
    def private_memory(bbs, peak=False):
        figures = dict(l.decode().split(": ") for l in bbs.host.cmd("memory"))
        return int(figures["peak private" if peak else "private"])


class StartAndStop(unittest.TestCase):
    def test_stop_during_a_talkative_fetch_does_not_wait_for_it(self):
        # The host's status bar takes texts from other threads through its message loop, so a
        # stop that waited for the fetch without pumping messages would hang until its time limit.
        bbs = BbsHost({"talk": {"LIB": "sample", "TAG": "talk", "SLEEP": "30000", "CHATTER": "1"}})
        try:
            bbs.start()
            bbs.host.cmd("status-delay 50")  # the fetch thread is nearly always waiting on the host
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=1)
            p.user(USER)
            with self.assertRaises(socket.timeout):
                p.pass_("x")
            self.assertTrue(bbs.host.wait_for_status(lambda s: s.startswith("[talk] still reading")))
            started = time.monotonic()
            bbs.stop()
            self.assertLess(time.monotonic() - started, 8.0)  # the stop's own limit is 10 s
            p.close()
        finally:
            bbs.close()

    def test_stop_while_a_fetch_waits_for_the_hosts_status_bar_ends_the_fetch_before_returning(self):
        # The stop comes while the fetch thread waits for the host to show its status text, which
        # the host does from its message loop. The stop must answer that (handle messages while it
        # waits), so the fetch ends before the stop returns; a stop that only waited would sit
        # out its time limit and return with the fetch still running, its call still waiting.
        bbs = BbsHost({"talk": {"LIB": "sample", "TAG": "talk", "SLEEP": "30000", "CHATTER": "1"}})
        try:
            bbs.start()
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=1)
            p.user(USER)
            with self.assertRaises(socket.timeout):
                p.pass_("x")
            out = bbs.host.cmd("exit-while-status-waits")
            self.assertIn(b"status calls waiting: 0", out)
            bbs.host.cmd("unload")
            p.close()
        finally:
            bbs.close()

    def test_nothing_listens_after_exit_and_a_busy_port_is_reported(self):
        bbs = BbsHost({})
        try:
            bbs.start()
            socket.create_connection(("127.0.0.1", bbs.port), timeout=10).close()
            bbs.stop()
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", bbs.port), timeout=10)
            with socket.socket() as blocker:
                blocker.bind(("0.0.0.0", bbs.port))
                blocker.listen(1)
                bbs.start()
                self.assertTrue(bbs.host.wait_for_status(
                    lambda s: s.startswith("Winsockエラー: POP3 サーバーのポート %d を開けません (WSAEADDRINUSE" % bbs.port)
                    and "ほかのプログラムがこのポートを使っています" in s, timeout=10))
                bbs.stop()
        finally:
            bbs.close()

    def test_the_servers_window_class_lives_only_while_the_server_runs(self):
        # The system leaves a library's window classes registered when it unloads the library,
        # pointing into code that is gone: the sockets' class goes with the server.
        bbs = BbsHost({})
        try:
            for _ in range(2):
                bbs.start()
                self.assertEqual(bbs.host.cmd("window-classes QarnKSocketWindow"),
                                 [b"QarnKSocketWindow: registered"])
                bbs.stop()
                self.assertEqual(bbs.host.cmd("window-classes QarnKSocketWindow"),
                                 [b"QarnKSocketWindow: not registered"])
        finally:
            bbs.close()


class Ports(unittest.TestCase):
    def test_a_port_outside_1_to_65535_is_refused_with_a_status_naming_it_and_nothing_listens(self):
        # Cut to 16 bits, 70000 would be 4464, -1 would be 65535, 0 and 65536 a random port.
        for value, would_be in (("70000", 4464), ("-1", 65535), ("0", None), ("65536", None)):
            with self.subTest(port=value):
                bbs = BbsHost({}, port=value)
                try:
                    before = self.listening_ports(bbs)
                    bbs.start()
                    self.assertTrue(bbs.host.wait_for_status(
                        lambda s: s.startswith("POP3: ポート番号 %s は使えません" % value), timeout=10),
                        bbs.host.status_texts())
                    self.assertFalse(any(s.startswith("Winsockエラー") for s in bbs.host.status_texts()))
                    self.assertEqual(self.listening_ports(bbs), before)
                    if would_be:
                        with self.assertRaises(ConnectionRefusedError):
                            socket.create_connection(("127.0.0.1", would_be), timeout=10).close()
                    bbs.stop()
                finally:
                    bbs.close()

    @staticmethod
    def listening_ports(bbs):
        """The TCP ports on which this Wine prefix's server process listens (Wine's sockets belong
        to its wineserver)."""
        prefix = os.environ.get("QARN_WINEPREFIX") or os.path.join(os.path.abspath(
            os.environ.get("QARN_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "win32")),
            "wineprefix")
        pids = set()
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if b"wineserver" not in f.read():
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if ("WINEPREFIX=" + prefix).encode() in env:
                pids.add(pid)
        out = subprocess.run(["ss", "-Hltnp"], stdout=subprocess.PIPE, text=True).stdout
        return sorted(l.split()[3] for l in out.splitlines() if any("pid=%s," % p in l for p in pids))


class SilentSession(unittest.TestCase):
    def test_a_session_that_sends_nothing_is_ended_but_one_waiting_for_its_fetch_is_not(self):
        # Ten minutes in use; the plug-in takes a shorter limit from its environment.
        bbs = BbsHost({"slow": {"LIB": "sample", "TAG": "slow", "ARTICLES": "1", "SLEEP": "5000"}},
                      env={"QARN_TEST_POP3_IDLE_MS": "2000"})
        try:
            bbs.start()
            with socket.create_connection(("127.0.0.1", bbs.port), timeout=30) as s:
                self.assertEqual(s.recv(100), b"+OK B2 WebBBS server ready.\r\n")
                started = time.monotonic()
                self.assertEqual(s.recv(100), b"")  # closed by the server
                self.assertGreater(time.monotonic() - started, 1.5)
            self.assertTrue(bbs.host.wait_for_status(
                lambda s: s.startswith("POP3: 2秒間何も送ってこない接続を閉じました"), timeout=10),
                bbs.host.status_texts())
            # The session is free again; one that waits for a fetch longer than the limit is kept.
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
            p.user(USER)
            self.assertEqual(p.pass_("x"), b"+OK")
            self.assertEqual(p.stat()[0], 1)
            p.retr(1)
            self.assertEqual(p.quit(), b"+OK")
        finally:
            bbs.close()


class SettingsFiles(unittest.TestCase):
    def test_a_folder_settings_file_with_unreadable_lines_is_backed_up_once_and_keeps_its_notes(self):
        bbs = BbsHost({})
        try:
            folder = os.path.join(bbs.mailbox, "board")
            os.makedirs(folder)
            original = ("; my notes on this board\r\n[BASIC]\r\nLIB=none\r\n"
                        "a line an editor left\r\n").encode() + "[メモ]\r\n".encode("utf-16-le")
            ini = os.path.join(folder, "zodo_BBS.ini")
            with open(ini, "wb") as f:
                f.write(original)
            for n in (1, 2):
                with open(os.path.join(folder, "a.cm$"), "wb") as f:
                    f.write(b"#P x,post,\"body=$M&n=%d\"\r\nT t\r\nS %d,*,24/01/01,00:00\r\nM\r\nbody\r\n.\r\n" % (n, n))
                if n == 1:
                    bbs.start()
                p = poplib.POP3("127.0.0.1", bbs.port, timeout=60)
                p.user(USER)
                p.pass_("x")
                p.uidl()
                p.quit()
            with open(ini + ".bak", "rb") as f:
                self.assertEqual(f.read(), original)  # taken before the first rewrite, never again
            with open(ini, "rb") as f:
                text = f.read()
            self.assertTrue(text.startswith(b"; my notes on this board\r\n[BASIC]\r\nLIB=none\r\n"
                                            b"a line an editor left\r\n"), text)
            self.assertIn(b"P=x,post,\"body=$M&n=2\"", text)
            backups = [s for s in bbs.host.status_texts() if "zodo_BBS.ini.bak" in s]
            self.assertEqual(len(backups), 1, bbs.host.status_texts())
            self.assertIn("読めない行があります", backups[0])
        finally:
            bbs.close()


class HostFetch(unittest.TestCase):
    def test_host_fetch_stores_by_to_and_skips_what_it_has_seen(self):
        bbs = BbsHost({"news": {"LIB": "sample", "TAG": "news", "ARTICLES": "2"}})
        try:
            bbs.start()
            out = bbs.host.cmd("fetch Board.mb")
            self.assertIn(b"fetched 2 new of 2", out)
            stored = os.listdir(os.path.join(bbs.mailbox, "news"))
            self.assertEqual(len([n for n in stored if n.endswith(".eml")]), 2)
            # The script writes the same articles again: the host recognises them by unique-id.
            out = bbs.host.cmd("fetch Board.mb")
            self.assertIn(b"fetched 0 new of 2", out)
            listing = bbs.host.cmd("messages Board.mb\\news")
            self.assertEqual(len(listing), 2)
            self.assertIn("news article 1", listing[0].decode("cp932") + listing[1].decode("cp932"))
        finally:
            bbs.close()


if __name__ == "__main__":
    unittest.main()
