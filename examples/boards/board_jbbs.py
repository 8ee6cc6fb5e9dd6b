#!/usr/bin/python3
"""A local したらば-style board (CATEGORY/NUMBER boards, EUC-JP) for the script
examples/scripts/cm_jbbs.pl, its tests and the demo.

  GET  /CATEGORY/NUMBER/subject.txt
        the thread list, EUC-JP, most recently bumped first: "KEY.cgi,TITLE(COUNT)"; like the
        real lists, the first thread is repeated as the last line
  GET  /bbs/rawmode.cgi/CATEGORY/NUMBER/KEY/[RANGE]
        the responses of a thread, EUC-JP, one line each:
        "NUMBER<>NAME<>MAIL<>DATE<>BODY<>TITLE<>ID" (the title only on response 1's line).
        RANGE is "N-", "N-M", "N" or "lN" (the last N); none gives every response. A response
        past the end gives nothing (200, empty). A deleted response has no line at all. A
        thread that fell off the board answers 200, empty, with the header "ERROR: STORAGE IN";
        an unknown one "ERROR: KEY NOT FOUND"; another board "ERROR: BBS NOT FOUND"
  POST /bbs/write.cgi/CATEGORY/NUMBER/KEY/   a reply; /bbs/write.cgi/CATEGORY/NUMBER/new/ a new
        thread (with SUBJECT, without KEY). The form is EUC-JP: DIR, BBS, KEY, TIME, NAME, MAIL,
        MESSAGE (characters EUC-JP lacks as "&#N;", as browsers send them). Answered 200 with an
        EUC-JP page titled "書きこみました" when the post was taken, or titled "ERROR!" with
        "ERROR: reason" in bold when it was not (empty message, too long, too many lines, a post
        within the flood interval, no Referer from the board, a thread that fell or stopped, new
        threads not allowed)
  GET  /CATEGORY/NUMBER/   a page for people

Stored text follows the board: "<" ">" '"' become entities, "&" stays as typed (so a reference
typed or sent as "&#128512;" shows as the character), line breaks become "<br>", ">>N" becomes a
link, an empty name the board's default name, "◆" "★" in names "◇" "☆", and "NAME#KEY" a trip
"NAME</b>◆XXXXXXXXXX<b>". A post whose mail is "sage" does not bump its thread.

Its EUC-JP is the one Windows browsers speak (as CP51932, plus JIS X 0212 in three bytes): every
character of Windows' Shift_JIS goes as its JIS row and cell, the NEC specials (①) and the
NEC-selected IBM extensions (髙) included; JIS X 0212 characters (鷗) as 0x8F and two bytes.
The codec is registered under the name "eucjp-board", so tests can read recorded forms.

Run it alone:  board_jbbs.py [--port PORT] [--tls CERT KEY]   (prints the port it listens on;
the board is http://127.0.0.1:PORT/game/12345/, seeded with a few threads)
"""
import argparse
import codecs
import datetime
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
CODEC = "eucjp-board"


# ---- the board's EUC-JP ----

def _sjis_to_euc(lead, trail):
    """The JIS row and cell of a Shift_JIS double byte, as EUC-JP bytes; None past row 94."""
    row = (lead - 0x81 if lead < 0xA0 else lead - 0xC1) * 2 + 1
    if trail >= 0x9F:
        row, cell = row + 1, trail - 0x9E
    else:
        cell = trail - 0x3F if trail < 0x7F else trail - 0x40
    if not (1 <= row <= 94 and 1 <= cell <= 94):
        return None
    return bytes((row + 0xA0, cell + 0xA0))


def _euc_to_sjis(c1, c2):
    row, cell = c1 - 0xA0, c2 - 0xA0
    lead = (row + 1) // 2 + (0x80 if row <= 62 else 0xC0)
    if row % 2:
        trail = cell + (0x3F if cell <= 63 else 0x40)
    else:
        trail = cell + 0x9E
    return bytes((lead, trail))


