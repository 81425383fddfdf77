# Starts a wine server on a fresh prefix for the Windows build's tests, and
# stops it when the calling script exits. Source it, then call start_wine.
#
# The prefix lives in a temporary folder, so no run meets another's or the
# user's ~/.wine. Mono and Gecko are switched off, so the new prefix never
# tries to fetch them; WINEDEBUG=-all keeps wine's own notes out of the
# tests' output. wineserver and the winedevice processes keep the standard
# error of the process that started them: both starts go to /dev/null, or
# CTest would wait for ever for those descriptors to close. The first program
# that sets the prefix up is started like every run under wine, again when
# wine failed to start it (scripts/lib/wine_start.py).
ravlon_wine_start=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine_start.py

start_wine() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  trap stop_wine EXIT
  wineserver -p >/dev/null 2>&1
  "$ravlon_wine_start" cmd /c exit >/dev/null 2>&1
}

stop_wine() {
  [[ -n ${WINEPREFIX:-} ]] || return 0
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
