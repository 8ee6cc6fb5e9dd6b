"""The news-feed script examples/scripts/cm_feed.pl, run with this machine's Perl against the local
feed site examples/boards/feed_server.py (RSS 2.0, RSS 1.0, Atom), its article files read by the
native build's qarncheck (the plug-in's own conversion) and the mail it shows read back with
Python's email package."""
import email
import email.policy
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from authoring import SOURCE, BbsFolder, qarncheck

sys.path.insert(0, os.path.join(SOURCE, "examples", "boards"))
from feed_server import FeedServer  # noqa: E402

SCRIPT = os.path.join(SOURCE, "examples", "scripts", "cm_feed.pl")
KINDS = ("rss", "rdf", "atom")
SEEDED = [  # the seeded items, oldest first: subject, name, Date in Japan time, a piece of the body
    ("Qarn 0.14 を公開しました 🎉", "開発チーム", "Thu, 10 Dec 2026 10:30:00 +0900",
     "新しい版を公開しました。\n絵文字 😀 もそのまま届きます。\n\n詳しくは リリースノートをどうぞ。"),
    ("週末のメンテナンス (12/12 & 12/13)", "運用担当 🛠", "Fri, 11 Dec 2026 21:00:00 +0900",
     "・停止: 土曜 22:00\n・再開: 日曜 06:00"),
    ("“引用符” と <タグ> の話", "山田 花子", "Sun, 13 Dec 2026 08:45:00 +0900",
     "本文に <b> と書くと、太字ではなく文字のまま見えます。"),
]


def mails(report):
    """The mails qarncheck shows, as email messages (policy default: headers decoded)."""
    found = []
    for block in re.split(r"^-- article \d+, lines \d+-\d+: ", report, flags=re.M)[1:]:
        if not block.startswith("mail"):
            continue
        lines = []
        for line in block.splitlines()[1:]:
            if not line.startswith("    | ") and line != "    |":
                if lines:
                    break
                continue
            lines.append(line[6:])
        found.append(email.message_from_string("\r\n".join(lines) + "\r\n", policy=email.policy.default))
    return found


def body(mail):
    return mail.get_content().replace("\r\n", "\n").rstrip("\n")


class FeedCase(unittest.TestCase):
    def setUp(self):
        self.site = FeedServer(seed=True).start()
        self.site.modified -= 60  # the site changed a minute ago, not in the second of a read
        self.folders = []

    def tearDown(self):
        self.site.stop()
        for f in self.folders:
            f.close()

    def folder(self, kind="rss", extra="", url=None):
        url = self.site.feed_url(kind) if url is None else url
        f = BbsFolder(name="feed-" + kind, settings="[BASIC]\nLIB=feed\nURL=%s\n%s" % (url, extra))
        self.folders.append(f)
        return f

    def run_script(self, folder, *args, env=None):
        """As Qarn runs it: in the folder, no standard input, output and errors together."""
        p = subprocess.run(["perl", SCRIPT, *args], cwd=folder.path, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                           env=dict(os.environ, **(env or {})))
        return p.returncode, p.stdout.decode("cp932")

    def read(self, folder, *args, env=None):
        """Runs the script and reads what it left; the mails, after qarncheck said all is well."""
        status, output = self.run_script(folder, *args, env=env)
        self.assertEqual(0, status, output)
        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        return mails(report), output

    def feed_requests(self):
        return [r for r in self.site.requests if r.path.endswith(".xml")]


