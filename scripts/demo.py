"""The demo: Qarn in the host stand-in, set up from an empty data folder through the menus and
dialogs as a user would, then reading a sample BBS and posting a reply to it.

Nothing here writes a settings file: the plug-in's settings come from its setup dialog, the
mailbox and its account from the create-mailbox menu item, the folder's BBS settings from the BBS
settings dialog, and the folder's properties and sorting rule from the host's dialogs, which the
plug-in fills in.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from hostsim import BUILD, HostSim, free_port, winpath  # noqa: E402

CREATE = "ファイル(&F)|メールボックス(&B)|掲示板用に新規作成(&K)..."
SETUP = "Qarn設定"
SETUP_PORT, SETUP_SCRIPTS = 213, 210
BBS_DIALOG = "掲示板の設定"
URL_EDIT, UPURL_EDIT = 110, 111


def say(text):
    print(text, flush=True)


def show(lines):
    for line in lines:
        print("   " + line.decode("cp932", "replace"), flush=True)


def main():
    work = tempfile.mkdtemp(prefix="qarn-demo-")
    bbs = None
    host = None
    try:
        scripts = os.path.join(work, "scripts")
        os.makedirs(scripts)
        # Installing the sample BBS script: the script folder holds the program.
        shutil.copy(os.path.join(BUILD, "tests", "win32", "scripts", "cm_demo.exe"), scripts)
        board = os.path.join(work, "board.txt")
        shutil.copy(os.path.join(ROOT, "examples", "samplebbs", "board.txt"), board)
        # The sample BBS: a small web board on loopback that keeps its posts in the board file.
        port_file = os.path.join(work, "bbs.port")
        with open(port_file, "w") as f:
            bbs = subprocess.Popen([sys.executable, os.path.join(ROOT, "examples", "samplebbs", "samplebbs.py"),
                                    "--board", board], stdout=f)
        for _ in range(100):
            if os.path.getsize(port_file) > 0:
                break
            time.sleep(0.1)
        with open(port_file) as f:
            bbs_port = int(f.read().strip())

        host = HostSim()
        say("== The host stand-in loads Qarn.dll from its plug-in folder, with an empty data folder")
        show(host.cmd("load"))
        show(host.cmd("info"))
        host.cmd("start")
        say("   data folder: %r" % os.listdir(host.data_dir))

        pop_port = free_port()
        say("== Plug-in setup (the host's plug-in setup button): POP3 port %d, script folder" % pop_port)
        host.cmd("setup-open")
        host.cmd("dialog-wait " + SETUP)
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
        host.cmd("exit")
        host.cmd("unload")
        say("== The sample BBS's board file now ends with the reply:")
        with open(board, encoding="utf-8") as f:
            print("".join(f.readlines()[-9:]), end="")
        return 0
    finally:
        if host:
            host.close()
        if bbs:
            bbs.terminate()
            bbs.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
