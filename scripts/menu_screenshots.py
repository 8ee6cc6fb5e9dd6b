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
finally:
    bbs.close()
