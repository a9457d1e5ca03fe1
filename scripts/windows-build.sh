#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 against the prebuilt Qt, libgd, libpng
# and zstd kept beside the repository (../shared/toolchains/windows, never built here).
#   scripts/windows-build.sh [BUILD_DIR]     (default build-win)
# Puts the programs and every DLL they need in BUILD_DIR/bin, what ships in
# BUILD_DIR/vimora-windows (and .zip), and its installer, BUILD_DIR/vimora-VERSION-setup.exe
# (NSIS, packaging/windows/vimora.nsi); BUILD_DIR/times.txt says how long each step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
toolchains=${VIMORA_WIN_TOOLCHAINS:-$root/../shared/toolchains/windows}
toolchains=$(realpath -m "$toolchains")
prefix=$build/prefix
jobs=${JOBS:-$(nproc)}

# xdotool, x11-utils (xwininfo), gifsicle and giflib-tools (gif2rgb) drive vimora.exe and
# read its GIFs in scripts/test-windows.sh.
packages=(cmake g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
  qt6-base-dev-tools xvfb xauth x11-xserver-utils xz-utils xdotool x11-utils gifsicle
  giflib-tools zip qt6-translations-l10n nsis)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

for f in qt6-mingw.tar.xz deps.tar.xz mingw-toolchain.cmake deploy.sh; do
  if [ ! -f "$toolchains/$f" ]; then
    echo "windows-build: $toolchains/$f is missing (the prebuilt Windows toolchain)" >&2
    exit 1
  fi
done

mkdir -p "$build"
times=$build/times.txt
: >"$times"
step() {
  local name=$1 start
  shift
  start=$(date +%s.%N)
  "$@"
  printf '%s %.1fs\n' "$name" "$(echo "$(date +%s.%N) - $start" | bc)" >>"$times"
}

unpack() {
  # Unpacked anew when a tarball is newer than what was unpacked from it.
  local stamp=$prefix/.unpacked
  if [ -f "$stamp" ] && [ "$stamp" -nt "$toolchains/qt6-mingw.tar.xz" ] &&
    [ "$stamp" -nt "$toolchains/deps.tar.xz" ]; then
    return 0
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix"
  tar -xJf "$toolchains/qt6-mingw.tar.xz" -C "$prefix"
  tar -xJf "$toolchains/deps.tar.xz" -C "$prefix"
  touch "$stamp"
}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

configure() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchains/mingw-toolchain.cmake" -DVIMORA_WIN_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/bin" -DVIMORA_WERROR="${VIMORA_WERROR:-OFF}" \
    "${launcher[@]}" >/dev/null
}

compile() {
  CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} cmake --build "$build" -j"$jobs"
}

deploy() {
  # The preview shows the GIF through Qt's GIF reader, a plugin that no program links:
  # the DLL walk cannot find it. The Windows style gives the dialogs their native look.
  mkdir -p "$build/bin/imageformats" "$build/bin/styles"
  cp -u "$prefix/qt6-mingw/plugins/imageformats/qgif.dll" "$build/bin/imageformats/"
  cp -u "$prefix/qt6-mingw/plugins/styles/qwindowsvistastyle.dll" "$build/bin/styles/"
  W=$prefix bash "$toolchains/deploy.sh" "$build/bin" >/dev/null
  translations "$build/bin"
}

# Qt's own words in Chinese (the file dialog, the standard buttons), beside the program as
# a Windows Qt lays them out. The prebuilt Qt has no translations: Debian's are of the
# same Qt 6.4.
qt_translations=/usr/share/qt6/translations
translations() {
  mkdir -p "$1/translations"
  cp -u "$qt_translations/qtbase_zh_CN.qm" "$1/translations/"
}

# What a Windows user unpacks and runs: the two programs, the DLLs and plugins they need,
# stripped of their debugging sections, and nothing of the tests; packed as a zip.
ship() {
  local dir=$build/vimora-windows
  rm -rf "$dir" "$build/vimora-windows.zip"
  mkdir -p "$dir/imageformats" "$dir/styles"
  cp "$build/bin/vimora.exe" "$build/bin/vimora-gif.exe" "$dir/"
  cp "$prefix/qt6-mingw/plugins/imageformats/qgif.dll" "$dir/imageformats/"
  cp "$prefix/qt6-mingw/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
  W=$prefix bash "$toolchains/deploy.sh" "$dir" >/dev/null
  translations "$dir"
  find "$dir" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
  (cd "$build" && zip -qr -9 vimora-windows.zip vimora-windows)
}

# The installer of what ships: the folder's files listed for makensis, one File a file
# and, for the uninstaller, one Delete a file and one RMDir a folder (deepest first), so
# that it removes what it installed and nothing else.
installer() {
  local dir=$build/vimora-windows nsis=$build/nsis version f d
  version=$(sed -n 's/^#define VIMORA_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/version.h")
  rm -rf "$nsis" "$build"/vimora-*-setup.exe
  mkdir -p "$nsis"
  (
    cd "$dir"
    find . -type d | LC_ALL=C sort | while read -r d; do
      d=${d#.}
      printf 'SetOutPath "$INSTDIR%s"\n' "${d//\//\\}"
      find "$dir$d" -maxdepth 1 -type f | LC_ALL=C sort | sed 's/.*/  File "&"/'
    done >"$nsis/files.nsh"
    find . -type f | LC_ALL=C sort | while read -r f; do
      f=${f#./}
      printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
    done >"$nsis/unfiles.nsh"
    find . -mindepth 1 -type d | LC_ALL=C sort -r | while read -r d; do
      d=${d#./}
      printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
    done >>"$nsis/unfiles.nsh"
  )
  makensis -V2 -DVERSION="$version" -DSHIP="$dir" -DFILES="$nsis/files.nsh" \
    -DUNFILES="$nsis/unfiles.nsh" -DOUTFILE="$build/vimora-$version-setup.exe" \
    "$root/packaging/windows/vimora.nsi" >"$nsis/makensis.log" 2>&1 || {
    cat "$nsis/makensis.log" >&2
    return 1
  }
}

step unpack unpack
step configure configure
step build compile
step deploy deploy
step ship ship
step installer installer
echo "windows-build: programs and checks in $build/bin; to ship: $build/vimora-windows" \
  "($(du -sh "$build/vimora-windows" | cut -f1)), packed: $build/vimora-windows.zip" \
  "($(du -h "$build/vimora-windows.zip" | cut -f1)); installer:" \
  "$(compgen -G "$build/vimora-*-setup.exe") ($(du -h "$build"/vimora-*-setup.exe | cut -f1))"
cat "$times"
