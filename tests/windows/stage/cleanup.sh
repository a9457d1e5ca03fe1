#!/usr/bin/env bash
# Ends what setup.sh started, each by the pid it wrote down, and removes the stage's
# folder. Does nothing when no stage is running; safe to run twice.
#   cleanup.sh      (CTest's environment: see stage_lib.sh)
set -euo pipefail
state=${VIMORA_STAGE_STATE:?}
[ -f "$state" ] || exit 0
# shellcheck source=/dev/null
. "$state"

# True once the process is gone (or has become someone else's: a pid taken again).
gone() {
  ! kill -0 "$1" 2>/dev/null
}
stop() {
  local pid=$1 what=$2
  gone "$pid" && return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    gone "$pid" && return 0
    sleep 0.1
  done
  echo "cleanup: $what (pid $pid) did not end within 10 s of SIGTERM; killed" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

if ! gone "$stage_server_pid"; then
  # The prefix's own services (services.exe, winedevice.exe, explorer.exe...) outlive a
  # server that is merely told to stop, and would stay behind after every stage: the
  # server ends them first.
  WINEPREFIX=$WINEPREFIX timeout -k 5 30 wineserver -k 2>/dev/null || true
  stop "$stage_server_pid" wineserver
fi
stop "$stage_xvfb_pid" Xvfb
case $stage_work in
  */vimora-wine.*) rm -rf "$stage_work" ;;
esac
rm -f "$state"
echo "cleanup: the stage's X server and wineserver are stopped"
