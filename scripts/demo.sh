#!/usr/bin/env bash
# The demo: the plug-in running in the host stand-in under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
qarn_wine_prefix

BUILD=build/win32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plugins" "$work/data"
cp "$BUILD/Qarn.dll" "$work/plugins/"
winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }

echo "== Loading Qarn.dll into the host stand-in, showing its identity, starting and stopping it"
# The identity texts are Shift_JIS; convert them for this terminal only.
scripts/wine-run.sh "$BUILD/hostsim/hostsim.exe" --dll "$(winpath "$work/plugins/Qarn.dll")" \
  --data "$(winpath "$work/data")\\" load info start exit unload 2>/dev/null | iconv -f CP932 -t UTF-8
echo "== Settings file beside the plug-in after the run:"
ls -l "$work/plugins"
