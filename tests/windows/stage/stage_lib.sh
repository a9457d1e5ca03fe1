# shellcheck shell=bash
# What every case of the Windows stage shares; sourced by the case scripts, after
# `set -euo pipefail`. CTest gives them (CMakeLists.txt beside this file):
#   VIMORA_SOURCE     the source tree (its test data)
#   VIMORA_WIN_BIN    the cross build's programs and check programs, with their DLLs
#   VIMORA_WIN_SHIP   the folder that ships: vimora.exe and vimora-gif.exe run from there,
#                     so that a DLL missing there fails here
#   VIMORA_STAGE_STATE the file in which the fixture's setup wrote where its X server,
#                     wine prefix and wineserver are
# A case says what failed on stderr, prefixed with its name, and exits 1 when anything did.

stage_case=${STAGE_CASE:-$(basename "$0" .sh)}
stage_failed=0

stage_fail() {
  echo "$stage_case: $*" >&2
  stage_failed=1
}

# Ends the case with its verdict.
stage_end() {
  if [ "$stage_failed" -eq 0 ]; then
    echo "$stage_case: passed"
  else
    echo "$stage_case: FAILED" >&2
  fi
  exit "$stage_failed"
}

# Polls COMMAND every 0.1 s until it succeeds; false when SECONDS pass first.
stage_poll() {
  local seconds=$1 deadline
  shift
  deadline=$(($(date +%s%N) + seconds * 1000000000))
  while ! "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

if [ ! -f "${VIMORA_STAGE_STATE:?}" ]; then
  echo "$stage_case: no $VIMORA_STAGE_STATE: the stage's setup did not run or failed" >&2
  exit 1
fi
# shellcheck source=/dev/null
. "$VIMORA_STAGE_STATE"
export DISPLAY WINEPREFIX WINEARCH WINEDLLOVERRIDES WINEDEBUG
if ! kill -0 "$stage_xvfb_pid" 2>/dev/null || ! kill -0 "$stage_server_pid" 2>/dev/null; then
  echo "$stage_case: the stage's X server or wineserver is gone" >&2
  exit 1
fi

# The launcher itself: Debian's `wine` script only adds a warning about the missing
# 32-bit wine to every run.
wine=wine
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
bin=${VIMORA_WIN_BIN:?}
ship=${VIMORA_WIN_SHIP:?}
src=${VIMORA_SOURCE:?}
user_dir=$WINEPREFIX/drive_c/users/$(id -un)
temp_dir=$user_dir/Temp
roaming=$user_dir/AppData/Roaming

# A folder of the case's own, fresh at every run.
out=$stage_work/cases/$stage_case
rm -rf "$out"
mkdir -p "$out"

# A run's working folder in %TEMP% or its pending GIF beside the output, still there
# after it ended.
left_behind() {
  if compgen -G "$temp_dir/vimora-*" >/dev/null || compgen -G "$out/.*.gif.*" >/dev/null; then
    stage_fail "$1 left a working folder or file behind"
  fi
}

# The root window's pattern, or with its two colours swapped.
paint_pattern() {
  if [ "${1:-}" = swapped ]; then
    xsetroot -bitmap "$stage_tile" -fg '#c04010' -bg '#3080c0'
  else
    xsetroot -bitmap "$stage_tile" -fg '#3080c0' -bg '#c04010'
  fi
}

# What the GIF's pixels are against what the screen shows in the rectangle: read by
# giflib's gif2rgb (not our code), computed by windows_checks.
record_pixels() {
  local name=$1 gif=$2 x=$3 y=$4 w=$5 h=$6
  rm -f "$out/got.rgb" "$out/want.rgb"
  if ! timeout -k 5 30 gif2rgb -1 -o "$out/got.rgb" "$gif" 2>"$out/gif2rgb.err"; then
    stage_fail "$name: gif2rgb cannot read the GIF: $(cat "$out/gif2rgb.err")"
    return
  fi
  timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-rgb "$x" "$y" "$w" "$h" \
    <"/dev/null" >"$out/want.rgb" 2>"$out/pattern.err"
  if ! cmp -s "$out/got.rgb" "$out/want.rgb"; then
    stage_fail "$name: the GIF's pixels differ from the screen's" \
      "($(stat -c %s "$out/got.rgb") bytes read, $(stat -c %s "$out/want.rgb") expected;" \
      "first difference: $(cmp "$out/got.rgb" "$out/want.rgb" 2>&1 | head -n1))"
  fi
}

# Paths between the two systems, by the prefix's own winepath (Debian's `winepath`
# script warns about the missing 32-bit wine on every call).
stage_winepath() {
  timeout -k 5 60 "$wine" winepath.exe "$@" </dev/null 2>/dev/null | tr -d '\r'
}
