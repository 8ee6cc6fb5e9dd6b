"""Posting through a real proxy: tinyproxy, started on a loopback port with a throwaway
configuration, carries the plug-in's post (and the page it is redirected to) to the sample BBS;
for an https board it carries a CONNECT tunnel with TLS inside, and a proxy that refuses the
tunnel ends the post with its status."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from hostsim import LoopbackListener, free_port, sjis
from postfixture import POST_NEW, USER_AGENT, PostHost, fill, template_of
from test_post import BODY, NAME, SUBJECT, message
from tlsfixture import HOST, test_authority, tls_board


class Tinyproxy:
    def __init__(self, extra=""):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="qarn-tinyproxy-")
        self.conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(self.conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\nLogLevel Info\n"
                    % self.port + extra)
        self.log_path = os.path.join(self.dir, "tinyproxy.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([shutil.which("tinyproxy") or "/usr/bin/tinyproxy", "-d", "-c", self.conf],
                                     stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.close()
        raise RuntimeError("tinyproxy did not start")

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(shutil.which("tinyproxy") or os.path.exists("/usr/bin/tinyproxy"), "tinyproxy is not installed")
class PostThroughProxy(unittest.TestCase):
    def setUp(self):
        self.proxy = Tinyproxy()

    def tearDown(self):
        self.proxy.close()

    def test_post_and_redirect_go_through_the_proxy(self):
        p = PostHost(settings="UseProxy=1\r\nUseIEProxy=0\r\nProxySrv=127.0.0.1\r\nProxyPort=%d\r\n" % self.proxy.port)
        try:
            _, sent = p.compose_and_send(message())
            self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
            self.assertEqual(p.wait_for_status("送信終了"), ["送信終了 200"])
            self.assertTrue(p.bbs.wait_for_requests(2))
            post, page = p.bbs.requests[:2]
            # The proxy passed the form on unchanged, and says it handled the request.
            fields = {"$T": sjis(SUBJECT), "$N": sjis(NAME + " "), "$E": b"taro@example.jp", "$M": sjis(BODY)}
            self.assertEqual(post.body, fill(template_of(POST_NEW), fields))
            self.assertEqual(post.method, "POST")
            self.assertEqual(post.path, "/post.cgi")
            self.assertIn("tinyproxy", post.headers.get("Via", ""))
            self.assertEqual(page.method, "GET")
            self.assertIn("tinyproxy", page.headers.get("Via", ""))
            # The plug-in asked the proxy for the absolute addresses.
            log = self.proxy.log_text()
            self.assertIn("POST %spost.cgi HTTP/1.0" % p.bbs.url, log)
            self.assertIn("GET %sread.cgi HTTP/1.0" % p.bbs.url, log)
            self.assertEqual(p.bbs.articles[-1]["subject"], SUBJECT)
        finally:
            p.close()


class RefusingProxy(LoopbackListener):
    """A proxy that reads one request and refuses it with `answer`, recording what it was sent."""

    def __init__(self, answer):
        self.answer = answer
        super().__init__()

    def handle(self, conn):
        with conn:
            conn.settimeout(10)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.received.append(data)
                conn.sendall(self.answer)
                # Whatever the client sends after the refusal would be recorded too.
                conn.settimeout(1)
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    self.received[-1] += chunk
            except OSError:
                pass


def proxy_settings(port):
    return "UseProxy=1\r\nUseIEProxy=0\r\nProxySrv=127.0.0.1\r\nProxyPort=%d\r\n" % port


def done(s):
    return s.startswith("送信終了") or s.startswith("送信失敗")


@unittest.skipUnless(shutil.which("tinyproxy") or os.path.exists("/usr/bin/tinyproxy"), "tinyproxy is not installed")
class HttpsThroughProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = test_authority()

    def post(self, p):
        p.compose_and_send(message())
        self.assertTrue(p.host.wait_for_status(done, 60), p.host.status_texts())
        return [s for s in p.host.status_texts() if done(s)]

    def test_an_https_post_goes_through_a_connect_tunnel_that_the_proxy_cannot_read(self):
        bbs = tls_board(*self.ca.issue())
        proxy = Tinyproxy("ConnectPort %d\n" % bbs.port)
        p = PostHost(bbs=bbs, settings=proxy_settings(proxy.port))
        try:
            self.assertEqual(self.post(p), ["送信終了 200"])
            self.assertTrue(bbs.wait_for_requests(2))
            post, page = bbs.requests[:2]
            # Inside the tunnel the request is the one a board gets directly; the proxy added nothing.
            self.assertTrue(post.raw.startswith(b"POST /post.cgi HTTP/1.0\r\n"), post.raw[:60])
            self.assertNotIn("Via", post.headers)
            fields = {"$T": sjis(SUBJECT), "$N": sjis(NAME + " "), "$E": b"taro@example.jp", "$M": sjis(BODY)}
            self.assertEqual(post.body, fill(template_of(POST_NEW), fields))
            self.assertTrue(page.raw.startswith(b"GET /read.cgi HTTP/1.0\r\n"))
            self.assertEqual(bbs.context.names, [HOST, HOST])
            log = proxy.log_text()
            self.assertEqual(log.count("CONNECT %s:%d HTTP/1.0" % (HOST, bbs.port)), 2, log)
            self.assertNotIn("post.cgi", log)
        finally:
            p.close()
            proxy.close()

    def test_a_proxy_that_does_not_allow_the_port_refuses_the_tunnel(self):
        bbs = tls_board(*self.ca.issue())
        proxy = Tinyproxy("ConnectPort 443\n")
        p = PostHost(bbs=bbs, settings=proxy_settings(proxy.port))
        try:
            final = self.post(p)
            self.assertEqual(len(final), 1, final)
            self.assertTrue(final[0].startswith("送信失敗"), final)
            self.assertIn("[プロキシ 127.0.0.1:%d が https のためのトンネル (CONNECT) を断りました: 403 " % proxy.port,
                          final[0])
            self.assertEqual(len(p.unsent_files()), 1)
            self.assertEqual(bbs.requests, [])
            self.assertEqual(bbs.context.names, [])
        finally:
            p.close()
            proxy.close()

    def test_a_proxy_that_wants_credentials_ends_the_post_with_its_status_and_gets_no_form(self):
        proxy = RefusingProxy(b"HTTP/1.0 407 Proxy Authentication Required\r\n"
                              b"Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n")
        p = PostHost(upurl="https://%s:4443/post.cgi" % HOST, settings=proxy_settings(proxy.port))
        try:
            final = self.post(p)
            self.assertEqual(len(final), 1, final)
            self.assertIn("[プロキシ 127.0.0.1:%d が https のためのトンネル (CONNECT) を断りました: "
                          "407 Proxy Authentication Required。Qarn はプロキシの認証に対応していません]" % proxy.port,
                          final[0])
            self.assertEqual(len(p.unsent_files()), 1)
            self.assertEqual(proxy.received, [b"CONNECT %s:4443 HTTP/1.0\r\nHost: %s:4443\r\nUser-Agent: %s\r\n\r\n"
                                              % (HOST.encode(), HOST.encode(), USER_AGENT)])
        finally:
            p.close()
            proxy.close()


if __name__ == "__main__":
    unittest.main()
