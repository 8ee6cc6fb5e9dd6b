#!/usr/bin/python3
"""A small Web bulletin board for trying Qarn: Python's http.server on 127.0.0.1.

  GET  /read.cgi      the articles as a page, for people
  GET  /articles.cm   the articles in the article-file format that a BBS script leaves for Qarn,
                      with the post definitions ("#P" new thread, "#F" reply) in front
  GET  /board.txt?since=N
                      the posts numbered above N (all without since) in the board file's text
                      form, UTF-8: what examples/scripts/cm_sample.pl reads
  POST /post.cgi      a new article from a form (Shift_JIS, form-encoded): mode, subject, name,
                      email, body and, for a reply, ref; answered with a redirect to /read.cgi

With a TLS context (tests, or --tls CERT KEY) the board speaks https instead: each connection's
TLS handshake runs on its own thread, and a handshake that fails is recorded, not answered.

A request for an absolute address ("GET http://host:port/board.txt", as a client sends it to a
proxy) is answered like one for its path, so a test can stand the board in for a proxy.

Every request is recorded with its raw bytes (request line, header and body as they arrived), so
tests can compare what a client sent byte for byte. Tests may also override the answer for a path.

The board lives in memory, or in a board file (--board) in the text form that the sample script
examples/scripts/cm_demo.c reads: each post a block of "No:", "Parent:", "Date:", "Name:",
"Mail:" and "Title:" lines, an empty line, the body and a line "----" (UTF-8). New posts are
appended to that file, so the next fetch through the sample script brings them back as articles.

Run it alone:  samplebbs.py [--port PORT] [--board FILE]   (prints the port it listens on)
"""
import argparse
import datetime
import html
import http.server
import ssl
import sys
import threading
import time
import urllib.parse

CHARSET = "cp932"

# What Qarn posts: item 2 chooses the address (anything but "$C": the posting address UPURL),
# item 3 is the form template.
POST_NEW = 'x,post,"mode=new&subject=$T&name=$N&email=$E&body=$M"'
POST_REPLY = 'x,post,"mode=reply&ref=$Sr&subject=$T&name=$N&email=$E&body=$M"'


class RecordedRequest:
    def __init__(self, method, path, raw, headers, body):
        self.received_at = time.time()  # when the whole request had arrived
        self.connected_at = None  # when its connection was taken up
        self.method = method
        self.path = path
        self.raw = raw          # bytes exactly as received
        self.headers = headers  # email.message.Message
        self.body = body        # bytes

    def form(self):
        return urllib.parse.parse_qs(self.body.decode("ascii"), keep_blank_values=True, encoding=CHARSET)


class _Tee:
    """Reads from the connection and keeps a copy of every byte read."""

    def __init__(self, raw, sink):
        self._raw = raw
        self._sink = sink

    def readline(self, *args):
        data = self._raw.readline(*args)
        self._sink.extend(data)
        return data

    def read(self, *args):
        data = self._raw.read(*args)
        self._sink.extend(data)
        return data

    def __getattr__(self, name):
        return getattr(self._raw, name)


class _Handler(http.server.BaseHTTPRequestHandler):
    server_version = "SampleBBS/1.0"
    protocol_version = "HTTP/1.0"

    def setup(self):
        self._connected_at = time.time()
        super().setup()
        self._raw = bytearray()
        self.rfile = _Tee(self.rfile, self._raw)

    def log_message(self, *args):
        pass

    def _handle(self):
        bbs = self.server.bbs
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = RecordedRequest(self.command, self.path, bytes(self._raw), self.headers, body)
        request.connected_at = self._connected_at
        with bbs.lock:
            bbs.requests.append(request)
            override = bbs.overrides.get(self.path.split("?")[0])
        if override is not None:
            status, headers, content = override(request) if callable(override) else override
        else:
            status, headers, content = bbs.answer(request)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if content is not None:
            self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if content:
            self.wfile.write(content)
        with bbs.lock:
            bbs.answered += 1
            bbs.changed.notify_all()

    do_GET = _handle
    do_POST = _handle
    do_HEAD = _handle


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    ssl_context = None

    def finish_request(self, request, client_address):
        if self.ssl_context is not None:
            try:
                request = self.ssl_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                with self.bbs.lock:
                    self.bbs.handshake_failures.append(e)
                return
            with self.bbs.lock:
                self.bbs.tls_versions.append(request.version())
            try:
                super().finish_request(request, client_address)
            finally:
                self.shutdown_request(request)  # the TLS socket, not the plain one it took over
            return
        super().finish_request(request, client_address)


