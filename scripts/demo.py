"""The demo: Qarn in the host stand-in, set up from an empty data folder through the menus and
dialogs as a user would, then reading a sample BBS and posting a reply to it, and last reading a
local 2ch-compatible board over https with the Perl script cm_2ch.pl and posting a reply there.

Windows Perl cannot be installed here: the Perl of the setup dialog is perl.exe of the test tree, a
stand-in that runs this machine's Perl with the paths mapped (tests/win32/scripts/perl_bridge.c).
The 2ch-compatible board's certificate comes from an authority made for the demo, which Perl is
told to trust through SSL_CERT_FILE.

Nothing here writes a settings file: the plug-in's settings come from its setup dialog, the
mailbox and its account from the create-mailbox menu item, the folder's BBS settings from the BBS
settings dialog, and the folder's properties and sorting rule from the host's dialogs, which the
plug-in fills in.
"""
import email.header
import glob
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from hostsim import BUILD, HostSim, free_port, winpath  # noqa: E402
from tlsfixture import HOST, Authority  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402

CREATE = "ファイル(&F)|メールボックス(&B)|掲示板用に新規作成(&K)..."
SETUP = "Qarn設定"
SETUP_PERL, SETUP_PORT, SETUP_SCRIPTS = 204, 213, 210
BBS_DIALOG = "掲示板の設定"
URL_EDIT, UPURL_EDIT = 110, 111


def say(text):
    print(text, flush=True)


def show(lines):
    for line in lines:
        text = line.decode("cp932", "replace")
        # Headers of UTF-8 articles come as encoded words: shown decoded, as a mail client shows them.
        text = re.sub(r"=\?[^?]+\?[BbQq]\?[^?]*\?=", lambda m: str(email.header.make_header(
            email.header.decode_header(m.group(0)))), text)
        print("   " + text, flush=True)


def start_server(work, name, args):
    """Starts a local board (a program that prints its port first); returns (process, port)."""
    port_file = os.path.join(work, name + ".port")
    with open(port_file, "w") as f:
        process = subprocess.Popen([sys.executable] + args, stdout=f)
    for _ in range(100):
        if os.path.getsize(port_file) > 0:
            break
        time.sleep(0.1)
    with open(port_file) as f:
        return process, int(f.read().strip())


def demo_certificate(work):
    """A certificate for the 2ch-compatible board from an authority made for the demo; returns the
    paths of the certificate, its key and the authority's certificate (Perl's SSL_CERT_FILE)."""
    authority = Authority("Qarn demo CA")
    cert, key = authority.issue(names=(HOST,))
    paths = [os.path.join(work, n) for n in ("board-cert.pem", "board-key.pem", "demo-ca.pem")]
    for path, data in zip(paths, (cert, key, authority.cert.public_bytes(serialization.Encoding.PEM))):
        with open(path, "wb") as f:
            f.write(data)
    return paths


def wait_for_rule(host, folder, timeout=20):
    """Waits until the mailbox's sorting rules name the folder (the plug-in adds the rule through
    the host's rule dialog)."""
    rules = os.path.join(host.data_dir, "掲示板.mb", "SortRules.txt")
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(rules):
            with open(rules, "rb") as f:
                text = f.read()
            if ("<%s>" % folder).encode("cp932") in text:
                return text.decode("cp932").splitlines()
        host.cmd("pump 100")
    raise RuntimeError("no sorting rule for " + folder)


def message_ids(host, folder):
    """The Message-Ids of the messages stored in a folder."""
    ids = []
    for path in glob.glob(os.path.join(host.data_dir, "掲示板.mb", folder, "*.eml")):
        with open(path, "rb") as f:
            found = re.search(rb"^Message-Id: (<[^>]*>)", f.read(), re.M | re.I)
        if found:
            ids.append(found.group(1).decode("cp932"))
    return ids


