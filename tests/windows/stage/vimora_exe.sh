#!/usr/bin/env bash
# vimora.exe under wine, driven with the mouse and keys as a person drives it, on the
# pattern the root window shows. Windows are found and measured on the X server (wine
# gives each top-level window one); the buttons, which are no windows of their own, at
# their place in the window as the program lays them out.
#   vimora_exe.sh scale PERCENT    the whole workflow with Windows's display scale
#                                  (LogPixels, which wine honours) at PERCENT
#   vimora_exe.sh key-taken        the start/stop key held by another program
set -euo pipefail
# shellcheck source=stage_lib.sh
. "$(dirname "$0")/stage_lib.sh"

ui_pid=""
holder_pid=""
holder_stop=$out/holder.stop
scale=100
# Whatever the case leaves, the next one must find the stage as setup made it: no
# program of ours running, the display at 100 %, the pattern as painted.
finish() {
  local rc=$?
  if [ -n "$ui_pid" ]; then
    kill "$ui_pid" 2>/dev/null || true
    wait "$ui_pid" 2>/dev/null || true
  fi
  if [ -n "$holder_pid" ]; then
    touch "$holder_stop"
    stage_poll 20 holder_gone || kill "$holder_pid" 2>/dev/null || true
    wait "$holder_pid" 2>/dev/null || true
  fi
  set_scale 100 || true
  paint_pattern
  if [ "$rc" -ne 0 ] && [ -f "$out/vimora.log" ]; then
    echo "--- vimora.exe's output:" >&2
    tr -d '\r' <"$out/vimora.log" >&2
  fi
  exit "$rc"
}
trap finish EXIT
holder_gone() { ! kill -0 "$holder_pid" 2>/dev/null; }

# A length of the program's layout (logical pixels) on this screen, rounded as Qt does.
px_of() { echo $((($1 * scale + 50) / 100)); }

set_scale() {
  timeout -k 5 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d $((96 * $1 / 100)) /f </dev/null >/dev/null 2>&1
}

# "X Y WIDTH HEIGHT" of a window on the screen; nothing when it is gone.
geometry() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')" ||
    return 1
  [ -n "${WIDTH:-}" ] && echo "$X $Y $WIDTH $HEIGHT"
}

