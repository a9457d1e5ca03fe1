#!/usr/bin/env bash
# vimora-gif.exe under wine, one case a run: PNG frames into GIFs (exit statuses, the
# GIF, nothing left beside the output or in %TEMP%), the reference clips byte for byte,
# and recordings of the pattern on the root window.
#   vimora_gif.sh CASE [ARGUMENT...]     (the cases: the `case` below)
set -euo pipefail
# shellcheck source=stage_lib.sh
. "$(dirname "$0")/stage_lib.sh"
png=$src/tests/fuzz/corpus/png

# Runs vimora-gif.exe with ARGUMENTS and wants exit WANT; its output in $out/cli.out and
# cli.err. Every run also looks for a working folder or file left behind.
cli_check() {
  local name=$1 want=$2 got=0
  shift 2
  timeout -k 5 60 "$wine" "$ship/vimora-gif.exe" "$@" </dev/null >"$out/cli.out" \
    2>"$out/cli.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    stage_fail "$name: exit $got, expected $want: $(cat "$out/cli.err")"
  fi
  left_behind "$name"
}

# A run that must fail and leave no OUT.gif.
refused() {
  local want=$1 gif=$2
  shift 2
  cli_check "$stage_case" "$want" "$@"
  [ ! -e "$gif" ] || stage_fail "left $(basename "$gif") after a failed run"
}

no_warning() {
  if grep -q "warning" "$out/cli.err"; then
    stage_fail "warned: $(cat "$out/cli.err")"
  fi
}

# At full size, so that every pixel of the GIF is one of the screen: the pattern's two
# colours (and black off the screen) come through the palette unchanged.
record() {
  local x=$1 y=$2 w=$3 h=$4
  cli_check "--record" 0 --record "$x,$y,$w,$h" --seconds 1 --scale 100 -o "$out/rec.gif"
  record_pixels "--record" "$out/rec.gif" "$x" "$y" "$w" "$h"
}

name=$1
shift
case $name in
  two-frames)
    cli_check "two frames" 0 -o "$out/two.gif" "$png/gray-3x2.png" "$png/gray-3x2.png"
    [ "$(head -c 6 "$out/two.gif" 2>/dev/null)" = "GIF89a" ] || stage_fail "wrote no GIF"
    ;;
  missing-frame)
    refused 1 "$out/missing.gif" -o "$out/missing.gif" "$png/gray-3x2.png" "$out/none.png"
    ;;
  frames-of-two-sizes)
    refused 1 "$out/sizes.gif" -o "$out/sizes.gif" "$png/gray-3x2.png" "$png/bilevel-9x1.png"
    ;;
  not-a-png)
    refused 1 "$out/text.gif" -o "$out/text.gif" "$png/gray-3x2.png" "$src/README.md"
    ;;
  bad-rate)
    refused 2 "$out/rate.gif" --rate 99 -o "$out/rate.gif" "$png/gray-3x2.png"
    ;;
  clip)
    # CLIP SCALE RATE: the clip's frames (written by the clip-frames fixture) made into a
    # GIF that must have the bytes of the reference GIF the Linux build holds itself to.
    # Names relative to the frames' folder keep long_still's 700 frames well inside
    # Windows' command-line limit.
    clip=$1 scale=$2 rate=$3
    frames=$stage_work/clip-frames
    compgen -G "$frames/$clip-*.png" >/dev/null ||
      stage_fail "no frames of $clip in $frames (the clip-frames fixture)"
    cd "$frames"
    cli_check "$clip" 0 --scale "$scale" --rate "$rate" -o "$out/$clip.gif" "$clip"-*.png
    cmp -s "$out/$clip.gif" "$src/tests/data/gif_reference/$clip.gif" ||
      stage_fail "$clip.gif differs from tests/data/gif_reference/$clip.gif"
    ;;
  record-on-screen)
    record 37 11 90 60
    no_warning
    ;;
  record-off-top-left)
    record -25 -17 80 50
    no_warning
    ;;
  record-off-bottom-right)
    record 960 680 80 50
    no_warning
    ;;
  record-wholly-off)
    record 1200 800 40 30
    grep -qF "warning: the rectangle 1200,800 40x30 lies wholly outside the screen (1001x703): the GIF will be black" "$out/cli.err" ||
      stage_fail "did not warn as it should: $(cat "$out/cli.err")"
    ;;
  record-to-stdout)
    # Standard output in binary mode: a byte 0x0a turned into 0x0d 0x0a would break the
    # GIF.
    cli_check "to standard output" 0 --record 37,11,90,60 --seconds 0.5 --scale 100 -o -
    record_pixels "to standard output" "$out/cli.out" 37 11 90 60
    ;;
  record-no-room-for-a-frame)
    refused 1 "$out/short.gif" --record 0,0,20,20 --seconds 0.01 -o "$out/short.gif"
    ;;
  *)
    echo "vimora_gif.sh: no case $name" >&2
    exit 2
    ;;
esac
stage_end
