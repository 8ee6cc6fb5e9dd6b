#!/usr/bin/python3
"""A news site's feeds for trying and testing examples/scripts/cm_feed.pl: one list of items served
as RSS 2.0, RSS 1.0 (RDF) and Atom, in UTF-8 with Japanese text and emoji.

  GET /rss.xml    RSS 2.0: pubDate in RFC 822 with each item's own zone (GMT, -0500, +0900 ...),
                  guid, dc:creator or author, descriptions as HTML escaped once, in CDATA, or
                  escaped twice, titles with their entities escaped twice, an atom:link
  GET /rdf.xml    RSS 1.0: rdf:about, dc:date (W3C, with a zone), dc:creator, a plain
                  description and the HTML in content:encoded (CDATA)
  GET /atom.xml   Atom: id, published/updated (RFC 3339), author, alternate links relative to
                  xml:base among other links, content as escaped HTML or as XHTML
  GET /           a page for people

Each feed has an ETag (of its bytes) and a Last-Modified (whole seconds, of the last change) and
answers a matching If-None-Match, or an If-Modified-Since not older than the last change (when no
If-None-Match is sent), with 304; `send_etag = False` gives Last-Modified alone. Many sites ignore both and answer 200 every time:
`ignore_conditional = True` does the same. `broken = "truncated"` serves the feeds cut off half way,
`broken = "html"` an HTML page in their place, as a site being rebuilt does.

Tests add, remove and reorder items (add_item, remove_item, reverse_items) and may override the
answer for a path (see boardserver.py). Every request is recorded.

Run it alone:  feed_server.py [--port PORT] [--tls CERT KEY] [--ignore-conditional]
(prints the port it listens on; a few items are there from the start)
"""
import argparse
import datetime
import email.utils
import hashlib
import html
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boardserver import BoardServer, tls_context  # noqa: E402

FORMATS = {"/rss.xml": "rss", "/rdf.xml": "rdf", "/atom.xml": "atom"}
CONTENT_TYPES = {"rss": "application/rss+xml; charset=UTF-8", "rdf": "application/rdf+xml",
                 "atom": "application/atom+xml"}
# Zones as RFC 822 names them.
NAMED_ZONES = {"GMT": 0, "UT": 0, "EST": -5 * 60, "EDT": -4 * 60, "PST": -8 * 60, "JST": 9 * 60}
STYLES = ("escaped", "cdata", "twice")


def zone_minutes(zone):
    if zone in NAMED_ZONES:
        return NAMED_ZONES[zone]
    sign = -1 if zone[0] == "-" else 1
    digits = zone[1:].replace(":", "")
    return sign * (int(digits[:2]) * 60 + int(digits[2:4]))


def local_time(item):
    """The item's date in its own zone."""
    return item["date"].astimezone(datetime.timezone(datetime.timedelta(minutes=zone_minutes(item["zone"]))))


def rfc822(item):
    t = local_time(item)
    zone = item["zone"] if item["zone"] in NAMED_ZONES else item["zone"].replace(":", "")
    return email.utils.format_datetime(t).rsplit(" ", 1)[0] + " " + zone


