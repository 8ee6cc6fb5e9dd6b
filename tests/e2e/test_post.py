"""Writing to a BBS: a message composed in a BBS mailbox of the host stand-in is sent through the
plug-in and arrives at a real HTTP server on loopback as the form post its BBS expects."""
import os
import unittest

from hostsim import sjis
from postfixture import ACCEPT, POST_NEW, POST_REPLY, USER_AGENT, PostHost, fill, template_of

SUBJECT = "テスト投稿"
NAME = "山田太郎"
BODY = "一行目 first\r\n二行目 & 100%\r\n"


def message(to="news", subject=SUBJECT, extra=""):
    # The host writes Japanese headers as encoded words; the stand-in's own encoder would too, but a
    # literal word keeps the test independent of it.
    import base64
    enc = lambda t: "=?ISO-2022-JP?B?%s?=" % base64.b64encode(t.encode("iso-2022-jp")).decode()
    return ("From: %s <taro@example.jp>\r\nTo: %s\r\nSubject: %s\r\n%s"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=Shift_JIS\r\n\r\n%s"
            % (enc(NAME), to, enc(subject), extra, BODY))


class PostTestCase(unittest.TestCase):
    settings = ""

    def setUp(self):
        self.p = PostHost(settings=self.settings)

    def tearDown(self):
        self.p.close()

    def expected_post(self, path, template, fields):
        body = fill(template, fields)
        url = self.p.bbs.url.encode() + path.lstrip(b"/")
        return (b"POST " + path + b" HTTP/1.0\r\n"
                b"Accept: " + ACCEPT + b"\r\n"
                b"Referer: " + url + b"\r\n"
                b"Content-Type: application/x-www-form-urlencoded\r\n"
                b"User-Agent: " + USER_AGENT + b"\r\n"
                b"Host: 127.0.0.1\r\n"
                b"Content-Length: " + str(len(body)).encode() + b"\r\n"
                b"\r\n" + body)

    def fields(self, ref=b""):
        return {"$T": sjis(SUBJECT), "$N": sjis(NAME + " "), "$E": b"taro@example.jp", "$Sr": ref,
                "$M": sjis(BODY), "$H": b"http://hp.example.jp/", "$K": b"del"}


