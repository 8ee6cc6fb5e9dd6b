#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix; used by CTest as the emulator.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
qarn_wine_prefix
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a wine "$@"
fi
exec wine "$@"