def rfc3339(item):
    t = local_time(item)
    text = t.strftime("%Y-%m-%dT%H:%M:%S")
    minutes = zone_minutes(item["zone"])
    if minutes == 0:
        return text + "Z"
    return text + "%s%02d:%02d" % ("-" if minutes < 0 else "+", abs(minutes) // 60, abs(minutes) % 60)


def esc(text):
    return html.escape(text, quote=True)


def cdata(text):
    return "<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>"


class FeedServer(BoardServer):
    """The site and its server; start() runs it on a thread, stop() ends it. With `ssl_context` it
    speaks https; `host` is the name its url gives (the name its certificate carries)."""

    server_version = "FeedServer/1.0"
    charset = "utf-8"

    def __init__(self, port=0, ssl_context=None, host="127.0.0.1", path="/", title="Qarn ニュース 📰",
                 seed=False):
        super().__init__(port, ssl_context, host, path)
        self.title = title
        self.items = []  # the newest first, as feeds list them
        self.ignore_conditional = False
        self.send_etag = True  # False: Last-Modified alone, as some sites do
        self.broken = None  # None, "truncated" or "html"
        self.serial = 0
        self.modified = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
        if seed:
            self.seed()

    def feed_url(self, kind):
        """The address of the feed in `kind`: "rss", "rdf" or "atom"."""
        return "%s/%s.xml" % (self.origin, kind)

    def _changed(self):
        self.modified = int(datetime.datetime.now(datetime.timezone.utc).timestamp())

    def add_item(self, title, html_text, author="編集部", date=None, zone="+0900", link=None, guid=None,
                 email=None, style=None, xhtml=False):
        """A new item at the top of the feeds. `date` is an aware datetime (now when None), shown in
        `zone` ("+0900", "-05:00", "GMT", "EST" ...); `html_text` is the item's HTML; `style` is how
        RSS 2.0 carries it ("escaped", "cdata", "twice"; by turns when None); `xhtml` gives Atom
        content as XHTML in place of escaped HTML."""
        with self.lock:
            self.serial += 1
            n = self.serial
            item = {"n": n, "title": title, "html": html_text, "author": author, "email": email,
                    "date": date or datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0),
                    "zone": zone, "link": link or "%s/articles/%d.html" % (self.origin, n),
                    "guid": guid or "tag:feed.example,2026:item-%d" % n,
                    "style": style or STYLES[(n - 1) % len(STYLES)], "xhtml": xhtml}
            self.items.insert(0, item)
            self._changed()
            return item

    def remove_item(self, item):
        with self.lock:
            self.items = [i for i in self.items if i["n"] != item["n"]]
            self._changed()

    def reverse_items(self):
        """The same items in the other order (sites that sort by title, by popularity ...)."""
        with self.lock:
            self.items.reverse()
            self._changed()

    def seed(self):
        utc = datetime.timezone.utc
        self.add_item("Qarn 0.14 を公開しました 🎉", "<p>新しい版を公開しました。<br>絵文字 😀 もそのまま届きます。</p>"
                      "<p>詳しくは&nbsp;<a href=\"/notes.html\">リリースノート</a>をどうぞ。</p>",
                      author="開発チーム", date=datetime.datetime(2026, 12, 10, 1, 30, tzinfo=utc), zone="GMT")
        self.add_item("週末のメンテナンス (12/12 & 12/13)", "<ul><li>停止: 土曜 22:00</li><li>再開: 日曜 06:00</li></ul>",
                      author="運用担当 🛠", date=datetime.datetime(2026, 12, 11, 12, 0, tzinfo=utc), zone="-0500")
        self.add_item("“引用符” と <タグ> の話", "<p>本文に &lt;b&gt; と書くと、<b>太字</b>ではなく文字のまま見えます。</p>",
                      author="山田 花子", email="hanako@feed.example",
                      date=datetime.datetime(2026, 12, 12, 23, 45, tzinfo=utc), zone="+0900")

    # ---- the feeds ----

    def render(self, kind):
        with self.lock:
            items = list(self.items)
            updated = datetime.datetime.fromtimestamp(self.modified, datetime.timezone.utc)
        return {"rss": self._rss, "rdf": self._rdf, "atom": self._atom}[kind](items, updated).encode("utf-8")

    def _rss(self, items, updated):
        out = ['<?xml version="1.0" encoding="UTF-8"?>',
               '<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/"'
               ' xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:atom="http://www.w3.org/2005/Atom">',
               "<channel>", "<title>%s</title>" % esc(self.title), "<link>%s/</link>" % self.origin,
               "<description>Qarn のお知らせ</description>", "<language>ja</language>",
               '<atom:link href="%s" rel="self" type="application/rss+xml" />' % self.feed_url("rss"),
               "<lastBuildDate>%s</lastBuildDate>" % email.utils.format_datetime(updated, usegmt=True)]
        for i in items:
            # Titles as many sites write them: their HTML entities escaped once more.
            out += ["<item>", "<title>%s</title>" % esc(esc(i["title"])), "<link>%s</link>" % esc(i["link"]),
                    '<guid isPermaLink="false">%s</guid>' % esc(i["guid"]), "<pubDate>%s</pubDate>" % rfc822(i)]
            if i["email"]:
                out.append("<author>%s (%s)</author>" % (esc(i["email"]), esc(i["author"])))
            else:
                out.append("<dc:creator>%s</dc:creator>" % esc(i["author"]))
            if i["style"] == "cdata":
                out.append("<description>%s</description>" % cdata(i["html"]))
            elif i["style"] == "twice":
                out.append("<description>%s</description>" % esc(esc(i["html"])))
            else:
                out.append("<description>%s</description>" % esc(i["html"]))
            out.append("</item>")
        out += ["</channel>", "</rss>", ""]
        return "\n".join(out)

    def _rdf(self, items, updated):
        out = ['<?xml version="1.0" encoding="utf-8"?>',
               '<rdf:RDF xmlns="http://purl.org/rss/1.0/" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"'
               ' xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:content="http://purl.org/rss/1.0/modules/content/"'
               ' xml:lang="ja">',
               '<channel rdf:about="%s">' % self.feed_url("rdf"), "<title>%s</title>" % esc(self.title),
               "<link>%s/</link>" % self.origin, "<description>Qarn のお知らせ</description>",
               "<dc:date>%s</dc:date>" % updated.strftime("%Y-%m-%dT%H:%M:%SZ"), "<items>", "<rdf:Seq>"]
        out += ['<rdf:li rdf:resource="%s" />' % esc(i["link"]) for i in items]
        out += ["</rdf:Seq>", "</items>", "</channel>"]
        for i in items:
            summary = html.unescape(_strip_tags(i["html"]))
            out += ['<item rdf:about="%s">' % esc(i["link"]), "<title>%s</title>" % esc(i["title"]),
                    "<link>%s</link>" % esc(i["link"]), "<description>%s</description>" % esc(summary[:60]),
                    "<content:encoded>%s</content:encoded>" % cdata(i["html"]),
                    "<dc:creator>%s</dc:creator>" % esc(i["author"]), "<dc:date>%s</dc:date>" % rfc3339(i), "</item>"]
        out += ["</rdf:RDF>", ""]
        return "\n".join(out)

    def _atom(self, items, updated):
        out = ['<?xml version="1.0" encoding="utf-8"?>',
               '<feed xmlns="http://www.w3.org/2005/Atom" xml:lang="ja" xml:base="%s/">' % self.origin,
               '<title type="text">%s</title>' % esc(self.title), "<id>tag:feed.example,2026:feed</id>",
               "<updated>%s</updated>" % updated.strftime("%Y-%m-%dT%H:%M:%SZ"),
               '<link rel="self" type="application/atom+xml" href="atom.xml" />',
               '<link rel="alternate" type="text/html" href="./" />',
               "<author><name>Qarn 編集部</name></author>"]
        for i in items:
            link = i["link"][len(self.origin) + 1:] if i["link"].startswith(self.origin + "/") else i["link"]
            out += ["<entry>", '<title type="html">%s</title>' % esc(esc(i["title"])),
                    '<link rel="replies" type="text/html" href="%s#comments" />' % esc(link),
                    '<link href="%s" />' % esc(link),
                    '<link rel="edit" href="edit/%d" />' % i["n"],
                    "<id>%s</id>" % esc(i["guid"]), "<published>%s</published>" % rfc3339(i),
                    "<updated>%s</updated>" % rfc3339(i)]
            out.append("<author><name>%s</name>%s</author>" % (
                esc(i["author"]), "<email>%s</email>" % esc(i["email"]) if i["email"] else ""))
            if i["xhtml"]:
                out.append('<content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">%s</div></content>'
                           % i["html"])
            else:
                out.append('<content type="html">%s</content>' % esc(i["html"]))
            out.append("</entry>")
        out += ["</feed>", ""]
        return "\n".join(out)

    # ---- HTTP ----

    def answer(self, request):
        path = request.path.split("?")[0]
        if "://" in path:  # an absolute address, as a client sends it to a proxy
            path = "/" + path.split("://", 1)[1].split("/", 1)[-1]
        kind = FORMATS.get(path)
        if kind is None:
            if path == "/":
                return 200, [("Content-Type", "text/html; charset=UTF-8")], self.page()
            return 404, [("Content-Type", "text/plain")], b"not found\r\n"
        if self.broken == "html":
            return 200, [("Content-Type", "text/html; charset=UTF-8")], (
                "<!DOCTYPE html><html><head><title>メンテナンス中</title></head>"
                "<body><p>ただいまメンテナンス中です。</p></body></html>").encode("utf-8")
        body = self.render(kind)
        if self.broken == "truncated":
            body = body[:len(body) // 2]
        etag = '"%s"' % hashlib.sha1(body).hexdigest()[:16]
        last_modified = email.utils.formatdate(self.modified, usegmt=True)
        headers = ([("ETag", etag)] if self.send_etag else []) + [("Last-Modified", last_modified)]
        if not self.ignore_conditional and self._not_modified(request, etag):
            return 304, headers, None
        return 200, [("Content-Type", CONTENT_TYPES[kind])] + headers, body

    def _not_modified(self, request, etag):
        # If-None-Match decides when it is there; If-Modified-Since only without it.
        match = request.headers.get("If-None-Match")
        if match is not None and self.send_etag:
            return etag in [t.strip() for t in match.split(",")] or match.strip() == "*"
        since = request.headers.get("If-Modified-Since")
        if since:
            try:
                when = email.utils.parsedate_to_datetime(since).timestamp()
            except (TypeError, ValueError):
                return False
            return self.modified <= when
        return False

    def page(self):
        with self.lock:
            items = list(self.items)
        parts = ["<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title>" % esc(self.title)]
        for kind in ("rss", "rdf", "atom"):
            parts.append('<link rel="alternate" type="%s" href="%s.xml">' % (CONTENT_TYPES[kind].split(";")[0], kind))
        parts.append("</head><body><h1>%s</h1>" % esc(self.title))
        for i in items:
            parts.append('<h2><a href="%s">%s</a></h2><p>%s</p>%s' % (esc(i["link"]), esc(i["title"]),
                                                                    esc(i["author"]), i["html"]))
        parts.append("</body></html>")
        return "".join(parts).encode("utf-8")


def _strip_tags(text):
    import re
    return re.sub(r"<[^>]*>", "", text)


def main():
    ap = argparse.ArgumentParser(description="A news site's feeds (RSS 2.0, RSS 1.0, Atom) for trying Qarn.")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                    help="speak https with this certificate (PEM, chain included) and key")
    ap.add_argument("--host", default="127.0.0.1", help="the name the feeds' addresses give")
    ap.add_argument("--ignore-conditional", action="store_true",
                    help="answer 200 with the whole feed every time, as many sites do")
    args = ap.parse_args()
    context = tls_context(*args.tls) if args.tls else None
    site = FeedServer(args.port, ssl_context=context, host=args.host, seed=True)
    site.ignore_conditional = args.ignore_conditional
    print(site.port, flush=True)
    site.server.serve_forever()


if __name__ == "__main__":
    main()
