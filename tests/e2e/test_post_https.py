"""Posting to https boards: the plug-in's post goes through the system's TLS to a real TLS server
(Python's ssl) whose certificate comes from the tests' own authority, trusted in the test prefix.
A certificate that is not good ends the post before a byte of it is sent, with the host and the
cause in the status text, and the post is kept; relocations move between http and https."""
import os
import ssl
import unittest

from hostsim import sjis
from postfixture import ACCEPT, POST_NEW, USER_AGENT, PostHost, fill, template_of
from test_post import BODY, NAME, SUBJECT, message
from tlsfixture import HOST, Authority, PlainListener, test_authority, tls_board

import sys
from hostsim import SOURCE
sys.path.insert(0, os.path.join(SOURCE, "examples", "samplebbs"))
from samplebbs import SampleBBS  # noqa: E402

FIELDS = {"$T": sjis(SUBJECT), "$N": sjis(NAME + " "), "$E": b"taro@example.jp", "$M": sjis(BODY),
          "$H": b"http://hp.example.jp/", "$K": b"del"}


def done(s):
    return s.startswith("送信終了") or s.startswith("送信失敗")


class HttpsCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = test_authority()

    def post(self, p):
        """Sends the test message through `p`; returns the final status text."""
        _, sent = p.compose_and_send(message())
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        self.assertTrue(p.host.wait_for_status(done, 60), p.host.status_texts())
        final = [s for s in p.host.status_texts() if done(s)]
        self.assertEqual(len(final), 1, final)
        return final[0]

    def reason(self, final):
        return final.split(" [", 1)[1].rsplit("] ", 1)[0]

    def kept(self, p):
        files = p.unsent_files()
        self.assertEqual(len(files), 1)
        with open(os.path.join(p.folder, files[0]), "rb") as f:
            return f.read()


class PostsOverTls(HttpsCase):
    def test_an_https_post_arrives_byte_for_byte_and_is_followed_to_its_page(self):
        bbs = tls_board(*self.ca.issue())
        p = PostHost(bbs=bbs)
        try:
            self.assertEqual(self.post(p), "送信終了 200")
            self.assertTrue(bbs.wait_for_requests(2))
            post, page = bbs.requests[:2]
            body = fill(template_of(POST_NEW), FIELDS)
            url = bbs.url.encode()
            self.assertEqual(post.raw, b"POST /post.cgi HTTP/1.0\r\nAccept: " + ACCEPT + b"\r\nReferer: " + url +
                             b"post.cgi\r\nContent-Type: application/x-www-form-urlencoded\r\nUser-Agent: " +
                             USER_AGENT + b"\r\nHost: " + HOST.encode() + b"\r\nContent-Length: " +
                             str(len(body)).encode() + b"\r\n\r\n" + body)
            self.assertEqual(page.raw, b"GET /read.cgi HTTP/1.0\r\nAccept: " + ACCEPT + b"\r\nReferer: " + url +
                             b"post.cgi\r\nUser-Agent: " + USER_AGENT + b"\r\nHost: " + HOST.encode() + b"\r\n\r\n")
            self.assertEqual(bbs.articles[-1]["subject"], SUBJECT)
            # The host name went out as SNI; nothing older than TLS 1.2 was spoken.
            self.assertEqual(bbs.context.names, [HOST, HOST])
            self.assertTrue(set(bbs.tls_versions) <= {"TLSv1.2", "TLSv1.3"}, bbs.tls_versions)
            self.assertEqual(bbs.handshake_failures, [])
            self.assertEqual(p.unsent_files(), [])
        finally:
            p.close()

    def test_certificates_that_are_not_good_end_the_post_with_host_and_cause_and_send_nothing(self):
        stranger = Authority("Stranger CA")
        leaf, key = stranger.issue()
        from cryptography.hazmat.primitives import serialization
        with_root = leaf + stranger.cert.public_bytes(serialization.Encoding.PEM)
        certificate = HOST + " のサーバー証明書を信頼できません: "
        cases = [
            ("untrusted issuer", (leaf, key), certificate + "発行元 (認証局) が信頼されていません"),
            ("untrusted root sent along", (with_root, key), certificate + "発行元 (認証局) が信頼されていません"),
            ("another name", self.ca.issue(names=("bbs.example.jp", "127.0.0.1")),
             certificate + "証明書の名前がホスト名と一致しません (CERT_E_CN_NO_MATCH)"),
            ("expired", self.ca.issue(days=(-30, -1)),
             certificate + "証明書の有効期限が切れています (またはまだ有効になっていません) (CERT_E_EXPIRED)"),
            ("not yet valid", self.ca.issue(days=(2, 30)),
             certificate + "証明書の有効期限が切れています (またはまだ有効になっていません) (CERT_E_EXPIRED)"),
        ]
        for name, (cert, key), reason in cases:
            with self.subTest(name):
                bbs = tls_board(cert, key)
                p = PostHost(bbs=bbs)
                try:
                    final = self.post(p)
                    self.assertTrue(final.startswith("送信失敗"), final)
                    self.assertTrue(self.reason(final).startswith(reason), final)
                    self.assertIn(sjis("X-Post-Error: " + certificate), self.kept(p))
                    self.assertTrue(self.kept(p).endswith(sjis("\r\n\r\n" + BODY)))
                    self.assertEqual(bbs.requests, [], "the server received nothing of the post")
                finally:
                    p.close()

    def test_a_plain_listener_at_an_https_address_gets_a_client_hello_and_never_a_request(self):
        listener = PlainListener()
        p = PostHost(upurl="https://%s:%d/post.cgi" % (HOST, listener.port))
        try:
            final = self.post(p)
            self.assertEqual(self.reason(final), HOST + " は TLS で応答しません (https のポートではないようです)")
            self.assertEqual(len(p.unsent_files()), 1)
            self.assertEqual(len(listener.received), 1)
            hello = bytes(listener.received[0])
            self.assertEqual(hello[:2], b"\x16\x03", "a TLS handshake record")
            self.assertEqual(hello[5], 1, "a ClientHello")
            self.assertIn(HOST.encode(), hello, "the host name as SNI")
            for word in (b"POST", b"HTTP/1.", b"Content-Length", sjis(BODY)[:6]):
                self.assertNotIn(word, hello)
        finally:
            p.close()
            listener.close()

    def test_a_server_that_offers_only_tls_1_1_is_refused(self):
        bbs = tls_board(*self.ca.issue(), versions=(ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1))
        p = PostHost(bbs=bbs)
        try:
            final = self.post(p)
            self.assertTrue(final.startswith("送信失敗"), final)
            self.assertIn(HOST + " ", self.reason(final))
            self.assertEqual(bbs.requests, [])
            self.assertEqual(len(p.unsent_files()), 1)
        finally:
            p.close()

    def test_other_schemes_are_refused_with_nothing_sent(self):
        p = PostHost(upurl="ftp://127.0.0.1/post.cgi")
        try:
            final = self.post(p)
            self.assertEqual(self.reason(final), "http と https 以外のアドレスには送信できません (ftp://)")
            self.assertEqual(len(p.unsent_files()), 1)
            self.assertEqual(p.bbs.requests, [])
        finally:
            p.close()


