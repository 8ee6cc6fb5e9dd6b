# Sourced by the scripts that run Windows programs: a private Wine prefix inside the build tree.
QARN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${QARN_WINEPREFIX:-$QARN_ROOT/build/win32/wineprefix}"
export WINEDEBUG=-all
# The plug-in's users run Japanese Windows: code page 932 for texts and file names.
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export WINEARCH=win32
# No Mono or Gecko installers: nothing here needs them, and they would ask questions.
export WINEDLLOVERRIDES="mscoree,mshtml="

qarn_wine_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
    fi
    qarn_wine_dialog_font
  ) 9>"$(dirname "$WINEPREFIX")/.wineprefix.lock"
}

# Dialogs ask for the Japanese system's UI fonts ("ＭＳ Ｐゴシック", "MS UI Gothic", "MS Shell Dlg");
# the prefix maps them to the IPA Gothic fonts from Debian's fonts-ipafont-gothic (proportional
# ones for the proportional fonts), so Japanese texts are readable and about as wide as on
# Windows. Windows also draws the caption bars (there is no window manager under Xvfb) in the
# standard colours, white caption text included. Done once per prefix (a marker file records it).
qarn_wine_dialog_font() {
  local marker="$WINEPREFIX/.qarn-dialog-font-2"
  [ -f "$marker" ] && return 0
  local reg
  reg="$(mktemp --suffix=.reg)"
  {
    printf '\xff\xfe'
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
      '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]' \
      '"MS Shell Dlg"="IPAPGothic"' '"MS Shell Dlg 2"="IPAPGothic"' '"MS UI Gothic"="IPAPGothic"' \
      '"MS Gothic"="IPAGothic"' '"MS PGothic"="IPAPGothic"' \
      '"ＭＳ ゴシック"="IPAGothic"' '"ＭＳ Ｐゴシック"="IPAPGothic"' '' \
      '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Decorated"="N"' '' \
      '[HKEY_CURRENT_USER\Control Panel\Colors]' '"TitleText"="255 255 255"' '' | iconv -f UTF-8 -t UTF-16LE
  } >"$reg"
  if wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1 </dev/null; then
    wineserver -w
    touch "$marker"
  fi
  rm -f "$reg"
}
