#!/usr/bin/env python3
"""How long the host's message loop is kept waiting while the BBS settings dialog runs a script's
"i" run (the script writes its dialog description into the folder's settings file).

In the host stand-in under Wine, the user opens the BBS folder's properties and picks another
script in the dialog; that script's "i" run takes --script-ms. The stand-in notes the largest
delay of its message loop from the pick until well after the run.

  QARN_BUILD=<win32 build dir> python3 bench/dialog_bench.py [--script-ms MS] [--rounds N]

Target: no delay above 50 ms.
"""
import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from pop3fixture import BbsHost  # noqa: E402

ID_SCRIPT_CHOICE = 102  # the dialog's script combo box
ID_CANCEL = 2


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script-ms", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    bbs = BbsHost({"news": {"LIB": "sample", "ISLEEP": str(args.script_ms)}})
    delays = []
    try:
        shutil.copy(os.path.join(bbs.scripts, "cm_sample.exe"), os.path.join(bbs.scripts, "cm_tool.exe"))
        bbs.start()
        h = bbs.host
        h.cmd("select-folder Board.mb\\news\\")
        for n in range(args.rounds):
            h.cmd("folder-menu-click 掲示板(&K)|プロパティ")
            # The menu's command opens the dialog from the main loop; wait for that before asking.
            time.sleep(1.5)
            h.cmd("dialog-wait 掲示板の設定")
            h.cmd("loop-delay start")
            h.cmd("dialog-choose %d %s" % (ID_SCRIPT_CHOICE, "tool" if n % 2 == 0 else "sample"))
            time.sleep(args.script_ms / 1000 + 1.0)
            line = h.cmd("loop-delay stop")[0].decode()
            delays.append(float(line.split("largest ")[1].split(" ms")[0]))
            h.cmd("dialog-click %d" % ID_CANCEL)
            h.cmd("wait-gone 掲示板の設定")
        with open(os.path.join(bbs.mailbox, "news", "zodo_BBS.ini"), "rb") as f:
            assert b"[DIALOG]" in f.read(), "the script's \"i\" run wrote its description"
    finally:
        bbs.close()
    print("BBS settings dialog, a script's \"i\" run of %d ms, %d rounds" % (args.script_ms, args.rounds))
    print("host message loop, largest delay: %s ms (worst %.1f ms; target: at most 50 ms)" %
          (", ".join("%.1f" % d for d in delays), max(delays)))
    return 0 if max(delays) <= 50.0 else 1


if __name__ == "__main__":
    sys.exit(main())
