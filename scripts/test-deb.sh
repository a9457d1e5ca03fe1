#!/usr/bin/env bash
# The Debian package's stage of make test:
#  1. builds it (scripts/make-deb.sh, which fails on any lintian error or warning);
#  2. checks its desktop entry and metainfo with their validators, its file list against
#     packaging/deb/files.txt, and its programs: stripped, PIE, bind-now, fortified;
#  3. installs it with apt, with nothing but what its Depends bring, into a fresh Debian 12
#     root (debootstrap --variant=minbase from this machine's own mirror) in a chroot; runs
#     vimora-gif there on PNG frames and recording a private X server, and starts vimora on
#     it; then purges it, and wants the root as it was before the install.
# The X server is this machine's Xvfb; its socket is bound into the chroot, so the root
# holds no X server or tool that the package does not bring. The fresh root is kept as a
# tarball in $VIMORA_TEST_CACHE (default /var/cache/vimora-test) and made again when missing.
# Step 3 is skipped, saying why, only where a root cannot be made: not root, or no network.
#   scripts/test-deb.sh [BUILD_DIR]     (default build-deb)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-deb}")
failed=0

say() { echo "test-deb: $*"; }
fail() {
  echo "test-deb: FAILED: $*" >&2
  failed=1
}

"$root/scripts/make-deb.sh" "$build"
deb=$(compgen -G "$build/vimora_*.deb")

say "the desktop entry and the metainfo"
unpacked=$build/check
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
# desktop-file-validate exits 0 on hints: any line it prints counts.
hints=$(desktop-file-validate "$unpacked/usr/share/applications/vimora.desktop" 2>&1 || true)
[ -z "$hints" ] || fail "desktop-file-validate: $hints"
# --no-net: the project's web address is not reachable from here.
appstreamcli validate --pedantic --no-net \
  "$unpacked/usr/share/metainfo/org.example.vimora.metainfo.xml" >"$build/appstream.txt" 2>&1 ||
  fail "appstreamcli validate --pedantic: $(cat "$build/appstream.txt")"

say "the file list"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort >"$build/files.txt"
if ! diff -u "$root/packaging/deb/files.txt" "$build/files.txt" >"$build/files.diff"; then
  fail "the package's files differ from packaging/deb/files.txt:"
  cat "$build/files.diff" >&2
fi

say "the programs' build"
# Each readelf's output is read whole first: grep -q stopping early would kill it with
# SIGPIPE, and pipefail would count that as the check's answer.
for program in vimora vimora-gif; do
  f=$unpacked/usr/bin/$program
  sections=$(readelf -SW "$f")
  grep -qE '\.debug_|\.symtab' <<<"$sections" && fail "$program is not stripped"
  header=$(readelf -hW "$f")
  grep -q 'Type:.*DYN' <<<"$header" || fail "$program is not a position-independent executable"
  dynamic=$(readelf -dW "$f")
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
  segments=$(readelf -lW "$f")
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO segment"
  symbols=$(readelf --dyn-syms -W "$f")
  grep -qE '__[a-z_]+_chk@' <<<"$symbols" || fail "$program calls no fortified function"
done

# --- the chroot ---------------------------------------------------------------------
skip() {
  say "SKIPPED installing in a fresh Debian 12 root: $*"
  exit "$failed"
}
# shellcheck source=scripts/fresh-root.sh
. "$root/scripts/fresh-root.sh"
fresh_root_open deb-test
work=$fresh_root_work

# Everything in the root but what apt and dpkg keep of their work, logs and caches.
snapshot() {
  (cd "$chroot_dir" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./root \
    -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/dpkg \
    -o -path ./etc/ld.so.cache \) -prune -o -print | LC_ALL=C sort)
}

say "apt-get install ./$(basename "$deb") in a fresh Debian 12 root ($chroot_dir)"
in_root 300 apt-get -qq update || { fail "apt-get update in the root failed"; exit 1; }
snapshot >"$work/before.txt"
cp "$deb" "$chroot_dir/tmp/"
if ! in_root 600 apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" \
  >"$build/chroot-install.log" 2>&1; then
  tail -30 "$build/chroot-install.log" >&2
  fail "apt-get install failed (above)"
  exit 1
fi
grep -E 'newly installed' "$build/chroot-install.log" || true
in_root 30 dpkg-query -W -f='${Status} ${Version}\n' vimora | grep -q '^install ok installed' ||
  fail "dpkg does not list vimora as installed"

# The programs, as a user of the root runs them.
home=/tmp/home
mkdir -m 700 "$chroot_dir$home"
run_user() {
  local seconds=$1
  shift
  timeout -k 5 "$seconds" chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=$home \
    LANG=C.UTF-8 XDG_RUNTIME_DIR=$home ${display:+DISPLAY=$display} "$@"
}