def encode_euc(text, errors="strict"):
    out = bytearray()
    for k, ch in enumerate(text):
        if ord(ch) < 0x80:
            out.append(ord(ch))
            continue
        try:
            b = ch.encode("cp932")
        except UnicodeEncodeError:
            b = None
        if b is not None and len(b) == 1:
            out += b"\x8e" + b
            continue
        euc = _sjis_to_euc(b[0], b[1]) if b is not None else None
        if euc is None:
            try:
                j = ch.encode("euc_jp")
                euc = j if len(j) == 3 and j[0] == 0x8F else None
            except UnicodeEncodeError:
                pass
        if euc is None:
            if errors == "xmlcharrefreplace":
                euc = b"&#%d;" % ord(ch)
            elif errors == "replace":
                euc = b"?"
            else:
                raise UnicodeEncodeError(CODEC, text, k, k + 1, "not in the board's EUC-JP")
        out += euc
    return bytes(out)


def decode_euc(data, errors="strict"):
    data = bytes(data)
    out = []
    i = 0

    def bad(n):
        if errors == "strict":
            raise UnicodeDecodeError(CODEC, data, i, i + n, "not the board's EUC-JP")
        out.append("\ufffd")

    while i < len(data):
        c = data[i]
        if c < 0x80:
            out.append(chr(c))
            i += 1
        elif c == 0x8E and i + 1 < len(data) and 0xA1 <= data[i + 1] <= 0xDF:
            out.append(bytes((data[i + 1],)).decode("cp932"))
            i += 2
        elif c == 0x8F and i + 2 < len(data):
            try:
                out.append(data[i:i + 3].decode("euc_jp"))
            except UnicodeDecodeError:
                bad(3)
            i += 3
        elif 0xA1 <= c <= 0xFE and i + 1 < len(data) and 0xA1 <= data[i + 1] <= 0xFE:
            try:
                out.append(_euc_to_sjis(c, data[i + 1]).decode("cp932"))
            except UnicodeDecodeError:
                try:
                    out.append(data[i:i + 2].decode("euc_jp"))
                except UnicodeDecodeError:
                    bad(2)
            i += 2
        else:
            bad(1)
            i += 1
    return "".join(out)


def _search(name):
    if name.replace("_", "-") != CODEC:
        return None
    return codecs.CodecInfo(name=CODEC, encode=lambda t, e="strict": (encode_euc(t, e), len(t)),
                            decode=lambda d, e="strict": (decode_euc(d, e), len(d)))


codecs.register(_search)


# ---- the board ----

def board_date(when):
    return "%04d/%02d/%02d(%s) %02d:%02d:%02d" % (when.year, when.month, when.day, WEEKDAYS[when.weekday()],
                                                 when.hour, when.minute, when.second)


def escape(text):
    return text.replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def one_line(text):
    return " ".join(text.splitlines())


