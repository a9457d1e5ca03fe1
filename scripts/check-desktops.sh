#!/usr/bin/env bash
# Checks Vimora on real headless desktops, GNOME Shell and KWin, and prints a PASS/FAIL
# table for each. Run by hand, as root (it installs the desktops' packages and runs the
# sessions as the unprivileged uid 65534); not part of `make test`.
#
#   scripts/check-desktops.sh [gnome|kwin|gnome,kwin]     (default: both)
#
# BUILD names the build folder (default: build); vimora and vimora-gif are built there
# when missing. The binaries must be readable and executable by uid 65534.
# Exit status: 0 every check passed, 1 a check failed, 2 the checks could not run.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
desktops=${1:-gnome,kwin}
case "$desktops" in
  gnome | kwin | gnome,kwin | kwin,gnome) ;;
  *)
    echo "usage: $0 [gnome|kwin|gnome,kwin]" >&2
    exit 2
    ;;
esac
build=${BUILD:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
session_uid=65534

if [ "$(id -u)" -ne 0 ]; then
  echo "check-desktops: run as root: it installs packages and starts sessions as uid $session_uid" >&2
  exit 2
fi

# What a user of each desktop needs for Vimora, and what the checks themselves use.
packages=(
  xwayland pipewire pipewire-bin wireplumber dbus-daemon dbus-bin dbus-user-session
  xdg-desktop-portal x11-utils xdotool python3-gi gir1.2-glib-2.0 python3-pil python3-xlib
  util-linux
)
case "$desktops" in *gnome*) packages+=(gnome-shell mutter xdg-desktop-portal-gnome gnome-screenshot) ;; esac
case "$desktops" in
  *kwin*)
    packages+=(kwin-wayland xdg-desktop-portal-kde qtwayland5 qml-module-qtquick-layouts
      qml-module-qtquick-controls2 qml-module-org-kde-kirigami2 plasma-workspace
      qml-module-org-kde-pipewire)
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -x "$build/src/app/vimora" ] || [ ! -x "$build/src/cli/vimora-gif" ]; then
  "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target vimora vimora-gif -j"$(nproc)"
fi

as_session() { setpriv --reuid=$session_uid --regid=$session_uid --clear-groups "$@"; }
for f in "$build/src/app/vimora" "$build/src/cli/vimora-gif" "$here/tests/desktops/gnome_kwin_check.py"; do
  if ! as_session test -r "$f" || { [ "${f%.py}" = "$f" ] && ! as_session test -x "$f"; }; then
    echo "check-desktops: uid $session_uid cannot read $f (every folder on its path needs o+x, the file o+r)" >&2
    exit 2
  fi
done

root=$(mktemp -d /tmp/vimora-desktops-XXXXXX)
chown $session_uid:$session_uid "$root"
chmod 700 "$root"
checker=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$checker" ] && kill -0 "$checker" 2>/dev/null; then
    kill -TERM -- "-$checker" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$checker" 2>/dev/null || break; sleep 0.2; done
    kill -KILL -- "-$checker" 2>/dev/null || true
  fi
  # Whatever a desktop started outside the checker's process groups still carries one of
  # the sessions' private runtime folders in its environment.
  for p in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -q "^XDG_RUNTIME_DIR=$root/"; then
      kill -KILL "${p#/proc/}" 2>/dev/null || true
    fi
  done
  # The document portal leaves its FUSE mount in a session's runtime folder.
  grep -o " $root/[^ ]*" /proc/mounts 2>/dev/null | while read -r m; do
    umount -l "$m" 2>/dev/null || true
  done
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The whole run is bounded: a desktop that hangs cannot keep the script for ever.
setsid timeout --kill-after=20 900 setpriv --reuid=$session_uid --regid=$session_uid --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$root" /usr/bin/python3 "$here/tests/desktops/gnome_kwin_check.py" \
  --root "$root" --bin-dir "$build" --desktops "$desktops" &
checker=$!
status=0
wait "$checker" || status=$?
checker=""
exit "$status"