# The program's mapped windows, one a line: "ID X Y WIDTH HEIGHT TITLE".
program_windows() {
  local id g
  for id in $(xdotool search --onlyvisible --classname '^vimora\.exe$' 2>/dev/null); do
    g=$(geometry "$id") || continue
    echo "$id $g $(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# The toolbar: the window titled Vimora (the strips and the status bar are titled
# vimora, the message boxes Vimora too) of the toolbar's size. Prints its id.
toolbar() {
  program_windows | awk -v w="$(px_of 288)" -v h="$(px_of 64)" \
    '$4 == w && $5 == h && $6 == "Vimora" && NF == 6 {print $1; exit}' | grep .
}

# The windows titled exactly Vimora other than the toolbar: the program's message
# boxes. Prints their number and the last one's id.
message_boxes() {
  program_windows | awk -v w="$(px_of 288)" -v h="$(px_of 64)" \
    '$6 == "Vimora" && NF == 6 && !($4 == w && $5 == h) {n++; last = $1}
     END {print n + 0, last}'
}

# Mouse clicks; the pointer is where it is asked to be before the button goes down.
# (mousemove --sync waits for a motion, and there is none when the pointer is there.)
click() {
  local X Y
  eval "$(xdotool getmouselocation --shell | grep -E '^(X|Y)=')"
  if [ "$X" != "$1" ] || [ "$Y" != "$2" ]; then
    xdotool mousemove --sync "$1" "$2"
  fi
  xdotool click 1
}

# The bytes of the frames the running recording has stored in its working folder (a
# repeated picture stores none, so this grows only when the screen shows something new).
recorded_bytes() {
  local n=0 f s
  for f in "$temp_dir"/vimora-*/frames-*; do
    [ -f "$f" ] || continue
    s=$(stat -c %s "$f" 2>/dev/null) || continue
    n=$((n + s))
  done
  echo "$n"
}
recorded_more_than() { [ "$(recorded_bytes)" -gt "$1" ]; }

# The working folder's GIF, which the toolbar creates the moment make GIF is taken.
working_gif() { compgen -G "$temp_dir/vimora-*/*.gif" >/dev/null; }

# make GIF at X Y. A click that comes while the stop before it is still being taken is
# not one the toolbar acts on; one that is taken shows at once as the working GIF.
make_gif() {
  local try
  for try in 1 2 3; do
    click "$1" "$2"
    stage_poll 5 working_gif && return 0
  done
  stage_fail "make GIF was not taken: no GIF in the working folder after three clicks"
  return 1
}

# Whether the program has ended.
ended() { ! kill -0 "$ui_pid" 2>/dev/null; }

# Two looks at the window, a poll apart, that agree: it has its place and size.
settled_at=""
settled() {
  local now
  now=$(geometry "$1") || return 1
  if [ "$now" = "$settled_at" ]; then return 0; fi
  settled_at=$now
  return 1
}

# The frame around the hole under the toolbar at TX TY TW TH: a strip under each of the
# toolbar's sides and the status bar under the hole, all windows of the program. Sets
# hole_x, hole_y, hole_w and hole_h.
frame_in_place() {
  local tx=$1 ty=$2 tw=$3 th=$4 strip windows right
  strip=$(px_of 5)
  windows=$(program_windows)
  hole_h=$(awk -v s="$strip" -v x="$tx" -v y="$((ty + th))" \
    '$4 == s && $2 == x && $3 == y {print $5; exit}' <<<"$windows")
  [ -n "$hole_h" ] || return 1
  right=$(awk -v s="$strip" -v h="$hole_h" -v y="$((ty + th))" -v lo="$((tx + tw / 2))" \
    -v hi="$((tx + tw))" '$4 == s && $5 == h && $3 == y && $2 > lo && $2 <= hi {print $2}' \
    <<<"$windows" | sort -n | tail -n1)
  [ -n "$right" ] || return 1
  awk -v w="$tw" -v h="$(px_of 40)" -v x="$tx" -v y="$((ty + th + hole_h))" \
    '$4 == w && $5 == h && $2 == x && $3 == y {found = 1} END {exit !found}' <<<"$windows" ||
    return 1
  hole_x=$((tx + strip)) hole_y=$((ty + th)) hole_w=$((right - tx - strip))
}

# %APPDATA%\pelasi.ini in the stage's wine prefix, read at start: the GIF at full size,
# so that its pixels are the screen's (the pattern has two colours, which the palette
# keeps exactly). Rate2 is left out: the program writes all three on closing, and keeps
# what is not its own.
write_settings() {
  mkdir -p "$roaming"
  printf '[Param]\r\nRate1=20\r\nRatio=100\r\n[Other]\r\nKept=yes\r\n' >"$roaming/pelasi.ini"
}

start_program() {
  "$wine" "$ship/vimora.exe" </dev/null >"$out/vimora.log" 2>&1 &
  ui_pid=$!
}

# The whole workflow at the display scale $scale: the windows are then laid out in
# physical pixels and the GIF must still be the screen under the hole, pixel for pixel.
run_scaled() {
  set_scale "$scale" || {
    stage_fail "cannot set the display's scale"
    return 1
  }
  write_settings
  start_program

  local bar tx ty tw th
  if ! bar=$(stage_poll 60 toolbar >/dev/null && toolbar); then
    stage_fail "no $(px_of 288) x $(px_of 64) toolbar at $scale % within a minute;" \
      "the program's windows: $(program_windows | tr '\n' ';')"
    return 1
  fi
  read -r tx ty tw th < <(geometry "$bar")
  if ! stage_poll 20 frame_in_place "$tx" "$ty" "$tw" "$th"; then
    stage_fail "no frame under the toolbar at ($tx, $ty); the program's windows:" \
      "$(program_windows | tr '\n' ';')"
    return 1
  fi

  # Dragged by its body (not a button) in a few steps, the toolbar goes where the mouse
  # takes it, and the frame with it. The offsets share no factor with the pattern's tile,
  # and are whole logical pixels at 150 % too (Qt places windows in logical pixels, so
  # there an odd physical offset lands a pixel further).
  local grab_x=$((tx + $(px_of 90))) grab_y=$((ty + $(px_of 12))) want step
  want="$((tx + 120)) $((ty + 78)) $tw $th"
  xdotool mousemove --sync "$grab_x" "$grab_y" mousedown 1
  for step in 1 2 3 4; do
    xdotool mousemove --sync $((grab_x + 120 * step / 4)) $((grab_y + 78 * step / 4))
  done
  xdotool mouseup 1
  at_want() { [ "$(geometry "$bar")" = "$want" ]; }
  if ! stage_poll 10 at_want; then
    stage_fail "the dragged toolbar is at $(geometry "$bar"), not $want (x y width height)"
    return 1
  fi
  read -r tx ty tw th < <(geometry "$bar")
  if ! stage_poll 20 frame_in_place "$tx" "$ty" "$tw" "$th"; then
    stage_fail "the frame did not follow the toolbar to ($tx, $ty); the program's windows:" \
      "$(program_windows | tr '\n' ';')"
    return 1
  fi
  echo "vimora.exe at $scale %: the frame's hole is ${hole_w}x$hole_h at ($hole_x, $hole_y)"

  # Start, Stop (the same button), make GIF; at 100 % the start/stop key (the system hot
  # key) starts and stops instead: without it no recording, so no preview. (Wine sees a
  # hot key while a window of its own has the focus, as the toolbar has after the drag.)
  # The screen changes once the recording has stored its first picture (the pattern's
  # colours swap), and the stop comes once it has stored the changed one, so that the GIF
  # has two pictures to show.
  local start_x=$((tx + $(px_of 34))) start_y=$((ty + $(px_of 44))) before
  if [ "$scale" -eq 100 ]; then
    xdotool key ctrl+alt+r
  else
    click "$start_x" "$start_y"
  fi
  if ! stage_poll 30 recorded_more_than 0; then
    stage_fail "the recording did not start (no frame stored within 30 s)"
    return 1
  fi
  before=$(recorded_bytes)
  paint_pattern swapped
  if ! stage_poll 30 recorded_more_than "$before"; then
    stage_fail "the recording did not store the changed screen within 30 s"
    return 1
  fi
  if [ "$scale" -eq 100 ]; then
    xdotool key ctrl+alt+r
  else
    click "$start_x" "$start_y"
  fi
  make_gif $((tx + $(px_of 110))) $((ty + $(px_of 44))) || return 1

  local preview px py pw ph
  if ! preview=$(stage_poll 60 xdotool search --onlyvisible --name '^Preview$' >/dev/null &&
    xdotool search --onlyvisible --name '^Preview$' | head -n1); then
    stage_fail "no preview within a minute"
    return 1
  fi
  settled_at=""
  stage_poll 10 settled "$preview" || stage_fail "the preview kept moving or changing its size"
  read -r px py pw ph < <(geometry "$preview")
  # As the system keeps them: the toolbar topmost, the strips and the status bar windows
  # it owns, over it, and the preview above them all.
  if ! timeout -k 5 60 "$wine" "$bin/window_order.exe" --preview </dev/null >"$out/order.txt" 2>&1; then
    stage_fail "the windows' z-order is not the frame's: $(tr -d '\r' <"$out/order.txt")"
    return 1
  fi
  echo "vimora.exe at $scale %: $(tr -d '\r' <"$out/order.txt")"
  # The preview opens once the GIF is complete; it is the working folder's only GIF.
  local gifs gif
  gifs=("$temp_dir"/vimora-*/*.gif)
  if [ ${#gifs[@]} -ne 1 ] || [ ! -f "${gifs[0]}" ]; then
    stage_fail "not one GIF in the working folder: ${gifs[*]}"
    return 1
  fi
  gif=${gifs[0]}

  # Copy and save need the preview's buttons on the screen: at 150 % a GIF of this hole
  # makes the preview taller than the screen, so they are tried at 100 % only.
  local copies=$user_dir/AppData/Local/Vimora listed=""
  if [ "$scale" -eq 100 ]; then
    # Copy, then read the clipboard as a chat program does, while the program that copied
    # still runs to hand the formats out. The copy is there once its file is.
    click $((px + $(px_of 137))) $((py + ph - $(px_of 20)))
    copied() { compgen -G "$copies/*.gif" >/dev/null; }
    stage_poll 20 copied || stage_fail "Copy kept no file in %LOCALAPPDATA%\\Vimora within 20 s"
    if ! timeout -k 5 60 "$wine" "$bin/clipboard_reader.exe" "$(stage_winepath -w "$out")" \
      </dev/null >"$out/clipboard.txt" 2>&1; then
      stage_fail "the clipboard is not what chat programs read: $(tr -d '\r' <"$out/clipboard.txt")"
    fi
    cmp -s "$out/clipboard.gif" "$gif" || stage_fail "the clipboard's \"GIF\" bytes are not the GIF shown"
    listed=$(stage_winepath -u "$(tr -d '\r\n' <"$out/file.txt" 2>/dev/null)")
    cmp -s "$listed" "$gif" || stage_fail "the copied file '$listed' is not the GIF shown"

    # Save as, through the save dialog (the only window of the program without a title),
    # typed into once it has the keyboard.
    click $((px + $(px_of 45))) $((py + ph - $(px_of 20)))
    save_dialog() {
      program_windows | awk 'NF == 5 {print $1; found = 1; exit} END {exit !found}'
    }
    local dialog
    if ! dialog=$(stage_poll 20 save_dialog >/dev/null && save_dialog); then
      stage_fail "no save dialog within 20 seconds"
      return 1
    fi
    # X keeps no focus here (there is no window manager to set one): wine's own says
    # where the keys go.
    focused() {
      timeout -k 5 30 "$wine" "$bin/window_order.exe" --dialog-focus </dev/null \
        >"$out/focus.txt" 2>&1
    }
    stage_poll 20 focused || stage_fail "the save dialog did not take the keyboard within" \
      "20 s: $(tr -d '\r' <"$out/focus.txt")"
    local saved=$out/saved.gif
    xdotool type --delay 20 "$(stage_winepath -w "$saved")"
    xdotool key Return
    # The file is renamed into place only once it is whole.
    saved_file() { [ -f "$saved" ]; }
    stage_poll 20 saved_file || stage_fail "the save dialog wrote no file within 20 s"
    cmp -s "$saved" "$gif" || stage_fail "the saved file is not the GIF shown"
  fi

  # The GIF's frames, read by giflib (gif2rgb) after gifsicle made each a whole picture,
  # are the screen under the hole as the check program computes it: the pattern first,
  # then, once and for good, the pattern with its colours swapped.
  local info
  info=$(gifsicle -I "$gif")
  grep -q "logical screen ${hole_w}x$hole_h" <<<"$info" ||
    stage_fail "the GIF is not the hole's size (its size is set to 100 %): $info"
  grep -q "loop forever" <<<"$info" || stage_fail "the GIF does not loop for ever"
  timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-rgb "$hole_x" "$hole_y" "$hole_w" \
    "$hole_h" </dev/null >"$out/before.rgb"
  timeout -k 5 60 "$wine" "$bin/windows_checks.exe" pattern-rgb "$hole_x" "$hole_y" "$hole_w" \
    "$hole_h" swapped </dev/null >"$out/after.rgb"
  gifsicle -U --explode "$gif" -o "$out/frame"
  local frame shown=""
  for frame in "$out"/frame.*; do
    if ! gif2rgb -1 -o "$frame.rgb" "$frame"; then
      stage_fail "giflib cannot read $(basename "$frame")"
    elif cmp -s "$frame.rgb" "$out/before.rgb"; then
      shown+=b
    elif cmp -s "$frame.rgb" "$out/after.rgb"; then
      shown+=a
    else
      stage_fail "$(basename "$frame") is not the screen under the hole"
      shown+=x
    fi
  done
  # Repeated pictures are joined, so each screen is one frame.
  [ "$shown" = ba ] ||
    stage_fail "the GIF's frames show '$shown' (b: the pattern, a: swapped), not 'ba'"
  echo "vimora.exe at $scale %: the GIF's frames are the screen under the hole before and after it changed"
  paint_pattern

  # Closing with the toolbar's close button ends the program and takes the working
  # folder with it; the copy on the clipboard is kept in %LOCALAPPDATA%\Vimora, so that a
  # paste after closing still finds its file.
  click $((tx + tw - $(px_of 15))) $((ty + $(px_of 10)))
  if ! stage_poll 30 ended; then
    stage_fail "the program did not end within 30 seconds of its close button"
    return 1
  fi
  wait "$ui_pid" 2>/dev/null || true
  ui_pid=""
  ! compgen -G "$temp_dir/vimora-*" >/dev/null ||
    stage_fail "the working folder is left behind after closing"
  if [ "$scale" -eq 100 ]; then
    [ "$(realpath -m "$(dirname "$listed")")" = "$(realpath -m "$copies")" ] ||
      stage_fail "the copied file '$listed' is not in %LOCALAPPDATA%\\Vimora"
    cmp -s "$listed" "$out/clipboard.gif" ||
      stage_fail "the copied file '$listed' is gone or changed after closing"
  fi
  local ini
  ini=$(tr -d '\r' <"$roaming/pelasi.ini")
  grep -qx 'Rate2=20' <<<"$ini" && grep -qx 'Ratio=100' <<<"$ini" && grep -qx 'Kept=yes' <<<"$ini" ||
    stage_fail "closing did not write the settings to %APPDATA%\\pelasi.ini: $ini"
}

# vimora.exe whose start/stop key another program holds: it says so once, in one message
# box, and its buttons still record (Start, Stop, make GIF open the preview).
run_key_taken() {
  set_scale 100 || {
    stage_fail "cannot set the display's scale"
    return 1
  }
  write_settings
  rm -f "$holder_stop"
  "$wine" "$bin/hotkey_holder.exe" "$(stage_winepath -w "$holder_stop")" </dev/null \
    >"$out/holder.txt" 2>&1 &
  holder_pid=$!
  held() { grep -q '^held' "$out/holder.txt" 2>/dev/null; }
  if ! stage_poll 60 held; then
    stage_fail "the other program could not hold Ctrl+Alt+R: $(cat "$out/holder.txt")"
    return 1
  fi
  start_program
  if ! stage_poll 60 toolbar >/dev/null; then
    stage_fail "no toolbar within a minute"
    return 1
  fi
  local count box
  one_box() { read -r count box < <(message_boxes) && [ "$count" -ge 1 ]; }
  if ! stage_poll 60 one_box || [ "$count" -ne 1 ]; then
    stage_fail "not one message about the taken key, but ${count:-0}:" \
      "$(program_windows | tr '\n' ';')"
    return 1
  fi
  # Answered with Return once it has the keyboard, and again should it stay: a Return
  # sent while it is going could reach the toolbar, so not before it had time to go.
  gone() { read -r count _ < <(message_boxes) && [ "$count" -eq 0 ]; }
  box_focused() {
    xdotool windowfocus "$box" 2>/dev/null || true
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$box" ]
  }
  local try
  for try in 1 2 3; do
    stage_poll 10 box_focused && xdotool key Return
    stage_poll 5 gone && break
  done
  if ! gone; then
    stage_fail "the message did not go when answered"
    return 1
  fi
  # A second message would come with what the program does next: it is looked for after
  # each step.
  no_box() {
    read -r count _ < <(message_boxes)
    [ "$count" -eq 0 ] || stage_fail "the message came again ($1)"
  }
  local bar tx ty tw th
  bar=$(toolbar)
  read -r tx ty tw th < <(geometry "$bar")
  click $((tx + $(px_of 34))) $((ty + $(px_of 44)))
  if ! stage_poll 30 recorded_more_than 0; then
    stage_fail "Start did not record with the key taken (no frame stored within 30 s)"
    return 1
  fi
  no_box "after Start"
  click $((tx + $(px_of 34))) $((ty + $(px_of 44)))
  make_gif $((tx + $(px_of 110))) $((ty + $(px_of 44))) || return 1
  preview_shown() { xdotool search --onlyvisible --name '^Preview$' >/dev/null; }
  stage_poll 60 preview_shown || stage_fail "the buttons did not record with the key taken"
  no_box "after make GIF"
  click $((tx + tw - $(px_of 15))) $((ty + $(px_of 10)))
  if ! stage_poll 30 ended; then
    stage_fail "the program did not end within 30 seconds of its close button"
    return 1
  fi
  wait "$ui_pid" 2>/dev/null || true
  ui_pid=""
  [ "$stage_failed" -eq 0 ] &&
    echo "vimora.exe: a start/stop key held by another program is said once; the buttons record"
  return 0
}

case ${1:-} in
  scale)
    scale=${2:?}
    run_scaled || true
    ;;
  key-taken)
    run_key_taken || true
    ;;
  *)
    echo "vimora_exe.sh: no case ${1:-}" >&2
    exit 2
    ;;
esac
stage_end
