#!/usr/bin/env bash
# Builds and runs every test three times: a plain build, then under AddressSanitizer
# with UndefinedBehaviorSanitizer, then the threaded engine tests under ThreadSanitizer;
# then the fuzzers, briefly; last the Windows build and its checks under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
root=$PWD

step() { printf '\n==== %s ====\n' "$*"; }

step "plain build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --timeout 900 -j"$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVIMORA_SANITIZE="address;undefined" \
  -DVIMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure --timeout 900 -j"$jobs"

step "ThreadSanitizer (engine thread)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVIMORA_SANITIZE=thread \
  -DVIMORA_BUILD_BENCH=OFF -DVIMORA_BUILD_UI=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/sanitizers/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure --timeout 900 -L tsan

step "fuzzers (a fixed number of inputs each)"
FUZZ_RUNS=20000 ./scripts/fuzz.sh

step "Windows build (mingw-w64) and its checks under wine"
./scripts/test-windows.sh

step "all tests passed"
