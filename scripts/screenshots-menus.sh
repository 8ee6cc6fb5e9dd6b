#!/usr/bin/env bash
# Pictures of the BBS menus and of the create-mailbox dialog, as a user sees them in the host
# stand-in, in build/screenshots/. Runs under its own X server and its own Wine prefix, in which
# Wine draws the window frames itself (there is no window manager to draw them).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QARN_SCREENSHOT_DISPLAY:-}" ]; then
  exec env QARN_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
export QARN_WINEPREFIX="$PWD/build/win32/wineprefix-screenshots"
source scripts/wine-env.sh
qarn_wine_prefix
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null || true
wineserver -w
out="${1:-build/screenshots}"
mkdir -p "$out"
QARN_BUILD="$PWD/build/win32" QARN_SOURCE="$PWD" python3 scripts/menu_screenshots.py "$out"
ls -l "$out"
