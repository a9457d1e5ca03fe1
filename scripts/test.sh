#!/usr/bin/env bash
# First the quick checks of the source (its format, its include directions); then builds
# and runs every test three times: a plain build, then under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded engine tests under ThreadSanitizer; then
# the fuzzers, briefly; then the Debian package and make run, each in a fresh Debian root;
# last the Windows build, its installer and their checks under wine.
# The builds are the presets ci, asan-ubsan and tsan of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
root=$PWD

# Our compilers are known here, so every build of this run treats warnings as errors: the
# ones configured below and those the fuzz and Windows scripts configure (they pass
# VIMORA_WERROR on to CMake).
export VIMORA_WERROR=ON
# No language set: the program speaks the Chinese its tests expect, whatever this shell's
# language; the language tests set their own.
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES

step() { printf '\n==== %s ====\n' "$*"; }

# Some tests run programs as another user (uid 65534): the window managers' sessions and
# the cases of an ordinary user. Where that user cannot reach this checkout (a clone under
# /root, say), the build folders go where it can.
out=$root
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$root" 2>/dev/null; then
  out=/var/tmp/vimora-test-$(printf '%s' "$root" | md5sum | cut -c1-12)
  mkdir -p "$out"
  chmod 755 "$out"
  echo "uid 65534 cannot reach $root: the builds go to $out"
fi

# Each build is configured with its preset of CMakePresets.json, which holds its options;
# -B puts it under $out. The tests go by folder with the options of the test presets of the
# same names: CMake 3.25's `ctest --preset` runs the tests of the preset's own folder
# whenever that exists, whatever --test-dir says, and $out may be another place.
build() {
  cmake --preset "$1" -B "$2" -DVIMORA_WERROR=ON >/dev/null
  cmake --build "$2" -j"$jobs"
}

step "format and include directions"
# Both run, so that one report does not hide the other.
status=0
./scripts/check-format.sh || status=1
./scripts/check-layers.sh || status=1
if [ "$status" -ne 0 ]; then
  echo "test: the source checks failed (above); no build was started" >&2
  exit 1
fi

step "plain build"
build ci "$out/build"
ctest --test-dir "$out/build" --output-on-failure --timeout 900 -j"$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
build asan-ubsan "$out/build-asan"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$out/build-asan" --output-on-failure --timeout 900 -j"$jobs"

step "ThreadSanitizer (engine thread)"
build tsan "$out/build-tsan"
TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/sanitizers/tsan.supp" \
  ctest --test-dir "$out/build-tsan" --output-on-failure --timeout 900 -L tsan

step "fuzzers (a fixed number of inputs each)"
FUZZ_RUNS=20000 ./scripts/fuzz.sh

step "Debian package: lintian, its files, installed and purged in a fresh Debian 12 root"
timeout -k 30 1800 ./scripts/test-deb.sh "$out/build-deb"

step "make run in a fresh Debian 12 root, without the test stack"
timeout -k 30 2400 ./scripts/test-run.sh "$out/build-run-check"

step "Windows build (mingw-w64) and its checks under wine"
# Each wait of the stage is bounded; this bounds the stage as a whole as well.
timeout -k 30 1800 ./scripts/test-windows.sh

step "all tests passed"