class NewThreadAndReply(PostTestCase):
    def test_new_thread_reaches_the_server_byte_for_byte_and_is_followed_to_the_page(self):
        headers, sent = self.p.compose_and_send(message())
        self.assertEqual(headers, [b"X-BBS-Mailbox: Board.mb\\"])
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        finished = self.p.wait_for_status("送信終了")
        self.assertEqual(finished, ["送信終了 200"])
        self.assertTrue(self.p.bbs.wait_for_requests(2))
        post, page = self.p.bbs.requests[:2]
        self.assertEqual(post.raw, self.expected_post(b"/post.cgi", template_of(POST_NEW), self.fields()))
        self.assertIn(b"%0D%0A", post.body)
        # The 302 answer ("read.cgi", relative) is followed with a GET that carries no body.
        self.assertEqual(page.raw, b"GET /read.cgi HTTP/1.0\r\nAccept: " + ACCEPT + b"\r\nReferer: " +
                         self.p.bbs.url.encode() + b"post.cgi\r\nUser-Agent: " + USER_AGENT +
                         b"\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertIn("送信中: %s/%s " % (SUBJECT, NAME), self.p.host.status_texts())
        # The board stored what was meant.
        article = self.p.bbs.articles[-1]
        self.assertEqual((article["subject"], article["name"].strip(), article["body"]), (SUBJECT, NAME, BODY))
        self.assertEqual(self.p.unsent_files(), [])

    def test_reply_uses_the_reply_definition_and_the_article_number(self):
        _, sent = self.p.compose_and_send(message(subject="Re: " + SUBJECT, extra="In-Reply-To: <123@news>\r\n"))
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        self.assertEqual(self.p.wait_for_status("送信終了"), ["送信終了 200"])
        post = self.p.bbs.requests[0]
        fields = self.fields(ref=b"123")
        fields["$T"] = sjis("Re: " + SUBJECT)
        self.assertEqual(post.raw, self.expected_post(b"/post.cgi", template_of(POST_REPLY), fields))
        self.assertEqual(self.p.bbs.articles[-1]["ref"], "123")

    def test_ordinary_recipient_is_left_to_the_host_and_other_mailboxes_are_not_marked(self):
        _, sent = self.p.compose_and_send(message(to="NEWS, someone@example.jp"))
        self.assertEqual(sent, [b"result: 0", b"host-sends: yes"])
        self.assertEqual(self.p.wait_for_status("送信終了"), ["送信終了 200"])
        headers, sent = self.p.compose_and_send(message(), mailbox="Mail.mb\\")
        self.assertEqual(headers, [])
        self.assertEqual(sent, [b"result: 0", b"host-sends: yes"])
        self.assertEqual(self.p.host.cmd("outbox"), [b"outbox: 2"])
        self.assertEqual(len(self.p.bbs.requests), 2)  # the first post and its page only


class Failures(PostTestCase):
    def check_failure(self, reason_part):
        failed = self.p.wait_for_status("送信失敗")
        self.assertEqual(len(failed), 1, self.p.host.status_texts())
        self.assertIn(reason_part, failed[0])
        files = self.p.unsent_files()
        self.assertEqual(len(files), 1)
        self.assertIn("未送信の投稿は掲示板フォルダの %s に保存しました" % files[0], failed[0])
        with open(os.path.join(self.p.folder, files[0]), "rb") as f:
            kept = f.read()
        self.assertTrue(kept.startswith(sjis("Subject: " + SUBJECT + "\r\n")))
        self.assertTrue(kept.endswith(sjis("\r\n\r\n" + BODY)))
        self.assertFalse(any(s.startswith("送信終了") for s in self.p.host.status_texts()))

    def test_server_errors_give_the_status_and_keep_the_post(self):
        for status, phrase in ((404, "Not Found"), (500, "Internal Server Error")):
            with self.subTest(status=status):
                self.p.bbs.overrides["/post.cgi"] = (status, [], b"oops")
                for f in self.p.unsent_files():
                    os.remove(os.path.join(self.p.folder, f))
                del self.p.host.statuses[:]
                _, sent = self.p.compose_and_send(message())
                self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
                self.check_failure("[サーバーの応答 %d %s]" % (status, phrase))

    def test_loop_of_redirects_ends_as_a_failure(self):
        self.p.bbs.overrides["/post.cgi"] = (302, [("Location", "/post.cgi")], b"moved")
        self.p.compose_and_send(message())
        self.check_failure("[転送先への移動が多すぎます (最後の応答 302)。投稿への応答は転送で、失敗したのは転送先です。"
                           "掲示板が投稿を受け付けたかもしれないので、送り直す前に掲示板を確かめてください]")
        self.assertEqual(len(self.p.bbs.requests), 11)


class LocalFailures(unittest.TestCase):
    def run_case(self, url, reason_part):
        p = PostHost(upurl=url)
        try:
            p.compose_and_send(message())
            failed = p.wait_for_status("送信失敗")
            self.assertEqual(len(failed), 1, p.host.status_texts())
            self.assertIn(reason_part, failed[0])
            self.assertEqual(len(p.unsent_files()), 1)
        finally:
            p.close()

    def test_connection_refused(self):
        from hostsim import free_port
        self.run_case("http://127.0.0.1:%d/post.cgi" % free_port(),
                      "[接続できません (WSAECONNREFUSED 接続が拒否されました (Error #10061))]")

    def test_no_address(self):
        p = PostHost(url="", upurl="")
        try:
            p.compose_and_send(message())
            failed = p.wait_for_status("送信失敗")
            self.assertIn("[接続先のホスト名を解決できません (ホスト名が指定されていません)]", failed[0])
        finally:
            p.close()

    def test_no_post_definition(self):
        p = PostHost(headers={"F": POST_REPLY})
        try:
            _, sent = p.compose_and_send(message())
            self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
            failed = p.wait_for_status("送信失敗")
            self.assertIn("[投稿定義 (CMT_headders の P) がありません", failed[0])
            self.assertEqual(len(p.unsent_files()), 1)
            self.assertEqual(p.bbs.requests, [])
        finally:
            p.close()


class TricklingServer:
    """An HTTP server on loopback that reads a request, answers its status line and header, and
    then sends its body one byte a second, for at most `limit` seconds (so it stops by itself)."""

    def __init__(self, limit=60):
        import socket
        import threading
        self.limit = limit
        self.sent = 0
        self.stopping = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.url = "http://127.0.0.1:%d/" % self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        import socket
        import time
        self.listener.settimeout(1)
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n")
                    for _ in range(self.limit):
                        if self.stopping.wait(1):
                            break
                        conn.sendall(b".")
                        self.sent += 1
                except OSError:
                    pass  # the client has given up and closed

    def stop(self):
        self.stopping.set()
        self.listener.close()
        self.thread.join(5)


class PostTimeLimit(unittest.TestCase):
    def test_a_post_to_a_server_that_trickles_ends_at_its_limit_and_is_kept(self):
        import time
        server = TricklingServer()
        # The limit is three minutes; the plug-in takes a shorter one from its environment.
        p = PostHost(url=server.url + "read.cgi", upurl=server.url + "post.cgi", bbs=server,
                     env={"QARN_TEST_POST_TIME_LIMIT_MS": "4000"})
        try:
            _, sent = p.compose_and_send(message())
            self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
            started = time.monotonic()
            failed = p.wait_for_status("送信失敗", timeout=40)
            took = time.monotonic() - started
            self.assertEqual(len(failed), 1, p.host.status_texts())
            self.assertIn("[送信が時間内に終わりませんでした (4秒)]", failed[0])
            self.assertGreaterEqual(server.sent, 2, "the server was trickling, so the post was never idle")
            self.assertGreater(took, 2.5)
            self.assertLess(took, 20)
            files = p.unsent_files()
            self.assertEqual(len(files), 1)
            self.assertIn("未送信の投稿は掲示板フォルダの %s に保存しました" % files[0], failed[0])
            self.assertFalse(any(s.startswith("送信終了") for s in p.host.status_texts()))
        finally:
            p.close()


class NothingLeaks(PostTestCase):
    def test_every_post_releases_its_client(self):
        import threading
        # While a post waits for its answer its client (and its window) exists...
        release = threading.Event()

        def held(request):
            release.wait(30)
            return 200, [], b"late"
        self.p.bbs.overrides["/post.cgi"] = held
        self.p.compose_and_send(message())
        self.assertTrue(self.p.host.wait_for_status(lambda s: bool(self.p.bbs.requests), 30))
        self.assertEqual(self.p.host.cmd("count-windows QarnWSocket"), [b"windows: 1"])
        self.assertEqual(self.p.host.cmd("window-classes QarnWSocket"), [b"QarnWSocket: registered"])
        release.set()
        self.assertEqual(self.p.wait_for_status("送信終了"), ["送信終了 200"])
        del self.p.bbs.overrides["/post.cgi"]
        # ...and once posts have ended none is left.
        count = 12
        for i in range(count):
            self.p.compose_and_send(message(subject="%s %d" % (SUBJECT, i)))
        self.assertEqual(len(self.p.wait_for_status("送信終了", count=count + 1)), count + 1)
        # Each client owns a hidden socket window; none is left once its post has been released
        # (which its thread asks of the host's message loop right after the final status text).
        for _ in range(50):
            left = self.p.host.cmd("count-windows QarnWSocket")
            if left == [b"windows: 0"]:
                break
            self.p.host.cmd("pump 100")
        self.assertEqual(left, [b"windows: 0"])
        # The window class goes with the last window: none is left for an unloaded library.
        self.assertEqual(self.p.host.cmd("window-classes QarnWSocket"), [b"QarnWSocket: not registered"])


class UnloadDuringPost(PostTestCase):
    """A host may unload the plug-in while a post it started is still waiting for the BBS: the post
    thread keeps the library loaded until it has ended, then the library goes."""

    def hold_post(self):
        import threading
        self.release = threading.Event()

        def held(request):
            self.release.wait(30)
            return 200, [], b"late"
        self.p.bbs.overrides["/post.cgi"] = held
        _, sent = self.p.compose_and_send(message())
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        self.assertTrue(self.p.host.wait_for_status(lambda s: bool(self.p.bbs.requests), 30))

    def wait_until_library_gone(self):
        for _ in range(100):
            state = self.p.host.cmd("module")
            if state == [b"module: gone"]:
                return
            self.p.host.cmd("pump 100")
        self.fail("the library stays loaded after its last post ended")

    def test_freed_without_stop_the_post_still_ends_and_then_the_library_goes(self):
        self.hold_post()
        self.assertEqual(self.p.host.cmd("free"), [b"freed"])
        self.assertEqual(self.p.host.cmd("module"), [b"module: mapped"])
        self.release.set()
        self.assertEqual(self.p.wait_for_status("送信終了"), ["送信終了 200"])
        self.wait_until_library_gone()
        self.assertIsNone(self.p.host.proc.poll(), "the host is still running")
        self.assertEqual(self.p.host.cmd("pump 50"), [])
        self.assertEqual(self.p.unsent_files(), [])
        self.assertEqual(self.p.host.cmd("window-classes QarnWSocket"), [b"QarnWSocket: not registered"])

    def test_unloaded_after_stop_the_post_is_kept_and_nothing_crashes(self):
        self.hold_post()
        # Stop cancels the post (kept as unsent) and the host unloads at once.
        self.assertEqual(self.p.host.cmd("unload")[-1], b"unloaded")
        self.release.set()
        self.wait_until_library_gone()
        failed = [s for s in self.p.host.status_texts() if s.startswith("送信失敗")]
        self.assertEqual(len(failed), 1, self.p.host.status_texts())
        self.assertIn("[送信を中断しました]", failed[0])
        self.assertEqual(len(self.p.unsent_files()), 1)
        self.assertEqual(self.p.host.cmd("pump 200"), [])
        self.assertIsNone(self.p.host.proc.poll(), "the host is still running")

if __name__ == "__main__":
    unittest.main()
