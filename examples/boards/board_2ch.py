#!/usr/bin/python3
"""A local 2ch-compatible board, for trying and testing examples/scripts/cm_2ch.pl.

It behaves as the engines of that family do in public, not as the tidiest reading of the format:

  GET  /BOARD/subject.txt   the thread list, Shift_JIS lines "KEY.dat<>TITLE (COUNT)", the most
                            recently bumped thread first (a post with "sage" in its mail field does
                            not bump); text/plain without a charset, Last-Modified, ETag
  GET  /BOARD/dat/KEY.dat   the thread, one Shift_JIS line per response
                            "name<>mail<>date ID<> body <>title" (title on the first line only);
                            Range "bytes=N-" gives 206, or 416 when N is at or past the end;
                            If-Modified-Since gives 304 (Last-Modified has whole seconds, so a
                            response written in the same second hides behind it); a thread that
                            fell off (dat落ち) answers 404 or a relocation to a past-log path
  POST /test/bbs.cgi        a post (Shift_JIS form: bbs, key, time, FROM, mail, MESSAGE, subject,
                            submit). Every answer is HTTP 200, text/html with the charset only in
                            the meta tag, and says what happened in a "<!-- 2ch_X:... -->" comment
                            and its title. A reader without the board's cookies gets the
                            confirmation page 「■ 書き込み確認 ■」 first: it sets several cookies
                            (quoted, percent-encoded, with expires) and holds its own form with a
                            new time and a submit button without a name; the post is taken only
                            when every cookie comes back. Then 「書きこみました。」, or
                            「ＥＲＲＯＲ！」 with its reason (the flood limit's page reads
                            differently, "ＥＲＲＯＲ - 593 ...").

Limits, in Shift_JIS bytes: title 48, name 128, mail 64, body 2048, 24 lines, 256 bytes a line;
posts from one address within `flood_seconds` (10) are refused; an address cannot start a thread
when the newest thread is its own.

Text as the engines store it: "<" and ">" become "&lt;" and "&gt;", "&" and '"' stay raw unless
`escape_all` ("&amp;", "&quot;" too); a line break becomes " <br> ", the body has a blank at each
end; characters outside Shift_JIS arrive from browsers as "&#N;" and are stored so; an empty name
becomes the board's default name, "★" and "◆" in a name become "☆" and "◇", and "name#key" gets
a trip "</b>◆TRIP <b>". Dates are Japan time, "2026/12/13(日) 19:18:26.12 ID:xxxxxxxx".

Tests drive it with add_thread, add_response, drop_thread (dat落ち), rewrite_dat (a shrunk or
rewritten file), and read what it holds with thread_lines / responses / listed. Attributes change
its ways: flood_seconds, escape_all, ignore_range (200 with the whole file for a Range request),
confirm_time (the time its confirmation form carries), confirm_fields (hidden fields of that form
that must come back).

Run it alone:  board_2ch.py [--port PORT] [--board NAME] [--tls CERT KEY] [--host NAME]
(prints the port it listens on; the board is at http(s)://HOST:PORT/NAME/, seeded with a few threads)
"""
import argparse
import base64
import datetime
import email.utils
import hashlib
import html
import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boardserver import BoardServer, tls_context  # noqa: E402

JST = datetime.timezone(datetime.timedelta(hours=9))
WEEKDAYS = "月火水木金土日"
LIMITS = {"subject": 48, "FROM": 128, "mail": 64, "MESSAGE": 2048}
MAX_LINES = 24
MAX_LINE_BYTES = 256
COOKIE_NAMES = ("PON", "yuki", "MDMD")


def sjis_bytes(text):
    """Text as the board stores it: Shift_JIS, a character it lacks as "&#N;" (as browsers send it)."""
    return text.encode("cp932", "xmlcharrefreplace")


class Thread:
    def __init__(self, key, title):
        self.key = key
        self.title = title      # as stored (escaped)
        self.dat = bytearray()  # the dat file's bytes
        self.count = 0
        self.mtime = time.time()
        self.bumped = time.time()
        self.starter = None     # the address that started it
        self.dropped = None     # None, or "404" / "moved" once it fell off


