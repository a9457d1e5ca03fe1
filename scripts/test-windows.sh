#!/usr/bin/env bash
# The Windows stage: builds the Windows programs (scripts/windows-build.sh) and runs their
# checks under wine on a private X server.
#   scripts/test-windows.sh [BUILD_DIR]     (default build-win)
# One X server (-noreset: the root window keeps the pattern painted on it when the last
# client leaves), one wine prefix and one wineserver for the whole stage, each ended by
# its pid. Every wait is bounded. Ends with the checks' "N passed, N failed" and the
# time each step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
stage_start=$(date +%s.%N)

"$root/scripts/windows-build.sh" "$build"
build_end=$(date +%s.%N)

work=$(mktemp -d "${TMPDIR:-/tmp}/vimora-wine.XXXXXX")
xvfb_pid=""
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    # The prefix's own services (services.exe, winedevice.exe, explorer.exe...) outlive a
    # server that is merely told to stop, and would stay behind after every stage: the
    # server ends them first.
    timeout -k 5 30 wineserver -k 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

elapsed() { echo "$(date +%s.%N) - $1" | bc; }

# An odd screen size: the grab's rows are then no multiple of anything convenient.
Xvfb -displayfd 3 -screen 0 1001x703x24 -noreset -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "test-windows: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:-err+all,fixme-all}
mkdir -p "$WINEPREFIX"
prefix_start=$(date +%s.%N)
# In the foreground (-f) so that $! is the server itself; persistent (-p) so that every
# program of the stage finds it running instead of starting one of its own.
wineserver -f -p >"$work/wineserver.log" 2>&1 &
server_pid=$!
if ! timeout -k 5 120 wineboot -i >"$work/wineboot.log" 2>&1; then
  echo "test-windows: wineboot -i failed or took over 2 minutes" >&2
  tail -20 "$work/wineboot.log" >&2
  exit 1
fi
prefix_time=$(elapsed "$prefix_start")

# The launcher itself: Debian's `wine` script only adds a warning about the missing
# 32-bit wine to every run.
wine=wine
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
bin=$build/bin
checks_start=$(date +%s.%N)
# The pattern comes from the check program itself, so that painting and checking cannot
# disagree about it.
timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-xbm >"$work/tile.xbm"
xsetroot -bitmap "$work/tile.xbm" -fg '#3080c0' -bg '#c04010'
status=0
timeout -k 5 300 "$wine" "$bin/windows_checks.exe" all "$root/tests/data" || status=$?
checks_time=$(elapsed "$checks_start")

# vimora-gif.exe on PNG frames: the exit statuses, the GIF, and nothing left beside the
# output or in %TEMP% (the working folder goes when the run ends).
cli_start=$(date +%s.%N)
png=$root/tests/fuzz/corpus/png
out=$work/out
mkdir -p "$out"
temp_dir=$WINEPREFIX/drive_c/users/$(id -un)/Temp
cli_check() {
  local name=$1 want=$2 got=0
  shift 2
  timeout -k 5 60 "$wine" "$bin/vimora-gif.exe" "$@" >"$work/cli.out" 2>"$work/cli.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "test-windows: vimora-gif $name: exit $got, expected $want" >&2
    cat "$work/cli.err" >&2
    status=1
  fi
  if compgen -G "$temp_dir/vimora-*" >/dev/null || compgen -G "$out/.*.gif.*" >/dev/null; then
    echo "test-windows: vimora-gif $name left a working folder or file behind" >&2
    status=1
  fi
}
cli_check "two frames" 0 -o "$out/two.gif" "$png/gray-3x2.png" "$png/gray-3x2.png"
if [ "$(head -c 6 "$out/two.gif" 2>/dev/null)" != "GIF89a" ]; then
  echo "test-windows: vimora-gif wrote no GIF" >&2
  status=1
