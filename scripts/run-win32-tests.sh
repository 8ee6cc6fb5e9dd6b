#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, with one X server and one wineserver for the whole
# run. Wine's own background processes are started here, before CTest: started by a test they
# would inherit CTest's output pipes and keep it waiting after the test has ended.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$@"
fi
source scripts/wine-env.sh
qarn_wine_prefix
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
ctest --preset win32 "$@"
