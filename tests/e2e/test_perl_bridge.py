"""Perl scripts run by the plug-in under Wine, through a stand-in for Windows Perl.

Windows Perl cannot be installed here, so the Perl command of these tests (the setup dialog's
`Perl` setting) is perl.exe of the test tree (tests/win32/scripts/perl_bridge.c): a small Windows
program that runs this machine's Perl with the paths mapped. It takes the plug-in's command line
as a Windows Perl would ("<Perl>" "<script folder>\\cm_name.pl" [post <file>]) and gives Perl the
Windows paths among the arguments and the working folder as Unix paths, Perl's standard output and
error back on its own standard output (the plug-in's pipe), and Perl's exit code as its own.
A Unix program started straight from Wine would lose all three (Wine's pipes have no Unix end, and
a Unix process started by CreateProcess cannot be waited for); perl_bridge.c says how it gets them.

So these tests show the plug-in running real Perl scripts: the sample script reads the sample
board into a folder (with a Japanese name) and poplib fetches the articles; a probe script shows
what a script finds (its folder, arguments, environment, no standard input) and that what it
prints on standard error reaches the status line; the sample script posts by "$SCRIPT" and its
exit code decides the outcome.
"""
import base64
import email
import email.header
import email.policy
import email.utils
import os
import poplib
import shutil
import sys
import tempfile
import unittest

from hostsim import BUILD, SOURCE, free_port, sjis, winpath
from pop3fixture import USER, BbsHost, message_from_lines
from postfixture import PostHost

sys.path.insert(0, os.path.join(SOURCE, "examples", "samplebbs"))
from samplebbs import SampleBBS  # noqa: E402

PERL = os.path.join(BUILD, "tests", "win32", "scripts", "perl.exe")
SCRIPTS = os.path.join(SOURCE, "examples", "scripts")
FOLDER = "サンプル掲示板"
PROBE_FOLDER = "probe 試験"  # a blank and Japanese in the working folder's path

# Leaves one UTF-8 article that tells what the script found (it reads its standard input: there is
# none, end of file at once) and says its last line on standard error.
PROBE = r'''use strict;
use warnings;
use Cwd qw(getcwd);
$| = 1;
my $stdin = defined(scalar <STDIN>) ? 'data' : 'eof';
my @found = ('cwd=' . getcwd(), 'script=' . $0, 'args=' . join('|', @ARGV),
             'cert=' . ($ENV{SSL_CERT_FILE} // ''), 'value=' . ($ENV{QARN_PROBE_VALUE} // ''), 'stdin=' . $stdin,
             'settings=' . (-e 'zodo_BBS.ini' ? 'here' : 'missing'));
open my $out, '>:raw', 'probe.tmp' or die "probe.tmp: $!\n";
print $out "\xEF\xBB\xBFT probe\r\nN probe\r\nE probe\@example.jp\r\nS 1,*,24/05/01,10:00\r\nM\r\n";
print $out map { "$_\r\n" } @found;
print $out ".\r\n";
close $out or die "probe.tmp: $!\n";
rename 'probe.tmp', 'probe.cm$' or die "probe.cm\$: $!\n";
print STDERR "probe: standard error reaches the status line\n";
exit 5;
'''


def mail(text):
    return email.message_from_bytes(text, policy=email.policy.compat32)


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


class ReadingThroughTheStandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qarn-perl-")
        board = os.path.join(cls.tmp, "board.txt")
        shutil.copy(os.path.join(SOURCE, "examples", "samplebbs", "board.txt"), board)
        cls.board = SampleBBS(board=board).start()
        cls.cert = os.path.join(cls.tmp, "test-ca.pem")
        # SSL_CERT_FILE as a Windows user would set it (a Windows path), another value as it is.
        cls.bbs = BbsHost({FOLDER: {"LIB": "sample", "URL": cls.board.url}, PROBE_FOLDER: {"LIB": "probe"}},
                          perl=winpath(PERL), env={"SSL_CERT_FILE": winpath(cls.cert), "QARN_PROBE_VALUE": "値 😀"})
        os.remove(os.path.join(cls.bbs.scripts, "cm_sample.exe"))  # the Perl script, nothing else
        shutil.copy(os.path.join(SCRIPTS, "cm_sample.pl"), cls.bbs.scripts)
        with open(os.path.join(cls.bbs.scripts, "cm_probe.pl"), "w") as f:
            f.write(PROBE)
        cls.bbs.start()
        p = poplib.POP3("127.0.0.1", cls.bbs.port, timeout=120)
        p.user(USER)
        p.pass_("x")
        cls.messages = [message_from_lines(p.retr(n)[1]) for n in range(1, p.stat()[0] + 1)]
        p.quit()
        cls.statuses = cls.bbs.host.status_texts()

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()
        cls.board.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def folder_file(self, folder, name):
        with open(os.path.join(self.bbs.mailbox, folder, name), "rb") as f:
            return f.read()

    def test_the_sample_script_reads_the_sample_board_into_the_folder(self):
        sample = [m for m in self.messages if b"\r\nTo: <%s>\r\n" % sjis(FOLDER) in m]
        self.assertEqual(sorted(decoded(mail(m)["Subject"]) for m in sample),
                         sorted(a["subject"] for a in self.board.current_articles()))
        first = mail(next(m for m in sample if b"\r\nMessage-Id: <1@%s>\r\n" % sjis(FOLDER) in m))
        self.assertEqual(email.utils.parseaddr(decoded(first["From"])), ("管理人", "admin@example.jp"))
        self.assertEqual(first.get_payload(decode=True).decode("cp932"),
                         "この掲示板は Qarn のデモ用です。\r\n記事はメールとして届きます。\r\n")
        self.assertEqual([r.path for r in self.board.requests], ["/board.txt?since=0"])
        # What the script printed, on the status line; what it wrote, in its own folder.
        self.assertIn("[%s] 3 件の新しい記事" % FOLDER, self.statuses)
        self.assertIn(b"[SAMPLE]\r\nLastNumber=3\r\n", self.folder_file(FOLDER, "zodo_BBS.ini"))

    def test_a_script_finds_its_folder_its_file_the_environment_and_no_input(self):
        probe = next(mail(m) for m in self.messages if b"<1@%s>" % sjis(PROBE_FOLDER) in m)
        found = dict(line.split("=", 1) for line in
                     probe.get_payload(decode=True).decode("utf-8").split("\r\n") if "=" in line)
        self.assertEqual(found, {
            "cwd": os.path.join(self.bbs.mailbox, PROBE_FOLDER),
            "script": os.path.join(self.bbs.scripts, "cm_probe.pl"),
            "args": "",
            "cert": self.cert,
            "value": "値 😀",
            "stdin": "eof",
            "settings": "here",
        })

    def test_standard_error_reaches_the_status_line(self):
        # The status line shows the last line of what arrived; the script's last line stays.
        probe = [s for s in self.statuses if s.startswith("[%s] " % PROBE_FOLDER)]
        self.assertEqual(probe[-1], "[%s] probe: standard error reaches the status line" % PROBE_FOLDER)


def message(subject, body, reply_to=None):
    word = lambda t: "=?UTF-8?B?%s?=" % base64.b64encode(t.encode("utf-8")).decode()
    return ("From: %s <taro@example.jp>\r\nTo: news\r\nSubject: %s\r\n%s"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s\r\n" % (word("山田太郎"), word(subject), "In-Reply-To: <%s@news>\r\n" % reply_to if reply_to else "",
                        base64.b64encode(body.encode("utf-8")).decode())).encode("ascii")


class PostingThroughTheStandIn(unittest.TestCase):
    """The sample script posts by "$SCRIPT": the post file's path reaches it as a Unix path, and its
    exit code, 0 or not, is the outcome."""

    def start(self, upurl=None):
        self.scripts = tempfile.mkdtemp(prefix="qarn-scripts-")
        self.addCleanup(shutil.rmtree, self.scripts, True)
        shutil.copy(os.path.join(SCRIPTS, "cm_sample.pl"), self.scripts)
        self.p = PostHost(settings="PluginFolder=%s\r\nPerl=%s\r\n" % (winpath(self.scripts), winpath(PERL)))
        self.addCleanup(self.p.close)
        ini = ("[BASIC]\r\nURL=%s\r\nUPURL=%s\r\nLIB=sample\r\nPOSTBYSCRIPT=1\r\n"
               "[CMT_headders]\r\nP=new,$SCRIPT,\"\"\r\nF=reply,$SCRIPT,\"\"\r\n"
               % (self.p.bbs.url, upurl or self.p.bbs.url + "post.cgi"))
        with open(os.path.join(self.p.folder, "zodo_BBS.ini"), "wb") as f:
            f.write(sjis(ini))

    def test_a_reply_reaches_the_board_and_exit_code_zero_is_success(self):
        self.start()
        self.p.compose_and_send(message("Re: ようこそ 😀", "こんにちは 😀\r\n", reply_to=2))
        self.assertEqual(self.p.wait_for_status("送信終了"), ["送信終了 スクリプト cm_sample"],
                         self.p.host.status_texts())
        self.assertIn("[news] 投稿しました", self.p.host.status_texts())
        [posted] = self.p.bbs.current_articles()
        self.assertEqual((posted["subject"], posted["name"], posted["ref"], posted["body"]),
                         ("Re: ようこそ &#128512;", "山田太郎", "2", "こんにちは &#128512;\r\n"))  # the name as the post file has it
        self.assertEqual(self.p.unsent_files(), [])

    def test_a_board_that_cannot_be_reached_fails_with_the_scripts_last_line(self):
        self.start(upurl="http://127.0.0.1:%d/post.cgi" % free_port())
        self.p.compose_and_send(message("新しい話題", "本文\r\n"))
        [failed] = self.p.wait_for_status("送信失敗")
        self.assertIn("投稿できません: ", failed)
        self.assertEqual(len(self.p.unsent_files()), 1)
        self.assertEqual(self.p.bbs.current_articles(), [])


if __name__ == "__main__":
    unittest.main()
