#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing.
set -euo pipefail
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
)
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
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# The sway tests drive sway's own pointer with a client of this protocol, which Debian 12
# does not package (later releases do, as wlr-protocols).
if [ ! -s /usr/share/wlr-protocols/unstable/wlr-virtual-pointer-unstable-v1.xml ]; then
  $SUDO "$(dirname "$0")/install-wlr-protocols.sh"
fi
