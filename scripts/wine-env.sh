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
  ) 9>"$(dirname "$WINEPREFIX")/.wineprefix.lock"
}
