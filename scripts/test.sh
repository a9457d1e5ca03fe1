#!/usr/bin/env bash
# Builds and runs every test three times: a plain build, then under AddressSanitizer
# with UndefinedBehaviorSanitizer, then the threaded engine tests under ThreadSanitizer;
# then the fuzzers, briefly; last the Windows build and its checks under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
root=$PWD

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

step "plain build"
cmake -S . -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out/build" -j"$jobs"
ctest --test-dir "$out/build" --output-on-failure --timeout 900 -j"$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B "$out/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVIMORA_SANITIZE="address;undefined" \
  -DVIMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$out/build-asan" -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$out/build-asan" --output-on-failure --timeout 900 -j"$jobs"

step "ThreadSanitizer (engine thread)"
cmake -S . -B "$out/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DVIMORA_SANITIZE=thread \
  -DVIMORA_BUILD_BENCH=OFF -DVIMORA_BUILD_UI=OFF >/dev/null
cmake --build "$out/build-tsan" -j"$jobs"
TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/sanitizers/tsan.supp" \
  ctest --test-dir "$out/build-tsan" --output-on-failure --timeout 900 -L tsan

step "fuzzers (a fixed number of inputs each)"
FUZZ_RUNS=20000 ./scripts/fuzz.sh

step "Windows build (mingw-w64) and its checks under wine"
# Each wait of the stage is bounded; this bounds the stage as a whole as well.
timeout -k 30 1800 ./scripts/test-windows.sh

step "all tests passed"
