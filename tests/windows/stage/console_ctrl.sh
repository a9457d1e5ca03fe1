#!/usr/bin/env bash
# Ctrl-C and Ctrl-Break stopping vimora-gif.exe --record through its console
# (tests/windows/console_ctrl.cpp), one case a run:
#   console_ctrl.sh break|c|second-c
# console_ctrl prints "exit CODE": 0 for a recording ended with its GIF, 0xC000013A (the
# system's code for a process ended by Ctrl-C) for an abandoned run.
set -euo pipefail
# shellcheck source=stage_lib.sh
. "$(dirname "$0")/stage_lib.sh"
rect=(--record 0,0,200,120 --scale 100)

# EXPECTED_EXIT break|c EVENTS PROGRAM [ARGUMENT...]; returns console_ctrl's own status
# 3 (the console refused the event) for the caller to judge.
console_ctrl() {
  local want=$1 rc=0 got
  shift
  timeout -k 5 120 "$wine" "$bin/console_ctrl.exe" "$temp_dir" "$@" </dev/null \
    >"$out/ctrl.out" 2>"$out/ctrl.err" || rc=$?
  got=$(tr -d '\r' <"$out/ctrl.out")
  if [ "$rc" -eq 3 ] && [ "$1" = break ]; then
    return 3
  elif [ "$rc" -ne 0 ] || [ "$got" != "exit $want" ]; then
    stage_fail "${got:-no exit code} (helper status $rc), expected exit $want:" \
      "$(tr -d '\r' <"$out/ctrl.err")"
  fi
  left_behind "the run"
}

case ${1:-} in
  break)
    rc=0
    console_ctrl 0 break 1 "$ship/vimora-gif.exe" "${rect[@]}" -o "$out/break.gif" || rc=$?
    if [ "$rc" -eq 3 ]; then
      # Wine 8 sends Ctrl-C to a console's processes but not Ctrl-Break to a group: its
      # server answers that event "not implemented". The helper ended the program by
      # force, which leaves what any killed run leaves; the Ctrl-C cases stand for it.
      echo "$stage_case: note: wine cannot send Ctrl-Break to a process group" \
        "($(tr -d '\r' <"$out/ctrl.err")); the Ctrl-C cases stand for it"
      rm -rf "$temp_dir"/vimora-* "$out"/.break.gif.*
    else
      record_pixels "Ctrl-Break" "$out/break.gif" 0 0 200 120
    fi
    ;;
  c)
    console_ctrl 0 c 1 "$ship/vimora-gif.exe" "${rect[@]}" -o "$out/ctrl-c.gif"
    record_pixels "Ctrl-C" "$out/ctrl-c.gif" 0 0 200 120
    ;;
  second-c)
    echo "the old one" >"$out/abandoned.gif"
    # console_ctrl sends the second Ctrl-C once the GIF is being made (its pending file
    # holds bytes); the whole screen at full size keeps it in the making long enough for
    # that to be seen.
    console_ctrl 0xC000013A c 2 "$ship/vimora-gif.exe" --record 0,0,1001,703 --scale 100 \
      -o "$out/abandoned.gif"
    [ "$(cat "$out/abandoned.gif")" = "the old one" ] ||
      stage_fail "an abandoned run replaced its output"
    ;;
  *)
    echo "console_ctrl.sh: no case ${1:-}" >&2
    exit 2
    ;;
esac
stage_end
