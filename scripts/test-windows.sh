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
# The programs run from the folder that ships, so that a DLL missing there fails here.
ship=$build/vimora-windows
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
# A run's working folder in %TEMP% or its pending GIF beside the output, still there
# after it ended.
left_behind() {
  if compgen -G "$temp_dir/vimora-*" >/dev/null || compgen -G "$out/.*.gif.*" >/dev/null; then
    echo "test-windows: $1 left a working folder or file behind" >&2
    status=1
  fi
}
cli_check() {
  local name=$1 want=$2 got=0
  shift 2
  timeout -k 5 60 "$wine" "$ship/vimora-gif.exe" "$@" >"$work/cli.out" 2>"$work/cli.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "test-windows: vimora-gif $name: exit $got, expected $want" >&2
    cat "$work/cli.err" >&2
    status=1
  fi
  left_behind "vimora-gif $name"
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
  left_behind "$name"
}
ctrl_rect=(--record 0,0,200,120 --scale 100)
rc=0
console_ctrl "Ctrl-Break" 0 break 1 "$ship/vimora-gif.exe" "${ctrl_rect[@]}" -o "$out/break.gif" || rc=$?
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
console_ctrl "Ctrl-C" 0 c 1 "$ship/vimora-gif.exe" "${ctrl_rect[@]}" -o "$out/ctrl-c.gif"
record_pixels "Ctrl-C" "$out/ctrl-c.gif" 0 0 200 120
echo "the old one" >"$out/abandoned.gif"
# The whole screen at full size: its GIF takes long enough to make that the second Ctrl-C
# comes while it is being made, not after the run has ended.
console_ctrl "a second Ctrl-C" 0xC000013A c 2 "$ship/vimora-gif.exe" --record 0,0,1001,703 \
  --scale 100 -o "$out/abandoned.gif"
if [ "$(cat "$out/abandoned.gif")" != "the old one" ]; then
  echo "test-windows: an abandoned run replaced its output" >&2
  status=1
fi
printf 'record under wine %.1fs\n' "$(elapsed "$record_start")" >>"$build/times.txt"
# --record under wine: end ----------------------------------------------------------------

# ---------------------------------------------------------------------------------------
# vimora.exe under wine: the desktop program driven with the mouse as a person drives it
# (the controls found by their place on the toolbar and the preview, as the Linux
# end-to-end test finds them), on the pattern the root window shows.
# ---------------------------------------------------------------------------------------
ui_start=$(date +%s.%N)
ui=$work/ui
ui_pid=""
mkdir -p "$ui"
ui_fail() {
  echo "test-windows: vimora.exe: $*" >&2
  return 1
}
# The first visible window whose title matches, within SECONDS.
ui_find_window() {
  local name=$1 seconds=$2 id
  for _ in $(seq $((seconds * 5))); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
# "X Y WIDTH HEIGHT" of a window on the screen.
ui_geometry() {
  xwininfo -id "$1" | awk -F: '/Absolute upper-left X/ {x = $2} /Absolute upper-left Y/ {y = $2}
    /^ *Width/ {w = $2} /^ *Height/ {h = $2} END {print x + 0, y + 0, w + 0, h + 0}'
}
ui_click() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.15
  xdotool click 1
  sleep 0.3
}
# Paths between the two systems, by the prefix's own winepath (Debian's `winepath`
# script warns about the missing 32-bit wine on every call).
ui_winepath() {
  timeout -k 5 60 "$wine" winepath.exe "$@" 2>/dev/null | tr -d '\r'
}
# Whether the program has ended within SECONDS.
ui_ended() {
  for _ in $(seq $(($1 * 5))); do
    kill -0 "$ui_pid" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}
