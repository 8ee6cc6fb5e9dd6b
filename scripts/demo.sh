#!/usr/bin/env bash
# The demo: the plug-in in the host stand-in under Wine, set up through the menus and dialogs from
# an empty data folder, then reading a sample BBS and posting a reply to it (scripts/demo.py).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
source scripts/wine-env.sh
qarn_wine_prefix
QARN_BUILD="$PWD/build/win32" QARN_SOURCE="$PWD" python3 scripts/demo.py
