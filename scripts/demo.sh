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
printf '[BASIC]\r\nLIB=demo\r\nURL=%s\r\n' "$(winpath examples/samplebbs/board.txt)" \
  > "$work/read/data/Demo.mb/sample-bbs/zodo_BBS.ini"
scripts/wine-run.sh "$BUILD/hostsim/hostsim.exe" --dll "$(winpath "$work/read/plugins/Qarn.dll")" \
  --data "$(winpath "$work/read/data")\\" load start "fetch Demo.mb" \
  "messages Demo.mb\\sample-bbs" exit unload 2>/dev/null | iconv -f CP932 -t UTF-8

echo
echo "== Writing to a BBS: a reply to a fetched article goes to the sample BBS as a form post,"
echo "   and the next fetch brings it back as an article"
w="$work/write"
mkdir -p "$w/plugins" "$w/scripts" "$w/data/Demo.mb/sample-bbs"
cp "$BUILD/Qarn.dll" "$w/plugins/"
cp "$BUILD/tests/win32/scripts/cm_demo.exe" "$w/scripts/"
cp examples/samplebbs/board.txt "$w/board.txt"
# The sample BBS: a small web board (Python's http.server on loopback) that keeps its posts in the
# board file the sample script reads.
python3 examples/samplebbs/samplebbs.py --board "$w/board.txt" > "$w/bbs.port" &
bbs_pid=$!
trap 'kill "$bbs_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$w/bbs.port" ] && break; sleep 0.1; done
bbs_port=$(cat "$w/bbs.port")
pop_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[Qarn]\r\nPort=%s\r\nPluginFolder=%s\r\n' "$pop_port" "$(winpath "$w/scripts")" > "$w/plugins/Qarn.ini"
printf '[Account]\r\nMailServer=localhost\r\nPOP3Port=%s\r\nUserID=Demo.mb\\\r\n' "$pop_port" \
  > "$w/data/Demo.mb/Mailbox.ini"
# The script reads the board file (URL); posts go to the board's form (UPURL).
printf '[BASIC]\r\nLIB=demo\r\nURL=%s\r\nUPURL=http://127.0.0.1:%s/post.cgi\r\n' \
  "$(winpath "$w/board.txt")" "$bbs_port" > "$w/data/Demo.mb/sample-bbs/zodo_BBS.ini"
# The reply as the user writes it in the mail client: to the folder the article came from, in
# reply to article 3 of the board. The client adds the headers the plug-in set on the composition.
printf 'From: デモ太郎 <demo@example.jp>\r\nTo: sample-bbs\r\nSubject: Re: 新しいスレッド\r\nIn-Reply-To: <3@sample-bbs>\r\n\r\nメールソフトから返信しました。\r\nQarn が掲示板に投稿します。\r\n' \
  | iconv -f UTF-8 -t CP932 > "$w/reply.txt"
sent='\x91\x97\x90\x4D\x8F\x49\x97\xB9'  # "送信終了" (sending finished), as the status line shows it
scripts/wine-run.sh "$BUILD/hostsim/hostsim.exe" --dll "$(winpath "$w/plugins/Qarn.dll")" \
  --data "$(winpath "$w/data")\\" load start "fetch Demo.mb" "compose Demo.mb\\" \
  "send 1 \"$(winpath "$w/reply.txt")\"" "wait-status $sent" "fetch Demo.mb" \
  "messages Demo.mb\\sample-bbs" exit unload 2>/dev/null | iconv -f CP932 -t UTF-8
echo "== The sample BBS's board file now ends with the reply:"
tail -n 9 "$w/board.txt"

echo
echo "== What a script author sees: qarncheck (the Windows build) on examples/sample-bbs, the folder"
echo "   the sample Perl script leaves for the sample BBS: the same three articles"
scripts/wine-run.sh "$BUILD/tools/qarncheck/qarncheck.exe" "$(winpath examples/sample-bbs)" 2>/dev/null \
  | iconv -f CP932 -t UTF-8 | tr -d '\r' | grep -E '^(== |-- |    \| (Subject|From):)' || true

echo
echo "== Guides: docs/guide.ja.md (日本語) and docs/guide.md for users, docs/scripts.md and"
echo "   docs/scripts.ja.md for script authors"
