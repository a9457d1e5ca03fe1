#!/usr/bin/env bash
# Taken first, before bash's own clock moves on: a SECONDS given in the environment.
env_seconds=$SECONDS
# A long recording of a playing video, end to end through vimora-gif --record: a private
# Xvfb plays a generated clip at 20 frames per second (every pixel changes from frame to
# frame, as in a decoded web video) while vimora-gif records the screen and then makes
# the GIF. Reports the frames captured against the capture timer's ticks, the peak
# resident memory while recording and while making the GIF (VmRSS of /proc/PID/status,
# sampled every ~100 ms, split at the recording's last frame), VmHWM at exit, the wall
# time of making the GIF and the GIF's size.
#
# Usage: bench/long_recording.sh [BUILD_DIR]
#   BUILD_DIR     where vimora-gif was built (default: build)
# Environment:
#   DURATION      seconds to record (default 60); SECONDS=N works too, read before
#                 bash starts counting in it
#   SIZE          screen and recorded rectangle, WxH (default 1920x1080)
#   SCALE         GIF size in percent (default 50)
#   RATE          capture rate and the clip's frame rate (default 20)
#   MODE          full: the clip covers the whole screen (default);
#                 window: the clip at half the size in a window centred on a still
#                 picture as the desktop, the whole screen still recorded
#   WORKLOADS     cache of the generated clips (default /tmp/vimora-workloads); each
#                 size is generated once with ffmpeg (a minute or two at 1920x1080)
#   MIN_AVAILABLE_MB  the run is killed when MemAvailable falls below this many MiB
#                 (default 3072)
#   KEEP_GIF      a path to keep the GIF at (by default it is deleted)
#   STOP_PLAYER   1: stop the clip when the GIF's progress first shows, so that making
#                 the GIF has both cores (by default the clip plays until vimora-gif ends,
#                 as a video in a browser would)
# Needs: Xvfb, ffmpeg with libx264, ffplay, xdotool, script (util-linux), /usr/bin/time,
# and for MODE=window ImageMagick's display. Memory is shown in MiB. How idle the machine
# was shows in the CPU time that processes other than vimora-gif, the player and Xvfb
# took during the run.
# The progress line that counts the frames is drawn only on a terminal, so vimora-gif
# runs on a pseudo-terminal made by script; the clip keeps playing until vimora-gif ends.
# Exit status: 0 when vimora-gif wrote the GIF, else 1.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
gif_tool=$build/src/cli/vimora-gif
if [ -n "${DURATION:-}" ]; then
  duration=$DURATION
elif [ "$env_seconds" -gt 0 ]; then
  duration=$env_seconds
else
  duration=60
fi
size=${SIZE:-1920x1080}
scale=${SCALE:-50}
rate=${RATE:-20}
mode=${MODE:-full}
workloads=${WORKLOADS:-/tmp/vimora-workloads}
min_available_kb=$((${MIN_AVAILABLE_MB:-3072} * 1024))

fail() {
  echo "long_recording: $*" >&2
  exit 1
}
[[ $duration =~ ^[0-9]+$ && $duration -gt 0 ]] || fail "DURATION must be a whole number of seconds above 0: '$duration'"
[[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || fail "SIZE must be WxH: '$size'"
width=${BASH_REMATCH[1]}
height=${BASH_REMATCH[2]}
[[ $scale =~ ^[0-9]+$ && $rate =~ ^[0-9]+$ && $rate -gt 0 ]] || fail "SCALE and RATE must be whole numbers"
case $mode in
  full) clip_w=$width clip_h=$height clip_x=0 clip_y=0 ;;
  window)
    # Half the size, rounded down to even sides for the yuv420p clip.
    # shellcheck disable=SC2017
    clip_w=$((width / 4 * 2)) clip_h=$((height / 4 * 2))
    clip_x=$(((width - clip_w) / 2)) clip_y=$(((height - clip_h) / 2))
    ;;
  *) fail "MODE must be full or window: '$mode'" ;;
esac
needs=("$gif_tool" Xvfb ffmpeg ffplay xdotool script /usr/bin/time)
if [ "$mode" = window ]; then needs+=(display); fi
for need in "${needs[@]}"; do
  if ! command -v "$need" >/dev/null 2>&1 && [ ! -x "$need" ]; then
    fail "missing $need"
  fi
done

# The clip: nearly every pixel changes in every frame (see long_clip.sh).
clip=$("$here/bench/long_clip.sh" "$workloads" "$clip_w" "$clip_h" "$rate")
desktop=$workloads/long-desktop-${width}x${height}.png
if [ "$mode" = window ] && [ ! -s "$desktop" ]; then
  mkdir -p "$workloads"
  half_w=$((width / 2)) half_h=$((height / 2))
  ffmpeg -hide_banner -loglevel error -nostdin -y -filter_complex "\
mandelbrot=s=${half_w}x${half_h}:start_scale=0.6:end_scale=0.6:maxiter=256,trim=end_frame=1,\
scale=${width}x${height}:flags=bicubic,format=gbrp[m];\
gradients=s=${width}x${height}:n=4:c0=0x203060:c1=0xd09040:c2=0x40a070:c3=0xe0e0d0:seed=7,\
trim=end_frame=1,format=gbrp[g];\
[m][g]blend=all_mode=softlight:all_opacity=0.6,format=rgb24" -frames:v 1 "$desktop.part.png"
  mv "$desktop.part.png" "$desktop"
