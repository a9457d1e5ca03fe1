#!/usr/bin/env bash
# Builds the screen-cast portal backend for wlroots desktops (xdg-desktop-portal-wlr) from
# Debian's source package, with one change: Debian's binary insists on a DMA-BUF format from
# the compositor, which a desktop rendered without a GPU never offers, so it cannot cast
# there at all; the patched one casts through shared memory. The tests of real sway sessions
# run it. Usage: build-portal-wlr.sh OUT_DIR
#
# The result is OUT_DIR/bin/xdg-desktop-portal-wlr. It is kept: a later run with the same
# version, patch and script returns at once.
set -euo pipefail

version=0.7.0-1
here=$(cd "$(dirname "$0")" && pwd)
patch_file="$here/../tests/desktops/portal-wlr-shm-only.patch"
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

stamp_wanted="$version $(cat "$patch_file" "$0" | sha256sum | cut -d' ' -f1)"
binary="$out/bin/xdg-desktop-portal-wlr"

# Two test runs may ask at once; the second waits for the first's result.
exec 9>"$out/.lock"
flock -w 900 9 || { echo "timed out waiting for another build of the backend" >&2; exit 1; }

if [ -x "$binary" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp_wanted" ]; then
  echo "xdg-desktop-portal-wlr $version (patched) is already built: $binary"
  exit 0
fi

started=$(date +%s)
work="$out/work"
rm -rf "$work" "$out/bin" "$out/stamp"
mkdir -p "$work/apt/lists/partial" "$work/src"
trap 'rm -rf "$work"' EXIT

# A source list of our own, so that the machine's package lists stay as they are. The
# archive is the one the machine installs its binary packages from.
uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
  head -n1)
uri=${uri:-http://deb.debian.org/debian}
printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
  "$uri" /usr/share/keyrings/debian-archive-keyring.gpg >"$work/apt/src.sources"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt"
  -o "Dir::State::Lists=$work/apt/lists")
# apt downloads as its own unprivileged user where the folders let it.
if id _apt >/dev/null 2>&1; then chown _apt "$work/apt/lists/partial" "$work/src"; fi

echo "fetching Debian's source package xdg-desktop-portal-wlr $version"
apt-get -qq "${apt_opts[@]}" update
(cd "$work/src" && apt-get -qq "${apt_opts[@]}" source --download-only \
  "xdg-desktop-portal-wlr=$version")
# apt checked the files against the signed archive index; dpkg-source checks them against
# the .dsc again as it unpacks.
# (It cannot check the uploader's signature without the Debian keyring; that is not needed.)
(cd "$work/src" && dpkg-source -x "xdg-desktop-portal-wlr_${version}.dsc" tree) \
  >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; exit 1; }

patch -d "$work/src/tree" -p1 --forward --quiet <"$patch_file"
if grep -q 'DMABUF\].format == DRM_FORMAT_INVALID' \
  "$work/src/tree/src/screencast/screencast.c"; then
  echo "the shared-memory patch did not take" >&2
  exit 1
fi

meson setup --buildtype=release -Dman-pages=disabled -Dsystemd=disabled \
  -Dsd-bus-provider=libsystemd "$work/build" "$work/src/tree" >"$work/meson.log" 2>&1 ||
  { cat "$work/meson.log" >&2; exit 1; }
ninja -C "$work/build" >"$work/ninja.log" 2>&1 || { cat "$work/ninja.log" >&2; exit 1; }

mkdir -p "$out/bin"
install -m 0755 "$work/build/xdg-desktop-portal-wlr" "$binary"
echo "$stamp_wanted" >"$out/stamp"
echo "built $binary in $(($(date +%s) - started)) s"