class RelocationsBetweenHttpAndHttps(HttpsCase):
    def test_http_to_https(self):
        secure = tls_board(*self.ca.issue())
        p = PostHost()  # the plain board takes the post and sends the client to the https one
        try:
            p.bbs.overrides["/post.cgi"] = (301, [("Location", secure.url + "read.cgi")], b"moved")
            self.assertEqual(self.post(p), "送信終了 200")
            self.assertEqual(p.bbs.requests[0].method, "POST")
            self.assertTrue(secure.wait_for_requests(1))
            page = secure.requests[0]
            self.assertEqual(page.raw.split(b"\r\n")[0], b"GET /read.cgi HTTP/1.0")
            self.assertIn(b"\r\nReferer: " + p.bbs.url.encode() + b"post.cgi\r\n", page.raw)
            self.assertEqual(secure.context.names, [HOST])
        finally:
            p.close()
            secure.stop()

    def test_https_to_http_is_a_get_without_the_secure_address_or_the_form(self):
        plain = SampleBBS().start()
        secure = tls_board(*self.ca.issue())
        p = PostHost(bbs=secure)
        try:
            secure.overrides["/post.cgi"] = lambda r: (302, [("Location", plain.url + "read.cgi")], b"moved")
            self.assertEqual(self.post(p), "送信終了 200")
            self.assertEqual(secure.requests[0].method, "POST")
            self.assertTrue(plain.wait_for_requests(1))
            page = plain.requests[0]
            self.assertEqual(page.raw, b"GET /read.cgi HTTP/1.0\r\nAccept: " + ACCEPT + b"\r\nUser-Agent: " +
                             USER_AGENT + b"\r\nHost: 127.0.0.1\r\n\r\n")
        finally:
            p.close()
            plain.stop()


if __name__ == "__main__":
    unittest.main()
