"""Posting through a real proxy: tinyproxy, started on a loopback port with a throwaway
configuration, carries the plug-in's post (and the page it is redirected to) to the sample BBS."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from hostsim import free_port, sjis
from postfixture import POST_NEW, PostHost, fill, template_of
from test_post import BODY, NAME, SUBJECT, message


class Tinyproxy:
    def __init__(self):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="qarn-tinyproxy-")
        self.conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(self.conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\nLogLevel Info\n"
                    % self.port)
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


if __name__ == "__main__":
    unittest.main()
