#!/usr/bin/env bash
# One of the check programs (tests/windows) under wine: its report is shown, and the case
# passes when the program exits 0 (every one of its checks passed).
#   check_program.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail
# shellcheck source=stage_lib.sh
. "$(dirname "$0")/stage_lib.sh"
program=$1
shift
rc=0
timeout -k 5 300 "$wine" "$bin/$program" "$@" </dev/null >"$out/report.txt" 2>&1 || rc=$?
tr -d '\r' <"$out/report.txt"
[ "$rc" -eq 0 ] || stage_fail "$program $* exited $rc"
# A check program that printed no tally did not get to its checks.
tr -d '\r' <"$out/report.txt" | grep -qxE '[1-9][0-9]* passed, 0 failed' ||
  stage_fail "$program printed no tally of passed checks without a failure"
stage_end
