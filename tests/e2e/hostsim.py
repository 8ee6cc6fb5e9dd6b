"""Drives the host stand-in (hostsim.exe under Wine) from Python tests.

The stand-in takes one command per line on stdin and answers with output lines, then "ok" or
"err <reason>". Status-line texts arrive at any time as "status: <Shift_JIS bytes>" and are
collected apart from command output.
"""
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time

SOURCE = os.environ.get("QARN_SOURCE") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("QARN_BUILD") or os.path.join(SOURCE, "build", "win32")
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run.sh")


def winpath(path):
    """A Linux path as Wine's Z: drive sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class LoopbackListener:
    """A listener on 127.0.0.1 that hands each connection to `handle` on its own thread; what a
    subclass records goes into `received`."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.received = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.handle(conn)

    def handle(self, conn):
        conn.close()

    def close(self):
        self.sock.close()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sjis(text):
    return text.encode("cp932")


class CommandFailed(Exception):
    pass


class HostSim:
    """One running host stand-in with its own plug-in folder (a copy of Qarn.dll and its settings)."""

    def __init__(self, data_dir=None, variant="hostsim", version=None, settings=None, mailbox=None,
                 folder=None, plugin_dir=None, env=None, log=None):
        """`env` adds variables to the stand-in's environment (the plug-in's test limits); `log` is a
        file that takes the stand-in's error output (Wine's word of a crash), thrown away unless given."""
        self.tmp = tempfile.mkdtemp(prefix="qarn-hostsim-")
        self.plugin_dir = plugin_dir or os.path.join(self.tmp, "plugins")
        os.makedirs(self.plugin_dir, exist_ok=True)
        self.dll = os.path.join(self.plugin_dir, "Qarn.dll")
        if not os.path.exists(self.dll):
            shutil.copy(os.path.join(BUILD, "Qarn.dll"), self.dll)
        self.ini = os.path.join(self.plugin_dir, "Qarn.ini")
        if settings is not None:
            with open(self.ini, "wb") as f:
                f.write(settings if isinstance(settings, bytes) else sjis(settings))
        self.data_dir = data_dir or os.path.join(self.tmp, "data")
        os.makedirs(self.data_dir, exist_ok=True)
        args = [WINE_RUN, os.path.join(BUILD, "hostsim", variant + ".exe"),
                "--dll", winpath(self.dll), "--data", winpath(self.data_dir) + "\\", "--stdin"]
        if version:
            args += ["--version", version]
        if mailbox:
            args += ["--mailbox", mailbox]
        if folder:
            args += ["--folder", folder]
        self.statuses = []
        self.events = []  # what happens later than the command that started it ("setup result 1")
        self._lines = queue.Queue()
        errors = open(log, "ab") if log else subprocess.DEVNULL
        try:
            self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=errors, env=dict(os.environ, **(env or {})))
        finally:
            if log:
                errors.close()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.rstrip(b"\r\n")
            if line.startswith(b"status: "):
                self.statuses.append(line[len(b"status: "):])
            elif line.startswith(b"event: "):
                self.events.append(line[len(b"event: "):].decode("cp932", "replace"))
            else:
                self._lines.put(line)
        self._lines.put(None)

    def cmd(self, line, timeout=120):
        """Runs one command; returns its output lines (bytes). Raises CommandFailed on "err"."""
        data = line if isinstance(line, bytes) else line.encode("cp932")
        self.proc.stdin.write(data + b"\n")
        self.proc.stdin.flush()
        out = []
        deadline = time.time() + timeout
        while True:
            remaining = deadline - time.time()
            if remaining <= 0:
                raise TimeoutError("no answer to %r" % line)
            try:
                got = self._lines.get(timeout=remaining)
            except queue.Empty:
                raise TimeoutError("no answer to %r" % line)
            if got is None:
                raise CommandFailed("stand-in ended during %r" % line)
            if got == b"ok":
                return out
            if got.startswith(b"err"):
                raise CommandFailed(got[4:].decode("cp932", "replace"))
            out.append(got)

    def loop_delay_start(self, schedstat=None):
        """Starts the probe of the message loop's delay; `schedstat` (a Linux file) gives the main
        thread's processor time in nanoseconds, for the longest handler's."""
        self.cmd("loop-delay start" + (" " + winpath(schedstat) if schedstat else ""))

    def loop_delay_stop(self):
        """Stops the probe; returns (the loop's largest delay, the longest handler's processor
        time, the longest any handler took from start to end), in ms."""
        line = self.cmd("loop-delay stop")[0].decode()
        largest = float(line.split("largest ")[1].split(" ms")[0])
        handler = line.split("longest handler ")[1]
        return largest, float(handler.split(" ms")[0]), float(handler.split("time, ")[1].split(" ms")[0])

    def wait_for_event(self, event, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if event in self.events:
                return True
            time.sleep(0.05)
        return False

    def status_texts(self):
        return [s.decode("cp932", "replace") for s in self.statuses]

    def wait_for_status(self, predicate, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(predicate(s) for s in self.status_texts()):
                return True
            self.cmd("pump 100")
        return False

    def end(self, timeout=60):
        """Ends the stand-in as a user closing the mail client would (a plug-in still loaded is
        stopped and unloaded first) and keeps its folders; returns the process's exit code."""
        self.proc.stdin.write(b"quit\n")
        self.proc.stdin.flush()
        self.proc.stdin.close()
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_once(*commands, variant="hostsim", version=None, timeout=120):
    """Runs the stand-in with `commands` as arguments; returns (exit code, stdout bytes)."""
    tmp = tempfile.mkdtemp(prefix="qarn-hostsim-")
    try:
        dll = os.path.join(tmp, "Qarn.dll")
        shutil.copy(os.path.join(BUILD, "Qarn.dll"), dll)
        args = [WINE_RUN, os.path.join(BUILD, "hostsim", variant + ".exe"), "--dll", winpath(dll),
                "--data", winpath(tmp) + "\\"]
        if version:
            args += ["--version", version]
        p = subprocess.run(args + list(commands), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           timeout=timeout)
        return p.returncode, p.stdout
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