say "vimora-gif: PNG frames into a GIF"
# What the programs wrote and said, kept for a look after the run.
art=$build/chroot-run
rm -rf "$art"
mkdir -p "$art"
png=$root/tests/fuzz/corpus/png
cp "$png/rgb-3x2.png" "$chroot_dir/tmp/a.png"
cp "$png/palette-3x2.png" "$chroot_dir/tmp/b.png"
if run_user 60 vimora-gif --scale 100 -o /tmp/frames.gif /tmp/a.png /tmp/b.png \
  >"$art/frames.out" 2>&1; then
  gif=$art/frames.gif
  cp "$chroot_dir/tmp/frames.gif" "$gif"
  info=$(giftext "$gif" 2>&1 || true)
  grep -q 'Screen Size - Width = 3, Height = 2' <<<"$info" || fail "frames.gif is not 3x2: $info"
  # The two frames differ, so neither is joined to the other.
  [ "$(grep -c '^Image #' <<<"$info")" -eq 2 ] || fail "frames.gif does not hold 2 images: $info"
  # gif2rgb -1 gives the screen as the last image leaves it: the last frame's pixels,
  # which come through the palette as they are (few colours), as PIL reads the PNG.
  gif2rgb -1 -o "$art/frames.rgb" "$gif" 2>"$art/gif2rgb.err" || fail "gif2rgb: $(cat "$art/gif2rgb.err")"
  /usr/bin/python3 -c 'import sys; from PIL import Image
sys.stdout.buffer.write(Image.open(sys.argv[1]).convert("RGB").tobytes())' "$png/palette-3x2.png" >"$art/b.rgb"
  cmp -s "$art/frames.rgb" "$art/b.rgb" || fail "frames.gif's last frame is not the last PNG's pixels"
else
  fail "vimora-gif on PNG frames: $(cat "$art/frames.out")"
fi

say "vimora-gif --record on a private X server, and vimora started on it"
# -noreset: the root window keeps its colour when xsetroot, its last client, leaves.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
fresh_root_pids+=("$xvfb_pid")
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { fail "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
n=$(head -n1 "$work/display")
display=:$n
mount --bind /tmp/.X11-unix "$chroot_dir/tmp/.X11-unix"
DISPLAY=$display xsetroot -solid '#3080c0'
if run_user 60 vimora-gif --record 10,20,40,30 --seconds 1 --scale 100 -o /tmp/rec.gif \
  >"$art/rec.out" 2>&1; then
  cp "$chroot_dir/tmp/rec.gif" "$art/rec.gif"
  gif2rgb -1 -o "$art/rec.rgb" "$art/rec.gif" 2>"$art/gif2rgb.err" ||
    fail "gif2rgb on the recording: $(cat "$art/gif2rgb.err")"
  /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes([0x30, 0x80, 0xc0]) * 1200)' >"$art/want.rgb"
  cmp -s "$art/rec.rgb" "$art/want.rgb" ||
    fail "the recording is not the screen's colour #3080c0 over 40x30 ($(stat -c %s "$art/rec.rgb") bytes)"
else
  fail "vimora-gif --record: $(cat "$art/rec.out")"
fi

run_user 120 vimora >"$art/vimora.log" 2>&1 &
vimora_pid=$!
fresh_root_pids+=("$vimora_pid")
shown=""
for _ in $(seq 300); do
  if DISPLAY=$display xdotool search --onlyvisible --name '^Vimora$' >/dev/null 2>&1; then
    shown=1
    break
  fi
  kill -0 "$vimora_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$shown" ]; then
  say "vimora's window is shown on $display"
  # Closed as a person closes it, by the toolbar's close button: it ends and writes its
  # settings.
  id=$(DISPLAY=$display xdotool search --onlyvisible --name '^Vimora$' | head -n1)
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y|WIDTH)=')"
  DISPLAY=$display xdotool mousemove --sync $((X + WIDTH - 15)) $((Y + 10)) click 1
  for _ in $(seq 300); do
    kill -0 "$vimora_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$vimora_pid" 2>/dev/null; then
    fail "vimora did not end within 30 s of its close button"
    kill "$vimora_pid"
  fi
  wait "$vimora_pid" 2>/dev/null || true
  [ -f "$chroot_dir$home/.config/pelasi.ini" ] || fail "vimora wrote no settings when it closed"
else
  fail "vimora showed no window within 30 s: $(cat "$art/vimora.log")"
fi
umount "$chroot_dir/tmp/.X11-unix"

say "apt-get purge vimora, then the packages its Depends brought"
in_root 300 apt-get purge -y -q vimora >"$build/chroot-purge.log" 2>&1 || fail "apt-get purge failed"
while read -r f; do
  [ ! -e "$chroot_dir/${f#./}" ] || fail "purge left ${f#./}"
done <"$root/packaging/deb/files.txt"
[ ! -e "$chroot_dir/usr/share/doc/vimora" ] || fail "purge left /usr/share/doc/vimora"
status=$(in_root 30 dpkg-query -W -f='${db:Status-Abbrev}' vimora 2>/dev/null || true)
case $status in
  "" | un*) ;;
  *) fail "dpkg still knows vimora after the purge ($status)" ;;
esac
in_root 300 apt-get autoremove --purge -y -q >>"$build/chroot-purge.log" 2>&1 ||
  fail "apt-get autoremove failed"
snapshot >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt" >"$build/chroot-left.diff"; then
  fail "the root differs from before the install:"
  head -40 "$build/chroot-left.diff" >&2
fi

[ "$failed" -eq 0 ] && say "passed"
exit "$failed"
