"""Takes the pictures of the BBS menus and of the create-mailbox dialog in the host stand-in."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from hostsim import winpath  # noqa: E402
from test_menus import CREATE, CREATE_DIALOG, MenuHost  # noqa: E402

out = os.path.abspath(sys.argv[1])
bbs = MenuHost()
try:
    h = bbs.host
    bbs.select("Board.mb\\news")
    # The folder tree's context menu with the BBS pop-up opened by its access key.
    h.cmd("open-folder-menu %s k" % winpath(os.path.join(out, "folder-menu-bbs-popup.png")))
    h.cmd("main-menu-click " + CREATE)
    h.cmd("wait-window " + CREATE_DIALOG)
    h.cmd("screenshot " + winpath(os.path.join(out, "create-bbs-mailbox.png")))
    h.cmd("click %s 2" % CREATE_DIALOG)
    h.cmd("wait-gone " + CREATE_DIALOG)

    # The host stand-in's own dialogs that the plug-in fills in.
    def host_dialog(menu, caption, picture, before=None):
        h.cmd("main-menu-click " + menu)
        if before:
            h.cmd("wait-window " + before)
            h.cmd("click %s 1" % before)
        h.cmd("wait-window " + caption)
        h.cmd("screenshot " + winpath(os.path.join(out, picture)))
        h.cmd("click %s 2" % caption)
        h.cmd("wait-gone " + caption)

    host_dialog("ファイル(&F)|メールボックス(&B)|新規メールボックス(&N)...", "メールボックスの設定",
                "host-new-mailbox.png", before="新規メールボックス")
    host_dialog("ファイル(&F)|メールボックス(&B)|振り分けルールの追加(&R)...", "振り分けルールの追加",
                "host-sorting-rule.png")
    host_dialog("フォルダ(&O)|プロパティ(&R)...", "フォルダのプロパティ", "host-folder-properties.png")
finally:
    bbs.close()
