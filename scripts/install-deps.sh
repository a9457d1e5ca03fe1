#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing.
#   install-deps.sh          everything: the programs' build, the tests, the packages' checks
#   install-deps.sh --run    only what building and running the programs need (make run)
#   install-deps.sh --demo   what make run's demo recording needs where there is no display
#   install-deps.sh --deb    what building and checking the .deb needs (make deb)
set -euo pipefail
mode=${1:-all}
# Building the two programs, and what they need at run time that no library of theirs
# brings: a font that draws the Chinese texts, and Qt's own translations.
run_packages=(
  build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-tools-dev
  libgd-dev libpng-dev libdeflate-dev libzstd-dev libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev
  libxcb-keysyms1-dev libpipewire-0.3-dev fonts-wqy-zenhei qt6-translations-l10n
)
# The demo of make run: a private X server, a clip played by ffmpeg, the program driven by
# xdotool, screenshots by ImageMagick (tests/e2e/e2e_test.py).
demo_packages=(xvfb xauth x11-utils xdotool xclip ffmpeg imagemagick python3 python3-pil)
# The package's build (dpkg-shlibdeps, dpkg-gencontrol), its checks, the fresh Debian root
# it is installed in, and the X server and GIF readers its programs are checked with there.
deb_packages=(dpkg-dev lintian desktop-file-utils appstream debootstrap xvfb x11-xserver-utils
  xdotool giflib-tools python3 python3-pil)
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgd-dev libpng-dev libdeflate-dev libxcb1-dev libxcb-shm0-dev
  libxcb-randr0-dev libxcb-keysyms1-dev x11-xserver-utils
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev libzstd-dev
  xvfb xauth x11-utils xdotool xclip openbox ffmpeg imagemagick fonts-wqy-zenhei fonts-liberation2
  # The English translation's tools (lupdate, lrelease, their CMake package), Qt's own
  # translations, and the Latin fonts that the test without a CJK font limits itself to.
  qt6-l10n-tools qt6-tools-dev qt6-translations-l10n fonts-dejavu-core fonts-liberation
  python3 python3-pil python3-numpy clang-14 libclang-rt-14-dev time
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber dbus-daemon dbus-bin
  python3-dbus python3-gi
  # Real sway sessions with the real screen-cast portal, and the patched backend's build.
  sway xwayland xdg-desktop-portal xdg-desktop-portal-wlr dbus-user-session
  meson ninja-build dpkg-dev patch libwayland-dev wayland-protocols libinih-dev libsystemd-dev
  libgbm-dev libdrm-dev
  # Headless mutter for the frame's placement; setpriv runs the sessions as another user.
  mutter util-linux
  # Screenshots of a sway session, as its compositor draws it.
  grim
  # A small disk of its own (a loop-mounted ext2 image) for the recording's disk rule.
  e2fsprogs mount
  # The format check of the sources (scripts/check-format.sh); its test makes git checkouts.
  clang-format git
  "${run_packages[@]}" "${deb_packages[@]}"
)
case $mode in
  all) ;;
  --run) packages=("${run_packages[@]}") ;;
  --demo) packages=("${demo_packages[@]}") ;;
  --deb) packages=("${run_packages[@]}" "${deb_packages[@]}") ;;
  *)
    echo "install-deps.sh: unknown mode $mode (--run, --demo or --deb)" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # apt's own chatter (debconf's notes among it) is shown only when it fails.
  log=$(mktemp)
  if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "install-deps.sh: apt-get could not install: ${missing[*]}" >&2
    exit 1
  fi
  rm -f "$log"
fi
[ "$mode" = all ] || exit 0
# The sway tests drive sway's own pointer with a client of this protocol, which Debian 12
# does not package (later releases do, as wlr-protocols).
if [ ! -s /usr/share/wlr-protocols/unstable/wlr-virtual-pointer-unstable-v1.xml ]; then
  $SUDO "$(dirname "$0")/install-wlr-protocols.sh"
fi
