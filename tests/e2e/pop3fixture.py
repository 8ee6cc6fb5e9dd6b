"""A BBS mailbox in a host stand-in's data folder, with the test scripts, for the POP3 tests."""
import hashlib
import os
import shutil

from hostsim import BUILD, HostSim, free_port, winpath

SCRIPTS = os.path.join(BUILD, "tests", "win32", "scripts")
USER = "Board.mb\\"


def uidl_of(message_bytes):
    return hashlib.sha1(message_bytes).hexdigest().upper()


def message_from_lines(lines):
    """The message text as the server holds it, from poplib's unstuffed lines."""
    return b"".join(l + b"\r\n" for l in lines)


class BbsHost:
    """A host stand-in whose data folder holds mailbox Board.mb (its account fetches from the
    plug-in) and a script folder with cm_sample.exe and the stand-in interpreter."""

    def __init__(self, folders, extra_settings="", port=None, env=None, perl=None, log=None):
        """`perl` is the Perl command of the settings (the stand-in interpreter unless given); `log`
        takes the stand-in's error output (see HostSim)."""
        self.port = free_port()
        self.host = None
        import tempfile
        self.tmp = tempfile.mkdtemp(prefix="qarn-pop3-")
        self.scripts = os.path.join(self.tmp, "scripts")
        os.makedirs(self.scripts)
        shutil.copy(os.path.join(SCRIPTS, "cm_sample.exe"), self.scripts)
        interp = os.path.join(SCRIPTS, "fake_interpreter.exe")
        settings = ("[Qarn]\r\nPort=%s\r\nPluginFolder=%s\r\nPerl=%s\r\nRuby=%s\r\n%s" %
                    (self.port if port is None else port, winpath(self.scripts), perl or winpath(interp), winpath(interp),
                     extra_settings))
        self.host = HostSim(settings=settings, env=env, log=log)
        self.data = self.host.data_dir
        self.mailbox = self.add_mailbox(USER)
        for name, ini in folders.items():
            self.add_folder(name, ini)

    def add_mailbox(self, user):
        """Another BBS mailbox (user "Name.mb\\" is folder Name.mb of the data folder, whose
        account fetches from the plug-in); returns its directory."""
        path = os.path.join(self.data, user.rstrip("\\"))
        os.makedirs(path)
        with open(os.path.join(path, "Mailbox.ini"), "wb") as f:
            f.write(("[Account]\r\nMailServer=localhost\r\nPOP3Port=%d\r\nUserID=%s\r\n" %
                     (self.port, user)).encode())
        return path

    def add_folder(self, name, ini, user=USER):
        mailbox = os.path.join(self.data, user.rstrip("\\"))
        path = os.path.join(mailbox, name)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "zodo_BBS.ini"), "wb") as f:
            f.write(b"[BASIC]\r\n" + "".join("%s=%s\r\n" % kv for kv in ini.items()).encode("cp932"))
        # The mailbox's sorting rule for the folder, as the host's rule dialog writes it.
        with open(os.path.join(mailbox, "SortRules.txt"), "ab") as f:
            f.write(("To\t<%s>\t%s%s\\\r\n" % (os.path.basename(name), user, name.replace("/", "\\")))
                    .encode("cp932"))
        return path

    def start(self):
        self.host.cmd("load")
        self.host.cmd("start")

    def stop(self):
        self.host.cmd("exit")
        self.host.cmd("unload")

    def close(self):
        if self.host:
            self.host.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