fi
cli_check "a missing frame" 1 -o "$out/missing.gif" "$png/gray-3x2.png" "$out/none.png"
cli_check "frames of two sizes" 1 -o "$out/sizes.gif" "$png/gray-3x2.png" "$png/bilevel-9x1.png"
cli_check "not a PNG" 1 -o "$out/text.gif" "$png/gray-3x2.png" "$root/README.md"
cli_check "a bad rate" 2 --rate 99 -o "$out/rate.gif" "$png/gray-3x2.png"
for f in missing sizes text rate; do
  if [ -e "$out/$f.gif" ]; then
    echo "test-windows: vimora-gif left $f.gif after a failed run" >&2
    status=1
  fi
done

# The reference clips' frames, written as PNG by the check program, made into GIFs by
# vimora-gif.exe: they must have the bytes of the reference GIFs the Linux build holds
# itself to. Names relative to the frames' folder keep long_still's 700 frames well
# inside Windows' command-line limit.
clips=$work/clips
mkdir -p "$clips"
if ! timeout -k 5 120 "$wine" "$bin/windows_checks.exe" clip-pngs "$clips"; then
  echo "test-windows: the clips' frames could not be written" >&2
  status=1
fi
pushd "$clips" >/dev/null
while read -r clip scale rate; do
  cli_check "reference clip $clip" 0 --scale "$scale" --rate "$rate" -o "$out/$clip.gif" "$clip"-*.png
  if ! cmp -s "$out/$clip.gif" "$root/tests/data/gif_reference/$clip.gif"; then
    echo "test-windows: vimora-gif's $clip.gif differs from tests/data/gif_reference/$clip.gif" >&2
    status=1
  fi
done <<'CLIPS'
moving 100 20
scaled_up 152 5
near_equal 100 20
long_still 100 1
CLIPS
popd >/dev/null
cli_time=$(elapsed "$cli_start")

# --record under wine ---------------------------------------------------------------------
# Recordings of the pattern on the root window: the GIF read back by giflib's gif2rgb
# (not our code) and compared byte for byte with what windows_checks says the screen
# shows there; the warning for a rectangle off the screen; Ctrl-C ending a recording
# with its GIF, and a second one abandoning the run. Each run also passes cli_check's
# look for a working folder or file left behind.
record_start=$(date +%s.%N)
# What the GIF's pixels are against what the screen shows in the rectangle.
record_pixels() {
  local name=$1 gif=$2 x=$3 y=$4 w=$5 h=$6
  rm -f "$work/got.rgb" "$work/want.rgb"
  if ! timeout -k 5 30 gif2rgb -1 -o "$work/got.rgb" "$gif" 2>"$work/gif2rgb.err"; then
    echo "test-windows: --record $name: gif2rgb cannot read the GIF" >&2
    cat "$work/gif2rgb.err" >&2
    status=1
    return
  fi
  timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-rgb "$x" "$y" "$w" "$h" >"$work/want.rgb"
  if ! cmp -s "$work/got.rgb" "$work/want.rgb"; then
    echo "test-windows: --record $name: the GIF's pixels differ from the screen's" \
      "($(stat -c %s "$work/got.rgb") bytes read, $(stat -c %s "$work/want.rgb") expected;" \
      "first difference: $(cmp "$work/got.rgb" "$work/want.rgb" 2>&1 | head -n1))" >&2
    status=1
  fi
}
no_warning() {
  if grep -q "warning" "$work/cli.err"; then
    echo "test-windows: --record $1 warned:" >&2
    cat "$work/cli.err" >&2
    status=1
  fi
}
# At full size, so that every pixel of the GIF is one of the screen: the pattern's two
# colours (and black off the screen) come through the palette unchanged.
record_case() {
  local name=$1 x=$2 y=$3 w=$4 h=$5
  cli_check "--record $name" 0 --record "$x,$y,$w,$h" --seconds 1 --scale 100 -o "$out/$name.gif"
  record_pixels "$name" "$out/$name.gif" "$x" "$y" "$w" "$h"
}
record_case on-screen 37 11 90 60
no_warning on-screen
record_case off-top-left -25 -17 80 50
no_warning off-top-left
record_case off-bottom-right 960 680 80 50
no_warning off-bottom-right
record_case wholly-off 1200 800 40 30
if ! grep -qF "warning: the rectangle 1200,800 40x30 lies wholly outside the screen (1001x703): the GIF will be black" "$work/cli.err"; then
  echo "test-windows: --record wholly-off did not warn as it should:" >&2
  cat "$work/cli.err" >&2
  status=1
