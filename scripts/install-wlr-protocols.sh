#!/usr/bin/env bash
# Installs the description of wlroots' virtual pointer protocol
# (wlr-virtual-pointer-unstable-v1.xml), which the tests of real sway sessions build their
# pointer client from, into DIR/unstable (default /usr/local/share/wlr-protocols, the
# layout of the wlr-protocols package of later Debian releases). Debian 12 packages no
# copy of it; it is taken from Debian's source package of wlroots, the library sway is
# built on, so that the client speaks the version of the protocol that sway serves.
# Usage: install-wlr-protocols.sh [DIR]
set -euo pipefail

version=0.15.1-6
file=wlr-virtual-pointer-unstable-v1.xml
dest=${1:-/usr/local/share/wlr-protocols}/unstable

if [ -s "$dest/$file" ]; then
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vimora-wlr-protocols-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -p "$work/apt/lists/partial" "$work/src"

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

echo "fetching $file from Debian's source package wlroots $version"
apt-get -qq "${apt_opts[@]}" update
(cd "$work/src" && apt-get -qq "${apt_opts[@]}" source --download-only "wlroots=$version")
# apt checked the files against the signed archive index; dpkg-source checks them against
# the .dsc again as it unpacks.
(cd "$work/src" && dpkg-source -x "wlroots_${version}.dsc" tree) >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log" >&2; exit 1; }

mkdir -p "$dest"
install -m 0644 "$work/src/tree/protocol/$file" "$dest/$file"
echo "installed $dest/$file"
