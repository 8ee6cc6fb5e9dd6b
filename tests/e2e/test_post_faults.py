"""Posts that meet a faulty network: a BBS that resets the connection in the middle of its answer,
one that answers with a malformed status line or headers, and a proxy that is down. Each post ends
with a status text, and a post the BBS may not have taken is kept as an unsent file: nothing is
lost, and the host keeps working."""
import os
import socket
import struct
import threading
import unittest

from hostsim import LoopbackListener, free_port
from postfixture import PostHost
from test_post import message


class ScriptedServer:
    """A loopback server that reads each request whole and then answers with `answer` (bytes), and
    resets the connection (RST, no orderly close) afterwards when `reset` is set."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        self.answer, self.reset = b"HTTP/1.0 200 OK\r\n\r\n", False
        self.requests = []
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            while len(body) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                body += chunk
            with self.lock:
                self.requests.append(head)
                answer, reset = self.answer, self.reset
            conn.sendall(answer)
            if reset:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def close(self):
        self.running = False
        self.sock.close()


class FaultyBbs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ScriptedServer()
        cls.p = PostHost(upurl=cls.server.url + "post.cgi")

    @classmethod
    def tearDownClass(cls):
        cls.p.close()
        cls.server.close()

    def post(self, answer, reset=False):
        """Posts once against `answer`; returns the final status text and the unsent files."""
        for f in self.p.unsent_files():
            os.remove(os.path.join(self.p.folder, f))
        del self.p.host.statuses[:]
        with self.server.lock:
            self.server.answer, self.server.reset = answer, reset
        _, sent = self.p.compose_and_send(message())
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        done = lambda s: s.startswith("送信終了") or s.startswith("送信失敗")
        self.assertTrue(self.p.host.wait_for_status(done, 60), self.p.host.status_texts())
        final = [s for s in self.p.host.status_texts() if done(s)]
        self.assertEqual(len(final), 1, final)
        self.assertIsNone(self.p.host.proc.poll(), "the host is still running")
        return final[0], self.p.unsent_files()

    def assert_kept(self, answer, reset=False, reason=None):
        final, unsent = self.post(answer, reset)
        self.assertTrue(final.startswith("送信失敗"), final)
        if reason:
            self.assertIn(reason, final)
        self.assertEqual(len(unsent), 1, final)

    def test_reset_in_the_middle_of_the_answer(self):
        # Before the status line is complete, the BBS has said nothing: the post is kept.
        self.assert_kept(b"HTTP/1.0 2", reset=True)
        self.assert_kept(b"", reset=True)
        # With the status in, the BBS has answered; a body cut short does not undo that.
        final, unsent = self.post(b"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n<html>half a pa", reset=True)
        self.assertEqual((final, unsent), ("送信終了 200", []))
        self.assert_kept(b"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 5000\r\n\r\nhalf", reset=True,
                         reason="[サーバーの応答 500 Internal Server Error]")

    def test_malformed_status_lines_keep_the_post(self):
        for answer in (b"HTTP/1.0 OK\r\n\r\n", b"garbage\r\n\r\n", b"HTTP/1.0 2x0 Odd\r\n\r\n",
                       b"HTTP/1.0 99999999999999999999 Big\r\n\r\n", b"\r\n\r\n", b"HTTP/1.0\r\n\r\n",
                       b"\x00\xff\xfe\r\n\r\n"):
            with self.subTest(answer=answer):
                self.assert_kept(answer)

    def test_malformed_headers_end_the_post_by_its_status(self):
        cases = [
            (b"HTTP/1.0 200 OK\r\nno colon here\r\nContent-Length: -5\r\n\r\nbody", "送信終了 200"),
            (b"HTTP/1.0 200 OK\r\nX-Long: " + b"a" * 100000 + b"\r\n\r\nbody", "送信終了 200"),
            (b"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nbody", "送信終了 200"),
            (b"HTTP/1.0 200 OK\r\n: \r\n:\r\n\x00: \x00\r\nContent-Type:\r\n\r\n", "送信終了 200"),
            (b"HTTP/1.0 200 OK\nContent-Type: text/html\n\nbare line feeds", "送信終了 200"),
        ]
        for answer, expected in cases:
            with self.subTest(answer=answer[:60]):
                final, unsent = self.post(answer)
                self.assertEqual((final, unsent), (expected, []))

    def test_redirects_to_malformed_places_keep_the_post(self):
        for location in (b"http://[::1", b"http://:0/", b"http://127.0.0.1:99999/x", b"http://%00/"):
            with self.subTest(location=location):
                final, unsent = self.post(b"HTTP/1.0 302 Found\r\nLocation: " + location + b"\r\n\r\n")
                # Either way the post is accounted for: finished, or failed and kept.
                self.assertTrue(final.startswith("送信終了") or len(unsent) == 1, final)


class OneShotService(LoopbackListener):
    """A loopback service that, at each connection, says `greeting` (if any) and holds the line
    until the test ends, or reads the request and closes without a word (`greeting` None)."""

    def __init__(self, greeting):
        self.greeting = greeting
        self.held = []
        super().__init__()

    def handle(self, conn):
        if self.greeting is None:
            conn.settimeout(10)
            try:
                self.received.append(conn.recv(65536))
            except OSError:
                pass
            conn.close()
        else:
            conn.sendall(self.greeting)
            self.held.append(conn)

    def close(self):
        super().close()
        for conn in self.held:
            conn.close()


class RelocationToAnotherService(unittest.TestCase):
    """The BBS answers the post with a relocation to a place that is no Web server. The post ends
    by what that place does, at once, and is kept with the note that the BBS may have it."""

    NOTE = ("。投稿への応答は転送で、失敗したのは転送先です。掲示板が投稿を受け付けたかもしれないので、"
            "送り直す前に掲示板を確かめてください]")

    def setUp(self):
        self.server = ScriptedServer()
        self.p = PostHost(upurl=self.server.url + "post.cgi")

    def tearDown(self):
        self.p.close()
        self.server.close()

    def relocate_to(self, port):
        """Posts once, relocated to 127.0.0.1:port; returns the final status text and how long the
        post took, in seconds."""
        import time
        with self.server.lock:
            self.server.answer = (b"HTTP/1.0 307 Temporary Redirect\r\nLocation: http://127.0.0.1:%d/done\r\n"
                                  b"Content-Type: text/html\r\n\r\n<a href=done>moved</a>" % port)
        started = time.time()
        _, sent = self.p.compose_and_send(message())
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        done = lambda s: s.startswith("送信終了") or s.startswith("送信失敗")
        self.assertTrue(self.p.host.wait_for_status(done, 60), self.p.host.status_texts())
        took = time.time() - started
        final = [s for s in self.p.host.status_texts() if done(s)]
        self.assertEqual(len(final), 1, final)
        self.assertEqual(len(self.p.unsent_files()), 1, final)
        return final[0], took

    def test_the_plug_ins_own_pop3_port_ends_the_post_at_once_and_is_not_held(self):
        final, took = self.relocate_to(self.p.pop_port)
        self.assertTrue(final.startswith("送信失敗"), final)
        self.assertIn("[サーバーの応答が HTTP ではありません (最初の行: +OK", final)
        self.assertIn(self.NOTE, final)
        # The post's limit is three minutes; a greeting is judged as it arrives.
        self.assertLess(took, 30)
        # The POP3 service's one session is free again for the mail client.
        import poplib
        pop = poplib.POP3("127.0.0.1", self.p.pop_port, timeout=10)
        self.assertTrue(pop.getwelcome().startswith(b"+OK"))
        pop.quit()

    def test_a_greeting_that_holds_the_line_ends_the_post_at_once(self):
        service = OneShotService(b"+OK ready\r\n")
        try:
            final, took = self.relocate_to(service.port)
            self.assertEqual(final.split(" [")[1].split("] ")[0] + "]",
                             "サーバーの応答が HTTP ではありません (最初の行: +OK ready)" + self.NOTE)
            self.assertLess(took, 30)
        finally:
            service.close()

    def test_a_place_that_closes_without_answering_is_a_failure_not_the_relocation_status(self):
        service = OneShotService(None)
        try:
            final, _ = self.relocate_to(service.port)
            self.assertEqual(final.split(" [")[1].split("] ")[0] + "]", "サーバーから応答がありません" + self.NOTE)
            self.assertTrue(service.received and service.received[0].startswith(b"GET /done HTTP/1.0\r\n"),
                            service.received)
        finally:
            service.close()


class ProxyDown(unittest.TestCase):
    def test_post_through_a_proxy_that_is_down_is_kept(self):
        p = PostHost(settings="UseProxy=1\r\nUseIEProxy=0\r\nProxySrv=127.0.0.1\r\nProxyPort=%d\r\n" % free_port())
        try:
            p.compose_and_send(message())
            failed = p.wait_for_status("送信失敗")
            self.assertEqual(len(failed), 1, p.host.status_texts())
            self.assertIn("[接続できません (WSAECONNREFUSED", failed[0])
            self.assertEqual(len(p.unsent_files()), 1)
            self.assertEqual(p.bbs.requests, [])
            self.assertIsNone(p.host.proc.poll(), "the host is still running")
        finally:
            p.close()


if __name__ == "__main__":
    unittest.main()
