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

echo
echo "== Reading a BBS: the host stand-in fetches a BBS mailbox from the plug-in's POP3 service"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/read/plugins" "$work/read/scripts" "$work/read/data/Demo.mb/sample-bbs"
cp "$BUILD/Qarn.dll" "$work/read/plugins/"
cp "$BUILD/tests/win32/scripts/cm_demo.exe" "$work/read/scripts/"
printf '[Qarn]\r\nPort=%s\r\nPluginFolder=%s\r\n' "$port" "$(winpath "$work/read/scripts")" \
  > "$work/read/plugins/Qarn.ini"
# The mailbox's account fetches from localhost at the plug-in's port, with the mailbox as user ID.
printf '[Account]\r\nMailServer=localhost\r\nPOP3Port=%s\r\nUserID=Demo.mb\\\r\n' "$port" \
  > "$work/read/data/Demo.mb/Mailbox.ini"
# The folder is bound to the sample script, which reads the sample BBS in examples/.
printf '[BASIC]\r\nLIB=demo\r\nURL=%s\r\n' "$(winpath examples/sample-bbs/board.txt)" \
  > "$work/read/data/Demo.mb/sample-bbs/zodo_BBS.ini"
scripts/wine-run.sh "$BUILD/hostsim/hostsim.exe" --dll "$(winpath "$work/read/plugins/Qarn.dll")" \
  --data "$(winpath "$work/read/data")\\" load start "fetch Demo.mb" \
  "messages Demo.mb\\sample-bbs" exit unload 2>/dev/null | iconv -f CP932 -t UTF-8
