#!/usr/bin/env bash
# The fixture every case of the Windows stage runs in: a private X server (-noreset: the
# root window keeps the pattern painted on it when the last client leaves), one wine
# prefix and one persistent wineserver, with the pattern on the root window. Writes
# where they are into $VIMORA_STAGE_STATE for the cases and cleanup.sh; a stage that an
# earlier run left behind is ended first.
#   setup.sh      (CTest's environment: see stage_lib.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=${VIMORA_STAGE_STATE:?}
bin=${VIMORA_WIN_BIN:?}
"$here/cleanup.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vimora-wine.XXXXXX")
xvfb_pid=""
server_pid=""
ready=""
# Whatever was started goes again when the setup does not get as far as the state file.
abandon() {
  [ -n "$ready" ] && return
  if [ -n "$server_pid" ]; then
    WINEPREFIX=$work/prefix timeout -k 5 30 wineserver -k 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap abandon EXIT

# The servers outlive this script, so they get a session of their own and no descriptor
# of CTest's: CTest waits for its test's output pipes to close.
# An odd screen size: the grab's rows are then no multiple of anything convenient.
setsid Xvfb -displayfd 3 -screen 0 1001x703x24 -noreset -nolisten tcp 3>"$work/display" \
  </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "setup: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:-err+all,fixme-all}
mkdir -p "$WINEPREFIX"
# In the foreground (-f) so that its pid is the server itself; persistent (-p) so that
# every program of the stage finds it running instead of starting one of its own.
setsid wineserver -f -p </dev/null >"$work/wineserver.log" 2>&1 &
server_pid=$!
if ! timeout -k 5 120 wineboot -i </dev/null >"$work/wineboot.log" 2>&1; then
  echo "setup: wineboot -i failed or took over 2 minutes" >&2
  tail -20 "$work/wineboot.log" >&2
  exit 1
fi

wine=wine
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
# The pattern comes from the check program itself, so that painting and checking cannot
# disagree about it.
if ! timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-xbm </dev/null \
  >"$work/tile.xbm" 2>"$work/tile.err"; then
  echo "setup: windows_checks.exe cannot print the pattern" >&2
  cat "$work/tile.err" >&2
  exit 1
fi
xsetroot -bitmap "$work/tile.xbm" -fg '#3080c0' -bg '#c04010'

{
  printf 'stage_work=%q\n' "$work"
  printf 'stage_tile=%q\n' "$work/tile.xbm"
  printf 'stage_xvfb_pid=%q\nstage_server_pid=%q\n' "$xvfb_pid" "$server_pid"
  printf 'DISPLAY=%q\nWINEPREFIX=%q\nWINEARCH=%q\n' "$DISPLAY" "$WINEPREFIX" "$WINEARCH"
  printf 'WINEDLLOVERRIDES=%q\nWINEDEBUG=%q\n' "$WINEDLLOVERRIDES" "$WINEDEBUG"
} >"$state.new"
mv "$state.new" "$state"
ready=1
echo "setup: X server $DISPLAY (pid $xvfb_pid), wineserver pid $server_pid, prefix $WINEPREFIX"
