#!/usr/bin/env bash
# Pictures of the plug-in's settings dialogs, for a person to look at: <out>/<name>.png, out being
# the first argument (build/screenshots by default). Runs under its own X server.
#
# Each picture is one line at the end of this file. To add one, add a line:
#   shot NAME PROGRAM [ARG ...]      a Windows program that shows the scene and writes the picture
#                                    (BMP) to the file it is given as its last argument
#                                    (tests/screens/DialogScreens.cpp is one);
#   shot_in_host NAME SETTINGS COMMAND ...
#                                    the plug-in in the host stand-in, with SETTINGS as its settings
#                                    file: the commands run one after the other ("load", "start",
#                                    "setup-open", "dialog-wait CAPTION", a menu command ...), and
#                                    "dialog-screenshot @BMP@" takes the picture of the open dialog
#                                    (with any menu or list open over it).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QARN_SCREENSHOT_DISPLAY:-}" ]; then
  exec env QARN_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
source scripts/wine-env.sh
qarn_wine_prefix

BUILD=build/win32
OUT="${1:-build/screenshots}"
mkdir -p "$OUT"
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# shot NAME PROGRAM [ARG ...]: runs the program with the BMP path as its last argument.
shot() {
  local name="$1"
  shift
  local bmp="$OUT/$name.bmp"
  rm -f "$bmp" "$OUT/$name.png"
  if ! wine "$@" "$(winepath -w "$bmp")" </dev/null >/dev/null 2>&1 || [ ! -s "$bmp" ]; then
    echo "screenshots: no picture for $name" >&2
    return 1
  fi
  python3 scripts/bmp_to_png.py "$bmp" "$OUT/$name.png"
  rm -f "$bmp"
  echo "$OUT/$name.png"
}

shot_in_host() {
  local name="$1" settings="$2"
  shift 2
  local bmp="$OUT/$name.bmp" dir
  rm -f "$bmp" "$OUT/$name.png"
  dir="$(mktemp -d)"
  mkdir "$dir/data"
  cp "$BUILD/Qarn.dll" "$dir/Qarn.dll"
  printf '%b' "$settings" | iconv -f UTF-8 -t CP932 >"$dir/Qarn.ini"
  local target
  target="$(winepath -w "$bmp")"
  target="${target//\\//}"
  {
    for c in "$@"; do printf '%s\n' "${c//@BMP@/\"$target\"}"; done
    echo quit
  } | iconv -f UTF-8 -t CP932 |
    wine "$BUILD/hostsim/hostsim.exe" --dll "$(winepath -w "$dir/Qarn.dll")" --data "$(winepath -w "$dir/data")\\" \
      --stdin >/dev/null 2>&1 || true
  rm -rf "$dir"
  if [ ! -s "$bmp" ]; then
    echo "screenshots: no picture for $name" >&2
    return 1
  fi
  python3 scripts/bmp_to_png.py "$bmp" "$OUT/$name.png"
  rm -f "$bmp"
  echo "$OUT/$name.png"
}

# The setup dialog, opened from the host's plug-in setup button.
SETUP_BASE='[Qarn]\r\nPerl=C:\\Perl\\bin\\perl.exe\r\nRuby=C:\\Ruby\\bin\\ruby.exe\r\nPluginFolder=C:\\Qarn\\scripts\r\nPort=19110\r\nEdMax=1\r\n'
shot_in_host setup-proxy-off "${SETUP_BASE}UseProxy=0\r\nUseIEProxy=1\r\n" \
  load start setup-open "dialog-wait Qarn設定" "dialog-screenshot @BMP@" "dialog-click 2"
shot_in_host setup-proxy-on "${SETUP_BASE}UseProxy=1\r\nUseIEProxy=0\r\nProxySrv=proxy.example.jp\r\nProxyPort=8080\r\n" \
  load start setup-open "dialog-wait Qarn設定" "dialog-screenshot @BMP@" "dialog-click 2"

# The BBS settings dialog with a script's description applied.
SCREENS="$BUILD/tests/dialog_screens.exe"
shot bbs-settings-basic "$SCREENS" bbs-basic
shot bbs-settings-extended "$SCREENS" bbs-extended
# The same dialog with the sample Perl script of the guides chosen in the sample folder.
shot sample-script-basic "$SCREENS" script-basic "$(winepath -w examples/scripts/cm_sample.pl)" \
  "$(winepath -w examples/sample-bbs/zodo_BBS.ini)"
shot sample-script-extended "$SCREENS" script-extended "$(winepath -w examples/scripts/cm_sample.pl)" \
  "$(winepath -w examples/sample-bbs/zodo_BBS.ini)"

# The board scripts of the user guides, each chosen in a folder set up as a user sets it up for a
# board of its kind (the settings file is written here, Shift_JIS, as the dialog saves it):
# bbs-settings-NAME.png its page "拡張設定", bbs-settings-NAME-basic.png its page "基本設定".
script_settings() {
  local file
  file="$(mktemp --suffix=.ini)"
  printf '%b' "$1" | iconv -f UTF-8 -t CP932 >"$file"
  echo "$file"
}
board_script_shots() {
  local name="$1" script="$2" settings
  settings="$(script_settings "$3")"
  shot "bbs-settings-$name" "$SCREENS" script-extended "$(winepath -w "$script")" "$(winepath -w "$settings")"
  shot "bbs-settings-$name-basic" "$SCREENS" script-basic "$(winepath -w "$script")" "$(winepath -w "$settings")"
  rm -f "$settings"
}
board_script_shots 2ch examples/scripts/cm_2ch.pl \
  '[BASIC]\r\nLIB=2ch\r\nURL=https://example.jp/news/\r\nCHARSET=S-JIS\r\nTHREADS=20\r\nFIRSTCOUNT=50\r\nPOSTNAME=名無しの読者\r\nPOSTMAIL=\r\nSAGE=1\r\n'
board_script_shots jbbs examples/scripts/cm_jbbs.pl \
  '[BASIC]\r\nLIB=jbbs\r\nURL=https://jbbs.example.jp/game/12345/\r\nTHREADS=20\r\nFIRSTCOUNT=50\r\nPOSTNAME=\r\nPOSTMAIL=\r\nSAGE=0\r\nNOANCHOR=0\r\n'
board_script_shots feed examples/scripts/cm_feed.pl \
  '[BASIC]\r\nLIB=feed\r\nURL=https://news.example.jp/feed.xml\r\nFIRSTCOUNT=20\r\nLINKPOS=bottom\r\nFEEDNAME=1\r\nAGENT=cm_feed.pl\r\n'
