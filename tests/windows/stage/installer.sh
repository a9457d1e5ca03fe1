#!/usr/bin/env bash
# The installer (vimora-VERSION-setup.exe beside the folder that ships) under wine, silent
# (/S) both ways: it installs every file of that folder, a Start-menu shortcut and an
# Apps & Features entry; vimora.exe starts from the shortcut's target and closes, writing
# its settings; the installed vimora-gif.exe makes a GIF; the entry's quiet uninstaller
# then leaves the prefix as it was, but for the settings file unless told to remove it.
#   installer.sh current-user    /CurrentUser; the uninstall keeps %APPDATA%\pelasi.ini
#   installer.sh all-users       /AllUsers; the uninstall with /REMOVESETTINGS removes it
set -euo pipefail
# shellcheck source=stage_lib.sh
. "$(dirname "$0")/stage_lib.sh"
# No menu entries of the host's desktop for the shortcuts wine sees made.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
case $1 in
  current-user)
    flag=/CurrentUser hive=HKCU remove=""
    menu=$roaming/Microsoft/Windows/Start\ Menu/Programs
    ;;
  all-users)
    flag=/AllUsers hive=HKLM remove=/REMOVESETTINGS
    menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
    ;;
  *)
    echo "installer.sh: no case $1" >&2
    exit 2
    ;;
esac
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Vimora'
settings=$roaming/pelasi.ini
setup=$(compgen -G "$(dirname "$ship")/vimora-*-setup.exe" | head -n1 || true)
if [ -z "$setup" ]; then
  stage_fail "no vimora-*-setup.exe beside $ship"
  stage_end
fi
version=$(basename "$setup" | sed -E 's/^vimora-(.*)-setup\.exe$/\1/')

# The settings of the cases before this one are put back as they were, whatever happens.
saved=""
if [ -f "$settings" ]; then
  saved=$out/pelasi.ini.saved
  cp -p "$settings" "$saved"
fi
# So is the copied GIF's folder, which the uninstall with /REMOVESETTINGS removes too.
copied=$user_dir/AppData/Local/Vimora
[ ! -e "$copied" ] || mv "$copied" "$out/copied.saved"
restore() {
  if [ -n "$saved" ]; then cp -p "$saved" "$settings"; else rm -f "$settings"; fi
  if [ -e "$out/copied.saved" ]; then
    rm -rf "$copied"
    mv "$out/copied.saved" "$copied"
  fi
}
trap restore EXIT
rm -f "$settings"

# The prefix's files but %TEMP% (where the uninstaller runs a copy of itself).
prefix_files() {
  (cd "$WINEPREFIX/drive_c" && find . -path "./users/$(id -un)/Temp" -prune -o -print) |
    LC_ALL=C sort
}
# A value of the entry, as reg.exe shows it; nothing when there is none.
entry() {
  timeout -k 5 60 "$wine" reg query "$hive\\$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' |
    awk -v v="$1" '$1 == v && $2 ~ /^REG_/ {sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print}'
}

prefix_files >"$out/before.txt"
rc=0
timeout -k 5 120 "$wine" "$setup" /S "$flag" </dev/null >"$out/setup.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || stage_fail "$(basename "$setup") /S $flag exited $rc"

location=$(entry InstallLocation)
if [ -z "$location" ]; then
  stage_fail "no $hive\\$key InstallLocation after the install"
  stage_end
fi
[ "$(entry DisplayVersion)" = "$version" ] ||
  stage_fail "the entry's DisplayVersion is '$(entry DisplayVersion)', not $version"
[ "$(entry DisplayName)" = Vimora ] || stage_fail "the entry's DisplayName is '$(entry DisplayName)'"
quiet=$(entry QuietUninstallString)
[ "$quiet" = "\"$location\\uninstall.exe\" $flag /S" ] ||
  stage_fail "the entry's QuietUninstallString is '$quiet'"
# winepath answers through dosdevices/c:, the link to drive_c.
dir=$(realpath -m "$(stage_winepath -u "$location")")
echo "installed in $location ($dir)"
case $1 in
  current-user) want="$user_dir/AppData/Local/Programs/Vimora" ;;
  all-users) want="$WINEPREFIX/drive_c/Program Files/Vimora" ;;
esac
[ "$dir" = "$want" ] || stage_fail "installed in $dir, not $want"

# Every file of the folder that ships, as it is there, and the uninstaller: nothing more.
(cd "$ship" && find . -type f | LC_ALL=C sort) >"$out/want-files.txt"
echo ./uninstall.exe >>"$out/want-files.txt"
LC_ALL=C sort -o "$out/want-files.txt" "$out/want-files.txt"
(cd "$dir" && find . -type f | LC_ALL=C sort) >"$out/got-files.txt"
diff -u "$out/want-files.txt" "$out/got-files.txt" >"$out/files.diff" ||
  stage_fail "the installed files differ from the folder that ships: $(cat "$out/files.diff")"
while read -r f; do
  [ "$f" = ./uninstall.exe ] || cmp -s "$ship/$f" "$dir/$f" || stage_fail "$f differs from $ship/$f"
done <"$out/want-files.txt"

