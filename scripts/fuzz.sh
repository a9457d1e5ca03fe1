#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer, in
# build-fuzz) and runs them one after the other, each over its seeds and regression
# inputs in tests/fuzz/corpus/<name>/.
#   FUZZ_RUNS=N      each fuzzer tries N inputs from a fixed seed (what `make test` does)
#   FUZZ_SECONDS=S   otherwise each fuzzer runs S seconds (default 60), growing a corpus
#                    kept in build-fuzz/corpus/<name>/
#   FUZZ_TARGETS     which fuzzers, of: png ini cli (default all)
# tests/fuzz/<name>.dict, where present, gives the fuzzer tokens of its input format.
# A fault leaves its input in build-fuzz/findings/ and ends the script with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build-fuzz
targets=${FUZZ_TARGETS:-png ini cli}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVIMORA_FUZZ=ON \
  -DVIMORA_SANITIZE="address;undefined" -DVIMORA_BUILD_TESTS=OFF -DVIMORA_BUILD_BENCH=OFF \
  -DVIMORA_WERROR="${VIMORA_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/findings"
for name in $targets; do
  printf '\n---- fuzzer %s ----\n' "$name"
  # close_fd_mask=2: the libraries' own warnings stay out of the log; the sanitizers'
  # and the fuzzer's reports still come through.
  common=(-timeout=20 -rss_limit_mb=2560 -print_final_stats=1 -close_fd_mask=2
          -artifact_prefix="$root/$build/findings/$name-")
  seeds=$root/tests/fuzz/corpus/$name
  [ -f "tests/fuzz/$name.dict" ] && common+=(-dict="$root/tests/fuzz/$name.dict")
  if [ -n "${FUZZ_RUNS:-}" ]; then
    scratch=$(mktemp -d)
    status=0
    "$build/tests/fuzz/fuzz_$name" "${common[@]}" -seed=1 -runs="$FUZZ_RUNS" \
      "$scratch" "$seeds" || status=$?
    rm -rf "$scratch"
    [ "$status" -eq 0 ] || exit 1
  else
    mkdir -p "$build/corpus/$name"
    "$build/tests/fuzz/fuzz_$name" "${common[@]}" -max_total_time="${FUZZ_SECONDS:-60}" \
      "$build/corpus/$name" "$seeds" || exit 1
  fi
done