class Board2ch(BoardServer):
    """The board and its server at https?://host:port/BOARD/; start() runs it, stop() ends it."""

    server_version = "Board2ch/1.0"
    charset = "cp932"

    def __init__(self, port=0, ssl_context=None, host="127.0.0.1", board="test", default_name="名無しさん",
                 flood_seconds=10, escape_all=False, ignore_range=False, hundredths=True):
        super().__init__(port, ssl_context, host, "/%s/" % board)
        self.board = board
        self.default_name = default_name
        self.flood_seconds = flood_seconds
        self.escape_all = escape_all
        self.ignore_range = ignore_range  # answer a Range request with 200 and the whole file
        self.hundredths = hundredths
        self.threads = {}              # key -> Thread
        self.last_post = {}            # address -> time of its last post taken
        self.cookie_values = {}        # address -> {name: value} set by its confirmation page
        self.confirmations = 0         # confirmation pages served
        self.confirm_time = lambda: int(time.time())  # the time the confirmation page's form carries
        self.confirm_fields = {}       # hidden fields of the confirmation page that must come back
        self._next_key = int(time.time())

    # ---- what tests and the seed use ----

    def _new_key(self):
        key = max(self._next_key, int(time.time()))
        while str(key) in self.threads:
            key += 1
        self._next_key = key + 1
        return str(key)

    def add_thread(self, title, name="", mail="", body="", when=None, address=None):
        """Starts a thread; returns its key."""
        with self.lock:
            key = self._new_key()
            thread = Thread(key, self._escape(title.strip()))
            thread.starter = address
            self.threads[key] = thread
            self._append(thread, name, mail, body, when, address, first=True)
            return key

    def add_response(self, key, name="", mail="", body="", when=None, address=None):
        """Appends a response; bumps the thread unless the mail field says "sage". Its number."""
        with self.lock:
            thread = self.threads[key]
            self._append(thread, name, mail, body, when, address, first=False)
            return thread.count

    def drop_thread(self, key, how="404"):
        """The thread falls off the board (dat落ち): gone from subject.txt; its dat answers 404, or
        (how="moved") a relocation to its past-log path."""
        with self.lock:
            self.threads[key].dropped = how

    def rewrite_dat(self, key, lines):
        """Rewrites the thread's file with these responses (dat lines as text, without line ends),
        as an engine does when responses are deleted or the file is rebuilt."""
        with self.lock:
            thread = self.threads[key]
            thread.dat = bytearray(b"".join(sjis_bytes(l) + b"\n" for l in lines))
            thread.count = len(lines)
            thread.mtime = time.time()

    def thread_lines(self, key):
        """The dat's lines as text."""
        with self.lock:
            return bytes(self.threads[key].dat).decode("cp932").split("\n")[:-1]

    def responses(self, key):
        """The responses as (name, mail, date, body, title) fields, as stored."""
        return [tuple(l.split("<>")) for l in self.thread_lines(key)]

    def listed(self):
        """The keys of subject.txt, in its order."""
        with self.lock:
            live = [t for t in self.threads.values() if t.dropped is None]
            return [t.key for t in sorted(live, key=lambda t: (-t.bumped, -int(t.key)))]

    # ---- storing a response as the engines do ----

    def _escape(self, text):
        text = text.replace("\r\n", "\n").replace("\r", "\n")
        if self.escape_all:
            # Numeric references stay: they are how browsers send what Shift_JIS lacks.
            text = re.sub(r"&(?!#\d+;|#x[0-9a-fA-F]+;)", "&amp;", text).replace('"', "&quot;")
        return text.replace("<", "&lt;").replace(">", "&gt;")

    def _name(self, name):
        name = name.replace("★", "☆").replace("◆", "◇")
        trip = ""
        if "#" in name:
            name, secret = name.split("#", 1)
            digest = hashlib.sha1(secret.encode("cp932", "xmlcharrefreplace")).digest()
            trip = " </b>◆%s <b>" % base64.b64encode(digest).decode()[:10].replace("+", ".")
        name = self._escape(" ".join(name.split()))
        return (name or self.default_name) + trip

    def _date(self, when, address):
        when = datetime.datetime.fromtimestamp(when, JST)
        stamp = when.strftime("%Y/%m/%d") + "(%s) " % WEEKDAYS[when.weekday()] + when.strftime("%H:%M:%S")
        if self.hundredths:
            stamp += ".%02d" % (when.microsecond // 10000)
        seed = "%s %s %s" % (address or "board", self.board, when.strftime("%Y%m%d"))
        ident = base64.b64encode(hashlib.sha1(seed.encode()).digest()).decode()[:8].replace("+", ".")
        return "%s ID:%s" % (stamp, ident)

    def _append(self, thread, name, mail, body, when, address, first):
        now = time.time()
        when = now if when is None else when
        lines = self._escape(body.strip("\r\n")).split("\n")
        text = " %s " % " <br> ".join(lines)
        fields = [self._name(name), self._escape(" ".join(mail.split())), self._date(when, address), text,
                  thread.title if first else ""]
        thread.dat += sjis_bytes("<>".join(fields)) + b"\n"
        thread.count += 1
        thread.mtime = now
        if "sage" not in mail.lower() or first:
            thread.bumped = now

    # ---- HTTP ----

    def answer(self, request):
        target = urllib.parse.urlsplit(request.path)
        path = target.path
        prefix = "/%s/" % self.board
        if path == "/test/bbs.cgi" and request.method == "POST":
            return self._post(request)
        if path == prefix + "subject.txt":
            return self._subject(request)
        m = re.match(re.escape(prefix) + r"dat/(\d+)\.dat$", path)
        if m:
            return self._dat(request, m.group(1))
        if path == prefix:
            return 200, [("Content-Type", "text/html")], self._index()
        return 404, [("Content-Type", "text/html")], b"<html><body>404 Not Found</body></html>\n"

    def _subject(self, request):
        with self.lock:
            lines = ["%s.dat<>%s (%d)\n" % (k, self.threads[k].title, self.threads[k].count) for k in self.listed()]
            newest = max([t.mtime for t in self.threads.values()] + [0])
        data = b"".join(sjis_bytes(l) for l in lines)
        headers = [("Content-Type", "text/plain"), ("Last-Modified", email.utils.formatdate(newest, usegmt=True)),
                   ("ETag", '"%s"' % hashlib.md5(data).hexdigest()[:16]), ("Accept-Ranges", "bytes")]
        return 200, headers, data

    def _dat(self, request, key):
        with self.lock:
            thread = self.threads.get(key)
            if thread is None or thread.dropped == "404":
                return 404, [("Content-Type", "text/html")], b"<html><body>404 Not Found</body></html>\n"
            if thread.dropped == "moved":
                where = "%s/%s/kako/%s/%s/%s.dat" % (self.origin, self.board, key[:4], key[:5], key)
                return 302, [("Location", where), ("Content-Type", "text/html")], b""
            data = bytes(thread.dat)
            mtime = int(thread.mtime)
        headers = [("Content-Type", "text/plain"), ("Last-Modified", email.utils.formatdate(mtime, usegmt=True)),
                   ("ETag", '"%x-%x"' % (len(data), mtime)), ("Accept-Ranges", "bytes")]
        since = request.headers.get("If-Modified-Since")
        if since:
            try:
                if mtime <= email.utils.parsedate_to_datetime(since).timestamp():
                    return 304, headers, None
            except (TypeError, ValueError):
                pass
        wanted = re.fullmatch(r"\s*bytes=(\d+)-\s*", request.headers.get("Range") or "")
        if wanted and not self.ignore_range:
            start = int(wanted.group(1))
            if start >= len(data):
                return 416, headers + [("Content-Range", "bytes */%d" % len(data))], b""
            return 206, headers + [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))], data[start:]
        return 200, headers, data

    def _index(self):
        with self.lock:
            items = ["<li>%s (%d)</li>" % (self.threads[k].title, self.threads[k].count) for k in self.listed()]
        page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">'
                "<title>%s</title></head><body><ul>%s</ul></body></html>\n" % (self.board, "".join(items)))
        return sjis_bytes(page)

    # ---- posting ----

    def _page(self, title, kind, body, cookies=()):
        page = ('<html><!-- 2ch_X:%s --><head><meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">'
                "<title>%s</title></head><body>%s</body></html>\n" % (kind, title, body))
        headers = [("Content-Type", "text/html")] + [("Set-Cookie", c) for c in cookies]
        return 200, headers, sjis_bytes(page)

    def _error(self, reason):
        return self._page("ＥＲＲＯＲ！", "error",
                          '<font size="+1" color="#FF0000"><b>ＥＲＲＯＲ：%s</b></font><br><br>'
                          '<a href="../%s/">こちらでリロードしてください。</a>' % (reason, self.board))

    def _confirm(self, address, form):
        # A reader keeps its cookies: asked again, the page sets the same ones.
        values = self.cookie_values.setdefault(address, {
            "PON": address, "yuki": "あかり", "MDMD": hashlib.sha1(os.urandom(8)).hexdigest()[:12] + "/=;"})
        self.confirmations += 1
        expires = email.utils.formatdate(time.time() + 86400 * 30, usegmt=True)
        cookies = ['%s="%s"; expires=%s; path=/' % (n, urllib.parse.quote(v, safe=""), expires) for n, v in values.items()]
        hidden = "".join('<input type=hidden name="%s" value="%s">' % (n, html.escape(form[n][0], quote=True))
                         for n in ("subject", "FROM", "mail", "MESSAGE", "bbs", "key") if n in form)
        body = ("<font size=+1 color=#FF0000><b>書き込み＆クッキー確認</b></font><br>"
                "投稿確認<br>・投稿者は、投稿に関して発生する責任が全て投稿者に帰すことを承諾します。<br>"
                '<form method=POST action="../test/bbs.cgi?guid=ON">%s'
                '<input type=hidden name="time" value="%d"><input type=submit value="上記全てを承諾して書き込む">'
                "</form>" % (hidden + "".join('<input type=hidden name="%s" value="%s">' % kv
                                              for kv in self.confirm_fields.items()), self.confirm_time()))
        return self._page("■ 書き込み確認 ■", "cookie", body, cookies)

    @staticmethod
    def _cookies(request):
        jar = {}
        for header in request.headers.get_all("Cookie") or []:
            for part in header.split(";"):
                if "=" in part:
                    name, value = part.strip().split("=", 1)
                    jar[name] = urllib.parse.unquote(value.strip('"'))
        return jar

    def _post(self, request):
        address = request.client[0]
        try:
            form = request.form()
        except (UnicodeDecodeError, ValueError):
            return self._error("フォーム情報が正しく読めないです。")
        field = lambda name: form.get(name, [""])[0]
        with self.lock:
            wanted = self.cookie_values.get(address)
            jar = self._cookies(request)
            if (wanted is None or any(jar.get(n) != v for n, v in wanted.items())
                    or any(field(n) != v for n, v in self.confirm_fields.items())):
                # No cookies yet, or not every one back: the reader confirms first.
                return self._confirm(address, form)
            if field("bbs") != self.board:
                return self._error("板情報が不正です！")
            if not field("time").isdigit():
                return self._error("フォーム情報が不正です！")
            new_thread = "key" not in form
            subject, name, mail, message = field("subject"), field("FROM"), field("mail"), field("MESSAGE")
            for key, limit in LIMITS.items():
                if len(sjis_bytes(field(key))) > limit:
                    return self._error({"subject": "サブジェクトが長すぎます！", "FROM": "名前が長すぎます！",
                                        "mail": "メールアドレスが長すぎます！", "MESSAGE": "本文が長すぎます！"}[key])
            lines = message.replace("\r\n", "\n").split("\n")
            if len(lines) > MAX_LINES:
                return self._error("改行が多すぎます！")
            if any(len(sjis_bytes(l)) > MAX_LINE_BYTES for l in lines):
                return self._error("長すぎる行があります！")
            if not message.strip():
                return self._error("本文がありません！")
            if new_thread and not subject.strip():
                return self._error("サブジェクトが存在しません！")
            thread = None if new_thread else self.threads.get(field("key"))
            if not new_thread and (thread is None or thread.dropped):
                return self._error("このスレッドには書き込めません。")
            waited = time.time() - self.last_post.get(address, 0)
            if waited < self.flood_seconds:
                return self._page("ＥＲＲＯＲ！", "error",
                                  "ＥＲＲＯＲ - 593 %d sec たたないと書けません。(1回目、%d sec しかたってない)<br>"
                                  "<br><a href=\"../%s/\">戻る</a>" % (self.flood_seconds, int(waited), self.board))
            if new_thread:
                newest = max(self.threads.values(), key=lambda t: int(t.key), default=None)
                if newest is not None and newest.starter == address:
                    return self._error("新しいスレッドは、ほかの人がスレッドを立ててからにしてください。")
                key = self.add_thread(subject, name, mail, message, address=address)
            else:
                key = thread.key
                self.add_response(key, name, mail, message, address=address)
            self.last_post[address] = time.time()
        return self._page("書きこみました。", "true",
                          "書きこみが終わりました。<br><br>画面を切り替えるまでしばらくお待ち下さい。<br>"
                          '<a href="../%s/">戻る</a><!-- key=%s -->' % (self.board, key))


