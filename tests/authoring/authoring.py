"""Shared by the tests for script authors: where the native build and the sources are, running
qarncheck, running the sample Perl script in a BBS folder, and the sample BBS."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("QARN_SOURCE") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("QARN_NATIVE_BUILD") or os.path.join(SOURCE, "build", "native")
QARNCHECK = os.path.join(BUILD, "tools", "qarncheck", "qarncheck")
SAMPLE_SCRIPT = os.path.join(SOURCE, "examples", "scripts", "cm_sample.pl")
BOARD = os.path.join(SOURCE, "examples", "samplebbs", "board.txt")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "checks")

sys.path.insert(0, os.path.join(SOURCE, "examples", "samplebbs"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from samplebbs import SampleBBS  # noqa: E402


def sjis(text):
    return text.encode("cp932")


# qarncheck speaks the user's language; the tests read its English unless they ask for Japanese.
ENGLISH = {"LC_ALL": "C"}
JAPANESE = {"LC_ALL": "ja_JP.UTF-8"}


def qarncheck(*args, language=ENGLISH):
    """Runs the native qarncheck in `language` (the locale variables to set); (exit status,
    standard output as text, standard error)."""
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG")}
    env.update(language)
    p = subprocess.run([QARNCHECK, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)
    # The report carries the files' bytes as they stand, which need not be Shift_JIS.
    return p.returncode, p.stdout.decode("cp932", "replace"), p.stderr.decode("cp932", "replace")


def snapshot(folder):
    """Every file of a folder with its bytes, to show that nothing was touched."""
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


class BbsFolder:
    """A BBS folder in a scratch directory, named as the mail client's folder would be."""

    def __init__(self, name="sample-bbs", settings=""):
        self.root = tempfile.mkdtemp(prefix="qarn-authoring-")
        self.path = os.path.join(self.root, name)
        os.mkdir(self.path)
        if settings is not None:
            self.write("zodo_BBS.ini", settings.replace("\n", "\r\n").encode("cp932"))

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def article_files(self):
        return sorted(n for n in os.listdir(self.path) if n.endswith(".cm$"))

    def take_articles(self):
        """What Qarn does after a run: the article files go (their mail is delivered)."""
        for name in self.article_files():
            os.remove(os.path.join(self.path, name))

    def run_script(self, script=SAMPLE_SCRIPT):
        """Runs the script as Qarn does: in the folder, no arguments, no standard input, output
        and errors together. (exit status, output as text)."""
        p = subprocess.run(["perl", script], cwd=self.path, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return p.returncode, p.stdout.decode("cp932")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
