#!/usr/bin/env bash
# Builds the Debian package: BUILD_DIR/vimora_VERSION_ARCH.deb, from a Release build of the
# programs alone (no tests, no benchmarks) with Debian's hardening flags, installed by
# CMake's own rules into a staging root, stripped, with Depends worked out by
# dpkg-shlibdeps. lintian then checks it: an error or a warning fails the build.
#   scripts/make-deb.sh [BUILD_DIR]     (default build-deb)
# The version is the project's (CMakeLists.txt, project VERSION); the changelog's latest
# entry (packaging/deb/changelog) must name the same one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-deb}")
jobs=${JOBS:-$(nproc)}
umask 022

step() { echo "make-deb: $*"; }

# The flags a Debian package is built with, bindnow and the rest of the hardening
# included; CMake reads no CPPFLAGS, so fortify's define goes with the compilers' flags.
# From the source folder, so that the file prefix map shortens its paths to ".".
cd "$root"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
CFLAGS="$CFLAGS $CPPFLAGS"
CXXFLAGS="$CXXFLAGS $CPPFLAGS"

step "configuring a Release build in $build"
cmake -S "$root" -B "$build/cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVIMORA_BUILD_TESTS=OFF -DVIMORA_BUILD_BENCH=OFF -DVIMORA_WERROR="${VIMORA_WERROR:-OFF}" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >/dev/null
step "building"
cmake --build "$build/cmake" -j"$jobs" >"$build/build.log" 2>&1 || {
  tail -50 "$build/build.log" >&2
  echo "make-deb: the build failed (the whole log: $build/build.log)" >&2
  exit 1
}

version=$(sed -n 's/^#define VIMORA_VERSION_STRING "\(.*\)"$/\1/p' "$build/cmake/generated/version.h")
arch=$(dpkg --print-architecture)
changelog_version=$(dpkg-parsechangelog -l "$root/packaging/deb/changelog" -S Version)
if [ -z "$version" ] || [ "$version" != "$changelog_version" ]; then
  echo "make-deb: the project's version is '$version' but packaging/deb/changelog's latest" \
    "entry is $changelog_version: add an entry for this version" >&2
  exit 1
fi

# The package's tree where dpkg-shlibdeps looks for it: debian/PACKAGE of a source tree
# (one of the package's own, under the build folder, never the checkout's top level, whose
# Makefile is no packaging tool's).
stage=$build/debian/vimora
rm -rf "$build/debian"
step "installing into $stage"
DESTDIR=$stage cmake --install "$build/cmake" >/dev/null

# As dh_strip does: debugging sections and the compiler's notes go; the build id stays.
for f in "$stage"/usr/bin/*; do
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
done
gzip -9n "$stage"/usr/share/man/man1/*.1
doc=$stage/usr/share/doc/vimora
install -d "$doc"
install -m 644 "$root/packaging/deb/copyright" "$doc/copyright"
gzip -9nc "$root/packaging/deb/changelog" >"$doc/changelog.gz"

cp "$root/packaging/deb/control" "$build/debian/control"
cp "$root/packaging/deb/changelog" "$build/debian/changelog"
(
  cd "$build"
  # Its DEBIAN folder is how dpkg-shlibdeps knows the tree for a package's.
  install -d -m 755 "$stage/DEBIAN"
  dpkg-shlibdeps -Tdebian/vimora.substvars debian/vimora/usr/bin/*
  dpkg-gencontrol -pvimora -Tdebian/vimora.substvars -P"$stage" -ldebian/changelog -cdebian/control
)
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$stage/DEBIAN/md5sums"

deb=$build/vimora_${version}_${arch}.deb
rm -f "$build"/vimora_*.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
step "built $deb ($(du -h "$deb" | cut -f1))"

# --fail-on: the exit status is lintian's verdict; the info tags are shown, not fatal.
step "lintian"
lintian --info --display-info --fail-on error,warning "$deb" | tee "$build/lintian.txt"
