#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: one X server and one wineserver for the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
qarn_wine_prefix
wineserver -p >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a ctest --preset win32 "$@"
fi
ctest --preset win32 "$@"