class SampleBBS:
    """The board and its server; start() runs it on a thread, stop() ends it. With `ssl_context`
    it speaks https; `host` is the name its url gives (the name its certificate carries)."""

    def __init__(self, port=0, board=None, ssl_context=None, host="127.0.0.1"):
        self.board = board
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.requests = []
        self.handshake_failures = []
        self.tls_versions = []  # the protocol of each TLS connection
        self.answered = 0
        self.overrides = {}
        self.articles = []
        self.server = _Server(("127.0.0.1", port), _Handler)
        self.server.ssl_context = ssl_context
        self.server.bbs = self
        self.port = self.server.server_address[1]
        self.url = "%s://%s:%d/" % ("https" if ssl_context else "http", host, self.port)
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def wait_for_requests(self, count, timeout=30):
        """Waits until `count` requests have been answered; returns whether they were."""
        with self.lock:
            return self.changed.wait_for(lambda: self.answered >= count, timeout)

    def add_article(self, subject, name, email, body, ref=None):
        with self.lock:
            if self.board:
                self.articles = read_board(self.board)
            number = max([a["no"] for a in self.articles] + [0]) + 1
            article = {"no": number, "ref": ref, "subject": subject, "name": name, "email": email,
                       "body": body, "time": datetime.datetime.now()}
            self.articles.append(article)
            if self.board:
                append_board(self.board, article)
            return number

    def current_articles(self):
        with self.lock:
            if self.board:
                self.articles = read_board(self.board)
            return list(self.articles)

    # ---- the board's own pages ----

    def answer(self, request):
        target = urllib.parse.urlsplit(request.path)
        path = target.path
        if request.method == "POST" and path == "/post.cgi":
            return self._post(request)
        if path == "/board.txt":
            since = urllib.parse.parse_qs(target.query).get("since", ["0"])[0]
            if not since.isdigit():
                return 400, [("Content-Type", "text/plain")], b"since: a number\r\n"
            return 200, [("Content-Type", "text/plain; charset=UTF-8")], self.board_text(int(since))
        if path == "/articles.cm":
            return 200, [("Content-Type", "text/plain; charset=Shift_JIS")], self.article_file()
        if path in ("/", "/read.cgi"):
            return 200, [("Content-Type", "text/html; charset=Shift_JIS")], self.page()
        return 404, [("Content-Type", "text/plain")], b"not found\r\n"

    def _post(self, request):
        form = request.form()
        field = lambda name: form.get(name, [""])[0]
        ref = field("ref") if field("mode") == "reply" else None
        if not field("body").strip():
            return 400, [("Content-Type", "text/plain")], b"empty body\r\n"
        self.add_article(field("subject"), field("name"), field("email"), field("body"), ref or None)
        return 302, [("Location", "read.cgi"), ("Content-Type", "text/html")], b'<a href="read.cgi">read.cgi</a>\r\n'

    def article_file(self):
        """The article-file text: post definitions, then one block per article."""
        lines = ["#P:" + POST_NEW, "#F:" + POST_REPLY]
        articles = self.current_articles()
        for a in articles:
            t = a["time"]
            lines.append("T " + a["subject"])
            lines.append("N " + a["name"])
            lines.append("E " + a["email"])
            lines.append("S %d,%s,%s,%s" % (a["no"], a["ref"] or "*", t.strftime("%y/%m/%d"), t.strftime("%H:%M")))
            lines.append("M")
            for line in a["body"].replace("\r\n", "\n").rstrip("\n").split("\n"):
                lines.append(". " if line == "." else line)
            lines.append(".")
        return ("\r\n".join(lines) + "\r\n").encode(CHARSET, "replace")

    def board_text(self, since):
        """The posts numbered above `since`, as the board file holds them."""
        return "".join(board_entry(a) for a in self.current_articles() if a["no"] > since).encode("utf-8")

    def page(self):
        articles = self.current_articles()
        parts = ["<html><head><title>Sample BBS</title></head><body><h1>Sample BBS</h1>"]
        for a in articles:
            parts.append("<hr><p>[%d] <b>%s</b> %s%s</p><pre>%s</pre>" % (
                a["no"], html.escape(a["subject"]), html.escape(a["name"]),
                " (re: %s)" % a["ref"] if a["ref"] else "", html.escape(a["body"])))
        parts.append("</body></html>")
        return "".join(parts).encode(CHARSET, "replace")


def read_board(path):
    """The posts of a board file."""
    articles = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    fields, body, in_body = {}, [], False
    for line in lines:
        if line == "----":
            date = fields.get("Date", "00/01/01 00:00")
            try:
                when = datetime.datetime.strptime(date, "%y/%m/%d %H:%M")
            except ValueError:
                when = datetime.datetime(2000, 1, 1)
            articles.append({"no": int(fields.get("No", "0") or 0),
                             "ref": None if fields.get("Parent", "*") == "*" else fields["Parent"],
                             "subject": fields.get("Title", ""), "name": fields.get("Name", ""),
                             "email": fields.get("Mail", ""), "body": "\r\n".join(body) + "\r\n", "time": when})
            fields, body, in_body = {}, [], False
        elif in_body:
            body.append(line)
        elif line == "":
            in_body = True
        elif ": " in line:
            name, value = line.split(": ", 1)
            fields[name] = value
    return articles


def board_entry(a):
    """One post in the board file's text form."""
    one_line = lambda t: " ".join(t.splitlines())
    body = [("---- " if l == "----" else l) for l in a["body"].replace("\r\n", "\n").rstrip("\n").split("\n")]
    return ("No: %d\nParent: %s\nDate: %s\nName: %s\nMail: %s\nTitle: %s\n\n%s\n----\n" % (
        a["no"], a["ref"] or "*", a["time"].strftime("%y/%m/%d %H:%M"), one_line(a["name"]).strip(),
        one_line(a["email"]), one_line(a["subject"]), "\n".join(body)))


def append_board(path, a):
    with open(path, "a", encoding="utf-8") as f:
        f.write(board_entry(a))


def main():
    ap = argparse.ArgumentParser(description="A small Web bulletin board for trying Qarn.")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--board", help="board file to read and append to (default: in memory)")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                    help="speak https with this certificate (PEM, chain included) and key")
    args = ap.parse_args()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(*args.tls)
    bbs = SampleBBS(args.port, args.board, ssl_context=context)
    if not args.board:
        bbs.add_article("ようこそ", "管理人", "admin@example.jp", "サンプル掲示板へようこそ。\r\n返信してみてください。")
    print(bbs.port, flush=True)
    bbs.server.serve_forever()


if __name__ == "__main__":
    main()
