#!/usr/bin/env bash
# Screenshots of the interface in each language, from the real program on a private X
# server: the toolbar, the options menu (its first pop-up open) and the About box.
#   scripts/language-screenshots.sh [BUILD_DIR [OUT_DIR]]
#     BUILD_DIR  a build holding src/app/vimora (default build)
#     OUT_DIR    where the PNGs go (default docs/screenshots)
# Writes toolbar-LANG.png, menu-LANG.png and about-LANG.png for LANG zh_CN and en.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
out=$(realpath -m "${2:-$root/docs/screenshots}")
vimora=$build/src/app/vimora
[ -x "$vimora" ] || {
  echo "language-screenshots: no $vimora (build the vimora target first)" >&2
  exit 1
}
for tool in Xvfb xdotool import xwininfo; do
  command -v "$tool" >/dev/null || {
    echo "language-screenshots: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
mkdir -p "$out"
work=$(mktemp -d)
xvfb_pid="" ui_pid=""
cleanup() {
  [ -n "$ui_pid" ] && kill "$ui_pid" 2>/dev/null && wait "$ui_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb names the number it took.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 800x600x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  read -r -t 0.1 display <&"$fd" && break
done
[ -n "$display" ] || {
  echo "language-screenshots: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
}
export DISPLAY=:$display
xsetroot -solid '#707070' 2>/dev/null || true

poll() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 | grep .; }
# The menus are windows without a name: the one that appeared last.
menu_shown() { [ "$(xwininfo -root -children | grep -c '"": ("vimora"')" -ge "$1" ]; }

for lang in zh_CN en; do
  mkdir -p "$work/$lang"
  printf '[UI]\nLanguage=%s\n' "$lang" >"$work/$lang/pelasi.ini"
  APPDATA=$work/$lang TMPDIR=$work XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb \
    "$vimora" >"$work/$lang.log" 2>&1 &
  ui_pid=$!
  poll 300 window_named '^Vimora$' >/dev/null || {
    echo "language-screenshots: no toolbar ($lang): $(cat "$work/$lang.log")" >&2
    exit 1
  }
  sleep 1
  import -silent -window root -crop 288x64+0+0 +repage "$out/toolbar-$lang.png"

  # More, then the first pop-up, with the pointer over its first item.
  xdotool mousemove --sync 188 44 click 1
  sleep 1
  xdotool mousemove --sync 190 68
  sleep 1
  import -silent -window root -crop 420x230+0+0 +repage "$out/menu-$lang.png"

  # About...: the menu's last item, reached from its top with the Up key.
  xdotool key Escape
  sleep 0.5
  xdotool key Up Return
  if poll 50 window_named '^About$' >/dev/null; then
    # Centred on the toolbar at the screen's top it would be cut off: brought down whole.
    xdotool windowmove "$(window_named '^About$')" 200 150
    sleep 1
    import -silent -window "$(window_named '^About$')" "$out/about-$lang.png"
    xdotool key Return
  else
    echo "language-screenshots: no About box ($lang)" >&2
  fi
  kill "$ui_pid"
  wait "$ui_pid" 2>/dev/null || true
  ui_pid=""
  echo "language-screenshots: $out/toolbar-$lang.png, menu-$lang.png, about-$lang.png"
done
