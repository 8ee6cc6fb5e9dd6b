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
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boards"))
from boardserver import BoardServer, RecordedRequest, tls_context  # noqa: E402,F401

CHARSET = "cp932"

# What Qarn posts: item 2 chooses the address (anything but "$C": the posting address UPURL),
# item 3 is the form template.
POST_NEW = 'x,post,"mode=new&subject=$T&name=$N&email=$E&body=$M"'
POST_REPLY = 'x,post,"mode=reply&ref=$Sr&subject=$T&name=$N&email=$E&body=$M"'


class SampleBBS(BoardServer):
    """The board and its server; start() runs it on a thread, stop() ends it. With `ssl_context`
    it speaks https; `host` is the name its url gives (the name its certificate carries)."""

    server_version = "SampleBBS/1.0"
    charset = CHARSET

    def __init__(self, port=0, board=None, ssl_context=None, host="127.0.0.1"):
        super().__init__(port, ssl_context, host)
        self.board = board
        self.articles = []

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
    context = tls_context(*args.tls) if args.tls else None
    bbs = SampleBBS(args.port, args.board, ssl_context=context)
    if not args.board:
        bbs.add_article("ようこそ", "管理人", "admin@example.jp", "サンプル掲示板へようこそ。\r\n返信してみてください。")
    print(bbs.port, flush=True)
    bbs.server.serve_forever()


if __name__ == "__main__":
    main()
