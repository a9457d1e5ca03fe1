#!/usr/bin/env bash
# Builds the two programs alone (Release, no tests, no benchmarks) in BUILD_DIR and runs
# the desktop program on the user's display. Without a display, shows what it does
# instead: a private X server plays a short clip, the real program records it (driven by
# the mouse, as a person would) and the GIF it made is kept.
#   scripts/run.sh [BUILD_DIR]     (default build-run)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-run}
vimora="$build/src/app/vimora"

echo "Building vimora and vimora-gif in $build (Release, without the tests) ..."
mkdir -p "$build"
start=$(date +%s)
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIMORA_BUILD_TESTS=OFF \
  -DVIMORA_BUILD_BENCH=OFF && cmake --build "$build" -j"$(nproc)"; } >"$build/build.log" 2>&1; then
  tail -40 "$build/build.log" >&2
  echo "vimora: the build failed (the whole log: $build/build.log)" >&2
  exit 1
fi
echo "Built in $(($(date +%s) - start)) s: $vimora and $build/src/cli/vimora-gif"

# xdpyinfo comes with the demo's tools; without it, a set DISPLAY is taken at its word.
if [ -n "${DISPLAY:-}" ] && { ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; }; then
  echo "Starting $vimora on $DISPLAY"
  exec "$vimora"
fi

echo "No X display here: recording a demo clip on a private X server instead ..."
./scripts/install-deps.sh --demo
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
