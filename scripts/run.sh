#!/usr/bin/env bash
# Runs the program on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -x "$build/src/app/vimora" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "vimora: no X display (DISPLAY is not set); start it from a desktop session" >&2
    exit 1
  fi
  exec "$build/src/app/vimora"
fi
# Until the frame windows exist: make a GIF from a clip generated on the spot.
out=$(mktemp -d /tmp/vimora-demo.XXXXXX)
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=s=400x250:r=20" \
  -frames:v 40 -pix_fmt rgb24 "$out/%04d.png"
"$build/src/cli/vimora-gif" -o "$out/demo.gif" "$out"/*.png
echo "GIF written: $out/demo.gif (open it with any image viewer or web browser)"