def seed(board):
    """A few threads, as a board someone has used for a while."""
    base = time.time() - 3600
    first = board.add_thread("Qarn で読むテスト", "", "", "メールソフトで読めるか試すスレです。\n返信もどうぞ。", when=base)
    board.add_response(first, "", "sage", ">>1\n読めました。<タグ>も&も大丈夫。", when=base + 60)
    board.add_response(first, "名無し#qarn", "", "トリップ付きの名前です 😀", when=base + 120)
    second = board.add_thread("雑談スレ Part2", "", "", "何でもどうぞ。", when=base + 600)
    board.add_response(second, "", "", "こんにちは。", when=base + 660)
    return first, second


def main():
    ap = argparse.ArgumentParser(description="A local 2ch-compatible board for trying Qarn's cm_2ch.pl.")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--board", default="test", help="the board's directory name (default: test)")
    ap.add_argument("--host", default="127.0.0.1", help="the name the board's address gives (its certificate's)")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                    help="speak https with this certificate (PEM, chain included) and key")
    args = ap.parse_args()
    context = tls_context(*args.tls) if args.tls else None
    board = Board2ch(args.port, ssl_context=context, host=args.host, board=args.board)
    seed(board)
    print(board.port, flush=True)
    board.server.serve_forever()


if __name__ == "__main__":
    main()