# The shortcut's target, read from the .lnk file itself (its LinkInfo's local path).
lnk=$menu/Vimora.lnk
target=""
if [ -f "$lnk" ]; then
  target=$(/usr/bin/python3 - "$lnk" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos = 0x4C
if flags & 0x1:  # HasLinkTargetIDList
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
if flags & 0x2:  # HasLinkInfo
    base = struct.unpack_from("<I", data, pos + 16)[0]
    end = data.index(b"\0", pos + base)
    print(data[pos + base:end].decode("mbcs" if sys.platform == "win32" else "latin-1"))
EOF
  ) || stage_fail "cannot read $lnk"
else
  stage_fail "no Start-menu shortcut $lnk"
fi
[ "$target" = "$location\\vimora.exe" ] || stage_fail "the shortcut's target is '$target'"

# vimora.exe from that target: its toolbar shows; its close button ends it, and the
# settings are written.
if [ -n "$target" ]; then
  timeout -k 5 120 "$wine" "$target" </dev/null >"$out/vimora.log" 2>&1 &
  ui_pid=$!
  # The toolbar: the program's window titled Vimora of the toolbar's size (at 100 %).
  toolbar_id() {
    local id
    for id in $(xdotool search --onlyvisible --classname '^vimora\.exe$' 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Vimora ] || continue
      xdotool getwindowgeometry "$id" 2>/dev/null | grep -q 'Geometry: 288x64$' || continue
      echo "$id"
      return 0
    done
    return 1
  }
  if stage_poll 60 toolbar_id >/dev/null; then
    id=$(toolbar_id)
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y|WIDTH)=')"
    xdotool mousemove --sync $((X + WIDTH - 15)) $((Y + 10)) click 1
    ended() { ! kill -0 "$ui_pid" 2>/dev/null; }
    stage_poll 30 ended || stage_fail "vimora.exe did not end within 30 s of its close button"
  else
    stage_fail "vimora.exe from the shortcut showed no toolbar within 60 s: $(tr -d '\r' <"$out/vimora.log")"
  fi
  kill "$ui_pid" 2>/dev/null || true
  wait "$ui_pid" 2>/dev/null || true
  [ -f "$settings" ] || stage_fail "vimora.exe wrote no $settings when it closed"
fi

# The installed vimora-gif.exe: two different frames, two images.
png=$src/tests/fuzz/corpus/png
rc=0
timeout -k 5 60 "$wine" "$dir/vimora-gif.exe" --scale 100 -o "$out/two.gif" "$png/rgb-3x2.png" \
  "$png/palette-3x2.png" </dev/null >"$out/cli.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || stage_fail "the installed vimora-gif.exe exited $rc: $(tr -d '\r' <"$out/cli.log")"
images=$(giftext "$out/two.gif" 2>/dev/null | grep -c '^Image #' || true)
[ "$images" -eq 2 ] || stage_fail "the installed vimora-gif.exe made no GIF of 2 images ($images)"

# The entry's quiet uninstaller. It runs a copy of itself from %TEMP% and returns at once,
# so the end is waited for: the entry, the folder and the shortcut gone.
cp -p "$settings" "$out/pelasi.ini.written" 2>/dev/null || true
uninstaller=${quiet#\"}
uninstaller=${uninstaller%%\"*}
rc=0
# shellcheck disable=SC2086 # $remove is empty or one switch
timeout -k 5 60 "$wine" "$uninstaller" "$flag" /S $remove </dev/null >"$out/uninstall.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || stage_fail "the uninstaller exited $rc"
uninstalled() {
  [ ! -e "$dir" ] && [ ! -e "$lnk" ] && [ -z "$(entry InstallLocation)" ] &&
    { [ -z "$remove" ] || [ ! -e "$settings" ]; }
}
stage_poll 60 uninstalled ||
  stage_fail "60 s after the uninstall: folder $([ -e "$dir" ] && echo kept || echo gone)," \
    "shortcut $([ -e "$lnk" ] && echo kept || echo gone), entry '$(entry InstallLocation)'"
# The uninstaller's copy in %TEMP% ends with it.
sleep 1
prefix_files >"$out/after.txt"
# Windows' own folder for programs installed per user (FOLDERID_UserProgramFiles), which
# the install made in this fresh prefix and a Windows machine has anyway, may stay.
known=./users/$(id -un)/AppData/Local/Programs
grep -qxF "$known" "$out/before.txt" || echo "$known" >>"$out/before.txt"
if [ -z "$remove" ]; then
  cmp -s "$settings" "$out/pelasi.ini.written" || stage_fail "the uninstall did not keep $settings as it was"
  # What is left beyond the prefix as it was: the settings alone.
  echo "./users/$(id -un)/AppData/Roaming/pelasi.ini" >>"$out/before.txt"
else
  [ ! -e "$settings" ] || stage_fail "the uninstall with $remove kept $settings"
fi
LC_ALL=C sort -u -o "$out/before.txt" "$out/before.txt"
[ -e "$WINEPREFIX/drive_c/$known" ] || sed -i "\|^$known\$|d" "$out/before.txt"
diff -u "$out/before.txt" "$out/after.txt" >"$out/left.diff" ||
  stage_fail "the prefix differs from before the install: $(grep '^[-+]\.' "$out/left.diff" | head -20)"
stage_end
