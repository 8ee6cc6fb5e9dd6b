"""The HTTP side shared by the local test boards: a threaded server on 127.0.0.1, http or (with a
TLS context) https, that records every request with its raw bytes and hands it to the board's
`answer(request)`, which returns (status, headers, content).

Each connection's TLS handshake runs on its own thread; a handshake that fails is recorded, not
answered. Tests may override the answer for a path (`overrides[path] = (status, headers, content)`
or a function of the request), and wait until a number of requests have been answered.
"""
import http.server
import ssl
import threading
import time
import urllib.parse


class RecordedRequest:
    def __init__(self, method, path, raw, headers, body, charset):
        self.received_at = time.time()  # when the whole request had arrived
        self.connected_at = None  # when its connection was taken up
        self.method = method
        self.path = path
        self.raw = raw          # bytes exactly as received
        self.headers = headers  # email.message.Message
        self.body = body        # bytes
        self.charset = charset  # the board's character set, for form()

    def form(self):
        return urllib.parse.parse_qs(self.body.decode("ascii"), keep_blank_values=True, encoding=self.charset)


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
    protocol_version = "HTTP/1.0"

    def setup(self):
        self._connected_at = time.time()
        super().setup()
        self._raw = bytearray()
        self.rfile = _Tee(self.rfile, self._raw)

    def version_string(self):
        return self.server.board.server_version

    def log_message(self, *args):
        pass

    def _handle(self):
        board = self.server.board
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = RecordedRequest(self.command, self.path, bytes(self._raw), self.headers, body, board.charset)
        request.connected_at = self._connected_at
        request.client = self.client_address
        with board.lock:
            board.requests.append(request)
            override = board.overrides.get(self.path.split("?")[0])
        if override is not None:
            status, headers, content = override(request) if callable(override) else override
        else:
            status, headers, content = board.answer(request)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if content is not None:
            self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if content and self.command != "HEAD":
            self.wfile.write(content)
        with board.lock:
            board.answered += 1
            board.changed.notify_all()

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
                with self.board.lock:
                    self.board.handshake_failures.append(e)
                return
            with self.board.lock:
                self.board.tls_versions.append(request.version())
            try:
                super().finish_request(request, client_address)
            finally:
                self.shutdown_request(request)  # the TLS socket, not the plain one it took over
            return
        super().finish_request(request, client_address)


class BoardServer:
    """A board and its server; start() runs it on a thread, stop() ends it. With `ssl_context` it
    speaks https; `host` is the name its url gives (the name its certificate carries), `path` the
    board's own path under the server (its url ends with it). Subclasses give answer(request)."""

    server_version = "BoardServer/1.0"
    charset = "cp932"  # the character set of the board's forms

    def __init__(self, port=0, ssl_context=None, host="127.0.0.1", path="/"):
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.requests = []
        self.handshake_failures = []
        self.tls_versions = []  # the protocol of each TLS connection
        self.answered = 0
        self.overrides = {}
        self.server = _Server(("127.0.0.1", port), _Handler)
        self.server.ssl_context = ssl_context
        self.server.board = self
        self.port = self.server.server_address[1]
        self.origin = "%s://%s:%d" % ("https" if ssl_context else "http", host, self.port)
        self.url = self.origin + path
        self._thread = None

    def answer(self, request):
        return 404, [("Content-Type", "text/plain")], b"not found\r\n"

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


def tls_context(cert_path, key_path):
    """A server context for a certificate file (PEM, chain included) and its key: TLS 1.2 and up."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert_path, key_path)
    return context
