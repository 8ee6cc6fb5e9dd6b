"""A post is done only when the board took it: the board's answer is judged by the texts a post
definition names (ok=, ng=, confirm=), a 2ch-style confirmation page has the form posted once more
with its cookies, and a post not taken is kept with the board's answer beside it."""
import os
import unittest

from hostsim import sjis
from postfixture import PostHost
from samplebbs import POST_NEW
from test_post import message

JUDGED = POST_NEW + ",ok=書きこみました,ng=ＥＲＲＯＲ,confirm=書き込み確認"

CONFIRM_PAGE = sjis("<html><!-- 2ch_X:cookie --><head><title>■ 書き込み確認 ■</title></head>"
                    "<body>書き込みに関する確認です。<form method=POST action=\"../test/bbs.cgi\">"
                    "<input type=submit value=\"上記全てを承諾して書き込む\"></form></body></html>")
WRITTEN_PAGE = sjis("<html><!-- 2ch_X:true --><head><title>書きこみました。</title></head></html>")
ERROR_PAGE = sjis("<html><!-- 2ch_X:error --><head><title>ＥＲＲＯＲ！</title></head>"
                  "<body><b>ＥＲＲＯＲ：本文がありません！</b></body></html>")
CONFIRM_COOKIES = [("Set-Cookie", 'PREN="%96%BC%96%B3%82%B5"; expires=Fri, 01-Jan-2100 00:00:00 GMT; path=/'),
                   ("Set-Cookie", "yuki=akari; expires=Fri, 01-Jan-2100 00:00:00 GMT; path=/")]


def finished(s):
    return s.startswith(("送信終了", "送信失敗", "送信未確認"))