fi

work=$(mktemp -d /tmp/vimora-long-XXXXXX)
xvfb_pid="" player_pid="" script_pid="" tool_pid=""
cleanup() {
  local pid
  for pid in "$tool_pid" "$script_pid" "$player_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  for pid in "$script_pid" "$player_pid" "$xvfb_pid"; do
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
if [ "$mode" = window ]; then
  # display leaves the picture as the root window's background and exits with status 1.
  display -window root "$desktop" >/dev/null 2>&1 || true
fi

# Software rendering and no sound: on Xvfb a GL renderer would run on the CPU as well.
SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software ffplay -hide_banner -loglevel error -nostats \
  -an -loop 0 -noborder -left "$clip_x" -top "$clip_y" -x "$clip_w" -y "$clip_h" \
  -window_title vimora-bench-clip "$clip" </dev/null >"$work/player.log" 2>&1 &
player_pid=$!
timeout 20 xdotool search --sync --onlyvisible --name vimora-bench-clip >/dev/null 2>&1 ||
  fail "the player's window did not appear: $(cat "$work/player.log")"
sleep 1 # the first frames on screen
kill -0 "$player_pid" 2>/dev/null || fail "the player ended: $(cat "$work/player.log")"

gif=$work/out.gif
# The wrapper writes its pid, the one vimora-gif gets by exec, for the memory sampler;
# /usr/bin/time reports the peak resident memory at exit (VmHWM) and the wall time.
cat >"$work/run.sh" <<'EOF'
#!/bin/sh
echo $$ >"$1"
shift
exec "$@"
EOF
chmod +x "$work/run.sh"
printf -v command '%q ' /usr/bin/time -f '%M %e %U %S' -o "$work/time.out" "$work/run.sh" \
  "$work/pid" "$gif_tool" --record "0,0,$width,$height" --seconds "$duration" \
  --capture-rate "$rate" --scale "$scale" -o "$gif"

# cpu_times VAR: jiffies that all cores were busy, from /proc/stat.
cpu_times() {
  local _name _user _nice _system _idle _iowait _irq _softirq _steal _rest
  read -r _name _user _nice _system _idle _iowait _irq _softirq _steal _rest </proc/stat
  printf -v "$1" '%d' $((_user + _nice + _system + _irq + _softirq + _steal))
}
# process_times VAR PID: jiffies of user and system time of a live process, else 0.
process_times() {
  local -a _fields=()
  read -r -a _fields <"/proc/$2/stat" 2>/dev/null || true
  printf -v "$1" '%d' $((${_fields[13]:-0} + ${_fields[14]:-0}))
}
busy_before=0 busy_after=0 player_before=0 xvfb_before=0 xvfb_after=0
read -r load1 load5 load15 _ </proc/loadavg
cpu_times busy_before
process_times player_before "$player_pid"
process_times xvfb_before "$xvfb_pid"
: >"$work/typescript"
exec 7<"$work/typescript"
start=$EPOCHREALTIME
script -q -f -e -c "$command" "$work/typescript" </dev/null >/dev/null 2>&1 &
script_pid=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$work/pid" ] && break
  kill -0 "$script_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/pid" ] || fail "vimora-gif did not start"
tool_pid=$(<"$work/pid")

# Elapsed seconds since start, with millisecond precision, without a subprocess.
elapsed() {
  local _us=${EPOCHREALTIME/./} _begin=${start/./}
  local _ms=$(((_us - _begin) / 1000))
  printf -v "$1" '%d.%03d' $((_ms / 1000)) $((_ms % 1000))
}

# The progress line is redrawn after carriage returns; read what came since the last look.
frames=0 frames_at="" gif_progress_at="" partial="" now="" player_after=0
read_progress() {
  local piece
  while IFS= read -r -d $'\r' -u 7 piece; do
    take_piece "$partial$piece"
    partial=""
  done
  partial+=$piece
}
take_piece() {
  if [[ $1 =~ Recording:\ ([0-9]+)\ frames ]]; then
    if [ "${BASH_REMATCH[1]}" != "$frames" ]; then
      frames=${BASH_REMATCH[1]}
      elapsed frames_at
    fi
  elif [[ $1 == *"Making GIF"* && -z $gif_progress_at ]]; then
    elapsed gif_progress_at
    if [ "${STOP_PLAYER:-}" = 1 ]; then
      process_times player_after "$player_pid"
      kill "$player_pid" 2>/dev/null || true
      wait "$player_pid" 2>/dev/null || true
      player_pid=""
    fi
  fi
}