class BoardJbbs(BoardServer):
    """A したらば-style board and its server; start() runs it on a thread, stop() ends it. With
    `ssl_context` it speaks https; `host` is the name its url gives. The board's address is
    url (".../CATEGORY/NUMBER/")."""

    server_version = "Apache"
    charset = CODEC
    default_name = "名無しさん"
    limits = {"subject": 96, "name": 64, "mail": 64, "message": 4096, "lines": 40}

    def __init__(self, port=0, ssl_context=None, host="127.0.0.1", category="game", number="12345",
                 allow_new_threads=True, flood_seconds=10, show_ids=True):
        super().__init__(port, ssl_context, host, "/%s/%s/" % (category, number))
        self.category, self.number = category, number
        self.allow_new_threads = allow_new_threads
        self.flood_seconds = flood_seconds
        self.show_ids = show_ids
        self.threads = {}   # key -> {"title", "responses": [dict or None (deleted)], "stopped"}
        self.order = []     # keys in the list, most recently bumped first
        self.fallen = set()  # keys of threads that fell off the board (past logs)
        self.last_post = {}  # client address -> time of its last post
        self._last_key = 0

    # ---- for tests and the seed ----

    def add_thread(self, title, body, name="", mail="", when=None, poster_id=None):
        """A new thread with its first response; returns its key."""
        with self.lock:
            when = when or datetime.datetime.now(JST)
            key = max(self._last_key + 1, int(when.timestamp()))
            self._last_key = key
            self.threads[str(key)] = {"title": escape(one_line(title)), "responses": [], "stopped": False}
            self._append(str(key), name, mail, body, when, poster_id)
            self.order.insert(0, str(key))
            return str(key)

    def add_response(self, key, body, name="", mail="", when=None, poster_id=None):
        """A response to a thread; returns its number. Bumps the thread unless mail is "sage"."""
        with self.lock:
            number = self._append(key, name, mail, body, when or datetime.datetime.now(JST), poster_id)
            if mail.strip().lower() != "sage" and key in self.order:
                self.order.remove(key)
                self.order.insert(0, key)
            return number

    def _append(self, key, name, mail, body, when, poster_id):
        thread = self.threads[key]
        number = len(thread["responses"]) + 1
        thread["responses"].append({
            "no": number, "name": self._name(name), "mail": escape(one_line(mail)), "date": board_date(when),
            "body": self._body(key, body), "id": poster_id if poster_id is not None else self._id("seed", when),
        })
        return number

    def _name(self, name):
        name = one_line(name).strip()
        trip = ""
        if "#" in name:
            name, secret = name.split("#", 1)
            trip = "</b>◆%s<b>" % hashlib.sha1(secret.encode("utf-8")).hexdigest()[:10]
        name = escape(name.replace("◆", "◇").replace("★", "☆")).strip() or self.default_name
        return name + trip

    def _body(self, key, body):
        lines = body.replace("\r\n", "\n").replace("\r", "\n").rstrip("\n").split("\n")
        text = "<br>".join(escape(line) for line in lines)
        return re.sub(r"&gt;&gt;(\d+)", lambda m: '<a href="/bbs/read.cgi/%s/%s/%s/%s" target="_blank">&gt;&gt;%s</a>'
                      % (self.category, self.number, key, m.group(1), m.group(1)), text)

    def _id(self, who, when):
        if not self.show_ids:
            return ""
        return hashlib.sha1(("%s|%s" % (who, when.date())).encode()).hexdigest()[:8]

    def drop_thread(self, key):
        """The thread falls off the board (dat落ち): out of the list, its rawmode answers STORAGE IN."""
        with self.lock:
            if key in self.order:
                self.order.remove(key)
            self.fallen.add(key)

    def delete_response(self, key, number):
        """A response deleted by the board's owner: it has no line any more."""
        with self.lock:
            self.threads[key]["responses"][number - 1] = None

    def stop_thread(self, key):
        with self.lock:
            self.threads[key]["stopped"] = True

    def title(self, key):
        return html.unescape(self.threads[key]["title"])

    def shown(self, key, number):
        """A response as a reader sees it: (name, mail, body) with tags gone, entities decoded."""
        r = self.threads[key]["responses"][number - 1]
        plain = lambda t: html.unescape(re.sub(r"<[^>]*>", "", t))
        return plain(r["name"]), plain(r["mail"]), plain(r["body"].replace("<br>", "\n"))

    def response(self, key, number):
        return self.threads[key]["responses"][number - 1]

    # ---- the board's pages ----

    def answer(self, request):
        path = urllib.parse.unquote(urllib.parse.urlsplit(request.path).path)
        board = "/%s/%s/" % (self.category, self.number)
        if path == board + "subject.txt":
            return self._subject()
        if path.startswith("/bbs/rawmode.cgi/"):
            return self._rawmode(path[len("/bbs/rawmode.cgi/"):])
        if path.startswith("/bbs/write.cgi/"):
            if request.method != "POST":
                return 405, [("Content-Type", "text/plain")], b"POST only\r\n"
            return self._write(request, path[len("/bbs/write.cgi/"):])
        if path in (board, board + "index.html"):
            return self._page()
        return 404, [("Content-Type", "text/html")], b"<html><body>404 Not Found</body></html>\r\n"

    def _euc(self, text):
        return text.encode(CODEC, "xmlcharrefreplace")

    def _subject(self):
        with self.lock:
            lines = ["%s.cgi,%s(%d)" % (k, self.threads[k]["title"], len(self.threads[k]["responses"]))
                     for k in self.order]
        if lines:
            lines.append(lines[0])  # the real lists repeat their first thread at the end
        content = self._euc("".join(l + "\n" for l in lines))
        return 200, [("Content-Type", "text/plain; charset=EUC-JP")], content

    def _rawmode(self, rest):
        parts = rest.strip("/").split("/")
        headers = [("Content-Type", "text/plain; charset=EUC-JP")]
        if len(parts) < 2 or parts[:2] != [self.category, self.number]:
            return 200, headers + [("ERROR", "BBS NOT FOUND")], b""
        if len(parts) < 3:
            return 200, headers + [("ERROR", "KEY NOT FOUND")], b""
        key = parts[2]
        span = parts[3] if len(parts) > 3 else ""
        with self.lock:
            if key in self.fallen:
                return 200, headers + [("ERROR", "STORAGE IN")], b""
            thread = self.threads.get(key)
            if thread is None:
                return 200, headers + [("ERROR", "KEY NOT FOUND")], b""
            count = len(thread["responses"])
            first, last = 1, count
            m = re.fullmatch(r"(\d*)(-?)(\d*)", span) if not span.startswith("l") else None
            if span.startswith("l") and span[1:].isdigit():
                first = max(1, count - int(span[1:]) + 1)
            elif m and m.group(1):
                first = int(m.group(1))
                last = int(m.group(3)) if m.group(3) else (count if m.group(2) else first)
            lines = []
            for r in thread["responses"][first - 1:max(first - 1, last)]:
                if r is None:
                    continue
                lines.append("<>".join((str(r["no"]), r["name"], r["mail"], r["date"], r["body"],
                                        thread["title"] if r["no"] == 1 else "", r["id"])))
            if thread["stopped"]:
                headers.append(("ERROR", "THREAD STOP"))
        return 200, headers, self._euc("".join(l + "\n" for l in lines))

    def _page(self):
        with self.lock:
            items = "".join('<li><a href="/bbs/read.cgi/%s/%s/%s/">%s (%d)</a></li>' % (
                self.category, self.number, k, self.threads[k]["title"], len(self.threads[k]["responses"]))
                for k in self.order)
        page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=EUC-JP">'
                "<title>テスト掲示板</title></head><body><h1>テスト掲示板</h1><ul>%s</ul></body></html>" % items)
        return 200, [("Content-Type", "text/html; charset=EUC-JP")], self._euc(page)

    def _written(self):
        page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=EUC-JP">'
                '<meta http-equiv="refresh" content="1;URL=/%s/%s/"><title>書きこみました</title></head>'
                "<body>書きこみが終わりました。<br>画面を切り替えるまでしばらくお待ち下さい。</body></html>"
                % (self.category, self.number))
        return 200, [("Content-Type", "text/html; charset=EUC-JP")], self._euc(page)

    def _error(self, reason):
        page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=EUC-JP">'
                "<title>ERROR!</title></head><body><h1>ERROR!</h1>"
                '<font size="+1" color="#FF0000"><b>ERROR: %s</b></font><br><br>'
                '<a href="/%s/%s/">掲示板に戻る</a></body></html>' % (reason, self.category, self.number))
        return 200, [("Content-Type", "text/html; charset=EUC-JP")], self._euc(page)

    def _write(self, request, rest):
        parts = rest.strip("/").split("/")
        try:
            form = urllib.parse.parse_qs(request.body.decode("ascii"), keep_blank_values=True, encoding=CODEC,
                                         errors="replace")
        except UnicodeDecodeError:
            return self._error("フォームが読めません")
        field = lambda name: form.get(name, [""])[0]
        if len(parts) != 3 or parts[:2] != [self.category, self.number]:
            return self._error("掲示板がありません")
        if field("DIR") != self.category or field("BBS") != self.number:
            return self._error("掲示板の指定が違います")
        referer = request.headers.get("Referer") or ""
        if not referer.startswith(self.origin + "/"):
            return self._error("不正な書き込みです (リファラーがありません)")
        new = parts[2] == "new"
        key = field("KEY")
        name, mail, message, subject = field("NAME"), field("MAIL"), field("MESSAGE"), field("SUBJECT")
        with self.lock:
            if new:
                if not self.allow_new_threads:
                    return self._error("この掲示板ではスレッドを立てられません")
                if key:
                    return self._error("新しいスレッドにキーは要りません")
                if not subject.strip():
                    return self._error("タイトルがありません！")
            else:
                if key != parts[2]:
                    return self._error("スレッドの指定が違います")
                if key in self.fallen or key not in self.threads:
                    return self._error("このスレッドは過去ログ倉庫に格納されています")
                if self.threads[key]["stopped"]:
                    return self._error("このスレッドは停止されています")
            if not message.strip():
                return self._error("本文がありません！")
            for what, text in (("subject", subject), ("name", name), ("mail", mail), ("message", message)):
                if len(self._euc(text)) > self.limits[what]:
                    return self._error("%sが長すぎます！" % {"subject": "タイトル", "name": "名前", "mail": "メール",
                                                           "message": "本文"}[what])
            if len(message.splitlines()) > self.limits["lines"]:
                return self._error("改行が多すぎます！")
            now = time.time()
            client = request.client[0]
            if self.flood_seconds and now - self.last_post.get(client, -1e9) < self.flood_seconds:
                return self._error("連続投稿はできません。しばらくしてから書き込んでください")
            self.last_post[client] = now
            when = datetime.datetime.now(JST)
            poster = self._id(client, when)
            if new:
                self.add_thread(subject, message, name, mail, when, poster)
            else:
                self.add_response(key, message, name, mail, when, poster)
        return self._written()


