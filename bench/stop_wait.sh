#!/usr/bin/env bash
# Taken first, before bash's own clock moves on: a SECONDS given in the environment.
env_seconds=$SECONDS
# The wait after Stop: how long a user waits, once a recording ends, for the GIF to be in
# place. A private Xvfb plays the moving clip of long_recording.sh (nearly every pixel
# changes in every frame) while `vimora-gif --record` records the whole screen for the
# given time; stop_wait_probe.py reads vimora-gif's progress line on a pseudo-terminal and
# notes the last "Recording: N frames" (the last frame), the first "Making GIF" (the
# recording has stopped) and the moment the GIF takes its name (it is put there whole,
# once written). Each scale is recorded on each set of CPUs; the table also shows the
# frames kept against the capture timer's ticks (seconds x rate), the CPU time and peak
# memory of vimora-gif and the load average before each run.
#
# Usage: bench/stop_wait.sh [BUILD_DIR]
#   BUILD_DIR   where vimora-gif was built (default: build)
# Environment:
#   DURATION    seconds to record (default 10); SECONDS=N works too
#   SIZE        screen and recorded rectangle, WxH, even sides (default 1920x1080)
#   RATE        capture rate and the clip's frame rate (default 20)
#   SCALES      GIF sizes in percent (default "50 100")
#   CPUS        CPU sets to run on (default "all 4 2"): "all" is every CPU this shell may
#               use; a count N is the first N of those; anything else is a list for
#               taskset -c (e.g. 6-7)
#   PIN         all: Xvfb and the player are moved onto the same CPUs as vimora-gif, as
#               on a machine of that many cores (default); tool: only vimora-gif is
#   RUNS        runs of each scale and CPU set (default 1)
#   WORKLOADS   cache of the generated clip (default /tmp/vimora-workloads)
# Needs: Xvfb, ffmpeg with libx264, ffplay, xdotool, taskset, python3.
# Exit status: 0 when every run wrote its GIF, else 1.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
gif_tool=$build/src/cli/vimora-gif
if [ -n "${DURATION:-}" ]; then
  duration=$DURATION
elif [ "$env_seconds" -gt 0 ]; then
  duration=$env_seconds
else
  duration=10
fi
size=${SIZE:-1920x1080}
rate=${RATE:-20}
scales=${SCALES:-50 100}
cpu_sets=${CPUS:-all 4 2}
pin=${PIN:-all}
runs=${RUNS:-1}
workloads=${WORKLOADS:-/tmp/vimora-workloads}

fail() {
  echo "stop_wait: $*" >&2
  exit 1
}
[[ $duration =~ ^[0-9]+$ && $duration -gt 0 ]] || fail "DURATION must be a whole number of seconds above 0: '$duration'"
[[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || fail "SIZE must be WxH: '$size'"
width=${BASH_REMATCH[1]}
height=${BASH_REMATCH[2]}
((width % 2 == 0 && height % 2 == 0)) || fail "SIZE must have even sides for the clip: '$size'"
[[ $rate =~ ^[0-9]+$ && $rate -gt 0 ]] || fail "RATE must be a whole number above 0: '$rate'"
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || fail "RUNS must be a whole number above 0: '$runs'"
for scale in $scales; do
  [[ $scale =~ ^[0-9]+$ ]] || fail "SCALES must be whole numbers: '$scales'"
done
case $pin in all | tool) ;; *) fail "PIN must be all or tool: '$pin'" ;; esac
for need in "$gif_tool" Xvfb ffmpeg ffplay xdotool taskset python3; do
  if ! command -v "$need" >/dev/null 2>&1 && [ ! -x "$need" ]; then
    fail "missing $need"
  fi
done