# Samples of "seconds rss_kb" while the process lives.
stopped_for_memory=""
exec 8>"$work/samples"
while :; do
  rss=""
  if [ -r "/proc/$tool_pid/status" ]; then
    while read -r key value _; do
      if [ "$key" = VmRSS: ]; then rss=$value; fi
    done <"/proc/$tool_pid/status" 2>/dev/null || true
  fi
  [ -n "$rss" ] || break # ended (a zombie has no VmRSS)
  elapsed now
  read_progress
  echo "$now $rss" >&8
  available=""
  while read -r key value _; do
    if [ "$key" = MemAvailable: ]; then
      available=$value
      break
    fi
  done </proc/meminfo
  if [ -n "$available" ] && [ "$available" -lt "$min_available_kb" ]; then
    stopped_for_memory="killed at ${now} s: available memory fell to $((available / 1024)) MiB"
    kill -KILL "$tool_pid" 2>/dev/null || true
    break
  fi
  sleep 0.1
done
# Gone: never signal a pid that the system may hand out again.
tool_pid=""
status=0
wait "$script_pid" || status=$?
cpu_times busy_after
if [ -n "$player_pid" ]; then process_times player_after "$player_pid"; fi
process_times xvfb_after "$xvfb_pid"
read -r end_load1 end_load5 end_load15 _ </proc/loadavg
script_pid=""
elapsed ended
read_progress
take_piece "$partial"
exec 7<&- 8>&-
if [ -z "$player_pid" ]; then
  player_alive="until the GIF's progress showed (STOP_PLAYER=1)"
elif kill -0 "$player_pid" 2>/dev/null; then
  player_alive=yes
else
  player_alive="no, it ended during the run"
fi

# Recording ends with its last frame; what follows is making the GIF.
split=${frames_at:-$ended}
read -r rec_peak gif_peak < <(awk -v at="$split" '
  $1 <= at { if ($2 > r) r = $2 }
  $1 > at { if ($2 > g) g = $2 }
  END { print r + 0, g + 0 }' "$work/samples")
# time puts a line before its own when the command failed or was killed.
hwm=$(tail -n 1 "$work/time.out" 2>/dev/null | cut -d ' ' -f 1)
[[ $hwm =~ ^[0-9]+$ ]] || hwm=0
period=$((1000 / rate))
ticks=$((duration * 1000 / period))
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
read -r _ _ tool_user tool_system < <(tail -n 1 "$work/time.out" 2>/dev/null) || true
hz=$(getconf CLK_TCK)
others=$(awk -v busy=$((busy_after - busy_before)) -v player=$((player_after - player_before)) \
  -v xvfb=$((xvfb_after - xvfb_before)) -v tool="${tool_user:-0} ${tool_system:-0}" -v hz="$hz" \
  -v wall="$ended" 'BEGIN {
    split(tool, t, " ")
    other = (busy - player - xvfb) / hz - t[1] - t[2]
    if (other < 0) other = 0
    printf "%.1f s (%.0f %% of one core over %.0f s)", other, (wall > 0 ? 100 * other / wall : 0), wall }')
gif_bytes=$(stat -c %s "$gif" 2>/dev/null || echo 0)
if [ -n "${KEEP_GIF:-}" ] && [ -s "$gif" ]; then cp "$gif" "$KEEP_GIF"; fi

echo "long recording: $duration s of ${width}x${height} at $rate fps, GIF at $scale %, mode $mode"
echo "  build                $build"
echo "  load average         $load1 $load5 $load15 before, $end_load1 $end_load5 $end_load15 after"
echo "  CPU of others        $others"
awk -v f="$frames" -v t="$ticks" 'BEGIN {
  printf "  frames captured      %d of %d ticks (%.1f %%)\n", f, t, (t ? 100 * f / t : 0) }'
echo "  peak RSS recording   $(mb "$rec_peak")"
echo "  peak RSS making GIF  $(mb "$gif_peak")"
echo "  VmHWM at exit        $(mb "$hwm")"
if [ -n "$gif_progress_at" ]; then
  awk -v s="$split" -v e="$ended" -v p="$gif_progress_at" 'BEGIN {
    printf "  make-GIF wall time   %.1f s (last frame at %.1f s, first progress at %.1f s, " \
      "exit at %.1f s)\n", e - s, s, p, e }'
else
  echo "  make-GIF wall time   - (no GIF progress seen; ended at $ended s)"
fi
echo "  GIF size             $gif_bytes bytes"
echo "  player still playing $player_alive"
echo "  vimora-gif status    $status"
if [ -n "$stopped_for_memory" ]; then echo "  STOPPED              $stopped_for_memory"; fi
# What vimora-gif said apart from its progress line.
messages=$(tr '\r' '\n' <"$work/typescript" | grep -v -e '^Script ' -e '^Recording' \
  -e '^Making GIF' -e '^[[:space:]]*$' || true)
if [ -n "$messages" ]; then printf '  vimora-gif said:\n%s\n' "    ${messages//$'\n'/$'\n'    }"; fi
[ "$status" = 0 ] && [ -z "$stopped_for_memory" ]