# One run of the program with the display at SCALE percent (Windows's own setting,
# LogPixels, which wine honours): the windows are then laid out in physical pixels and
# the GIF must still be the screen under the hole, pixel for pixel.
run_vimora_exe() {
  local scale=$1
  # A length of the program's layout (logical pixels) on this screen, rounded as Qt does.
  px_of() { echo $((($1 * scale + 50) / 100)); }
  timeout -k 5 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d $((96 * scale / 100)) /f >/dev/null 2>&1 || ui_fail "cannot set the display's scale" ||
    return 1
  # %APPDATA%\pelasi.ini in this stage's own wine prefix, read at start: the GIF at full
  # size, so that its pixels are the screen's (the pattern has two colours, which the
  # palette keeps exactly). Rate2 is left out: the program writes all three on closing,
  # and keeps what is not its own.
  local roaming=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming
  mkdir -p "$roaming"
  printf '[Param]\r\nRate1=20\r\nRatio=100\r\n[Other]\r\nKept=yes\r\n' >"$roaming/pelasi.ini"
  "$wine" "$ship/vimora.exe" >"$ui/vimora.log" 2>&1 &
  ui_pid=$!

  local toolbar tx ty tw th
  toolbar=$(ui_find_window '^Vimora$' 60) || ui_fail "no toolbar within a minute" || return 1
  sleep 1
  read -r tx ty tw th < <(ui_geometry "$toolbar")
  [ "$tw" -eq "$(px_of 288)" ] && [ "$th" -eq "$(px_of 64)" ] ||
    ui_fail "the toolbar is ${tw}x$th, not 288 x 64 at $scale %" || return 1

  # Dragged by its body (not a button) in a few steps, the toolbar goes where the mouse
  # takes it, and the frame with it. The offsets share no factor with the pattern's tile,
  # and are whole logical pixels at 150 % too (Qt places windows in logical pixels, so
  # there an odd physical offset lands a pixel further).
  local grab_x=$((tx + $(px_of 90))) grab_y=$((ty + $(px_of 12))) want_x=$((tx + 120))
  local want_y=$((ty + 78)) step
  xdotool mousemove --sync "$grab_x" "$grab_y" mousedown 1
  for step in 1 2 3 4; do
    xdotool mousemove --sync $((grab_x + 120 * step / 4)) $((grab_y + 78 * step / 4))
    sleep 0.1
  done
  xdotool mouseup 1
  sleep 0.8
  read -r tx ty tw th < <(ui_geometry "$toolbar")
  [ "$tx" -eq "$want_x" ] && [ "$ty" -eq "$want_y" ] ||
    ui_fail "the dragged toolbar is at ($tx, $ty), not ($want_x, $want_y)" || return 1

  # The frame: a 5-pixel strip under each of the toolbar's sides and the 40-pixel status
  # bar under the hole, all of them windows of the program.
  local tree strip hole_h right
  strip=$(px_of 5)
  tree=$(xwininfo -root -tree | grep '"vimora.exe"')
  hole_h=$(echo "$tree" | sed -n "s/.*  ${strip}x\([0-9]*\)+$tx+$((ty + th)) .*/\1/p" | head -n1)
  [ -n "$hole_h" ] || ui_fail "no left strip under the toolbar" || return 1
  right=$(echo "$tree" | sed -n "s/.*  ${strip}x$hole_h+\([0-9]*\)+$((ty + th)) .*/\1/p" |
    sort -n | tail -n1)
  [ -n "$right" ] && [ "$right" -gt $((tx + tw / 2)) ] && [ "$right" -le $((tx + tw)) ] ||
    ui_fail "no right strip under the toolbar's right side" || return 1
  echo "$tree" | grep -q "  ${tw}x$(px_of 40)+$tx+$((ty + th + hole_h)) " ||
    ui_fail "no status bar under the hole" || return 1
  local hole_x=$((tx + strip)) hole_y=$((ty + th)) hole_w=$((right - tx - strip))
  echo "vimora.exe at $scale %: the frame's hole is ${hole_w}x$hole_h at ($hole_x, $hole_y)"

  # Start, about two seconds, Stop (the same button), make GIF. Halfway the screen
  # changes (the pattern's colours swap), so that the GIF has two pictures to show. At
  # 100 % the start/stop key (the system hot key) starts and stops instead: without it no
  # recording, so no preview. (Wine sees a hot key while a window of its own has the
  # focus, as the toolbar has after the drag.)
  if [ "$scale" -eq 100 ]; then
    xdotool key ctrl+alt+r
  else
    ui_click $((tx + $(px_of 34))) $((ty + $(px_of 44)))
  fi
  sleep 1
  xsetroot -bitmap "$work/tile.xbm" -fg '#c04010' -bg '#3080c0'
  sleep 1
  if [ "$scale" -eq 100 ]; then
    xdotool key ctrl+alt+r
  else
    xdotool click 1
  fi
  sleep 0.8
  ui_click $((tx + $(px_of 110))) $((ty + $(px_of 44)))
  local preview px py pw ph
  preview=$(ui_find_window '^Preview$' 60) || ui_fail "no preview within a minute" || return 1
  sleep 1
  read -r px py pw ph < <(ui_geometry "$preview")
  # As the system keeps them: the toolbar topmost, the strips and the status bar windows
  # it owns, over it, and the preview above them all.
  if ! timeout -k 5 60 "$wine" "$bin/window_order.exe" --preview >"$ui/order.txt" 2>&1; then
    tr -d '\r' <"$ui/order.txt" >&2
    ui_fail "the windows' z-order is not the frame's" || return 1
  fi
  echo "vimora.exe at $scale %: $(tr -d '\r' <"$ui/order.txt")"
  # The preview opens once the GIF is complete; it is the working folder's only GIF.
  local gifs gif
  gifs=("$temp_dir"/vimora-*/*.gif)
  [ ${#gifs[@]} -eq 1 ] && [ -f "${gifs[0]}" ] ||
    ui_fail "not one GIF in the working folder: ${gifs[*]}" || return 1
  gif=${gifs[0]}

  # Copy and save need the preview's buttons on the screen: at 150 % a GIF of this hole
  # makes the preview taller than the screen, so they are tried at 100 % only.
  local failed=0
  if [ "$scale" -eq 100 ]; then
    # Copy, then read the clipboard as a chat program does, while the program that copied
    # still runs to hand the formats out.
    ui_click $((px + $(px_of 137))) $((py + ph - $(px_of 20)))
    sleep 0.5
    if ! timeout -k 5 60 "$wine" "$bin/clipboard_reader.exe" "$(ui_winepath -w "$ui")" \
      >"$ui/clipboard.txt" 2>&1; then
      cat "$ui/clipboard.txt" >&2
      ui_fail "the clipboard is not what chat programs read" || failed=1
    fi
    cmp -s "$ui/clipboard.gif" "$gif" ||
      ui_fail "the clipboard's \"GIF\" bytes are not the GIF shown" || failed=1
    local listed
    listed=$(ui_winepath -u "$(tr -d '\r\n' <"$ui/file.txt" 2>/dev/null)")
    cmp -s "$listed" "$gif" || ui_fail "the copied file '$listed' is not the GIF shown" || failed=1

    # Save as, through the save dialog (the only window of the program without a title).
    ui_click $((px + $(px_of 45))) $((py + ph - $(px_of 20)))
    local dialog="" id
    for _ in $(seq 100); do
      for id in $(xdotool search --onlyvisible --classname '^vimora\.exe$' 2>/dev/null); do
        [ -z "$(xdotool getwindowname "$id" 2>/dev/null)" ] && dialog=$id
      done
      [ -n "$dialog" ] && break
      sleep 0.2
    done
    [ -n "$dialog" ] || ui_fail "no save dialog within 20 seconds" || return 1
    sleep 0.8
    local saved=$ui/saved.gif
    xdotool type --delay 20 "$(ui_winepath -w "$saved")"
    sleep 0.3
    xdotool key Return
    # The file is renamed into place only once it is whole.
    for _ in $(seq 100); do
      [ -f "$saved" ] && break
      sleep 0.2
    done
    cmp -s "$saved" "$gif" || ui_fail "the saved file is not the GIF shown" || failed=1
  fi

  # The GIF's frames, read by giflib (gif2rgb) after gifsicle made each a whole picture,
  # are the screen under the hole as the check program computes it: the pattern first,
  # then, once and for good, the pattern with its colours swapped.
  local info
  info=$(gifsicle -I "$gif")
  echo "$info" | grep -q "logical screen ${hole_w}x$hole_h" ||
    ui_fail "the GIF is not the hole's size (its size is set to 100 %): $info" || failed=1
  echo "$info" | grep -q "loop forever" || ui_fail "the GIF does not loop for ever" || failed=1
  timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-rgb "$hole_x" "$hole_y" "$hole_w" \
    "$hole_h" >"$ui/before.rgb"
  timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-rgb "$hole_x" "$hole_y" "$hole_w" \
    "$hole_h" swapped >"$ui/after.rgb"
  gifsicle -U --explode "$gif" -o "$ui/frame"
  local frame shown=""
  for frame in "$ui"/frame.*; do
    if ! gif2rgb -1 -o "$frame.rgb" "$frame"; then
      ui_fail "giflib cannot read $(basename "$frame")" || failed=1
    elif cmp -s "$frame.rgb" "$ui/before.rgb"; then
      shown+=b
    elif cmp -s "$frame.rgb" "$ui/after.rgb"; then
      shown+=a
    else
      ui_fail "$(basename "$frame") is not the screen under the hole" || failed=1
      shown+=x
    fi
  done
  # Repeated pictures are joined, so each screen is one frame.
  [ "$shown" = ba ] ||
    ui_fail "the GIF's frames show '$shown' (b: the pattern, a: swapped), not 'ba'" || failed=1
  echo "vimora.exe at $scale %: the GIF's frames are the screen under the hole before and after it changed"
  # The stage's other checks expect the pattern as it was.
  xsetroot -bitmap "$work/tile.xbm" -fg '#3080c0' -bg '#c04010'

  # Closing with the toolbar's close button ends the program and takes the working
  # folder with it; the copy on the clipboard is kept in %LOCALAPPDATA%\Vimora, so that a
  # paste after closing still finds its file.
  ui_click $((tx + tw - $(px_of 15))) $((ty + $(px_of 10)))
  ui_ended 30 || ui_fail "the program did not end within 30 seconds of its close button" ||
    return 1
  ui_pid=""
  ! compgen -G "$temp_dir/vimora-*" >/dev/null ||
    ui_fail "the working folder is left behind after closing" || failed=1
  if [ "$scale" -eq 100 ]; then
    local copies=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Vimora
    [ "$(realpath -m "$(dirname "$listed")")" = "$(realpath -m "$copies")" ] ||
      ui_fail "the copied file '$listed' is not in %LOCALAPPDATA%\\Vimora" || failed=1
    cmp -s "$listed" "$ui/clipboard.gif" ||
      ui_fail "the copied file '$listed' is gone or changed after closing" || failed=1
  fi
  local ini
  ini=$(tr -d '\r' <"$roaming/pelasi.ini")
  grep -qx 'Rate2=20' <<<"$ini" && grep -qx 'Ratio=100' <<<"$ini" && grep -qx 'Kept=yes' <<<"$ini" ||
    ui_fail "closing did not write the settings to %APPDATA%\\pelasi.ini: $ini" || failed=1
  return "$failed"
}
# Its file rules first, without windows: saving over a file, the working GIF's creation.
if ! timeout -k 5 120 "$wine" "$bin/save_checks.exe" >"$ui/save_checks.txt" 2>&1; then
  echo "test-windows: save_checks failed:" >&2
  cat "$ui/save_checks.txt" >&2
  status=1
fi
tail -n1 "$ui/save_checks.txt"

# --- profile functions under wine -------------------------------------------------------
# Our settings file code reads and writes the same files as the system's
# GetPrivateProfileStringW, GetPrivateProfileIntW and WritePrivateProfileStringW: a table
# of files, each read by both and written by both.
if ! timeout -k 5 60 "$wine" "$bin/profile_checks.exe" >"$work/profile_checks.txt" \
  2>"$work/profile_checks.err"; then
  echo "test-windows: profile_checks failed:" >&2
  cat "$work/profile_checks.txt" "$work/profile_checks.err" >&2
  status=1
fi
tail -n1 "$work/profile_checks.txt" | tr -d '\r'
# --- profile functions under wine: end --------------------------------------------------
for scale in 100 150; do
  rm -rf "${ui:?}"/frame.* "$ui"/*.gif "$ui"/*.rgb "$ui/file.txt"
  if ! run_vimora_exe "$scale"; then
    status=1
    echo "--- vimora.exe's output:" >&2
    cat "$ui/vimora.log" >&2 || true
  fi
  if [ -n "$ui_pid" ]; then
    kill "$ui_pid" 2>/dev/null || true
    wait "$ui_pid" 2>/dev/null || true
    ui_pid=""
  fi
done
# The stage's other programs run on a screen at its usual scale.
timeout -k 5 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
  >/dev/null 2>&1 || true

# vimora.exe whose start/stop key another program holds: it says so once, in one message
# box, and its buttons still record (Start, Stop, make GIF open the preview).
# The program's message boxes on the screen: mapped windows titled exactly Vimora (the
# strips' and the status bar's titles are the program's name in lower case) other than
# the 288 x 64 toolbar. Prints their number and the last one's id.
ui_boxes() {
  local n=0 last="" id w h
  for id in $(xwininfo -root -tree | awk '/ "Vimora": \("vimora\.exe"/ {print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable || continue
    read -r _ _ w h < <(ui_geometry "$id")
    [ "$w" -eq 288 ] && [ "$h" -eq 64 ] && continue
    n=$((n + 1))
    last=$id
  done
  echo "$n $last"
}
run_vimora_exe_key_taken() {
  local stop=$ui/holder.stop
  rm -f "$stop"
  "$wine" "$bin/hotkey_holder.exe" "$(ui_winepath -w "$stop")" >"$ui/holder.txt" 2>&1 &
  local holder=$!
  local held=""
  for _ in $(seq 300); do
    grep -q '^held' "$ui/holder.txt" 2>/dev/null && held=1 && break
    sleep 0.2
  done
  local failed=0
  if [ -z "$held" ]; then
    ui_fail "the other program could not hold Ctrl+Alt+R: $(cat "$ui/holder.txt")" || failed=1
  else
    "$wine" "$ship/vimora.exe" >"$ui/vimora.log" 2>&1 &
    ui_pid=$!
    ui_find_window '^Vimora$' 60 >/dev/null || ui_fail "no toolbar within a minute" || failed=1
    local box="" count=0
    for _ in $(seq 300); do
      read -r count box < <(ui_boxes)
      [ "$count" -ge 1 ] && break
      sleep 0.2
    done
    if [ "$count" -ne 1 ]; then
      ui_fail "not one message about the taken key, but $count" || failed=1
    else
      sleep 1
      xdotool windowfocus "$box" key Return
      for _ in $(seq 100); do
        read -r count box < <(ui_boxes)
        [ "$count" -eq 0 ] && break
        sleep 0.2
      done
      sleep 2
      read -r count box < <(ui_boxes)
      [ "$count" -eq 0 ] || ui_fail "the message came more than once, or stayed" || failed=1
      local toolbar tx ty tw th
      toolbar=$(xwininfo -root -tree | awk '/ "Vimora": \("vimora\.exe".* 288x64\+/ {print $1}')
      read -r tx ty tw th < <(ui_geometry "$toolbar")
      ui_click $((tx + 34)) $((ty + 44))
      sleep 1.5
      xdotool click 1
      sleep 0.8
      ui_click $((tx + 110)) $((ty + 44))
      ui_find_window '^Preview$' 60 >/dev/null ||
        ui_fail "the buttons did not record with the key taken" || failed=1
      ui_click $((tx + tw - 15)) $((ty + 10))
      ui_ended 30 || ui_fail "the program did not end within 30 seconds of its close button" ||
        failed=1
    fi
  fi
  touch "$stop"
  wait "$holder" 2>/dev/null || true
  [ "$failed" -eq 0 ] && echo "vimora.exe: a start/stop key held by another program is said once; the buttons record"
  return "$failed"
}
if ! run_vimora_exe_key_taken; then
  status=1
  echo "--- vimora.exe's output:" >&2
  cat "$ui/vimora.log" >&2 || true
fi
if [ -n "$ui_pid" ]; then
  kill "$ui_pid" 2>/dev/null || true
  wait "$ui_pid" 2>/dev/null || true
  ui_pid=""
fi
ui_time=$(elapsed "$ui_start")

echo "Windows stage times:"
sed 's/^/  /' "$build/times.txt"
printf '  wine prefix %.1fs\n  checks %.1fs\n  vimora-gif %.1fs\n  vimora.exe %.1fs\n  whole stage %.1fs\n' \
  "$prefix_time" "$checks_time" "$cli_time" "$ui_time" \
  "$(elapsed "$stage_start")"
[ "$status" -eq 0 ] || echo "test-windows: the checks failed (exit $status)" >&2
exit "$status"
