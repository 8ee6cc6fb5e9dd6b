"""Cookies that boards set: kept per BBS folder and sent back within a post's relocations and on
later posts, over http and https to the same host; a Secure cookie never over http; cookies with
a lifetime outlive a restart of the host and the others do not; a damaged cookie file is set
aside and posting goes on."""
import os
import sys
import unittest

from hostsim import SOURCE
from postfixture import PostHost
from test_post import message
from tlsfixture import HOST, test_authority, tls_board

sys.path.insert(0, os.path.join(SOURCE, "examples", "samplebbs"))
from samplebbs import SampleBBS  # noqa: E402

JAR = "qarn_cookies.txt"


def done(s):
    return s.startswith("送信終了") or s.startswith("送信失敗")


class Cookies(unittest.TestCase):
    def setUp(self):
        ca = test_authority()
        # Both boards are at the same host name (cookies do not care about ports or schemes).
        self.plain = SampleBBS(host=HOST).start()
        self.secure = tls_board(*ca.issue())
        self.plain.overrides["/post.cgi"] = (302, [("Location", "read.cgi"), ("Set-Cookie", "sid=abc; Path=/"),
                                                   ("Set-Cookie", "keep=1; Max-Age=3600; Path=/")], b"moved")
        self.secure.overrides["/post.cgi"] = (302, [("Location", "read.cgi"),
                                                    ("Set-Cookie", "sec=s; Secure; Max-Age=3600; Path=/")], b"moved")
        self.p = PostHost(bbs=self.plain)

    def tearDown(self):
        self.p.close()
        self.secure.stop()

    def post_to(self, bbs):
        """Posts once to `bbs`; returns the Cookie lines of its post and of the page it was sent to."""
        self.p.set_addresses(bbs.url + "read.cgi", bbs.url + "post.cgi")
        before = len(bbs.requests)
        del self.p.host.statuses[:]
        self.p.compose_and_send(message())
        self.assertTrue(self.p.host.wait_for_status(done, 60), self.p.host.status_texts())
        self.assertIn("送信終了 200", self.p.host.status_texts())
        self.assertTrue(bbs.wait_for_requests(before + 2))
        post, page = bbs.requests[before:before + 2]
        self.assertEqual((post.method, page.method), ("POST", "GET"))
        return post.headers.get("Cookie"), page.headers.get("Cookie")

    def test_cookies_go_back_across_posts_and_schemes_and_those_with_a_lifetime_outlive_a_restart(self):
        # The post's own relocation already carries what its answer set.
        self.assertEqual(self.post_to(self.plain), (None, "sid=abc; keep=1"))
        self.assertEqual(self.post_to(self.plain), ("sid=abc; keep=1", "sid=abc; keep=1"))
        # Over https they go too, and the board adds a Secure one...
        self.assertEqual(self.post_to(self.secure), ("sid=abc; keep=1", "sid=abc; keep=1; sec=s"))
        # ...which never goes over http.
        self.assertEqual(self.post_to(self.plain), ("sid=abc; keep=1", "sid=abc; keep=1"))
        with open(os.path.join(self.p.folder, JAR), "rb") as f:
            jar = f.read()
        self.assertIn(b"\tkeep\t1\r\n", jar)
        self.assertIn(b"\tTRUE\t", jar)  # the Secure flag of sec
        self.assertIn(b"\tsec\ts\r\n", jar)
        self.assertNotIn(b"\tsid\t", jar)

        # After a restart only the cookies with a lifetime are left (in the file's order), and the
        # board's new session cookie comes after them.
        self.p.restart()
        self.assertEqual(self.post_to(self.plain), ("keep=1", "keep=1; sid=abc"))
        self.assertEqual(self.post_to(self.secure), ("keep=1; sec=s; sid=abc", "keep=1; sec=s; sid=abc"))

    def test_a_damaged_cookie_file_is_set_aside_and_the_post_goes_on(self):
        garbage = b"\x00\x01 not a cookie file \xff\r\n"
        with open(os.path.join(self.p.folder, JAR), "wb") as f:
            f.write(garbage)
        self.assertEqual(self.post_to(self.plain), (None, "sid=abc; keep=1"))
        self.assertIn("クッキーファイル %s が壊れていたので %s.bak に移しました。クッキーなしで送信します" % (JAR, JAR),
                      self.p.host.status_texts())
        with open(os.path.join(self.p.folder, JAR + ".bak"), "rb") as f:
            self.assertEqual(f.read(), garbage)
        with open(os.path.join(self.p.folder, JAR), "rb") as f:
            rewritten = f.read()
        self.assertTrue(rewritten.startswith(b"# Netscape HTTP Cookie File\r\n"))
        self.assertIn(b"\tkeep\t1\r\n", rewritten)
        self.assertEqual(self.p.unsent_files(), [])


if __name__ == "__main__":
    unittest.main()
