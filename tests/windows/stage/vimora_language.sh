#!/usr/bin/env bash
# vimora.exe in the user's language under wine, which takes the Windows user's language
# from LANG: the toolbar's captioned buttons are that language's pictures, pixel for
# pixel as the screen shows them, and Qt's Chinese translation ships beside the program.
#   vimora_language.sh LANG SETTING EXPECTED
#     LANG      wine's LANG for the program (zh_CN.UTF-8, en_US.UTF-8)
#     SETTING   pelasi.ini's [UI] Language, or - for none
#     EXPECTED  zh_CN or en
set -euo pipefail
# shellcheck source=stage_lib.sh
. "$(dirname "$0")/stage_lib.sh"

lang=$1 setting=$2 expected=$3
case $expected in
  zh_CN) pictures=$src/res ;;
  en) pictures=$src/res/en ;;
  *)
    stage_fail "unknown language $expected"
    stage_end
    ;;
esac

ui_pid=""
finish() {
  local rc=$?
  if [ -n "$ui_pid" ]; then
    kill "$ui_pid" 2>/dev/null || true
    wait "$ui_pid" 2>/dev/null || true
  fi
  if [ "$rc" -ne 0 ] && [ -f "$out/vimora.log" ]; then
    echo "--- vimora.exe's output:" >&2
    tr -d '\r' <"$out/vimora.log" >&2
  fi
  exit "$rc"
}
trap finish EXIT

# The toolbar: the window of the program titled Vimora, 288 x 64. Prints "X Y".
toolbar_at() {
  local id X Y WIDTH HEIGHT
  for id in $(xdotool search --onlyvisible --classname '^vimora\.exe$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Vimora ] || continue
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')" ||
      continue
    if [ "${WIDTH:-}" = 288 ] && [ "${HEIGHT:-}" = 64 ]; then
      echo "$X $Y"
      return 0
    fi
  done
  return 1
}

# Whether the screen at X Y shows the picture FILE, pixel for pixel.
shows() {
  local x=$1 y=$2 file=$3 size
  size=$(identify -format '%wx%h' "$file")
  import -silent -window root -crop "${size}+$x+$y" +repage "$out/shown.png" 2>/dev/null || return 1
  [ "$(compare -metric AE "$out/shown.png" "$file" null: 2>&1 || true)" = 0 ]
}

[ -f "$ship/translations/qtbase_zh_CN.qm" ] ||
  stage_fail "the program ships without Qt's Chinese translation (translations/qtbase_zh_CN.qm)"

mkdir -p "$roaming"
if [ "$setting" = - ]; then
  printf '[Param]\r\nRatio=50\r\n' >"$roaming/pelasi.ini"
else
  printf '[Param]\r\nRatio=50\r\n[UI]\r\nLanguage=%s\r\n' "$setting" >"$roaming/pelasi.ini"
fi
LANG=$lang LC_ALL="" LANGUAGE="" "$wine" "$ship/vimora.exe" </dev/null >"$out/vimora.log" 2>&1 &
ui_pid=$!

if ! stage_poll 60 toolbar_at >/dev/null; then
  stage_fail "no toolbar within a minute"
  stage_end
fi
read -r tx ty < <(toolbar_at)
for button in "start.png 3" "make_gif.png 67" "more.png 155"; do
  read -r name x <<<"$button"
  if ! stage_poll 20 shows $((tx + x)) $((ty + 32)) "$pictures/$name"; then
    stage_fail "with LANG=$lang and [UI] Language $setting the toolbar's $name is not the" \
      "$expected picture ($(compare -metric AE "$out/shown.png" "$pictures/$name" null: 2>&1 || true) pixels differ)"
  fi
done
if [ "$setting" != - ]; then
  grep -q "^Language=$setting"$'\r'"\?$" "$roaming/pelasi.ini" ||
    stage_fail "the [UI] Language key was not kept: $(tr -d '\r' <"$roaming/pelasi.ini")"
fi
echo "vimora.exe with LANG=$lang, [UI] Language $setting: the $expected toolbar"
stage_end