class ReadingEachFormat(FeedCase):
    def test_each_format_gives_titles_names_japan_dates_bodies_and_links(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                folder = self.folder(kind)
                got, output = self.read(folder)
                self.assertIn("3 件の新しい記事 - Qarn ニュース ? (", output)  # 📰 is not Shift_JIS
                [name] = folder.article_files()
                self.assertTrue(folder.read(name).startswith(b"\xef\xbb\xbf#P:new,$SCRIPT,\"\"\r\n"))
                self.assertEqual([s[0] for s in SEEDED], [m["Subject"] for m in got])
                self.assertEqual([s[1] for s in SEEDED], [m["From"].addresses[0].display_name for m in got])
                self.assertEqual([s[2] for s in SEEDED], [m["Date"] for m in got])
                self.assertEqual(["<%d@feed-%s>" % (n, kind) for n in (1, 2, 3)], [m["Message-Id"] for m in got])
                self.assertEqual([None] * 3, [m["References"] for m in got])  # items are separate articles
                for (_, _, _, text), mail, n in zip(SEEDED, got, (1, 2, 3)):
                    self.assertEqual("%s\n\n%s/articles/%d.html" % (text, self.site.origin, n), body(mail))

    def test_the_author_mail_address_goes_with_the_name(self):
        # RSS 2.0 "author" (mail and name) and Atom's author email; RSS 1.0 has names only.
        for kind, address in (("rss", "hanako@feed.example"), ("atom", "hanako@feed.example"), ("rdf", "")):
            with self.subTest(kind=kind):
                folder = self.folder(kind)
                got, _ = self.read(folder)
                text = folder.read(folder.article_files()[0]).decode("utf-8")
                self.assertEqual(["", "", address], re.findall(r"^E (.*)\r$", text, re.M))
                if address:
                    self.assertEqual(address, got[2]["From"].addresses[0].addr_spec)

    def test_atom_xhtml_content_and_relative_links(self):
        self.site.add_item("XHTML の記事 👍", "<p>段落 &amp; 絵文字 👍<br/>二行目</p>\n<p>\u3000字下げした段落\n続き</p>",
                           xhtml=True, link=self.site.origin + "/a/b.html")
        got, _ = self.read(self.folder("atom"))
        self.assertEqual("XHTML の記事 👍", got[3]["Subject"])
        self.assertEqual("段落 & 絵文字 👍\n二行目\n\n\u3000字下げした段落 続き\n\n%s/a/b.html" % self.site.origin,
                         body(got[3]))

    def test_dates_in_every_form_become_japan_time(self):
        # RFC 822 with any zone, with or without the day and the seconds, a two-digit year;
        # RFC 3339 and dc:date (W3C), a day alone taken as Japan time.
        cases = [("pubDate", "Sun, 13 Dec 2026 10:00:00 +0000", "Sun, 13 Dec 2026 19:00:00 +0900"),
                 ("pubDate", "13 Dec 2026 10:00 GMT", "Sun, 13 Dec 2026 19:00:00 +0900"),
                 ("pubDate", "Sun, 13 Dec 26 05:00:00 EST", "Sun, 13 Dec 2026 19:00:00 +0900"),
                 ("pubDate", "Sun, 13 Dec 2026 23:30:00 -0500", "Mon, 14 Dec 2026 13:30:00 +0900"),
                 ("pubDate", "Mon, 14 Dec 2026 01:05:59 +0900", "Mon, 14 Dec 2026 01:05:00 +0900"),
                 ("pubDate", "Tue, 1 Jan 2030 00:00:00 +09:00", "Tue, 01 Jan 2030 00:00:00 +0900"),
                 ("dc:date", "2026-12-13T10:00:00Z", "Sun, 13 Dec 2026 19:00:00 +0900"),
                 ("dc:date", "2026-12-13T10:00:00.123+01:00", "Sun, 13 Dec 2026 18:00:00 +0900"),
                 ("dc:date", "2026-12-31t20:00-05:00", "Fri, 01 Jan 2027 10:00:00 +0900"),
                 ("dc:date", "2026-12-13", "Sun, 13 Dec 2026 00:00:00 +0900")]
        items = "".join('<item><title>case %d</title><guid>g%d</guid><%s>%s</%s></item>' % (
            n, n, tag, text, tag) for n, (tag, text, _) in enumerate(cases))
        feed = ('<?xml version="1.0"?><rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/">'
                '<channel><title>dates</title>%s</channel></rss>' % items).encode()
        self.site.overrides["/dates.xml"] = (200, [("Content-Type", "application/rss+xml")], feed)
        got, _ = self.read(self.folder(url=self.site.origin + "/dates.xml", extra="FIRSTCOUNT=0\n"))
        dates = {m["Subject"]: m["Date"] for m in got}
        self.assertEqual({"dates"}, {m["From"].addresses[0].display_name for m in got})  # no author: the feed's title
        for n, (tag, text, expected) in enumerate(cases):
            with self.subTest(date=text):
                self.assertEqual(expected, dates["case %d" % n])

    def test_xml_as_sites_write_it(self):
        # Prefixes other than the usual ones, CDATA in a title, entities escaped twice, an entity
        # that XML does not define, a comment and a DOCTYPE, Shift_JIS text, an item without any id.
        feed = ('<?xml version="1.0" encoding="Shift_JIS"?>\n<!DOCTYPE feed>\n<!-- made by hand -->\n'
                '<a:feed xmlns:a="http://www.w3.org/2005/Atom" xmlns:x="http://www.w3.org/1999/xhtml">'
                '<a:title>手書き</a:title><a:author><a:name>筆者 &amp;amp; 仲間</a:name></a:author>'
                '<a:entry><a:title type="html"><![CDATA[<b>太字</b> &amp; 題]]></a:title>'
                '<a:link rel="self" href="http://x.example/self"/><a:link rel="alternate" type="text/html" '
                'href="http://x.example/entry1"/><a:id>urn:1</a:id><a:updated>2026-12-13T00:00:00Z</a:updated>'
                '<a:summary type="html">&lt;p&gt;要約&amp;nbsp;です&lt;/p&gt;</a:summary></a:entry>'
                '<a:entry><a:title>No id &#x1F600;</a:title><a:content type="text">一行目\n二行目</a:content>'
                '</a:entry></a:feed>').encode("cp932")
        self.site.overrides["/hand.xml"] = (200, [("Content-Type", "application/atom+xml")], feed)
        folder = self.folder(url=self.site.origin + "/hand.xml")
        got, _ = self.read(folder)
        self.assertEqual(["太字 & 題", "No id 😀"], [m["Subject"] for m in got])
        first = next(m for m in got if m["Subject"] == "太字 & 題")
        self.assertEqual("筆者 & 仲間", first["From"].addresses[0].display_name)
        self.assertEqual("要約 です\n\nhttp://x.example/entry1", body(first))
        second = next(m for m in got if m["Subject"] == "No id 😀")
        self.assertEqual("一行目\n二行目", body(second))
        # The item without id or link is known by its text the next time.
        folder.take_articles()
        self.assertEqual([], self.read(folder)[0])


class ReadingAgain(FeedCase):
    def test_nothing_changed_is_a_304_and_no_article(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                folder = self.folder(kind)
                self.read(folder)
                folder.take_articles()
                got, output = self.read(folder)
                self.assertEqual([], got)
                self.assertIn("新しい記事はありません (304 Not Modified)", output)
                last = self.feed_requests()[-1]
                self.assertIsNotNone(last.headers.get("If-None-Match"))
                self.assertIsNotNone(last.headers.get("If-Modified-Since"))

    def test_a_site_with_last_modified_alone(self):
        self.site.send_etag = False
        folder = self.folder("atom")
        self.read(folder)
        folder.take_articles()
        got, output = self.read(folder)
        self.assertEqual([], got)
        self.assertIn("新しい記事はありません (304 Not Modified)", output)
        last = self.feed_requests()[-1]
        self.assertIsNone(last.headers.get("If-None-Match"))
        self.assertEqual(self.feed_requests()[0].headers.get("If-Modified-Since"), None)
        self.assertIsNotNone(last.headers.get("If-Modified-Since"))

    def test_a_change_in_the_second_of_the_last_read_is_not_hidden_by_a_304(self):
        # Last-Modified has whole seconds: the site changes in the second its last answer gave.
        self.site.send_etag = False
        self.site.modified = int(time.time()) + 2  # not older than the answer's Date
        folder = self.folder()
        self.read(folder)
        folder.take_articles()
        second = self.site.modified
        self.site.add_item("同じ秒の記事", "<p>本文</p>")
        self.site.modified = second
        got, _ = self.read(folder)
        self.assertEqual(["同じ秒の記事"], [m["Subject"] for m in got])
        self.assertIsNone(self.feed_requests()[-1].headers.get("If-Modified-Since"))

    def test_only_new_items_whatever_the_site_does(self):
        # A site that honours conditional GET, one that answers 200 every time, one that also
        # lists its items in another order: only the new item comes, numbered after the others.
        for mode in ("conditional", "ignores conditional GET", "reorders"):
            with self.subTest(mode=mode):
                self.site.stop()
                self.site = FeedServer(seed=True).start()
                self.site.ignore_conditional = mode != "conditional"
                for kind in KINDS:
                    folder = self.folder(kind)
                    self.assertEqual(3, len(self.read(folder)[0]))
                    folder.take_articles()
                    got, output = self.read(folder)
                    self.assertEqual([], got, kind)
                    folder.take_articles()
                self.site.add_item("四件目 🆕", "<p>新着です。</p>", author="記者")
                if mode == "reorders":
                    self.site.reverse_items()
                for kind in KINDS:
                    folder = self.folders[-3 + KINDS.index(kind)]
                    got, output = self.read(folder)
                    self.assertEqual(["四件目 🆕"], [m["Subject"] for m in got], kind)
                    self.assertEqual("<4@feed-%s>" % kind, got[0]["Message-Id"])
                    self.assertIn("1 件の新しい記事", output)

    def test_an_article_file_not_yet_taken_is_never_overwritten(self):
        folder = self.folder()
        self.read(folder)
        first = folder.article_files()
        self.site.add_item("次", "<p>次の記事</p>")
        self.read(folder)
        files = folder.article_files()
        self.assertEqual(2, len(files))
        self.assertIn(first[0], files)
        self.assertEqual(3, folder.read(first[0]).count(b"\r\n.\r\n"))


class BrokenFeeds(FeedCase):
    """A feed it cannot understand: one clear line, no article, nothing marked seen."""

    CASES = [
        ("truncated", None, "(途中で切れています)"),
        ("cut in a tag", b"<rss version=\"2.0\"><channel><item><tit", "最後の「<」から先が閉じていません (途中で切れています)"),
        ("cut in an element", b"<rss version=\"2.0\"><channel><item><title>x</title>",
         "<item> が閉じないまま終わっています (途中で切れています)"),
        ("an HTML page", None, "RSS でも Atom でもありません (文書の要素が <html>)"),
        ("not XML", b"{\"items\": []}", "要素の外に文字があります"),
        ("unknown root", b"<?xml version=\"1.0\"?><opml version=\"2.0\"><body/></opml>",
         "RSS でも Atom でもありません (文書の要素が <opml>)"),
        ("a broken tag", b"<rss version=\"2.0\"><channel><item <title>x</title></item></channel></rss>",
         "「<」の後が要素として読めません"),
    ]

    def break_site(self, how, content):
        if content is not None:
            self.site.overrides["/rss.xml"] = (200, [("Content-Type", "text/xml")], content)
        else:
            self.site.broken = "truncated" if how == "truncated" else "html"

    def mend_site(self):
        self.site.overrides.clear()
        self.site.broken = None

    def test_a_broken_feed_is_said_clearly_and_read_when_mended(self):
        for how, content, why in self.CASES:
            with self.subTest(how=how):
                folder = self.folder()
                self.break_site(how, content)
                status, output = self.run_script(folder)
                self.assertEqual(1, status, output)
                last = output.splitlines()[-1]
                self.assertTrue(last.startswith("フィードの形式がわかりません: "), last)
                self.assertIn(why, last)
                self.assertTrue(last.endswith("(何も取り込まず、次の受信でもう一度読みます)"), last)
                self.assertEqual([], folder.article_files())
                self.assertFalse(os.path.exists(os.path.join(folder.path, "cm_feed_state.txt")))
                self.assertEqual(0, qarncheck(folder.path)[0])
                self.mend_site()
                self.assertEqual(3, len(self.read(folder)[0]))

    def test_a_feed_broken_on_a_later_read_loses_nothing(self):
        folder = self.folder()
        self.read(folder)
        folder.take_articles()
        state = folder.read("cm_feed_state.txt")
        self.site.add_item("壊れている間の記事", "<p>失われません</p>")
        self.site.broken = "truncated"
        status, output = self.run_script(folder)
        self.assertEqual(1, status, output)
        self.assertEqual([], folder.article_files())
        self.assertEqual(state, folder.read("cm_feed_state.txt"))
        self.site.broken = None
        got, _ = self.read(folder)
        self.assertEqual(["壊れている間の記事"], [m["Subject"] for m in got])
        # Asked with the ETag of the last good read, not the broken answer's.
        etag = [l.split("\t", 1)[1] for l in state.decode("utf-8").splitlines() if l.startswith("etag\t")]
        self.assertEqual(etag, [self.feed_requests()[-1].headers.get("If-None-Match")])

    def test_http_failures(self):
        for url, expected in (("%s/missing.xml" % self.site.origin, "取得できません: 404 Not Found"),
                              ("http://127.0.0.1:1/rss.xml", "フィードに接続できません: "),
                              ("", "URL が設定されていません")):
            with self.subTest(url=url):
                folder = self.folder(url=url)
                status, output = self.run_script(folder)
                self.assertEqual(1, status, output)
                self.assertTrue(output.splitlines()[-1].startswith(expected), output)
                self.assertEqual([], folder.article_files())


class OverHttps(unittest.TestCase):
    """https with the tests' own CA given to Perl as SSL_CERT_FILE; a certificate from another CA
    is refused with the certificate's status line."""

    def setUp(self):
        from tlsfixture import Authority, server_context
        self.dir = tempfile.mkdtemp(prefix="qarn-feed-tls-")
        self.ca = Authority("Qarn feed test CA")
        self.ca_file = os.path.join(self.dir, "ca.pem")
        from cryptography.hazmat.primitives import serialization
        with open(self.ca_file, "wb") as f:
            f.write(self.ca.cert.public_bytes(serialization.Encoding.PEM))
        self.server_context = server_context
        self.Authority = Authority
        self.folders = []

    def tearDown(self):
        for f in self.folders:
            f.close()
        import shutil
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_against(self, authority, env=None):
        site = FeedServer(ssl_context=self.server_context(*authority.issue(names=("localhost",))),
                          host="localhost", seed=True).start()
        try:
            folder = BbsFolder(name="feed-https", settings="[BASIC]\nLIB=feed\nURL=%s\n" % site.feed_url("atom"))
            self.folders.append(folder)
            p = subprocess.run(["perl", SCRIPT], cwd=folder.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=120,
                               env={**os.environ, "SSL_CERT_FILE": self.ca_file, **(env or {})})
            return folder, p.returncode, p.stdout.decode("cp932"), site
        finally:
            site.stop()

    def test_trusted_certificate(self):
        folder, status, output, site = self.run_against(self.ca)
        self.assertEqual(0, status, output)
        self.assertEqual(1, len(site.tls_versions))
        code, report, _ = qarncheck(folder.path)
        self.assertEqual(0, code, report)
        self.assertEqual([s[0] for s in SEEDED], [m["Subject"] for m in mails(report)])

    def test_a_perl_without_tls_or_without_authorities_says_so(self):
        # A Perl whose IO::Socket::SSL cannot be loaded, and a certificate file that is not there.
        stub = os.path.join(self.dir, "lib", "IO", "Socket")
        os.makedirs(stub)
        with open(os.path.join(stub, "SSL.pm"), "w") as f:
            f.write("die qq{IO::Socket::SSL is not installed here\\n};\n")
        for env, expected in (
                ({"PERL5LIB": os.path.join(self.dir, "lib")}, "この Perl には https に必要なモジュールがありません"),
                ({"SSL_CERT_FILE": os.path.join(self.dir, "missing.pem")}, "証明書の確認に使う認証局の証明書ファイルが見つかりません")):
            with self.subTest(env=env):
                folder, status, output, site = self.run_against(self.ca, env)
                self.assertEqual(1, status, output)
                self.assertTrue(output.splitlines()[-1].startswith(expected), output)
                self.assertEqual([], site.requests)
                self.assertEqual([], folder.article_files())

    def test_untrusted_certificate_is_refused(self):
        folder, status, output, site = self.run_against(self.Authority("Someone else's CA"))
        self.assertEqual(1, status, output)
        self.assertTrue(output.splitlines()[-1].startswith("サーバーの証明書を確認できません"), output)
        self.assertEqual([], folder.article_files())
        self.assertEqual([], [r for r in site.requests])  # no request left over an unverified connection


class Settings(FeedCase):
    """The settings of the dialog description, as the dialog stores them."""

    def test_firstcount_takes_the_newest_items_first_time_only(self):
        folder = self.folder(extra="FIRSTCOUNT=2\n")
        got, output = self.read(folder)
        self.assertEqual([s[0] for s in SEEDED[1:]], [m["Subject"] for m in got])
        self.assertIn("(初回のため古い 1 件は読み飛ばしました)", output)
        folder.take_articles()
        for n in range(3):
            self.site.add_item("新着 %d" % n, "<p>本文</p>")
        got, _ = self.read(folder)
        self.assertEqual(["新着 0", "新着 1", "新着 2"], [m["Subject"] for m in got])

    def test_linkpos_and_feedname(self):
        link = self.site.origin + "/articles/3.html"
        for extra, subject, text in (
                ("LINKPOS=top\n", SEEDED[2][0], link + "\n\n" + SEEDED[2][3]),
                ("LINKPOS=bottom\n", SEEDED[2][0], SEEDED[2][3] + "\n\n" + link),
                ("LINKPOS=none\n", SEEDED[2][0], SEEDED[2][3]),
                ("FEEDNAME=1\n", "[Qarn ニュース 📰] " + SEEDED[2][0], SEEDED[2][3] + "\n\n" + link),
                ("FEEDNAME=0\n", SEEDED[2][0], SEEDED[2][3] + "\n\n" + link)):
            with self.subTest(settings=extra):
                got, _ = self.read(self.folder(extra=extra))
                self.assertEqual((subject, text), (got[2]["Subject"], body(got[2])))

    def test_agent_is_the_user_agent(self):
        self.read(self.folder(extra="AGENT=MyReader/2.0\n"))
        self.assertEqual("MyReader/2.0", self.feed_requests()[-1].headers.get("User-Agent"))


class State(FeedCase):
    def state(self, folder):
        return folder.read("cm_feed_state.txt").decode("utf-8").splitlines()

    def test_ids_gone_from_the_feed_are_forgotten_after_a_while(self):
        folder = self.folder()
        self.read(folder)
        lines = self.state(folder)
        # Two ids the feed no longer has: one seen long ago, one lately; and a seeded one, seen
        # long ago but still in the feed.
        lines = [re.sub(r"^seen\t1\t\d+\t", "seen\t1\t1000000000\t", l) for l in lines]
        lines += ["seen\t7\t1000000000\tgone-long-ago", "seen\t8\t%s\tgone-lately" % lines[-1].split("\t")[2]]
        folder.write("cm_feed_state.txt", ("\n".join(lines) + "\n").encode("utf-8"))
        self.site.ignore_conditional = True
        folder.take_articles()
        got, _ = self.read(folder)
        self.assertEqual([], got)
        ids = [l.split("\t")[3] for l in self.state(folder) if l.startswith("seen\t")]
        self.assertEqual(["tag:feed.example,2026:item-%d" % n for n in (1, 2, 3)] + ["gone-lately"], ids)
        self.assertIn("next\t9", self.state(folder))  # numbers are never given twice
        self.assertEqual(["cm_feed_state.txt", "zodo_BBS.ini"],
                         sorted(n for n in os.listdir(folder.path) if not n.endswith(".cm$")))

    def test_a_feed_longer_than_the_ids_kept_gives_nothing_twice(self):
        # The state keeps at most 5000 ids, but never forgets one that is still in the feed.
        items = "".join("<item><title>t%d</title><guid>g%d</guid></item>" % (n, n) for n in range(5003))
        self.site.overrides["/long.xml"] = (200, [("Content-Type", "text/xml")],
                                            ("<rss version='2.0'><channel><title>l</title>%s</channel></rss>" % items).encode())
        folder = self.folder(url=self.site.origin + "/long.xml", extra="FIRSTCOUNT=1\n")
        self.assertEqual(["t0"], [m["Subject"] for m in self.read(folder)[0]])
        folder.take_articles()
        self.assertEqual([], self.read(folder)[0])
        self.assertEqual(5003, sum(1 for l in self.state(folder) if l.startswith("seen\t")))

    def test_another_feed_is_a_first_read_again(self):
        # FIRSTCOUNT counts for the first read of each address.
        folder = self.folder(extra="FIRSTCOUNT=2\n")
        self.assertEqual(2, len(self.read(folder)[0]))
        other = "".join("<item><title>other %d</title><guid>o%d</guid></item>" % (n, n) for n in range(5))
        self.site.overrides["/other.xml"] = (200, [("Content-Type", "text/xml")],
                                             ("<rss version='2.0'><channel><title>o</title>%s</channel></rss>" % other).encode())
        folder.write("zodo_BBS.ini", ("[BASIC]\nLIB=feed\nFIRSTCOUNT=2\nURL=%s/other.xml\n" % self.site.origin)
                     .replace("\n", "\r\n").encode())
        folder.take_articles()
        got, output = self.read(folder)
        self.assertEqual(["other 1", "other 0"], [m["Subject"] for m in got])  # the newest two, oldest first
        self.assertIn("(初回のため古い 3 件は読み飛ばしました)", output)

    def test_another_address_is_asked_without_the_old_etag(self):
        folder = self.folder()
        self.read(folder)
        folder.write("zodo_BBS.ini", ("[BASIC]\nLIB=feed\nURL=%s\n" % self.site.feed_url("atom")).replace("\n", "\r\n").encode())
        folder.take_articles()
        got, _ = self.read(folder)
        self.assertEqual([], got)  # the same items under the same ids
        self.assertIsNone(self.feed_requests()[-1].headers.get("If-None-Match"))


@unittest.skipUnless(shutil.which("tinyproxy"), "tinyproxy is not installed")
class ThroughTheProxy(FeedCase):
    def test_proxy_forms_that_qarn_writes(self):
        sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
        from test_post_proxy import Tinyproxy
        proxy = Tinyproxy()
        try:
            for setting in ("127.0.0.1:%d" % proxy.port, "http=127.0.0.1:%d;https=127.0.0.1:1" % proxy.port):
                with self.subTest(proxy=setting):
                    self.assertEqual(3, len(self.read(self.folder(extra="PROXY=%s\n" % setting))[0]))
                    self.assertIn("tinyproxy", self.feed_requests()[-1].headers.get("Via", ""))
        finally:
            proxy.close()


class Posting(FeedCase):
    def test_a_post_is_refused_with_its_reason_and_kept(self):
        folder = self.folder()
        folder.write("qarn_post.txt", "Subject: Re: x\r\nRef: 2\r\n\r\n本文\r\n".encode("utf-8"))
        status, output = self.run_script(folder, "post", os.path.join(folder.path, "qarn_post.txt"))
        self.assertEqual(1, status, output)
        self.assertEqual("ニュースフィードは読むだけのフォルダです。投稿はできません (記事のリンク先のページから書いてください)",
                         output.splitlines()[-1])
        self.assertEqual([], self.feed_requests())


class Description(unittest.TestCase):
    def test_the_script_is_shift_jis_without_a_backslash_as_second_byte(self):
        # Such a byte (in "ソ", "表", "能" ...) would end or change a Perl string.
        with open(SCRIPT, "rb") as f:
            text = f.read().decode("cp932")
        self.assertEqual([], [c for c in text if len(c.encode("cp932")) == 2 and c.encode("cp932")[1] == 0x5C])
        self.assertEqual(0, subprocess.run(["perl", "-c", SCRIPT], capture_output=True).returncode)

    def test_qarncheck_reads_the_dialog_description(self):
        folder = BbsFolder(name="feed", settings="[BASIC]\nURL=http://127.0.0.1:1/\n")
        try:
            code, report, _ = qarncheck("--script", SCRIPT, folder.path)
            self.assertEqual(0, code, report)
            self.assertIn('number field "20" -> FIRSTCOUNT', report)
            self.assertIn('"リンクを本文の末尾に書く" -> LINKPOS=bottom', report)
            self.assertNotIn("problem", report)
        finally:
            folder.close()


if __name__ == "__main__":
    unittest.main()