# The CPUs this shell may use, as a list, and the sets to run on.
allowed=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
IFS=, read -r -a allowed_list <<<"$allowed"
cpu_list() {
  local set=$1
  if [ "$set" = all ]; then
    echo "$allowed"
  elif [[ $set =~ ^[0-9]+$ ]]; then
    ((set > 0 && set <= ${#allowed_list[@]})) ||
      fail "CPUS: $set CPUs asked for, ${#allowed_list[@]} available"
    local IFS=,
    echo "${allowed_list[*]:0:set}"
  else
    taskset -c "$set" true 2>/dev/null || fail "CPUS: taskset cannot use '$set'"
    echo "$set"
  fi
}
for set in $cpu_sets; do cpu_list "$set" >/dev/null; done

clip=$("$here/bench/long_clip.sh" "$workloads" "$width" "$height" "$rate")

work=$(mktemp -d /tmp/vimora-stopwait-XXXXXX)
xvfb_pid="" player_pid=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local pid
  for pid in "$player_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  for pid in "$player_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

Xvfb -displayfd 9 -screen 0 "${width}x${height}x24" -noreset -nolisten tcp \
  9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display number in 10 s"
display=:$(head -1 "$work/display")
export DISPLAY=$display

# Software rendering and no sound: on Xvfb a GL renderer would run on the CPU as well.
SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software ffplay -hide_banner -loglevel error -nostats \
  -an -loop 0 -noborder -left 0 -top 0 -x "$width" -y "$height" \
  -window_title vimora-bench-clip "$clip" </dev/null >"$work/player.log" 2>&1 &
player_pid=$!
timeout 20 xdotool search --sync --onlyvisible --name vimora-bench-clip >/dev/null 2>&1 ||
  fail "the player's window did not appear: $(cat "$work/player.log")"
sleep 1 # the first frames on screen

# pin_all LIST: Xvfb and the player, every thread, onto LIST (or back onto all CPUs).
pin_all() {
  local pid
  for pid in "$xvfb_pid" "$player_pid"; do
    taskset -a -p -c "$1" "$pid" >/dev/null || fail "taskset could not move $pid onto $1"
  done
}

period=$((1000 / rate))
ticks=$((duration * 1000 / period))
echo "stop wait: $duration s of ${width}x${height} at $rate fps, $ticks ticks; $(nproc) of" \
  "$(getconf _NPROCESSORS_ONLN) CPUs usable; PIN=$pin"
echo "  build $build"
printf '%-14s %5s %4s %6s %6s %8s %8s %8s %8s %7s %8s %11s %6s\n' cpus scale run frames kept \
  last_s stop_s wait_s after_s cpu_s peak_MB gif_bytes load1
status=0
for set in $cpu_sets; do
  list=$(cpu_list "$set")
  if [ "$pin" = all ]; then pin_all "$list"; else pin_all "$allowed"; fi
  label=$set
  [ "$set" = all ] || [[ ! $set =~ ^[0-9]+$ ]] || label="$set ($list)"
  [ "$set" != all ] || label="all (${#allowed_list[@]})"
  for scale in $scales; do
    for ((r = 1; r <= runs; r++)); do
      gif=$work/out.gif
      rm -f "$gif"
      read -r load1 _ </proc/loadavg
      line=$(python3 "$here/bench/stop_wait_probe.py" --gif "$gif" --timeout $((duration + 600)) -- \
        taskset -c "$list" "$gif_tool" --record "0,0,$width,$height" --seconds "$duration" \
        --capture-rate "$rate" --scale "$scale" -o "$gif")
      declare -A m=()
      said=${line#* said=}
      for pair in ${line% said=*}; do m[${pair%%=*}]=${pair#*=}; done
      bytes=$(stat -c %s "$gif" 2>/dev/null || echo 0)
      # wait_s: from the last frame to the GIF in place; after_s: from "Making GIF".
      awk -v label="$label" -v scale="$scale" -v run="$r" -v f="${m[frames]}" -v t="$ticks" \
        -v last="${m[last_frame]}" -v stop="${m[making_gif]}" -v placed="${m[in_place]}" \
        -v cpu="${m[cpu]}" -v kb="${m[peak_kb]}" -v bytes="$bytes" -v load1="$load1" 'BEGIN {
          wait = (placed >= 0 && last >= 0) ? sprintf("%.2f", placed - last) : "-"
          after = (placed >= 0 && stop >= 0) ? sprintf("%.2f", placed - stop) : "-"
          printf "%-14s %4d%% %4d %6d %5.1f%% %8.2f %8.2f %8s %8s %7.1f %8.1f %11d %6s\n", label, scale,
            run, f, (t ? 100 * f / t : 0), last, stop, wait, after, cpu, kb / 1024, bytes, load1 }'
      if [ "${m[status]}" != 0 ] || [ "${m[in_place]}" = -1.000 ]; then
        status=1
        echo "  vimora-gif status ${m[status]}${said:+: $said}" >&2
      elif [ -n "$said" ]; then
        echo "  vimora-gif said: $said" >&2
      fi
    done
  done
done
read -r load1 load5 load15 _ </proc/loadavg
echo "  load average after: $load1 $load5 $load15"
echo "  last_s: the last frame, stop_s: \"Making GIF\" first shown, in seconds from the start;" \
  "wait_s: last frame to the GIF in place; after_s: \"Making GIF\" to the GIF in place;" \
  "kept: frames of the ticks"
exit "$status"
