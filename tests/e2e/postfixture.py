"""A host stand-in with a BBS mailbox whose folder "news" posts to a sample BBS on loopback."""
import os
import sys
import tempfile

from hostsim import SOURCE, HostSim, free_port, sjis, winpath

sys.path.insert(0, os.path.join(SOURCE, "examples", "samplebbs"))
from samplebbs import POST_NEW, POST_REPLY, SampleBBS  # noqa: E402

USER_AGENT = b"Becky! ver. 2.75.00 / Qarn Release 0.14"
ACCEPT = b"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"


def form_encode(data):
    """Byte by byte: blank to "+", ASCII letters and digits kept, everything else %XX."""
    out = bytearray()
    for b in data:
        if b == 0x20:
            out += b"+"
        elif 0x30 <= b <= 0x39 or 0x41 <= b <= 0x5A or 0x61 <= b <= 0x7A:
            out.append(b)
        else:
            out += b"%%%02X" % b
    return bytes(out)


def fill(template, fields):
    """The post template filled as the plug-in fills it (fields: variable -> Shift_JIS bytes)."""
    text = template
    for var in ("$T", "$N", "$E", "$H", "$K", "$U", "$P", "$1", "$2", "$Sr", "$M"):
        text = text.replace(var.encode(), form_encode(fields.get(var, b"")))
    return text


def template_of(definition):
    """Item 3 of a post definition (a quoted template)."""
    return definition.split(",", 2)[2].strip('"').encode()


class PostHost:
    """The stand-in, its data folder (Board.mb with folder "news", and Mail.mb, an ordinary
    mailbox) and the sample BBS. `settings` adds lines to the plug-in's [Qarn] section."""

    def __init__(self, settings="", url=None, upurl=None, headers=None, bbs=None, env=None):
        self.bbs = bbs or SampleBBS().start()
        self.pop_port = free_port()
        self.tmp = tempfile.mkdtemp(prefix="qarn-post-")
        # The data folder is the fixture's own, so that the host can be restarted on it.
        self.data = os.path.join(self.tmp, "data")
        os.makedirs(self.data)
        self._settings = "[Qarn]\r\nPort=%d\r\n%s" % (self.pop_port, settings)
        self._env = env
        self.host = HostSim(data_dir=self.data, settings=self._settings, env=env)
        board = os.path.join(self.data, "Board.mb")
        os.makedirs(board)
        with open(os.path.join(board, "Mailbox.ini"), "wb") as f:
            f.write(b"[Account]\r\nMailServer=localhost\r\nPOP3Port=%d\r\nUserID=Board.mb\\\r\n" % self.pop_port)
        mail = os.path.join(self.data, "Mail.mb")
        os.makedirs(mail)
        with open(os.path.join(mail, "Mailbox.ini"), "wb") as f:
            f.write(b"[Account]\r\nMailServer=pop.example.jp\r\nPOP3Port=110\r\n")
        self.folder = os.path.join(board, "news")
        os.makedirs(self.folder)
        self._headers = headers if headers is not None else {"P": POST_NEW, "F": POST_REPLY}
        self.set_addresses(url if url is not None else self.bbs.url + "read.cgi",
                           upurl if upurl is not None else self.bbs.url + "post.cgi")
        self.host.cmd("load")
        self.host.cmd("start")
        self._files = 0

    def set_addresses(self, url, upurl):
        """Writes the folder's settings with these addresses (the next post reads them)."""
        self.url, self.upurl = url, upurl
        ini = "[BASIC]\r\nURL=%s\r\nUPURL=%s\r\nHP=http://hp.example.jp/\r\nKEY=del\r\n[CMT_headders]\r\n" % (
            self.url, self.upurl)
        ini += "".join("%s=%s\r\n" % kv for kv in self._headers.items())
        with open(os.path.join(self.folder, "zodo_BBS.ini"), "wb") as f:
            f.write(sjis(ini))

    def restart(self):
        """Quits the host and starts it again on the same data folder."""
        self.host.close()
        self.host = HostSim(data_dir=self.data, settings=self._settings, env=self._env)
        self.host.cmd("load")
        self.host.cmd("start")

    def message_file(self, text):
        self._files += 1
        path = os.path.join(self.tmp, "message%d.txt" % self._files)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else sjis(text))
        return winpath(path)

    def compose_and_send(self, text, mailbox="Board.mb\\"):
        """Opens a composition in `mailbox`, sends `text` from it; returns (headers, send output)."""
        out = self.host.cmd("compose " + mailbox)
        number = out[0].split(b": ")[1].decode()
        headers = [l[len(b"header: "):] for l in out if l.startswith(b"header: ")]
        sent = self.host.cmd("send %s \"%s\"" % (number, self.message_file(text)))
        # When BKC_OnSend was called, as Unix time (for measurements).
        self.sent_at = [float(l.split(b": ")[1]) for l in sent if l.startswith(b"sent-at: ")]
        # How long BKC_OnSend kept the host, in ms.
        self.send_took = [float(l.split(b": ")[1].split()[0]) for l in sent if l.startswith(b"took: ")]
        return headers, [l for l in sent if not l.startswith((b"sent-at: ", b"took: "))]

    def wait_for_status(self, prefix, count=1, timeout=60):
        """Waits until `count` status texts begin with `prefix`; returns them."""
        def found():
            return [s for s in self.host.status_texts() if s.startswith(prefix)]
        self.host.wait_for_status(lambda s: len(found()) >= count, timeout)
        return found()

    def unsent_files(self):
        return sorted(n for n in os.listdir(self.folder) if n.startswith("unsent_"))

    def close(self):
        try:
            self.host.close()
        finally:
            self.bbs.stop()
            import shutil
            shutil.rmtree(self.tmp, ignore_errors=True)