def seed(board):
    """A few threads that show what the board's text holds."""
    when = datetime.datetime(2026, 12, 13, 19, 18, 26, tzinfo=JST)
    step = datetime.timedelta(minutes=7)
    a = board.add_thread("雑談スレッド <その1>", "ようこそ。\n気軽に書き込んでください。", "管理人★", when=when)
    board.add_response(a, ">>1\n乙です & よろしく \"どうぞ\"", "", "sage", when + step)
    board.add_response(a, "森鷗外と①～ｶﾀｶﾅ、髙橋さん 😀", "太郎#secret", "", when + 2 * step)
    b = board.add_thread("質問スレッド", "何でも聞いてください。", "", when=when + 3 * step)
    board.add_response(b, "タグ <b>は</b> 文字のまま", "", "", when + 4 * step)
    return a, b


def main():
    ap = argparse.ArgumentParser(description="A local したらば-style board for trying Qarn.")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                    help="speak https with this certificate (PEM, chain included) and key")
    ap.add_argument("--host", default="127.0.0.1", help="the host name of its address (default 127.0.0.1)")
    args = ap.parse_args()
    context = tls_context(*args.tls) if args.tls else None
    board = BoardJbbs(args.port, ssl_context=context, host=args.host)
    seed(board)
    print(board.port, flush=True)
    board.server.serve_forever()


if __name__ == "__main__":
    main()
