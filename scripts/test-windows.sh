#!/usr/bin/env bash
# The Windows stage: builds the Windows programs (scripts/windows-build.sh) and runs their
# checks under wine on a private X server, as the CTest cases of tests/windows/stage.
#   scripts/test-windows.sh [BUILD_DIR [CTEST_ARGUMENT...]]     (default build-win)
# The cases' project is configured in BUILD_DIR/stage; CTEST_ARGUMENTS (-R NAME, say)
# choose among them. One case can also be run alone once the programs are built:
#   ctest --test-dir BUILD_DIR/stage -R NAME --output-on-failure
# Its fixture (one X server, one wine prefix, one wineserver, each ended by its pid)
# comes with it. CTest lists each case as it passes or fails; last come the times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
[ $# -gt 0 ] && shift
stage_start=$(date +%s.%N)

"$root/scripts/windows-build.sh" "$build"

cases=$build/stage
cmake -S "$root/tests/windows/stage" -B "$cases" -DVIMORA_WIN_BUILD="$build" >/dev/null

# CTest ends the fixture itself, however the cases went; should the stage be stopped
# before CTest gets there, this does it.
ctest_pid=""
stop_stage() {
  if [ -n "$ctest_pid" ]; then
    kill "$ctest_pid" 2>/dev/null || true
    wait "$ctest_pid" 2>/dev/null || true
  fi
  VIMORA_STAGE_STATE=$cases/stage.env bash "$root/tests/windows/stage/cleanup.sh" >/dev/null || true
}
trap stop_stage EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# In the background, so that a signal to this script is taken at once, not after CTest.
status=0
: >"$cases/ctest.log"
ctest --test-dir "$cases" --output-on-failure --timeout 300 "$@" >>"$cases/ctest.log" 2>&1 &
ctest_pid=$!
tail -n +1 -f --pid="$ctest_pid" "$cases/ctest.log" &
wait "$ctest_pid" || status=$?
ctest_pid=""
wait

cases_time=$(awk '/Total Test time/ {print $(NF-1)}' "$cases/ctest.log" | head -n1)
echo "Windows stage times:"
sed 's/^/  /' "$build/times.txt"
printf '  cases %.1fs\n  whole stage %.1fs\n' "${cases_time:-0}" \
  "$(echo "$(date +%s.%N) - $stage_start" | bc)"
[ "$status" -eq 0 ] || echo "test-windows: cases failed (ctest exit $status); see above" >&2
exit "$status"
