#!/usr/bin/env bash
# Runs the program on the user's display. Without a display, shows what it does instead:
# a private X server plays a short clip, the real program records it (driven by the
# mouse, as a person would) and the GIF it made is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
vimora="$build/src/app/vimora"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$vimora"
fi

echo "No X display here: recording a demo clip on a private X server instead ..."
out=$(mktemp -d /tmp/vimora-demo.XXXXXX)
/usr/bin/python3 tests/e2e/e2e_test.py --vimora "$vimora" --wm none \
  --artifacts "$out" --demo "$out/demo.gif" >"$out/run.log" 2>&1 || {
  cat "$out/run.log" >&2
  echo "vimora: the demo recording failed (log above)" >&2
  exit 1
}
echo "GIF written: $out/demo.gif"
echo "Screenshots of the program at work: $out/*.png"
echo "Look at the GIF in a web browser (file://$out/demo.gif) or with: xdg-open $out/demo.gif"