def main():
    work = tempfile.mkdtemp(prefix="qarn-demo-")
    bbs = None
    board2ch = None
    host = None
    try:
        scripts = os.path.join(work, "scripts")
        os.makedirs(scripts)
        # Installing the sample BBS script: the script folder holds the program.
        shutil.copy(os.path.join(BUILD, "tests", "win32", "scripts", "cm_demo.exe"), scripts)
        # And the 2ch-compatible boards' Perl script.
        shutil.copy(os.path.join(ROOT, "examples", "scripts", "cm_2ch.pl"), scripts)
        perl = os.path.join(BUILD, "tests", "win32", "scripts", "perl.exe")
        board = os.path.join(work, "board.txt")
        shutil.copy(os.path.join(ROOT, "examples", "samplebbs", "board.txt"), board)
        # The sample BBS: a small web board on loopback that keeps its posts in the board file.
        bbs, bbs_port = start_server(work, "bbs", [os.path.join(ROOT, "examples", "samplebbs", "samplebbs.py"),
                                                   "--board", board])

        # A local 2ch-compatible board over https, seeded with a few threads.
        cert, key, ca = demo_certificate(work)
        board2ch, board2ch_port = start_server(work, "board_2ch", [
            os.path.join(ROOT, "examples", "boards", "board_2ch.py"), "--tls", cert, key, "--host", HOST])
        board2ch_url = "https://%s:%d/test/" % (HOST, board2ch_port)

        # The mail client's environment: Perl trusts the demo's authority.
        host = HostSim(env={"SSL_CERT_FILE": ca})
        say("== The host stand-in loads Qarn.dll from its plug-in folder, with an empty data folder")
        show(host.cmd("load"))
        show(host.cmd("info"))
        host.cmd("start")
        say("   data folder: %r" % os.listdir(host.data_dir))

        pop_port = free_port()
        say("== Plug-in setup (the host's plug-in setup button): POP3 port %d, script folder, Perl" % pop_port)
        host.cmd("setup-open")
        host.cmd("dialog-wait " + SETUP)
        host.cmd("dialog-set %d %s" % (SETUP_PERL, winpath(perl)))
        host.cmd("dialog-set %d %d" % (SETUP_PORT, pop_port))
        host.cmd("dialog-set %d %s" % (SETUP_SCRIPTS, winpath(scripts)))
        host.cmd("dialog-click 1")
        if not host.wait_for_event("setup result 1"):
            raise RuntimeError("the setup dialog did not close")
        say("   the mail client is restarted, so the POP3 service listens on the new port")
        host.cmd("exit")
        host.cmd("start")

        say("== Menu " + CREATE.replace("|", " > "))
        host.cmd("main-menu-click " + CREATE)
        host.cmd("wait-window 掲示板用メールボックスを新設")
        host.cmd("set-text 掲示板用メールボックスを新設 ComboBox 1 デモ太郎")
        host.cmd("set-text 掲示板用メールボックスを新設 ComboBox 2 demo@example.jp")
        host.cmd("click 掲示板用メールボックスを新設 1")
        say("   Qarn fills in the host's new-mailbox dialogs and confirms them:")
        show(host.cmd("wait-file 掲示板.mb\\Mailbox.ini 20000"))
        say("   data folder: %r" % os.listdir(host.data_dir))

        say("== Folder menu 新規フォルダ: a folder for the sample BBS")
        host.cmd("select-folder 掲示板.mb")
        host.cmd("folder-menu-click 新規フォルダ(&N)...")
        host.cmd("wait-window 新規フォルダ")
        host.cmd("set-text 新規フォルダ Edit 1 sample-bbs")
        host.cmd("click 新規フォルダ 1")
        show(host.cmd("wait-file 掲示板.mb\\sample-bbs"))

        say("== Folder menu 掲示板 > プロパティ: bind the folder to the sample script")
        host.cmd("select-folder 掲示板.mb\\sample-bbs")
        show(line for line in host.cmd("folder-menu") if line.startswith(b"3"))
        host.cmd("folder-menu-click 掲示板(&K)|プロパティ")
        host.cmd("wait-window " + BBS_DIALOG + " 20000")
        host.cmd("choose %s ComboBox 1 demo" % BBS_DIALOG)
        host.cmd("dialog-wait " + BBS_DIALOG)
        host.cmd("dialog-set %d %s" % (URL_EDIT, winpath(board)))
        host.cmd("dialog-set %d http://127.0.0.1:%d/post.cgi" % (UPURL_EDIT, bbs_port))
        host.cmd("click %s 1" % BBS_DIALOG)
        say("   Qarn fills in the host's folder properties and a sorting rule for the folder:")
        show(host.cmd("wait-file 掲示板.mb\\SortRules.txt 20000"))
        show(host.cmd("wait-gone 振り分けルールの追加 10000"))

        say("")
        say("== Reading: the host checks the mailbox; the articles arrive in the folder by the rule")
        show(host.cmd("fetch 掲示板.mb"))
        show(host.cmd("messages 掲示板.mb\\sample-bbs"))

        say("")
        say("== Writing: a reply to article 3, addressed to the folder, goes to the BBS as a form post")
        reply = os.path.join(work, "reply.txt")
        with open(reply, "wb") as f:
            f.write(("From: デモ太郎 <demo@example.jp>\r\nTo: sample-bbs\r\nSubject: Re: 新しいスレッド\r\n"
                     "In-Reply-To: <3@sample-bbs>\r\n\r\nメールソフトから返信しました。\r\n"
                     "Qarn が掲示板に投稿します。\r\n").encode("cp932"))
        host.cmd("compose 掲示板.mb\\")  # the plug-in marks the composition as a post
        host.cmd("send 1 \"%s\"" % winpath(reply))
        host.cmd("wait-status 送信終了 60000")
        say("   " + [s for s in host.status_texts() if s.startswith("送信")][-1])
        say("== The next check brings the reply back as an article")
        show(host.cmd("fetch 掲示板.mb"))
        show(host.cmd("messages 掲示板.mb\\sample-bbs"))
        say("== The sample BBS's board file now ends with the reply:")
        with open(board, encoding="utf-8") as f:
            print("".join(f.readlines()[-9:]), end="")

        say("")
        say("== A 2ch-compatible board over https (%s), read by the Perl script cm_2ch.pl" % board2ch_url)
        host.cmd("select-folder 掲示板.mb")
        host.cmd("folder-menu-click 新規フォルダ(&N)...")
        host.cmd("wait-window 新規フォルダ")
        host.cmd("set-text 新規フォルダ Edit 1 2ch-board")
        host.cmd("click 新規フォルダ 1")
        show(host.cmd("wait-file 掲示板.mb\\2ch-board"))
        host.cmd("select-folder 掲示板.mb\\2ch-board")
        host.cmd("folder-menu-click 掲示板(&K)|プロパティ")
        host.cmd("wait-window " + BBS_DIALOG + " 20000")
        host.cmd("choose %s ComboBox 1 2ch" % BBS_DIALOG)
        host.cmd("dialog-wait " + BBS_DIALOG)
        host.cmd("dialog-set %d %s" % (URL_EDIT, board2ch_url))
        host.cmd("click %s 1" % BBS_DIALOG)
        say("   the folder's sorting rule:")
        show(line.encode("cp932") for line in wait_for_rule(host, "2ch-board") if "2ch-board" in line)
        say("== Reading: the next check runs cm_2ch.pl too; one mail thread per board thread")
        show(host.cmd("fetch 掲示板.mb"))
        show(host.cmd("messages 掲示板.mb\\2ch-board"))
        say("   what the script said on the status line:")
        for text in host.status_texts():
            if text.startswith("[2ch-board] "):
                say("   " + text)

        # The first thread's first response, as the mail client shows it.
        answered = sorted(i for i in message_ids(host, "2ch-board") if re.match(r"<\d+-1@", i))[0]
        key = answered[1:].split("-")[0]
        say("")
        say("== Writing: a reply to %s goes to the board through cm_2ch.pl (confirmation round included)" % answered)
        reply = os.path.join(work, "reply-2ch.txt")
        with open(reply, "wb") as f:
            f.write(("From: デモ太郎 <demo@example.jp>\r\nTo: 2ch-board\r\nSubject: Re: Qarn で読むテスト\r\n"
                     "In-Reply-To: %s\r\n\r\nメールソフトから 2ch 互換の掲示板に書き込みました。\r\n" % answered)
                    .encode("cp932"))
        composition = host.cmd("compose 掲示板.mb\\")[0].split(b": ")[1].decode()
        before = len(host.status_texts())
        host.cmd("send %s \"%s\"" % (composition, winpath(reply)))
        if not host.wait_for_status(lambda t: t.startswith(("送信終了 スクリプト cm_2ch", "送信失敗")), 120):
            raise RuntimeError("the post through cm_2ch.pl did not end")
        for text in host.status_texts()[before:]:
            if text.startswith(("[2ch-board] ", "送信")):
                say("   " + text)
        if not any(t.startswith("送信終了 スクリプト cm_2ch") for t in host.status_texts()[before:]):
            raise RuntimeError("the post through cm_2ch.pl failed")
        say("== The board's thread now ends with the reply (its dat file over https):")
        context = ssl.create_default_context(cafile=ca)
        with urllib.request.urlopen("%sdat/%s.dat" % (board2ch_url, key), context=context, timeout=30) as r:
            print("   " + r.read().decode("cp932").splitlines()[-1])
        say("== The next check brings it back as an article of the thread")
        show(host.cmd("fetch 掲示板.mb"))
        show(host.cmd("messages 掲示板.mb\\2ch-board"))
        host.cmd("exit")
        host.cmd("unload")
        return 0
    finally:
        if host:
            host.close()
        if board2ch:
            board2ch.terminate()
            board2ch.wait()
        if bbs:
            bbs.terminate()
            bbs.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