fi
# Standard output in binary mode: a byte 0x0a turned into 0x0d 0x0a would break the GIF.
cli_check "--record to standard output" 0 --record 37,11,90,60 --seconds 0.5 --scale 100 -o -
record_pixels "to standard output" "$work/cli.out" 37 11 90 60
cli_check "--record with no room for a frame" 1 --record 0,0,20,20 --seconds 0.01 -o "$out/short.gif"
if [ -e "$out/short.gif" ]; then
  echo "test-windows: --record left short.gif after a failed run" >&2
  status=1
fi

# Ctrl-C and Ctrl-Break come through the console (tests/windows/console_ctrl.cpp). Each
# returns "exit CODE": 0 for a recording ended with its GIF, 0xC000013A (the system's
# code for a process ended by Ctrl-C) for an abandoned run.
console_ctrl() {
  local name=$1 want=$2 got rc=0
  shift 2
  timeout -k 5 120 "$wine" "$bin/console_ctrl.exe" "$temp_dir" "$@" >"$work/ctrl.out" \
    2>"$work/ctrl.err" || rc=$?
  got=$(tr -d '\r' <"$work/ctrl.out")
  # Only a refused Ctrl-Break is for the caller to judge.
  if [ "$rc" -eq 3 ] && [ "$1" = break ]; then
    return 3
  elif [ "$rc" -ne 0 ] || [ "$got" != "exit $want" ]; then
    echo "test-windows: $name: ${got:-no exit code} (helper status $rc), expected exit $want" >&2
    cat "$work/ctrl.err" >&2
    status=1
  fi
  if compgen -G "$temp_dir/vimora-*" >/dev/null || compgen -G "$out/.*.gif.*" >/dev/null; then
    echo "test-windows: $name left a working folder or file behind" >&2
    status=1
  fi
}
ctrl_rect=(--record 0,0,200,120 --scale 100)
rc=0
console_ctrl "Ctrl-Break" 0 break 1 "$bin/vimora-gif.exe" "${ctrl_rect[@]}" -o "$out/break.gif" || rc=$?
if [ "$rc" -eq 3 ]; then
  # Wine 8 sends Ctrl-C to a console's processes but not Ctrl-Break to a group: its
  # server answers that event "not implemented". The helper ended the program by force,
  # which leaves what any killed run leaves.
  echo "test-windows: note: wine cannot send Ctrl-Break to a process group" \
    "($(tr -d '\r' <"$work/ctrl.err")); the Ctrl-C runs below stand for it"
  rm -rf "$temp_dir"/vimora-* "$out"/.break.gif.*
else
  record_pixels "Ctrl-Break" "$out/break.gif" 0 0 200 120
fi
console_ctrl "Ctrl-C" 0 c 1 "$bin/vimora-gif.exe" "${ctrl_rect[@]}" -o "$out/ctrl-c.gif"
record_pixels "Ctrl-C" "$out/ctrl-c.gif" 0 0 200 120
echo "the old one" >"$out/abandoned.gif"
console_ctrl "a second Ctrl-C" 0xC000013A c 2 "$bin/vimora-gif.exe" "${ctrl_rect[@]}" \
  -o "$out/abandoned.gif"
if [ "$(cat "$out/abandoned.gif")" != "the old one" ]; then
  echo "test-windows: an abandoned run replaced its output" >&2
  status=1
fi
printf 'record under wine %.1fs\n' "$(elapsed "$record_start")" >>"$build/times.txt"
# --record under wine: end ----------------------------------------------------------------

echo "Windows stage times:"
sed 's/^/  /' "$build/times.txt"
printf '  wine prefix %.1fs\n  checks %.1fs\n  vimora-gif %.1fs\n  whole stage %.1fs\n' "$prefix_time" "$checks_time" "$cli_time" \
  "$(elapsed "$stage_start")"
[ "$status" -eq 0 ] || echo "test-windows: the checks failed (exit $status)" >&2
exit "$status"