class Outcomes(unittest.TestCase):
    def setUp(self):
        self.p = PostHost(headers={"P": JUDGED})

    def tearDown(self):
        self.p.close()

    def use_definition(self, definition):
        self.p._headers = {"P": definition}
        self.p.set_addresses(self.p.url, self.p.upurl)

    def post(self, answer):
        """Posts once, the post address answering with `answer` (a tuple, or a function of the
        request); returns the final status text, the posts the board received, the unsent files."""
        for f in self.p.unsent_files():
            os.remove(os.path.join(self.p.folder, f))
        del self.p.host.statuses[:]
        del self.p.bbs.requests[:]
        self.p.bbs.overrides["/post.cgi"] = answer
        _, sent = self.p.compose_and_send(message())
        self.assertEqual(sent, [b"result: -2", b"host-sends: no"])
        self.assertTrue(self.p.host.wait_for_status(finished, 60), self.p.host.status_texts())
        final = [s for s in self.p.host.status_texts() if finished(s)]
        self.assertEqual(len(final), 1, final)
        # Nothing more goes out after the final status text.
        import time
        time.sleep(0.5)
        return final[0], list(self.p.bbs.requests), self.p.unsent_files()

    def assert_kept(self, final, unsent, prefix, reason, answer):
        """`final` says `prefix` and `reason`, the post is kept and the board's answer beside it."""
        self.assertTrue(final.startswith(prefix), final)
        self.assertNotIn("送信終了", final)
        self.assertIn("[" + reason + "]", final)
        self.assertEqual(len(unsent), 2, unsent)
        post, saved = sorted(unsent, key=lambda n: n.endswith(".txt"), reverse=True)
        self.assertTrue(post.endswith(".txt") and saved == post[:-4] + "_answer.html", unsent)
        self.assertTrue(final.endswith("未送信の投稿は掲示板フォルダの %s に、掲示板の応答は %s に保存しました"
                                       % (post, saved)), final)
        with open(os.path.join(self.p.folder, post), "rb") as f:
            kept = f.read()
        self.assertIn(sjis("X-Post-Error: " + reason + "\r\n"), kept)
        self.assertTrue(kept.endswith(sjis("一行目 first\r\n二行目 & 100%\r\n")), kept)
        with open(os.path.join(self.p.folder, saved), "rb") as f:
            self.assertEqual(f.read(), answer)

    def test_a_confirmation_page_has_the_form_posted_once_more_with_its_cookies(self):
        def board(request):
            if request.headers.get("Cookie"):
                return 200, [("Content-Type", "text/html")], WRITTEN_PAGE
            return 200, [("Content-Type", "text/html")] + CONFIRM_COOKIES, CONFIRM_PAGE
        final, requests, unsent = self.post(board)
        self.assertEqual(final, "送信終了 200")
        self.assertEqual(unsent, [])
        self.assertEqual(len(requests), 2)
        first, second = requests
        self.assertEqual((first.method, first.path, second.method, second.path),
                         ("POST", "/post.cgi", "POST", "/post.cgi"))
        self.assertIsNone(first.headers.get("Cookie"))
        self.assertEqual(second.headers.get("Cookie"), 'PREN="%96%BC%96%B3%82%B5"; yuki=akari')
        self.assertEqual(second.body, first.body)

    def test_a_second_confirmation_page_is_not_confirmed_and_no_third_request_goes_out(self):
        page = (200, [("Content-Type", "text/html")] + CONFIRM_COOKIES, CONFIRM_PAGE)
        final, requests, unsent = self.post(page)
        self.assertEqual(len(requests), 2)
        self.assert_kept(final, unsent, "送信未確認: ",
                         "送り直しても掲示板はまた確認「書き込み確認」を求めました (応答 200)", CONFIRM_PAGE)

    def test_an_error_page_with_status_200_fails(self):
        final, requests, unsent = self.post((200, [("Content-Type", "text/html")], ERROR_PAGE))
        self.assertEqual(len(requests), 1)
        self.assert_kept(final, unsent, "送信失敗: ", "掲示板の応答に失敗の印「ＥＲＲＯＲ」があります (応答 200)",
                         ERROR_PAGE)

    def test_an_error_page_after_the_confirmation_fails(self):
        def board(request):
            if request.headers.get("Cookie"):
                return 200, [], ERROR_PAGE
            return 200, CONFIRM_COOKIES, CONFIRM_PAGE
        final, requests, unsent = self.post(board)
        self.assertEqual(len(requests), 2)
        self.assert_kept(final, unsent, "送信失敗: ", "掲示板の応答に失敗の印「ＥＲＲＯＲ」があります (応答 200)",
                         ERROR_PAGE)

    def test_a_page_without_the_success_text_is_not_confirmed(self):
        page = sjis("<html><title>お知らせ</title></html>")
        final, _, unsent = self.post((200, [("Content-Type", "text/html")], page))
        self.assert_kept(final, unsent, "送信未確認: ",
                         "掲示板の応答に成功の印「書きこみました」がありません (応答 200)", page)

    def test_the_success_text_is_found_in_the_charset_the_answer_declares(self):
        page = "<html><title>書きこみました。</title></html>".encode("utf-8")
        final, _, unsent = self.post((200, [("Content-Type", "text/html; charset=UTF-8")], page))
        self.assertEqual((final, unsent), ("送信終了 200", []))

    def test_a_relocation_with_no_content_is_not_confirmed(self):
        # Without texts to look for, too: only a final 2xx is taken as posted.
        self.use_definition(POST_NEW)
        final, requests, unsent = self.post((301, [("Location", "/read.cgi")], b""))
        self.assertEqual([r.path for r in requests], ["/post.cgi"])
        self.assert_kept(final, unsent, "送信未確認: ",
                         "掲示板の応答は転送 (301) で、転送先へは移りませんでした。投稿されたか掲示板で確かめてください", b"")

    def test_a_relocation_without_an_address_is_not_confirmed(self):
        self.use_definition(POST_NEW)
        final, _, unsent = self.post((302, [("Content-Type", "text/html")], b"<p>moved</p>"))
        self.assert_kept(final, unsent, "送信未確認: ",
                         "掲示板の応答は転送 (302) で、転送先へは移りませんでした。投稿されたか掲示板で確かめてください",
                         b"<p>moved</p>")

    def test_a_fourth_item_without_a_prefix_changes_nothing(self):
        self.use_definition(POST_NEW + ",書きこみました")
        final, requests, unsent = self.post((200, [("Content-Type", "text/html")], ERROR_PAGE))
        self.assertEqual((final, len(requests), unsent), ("送信終了 200", 1, []))


if __name__ == "__main__":
    unittest.main()
