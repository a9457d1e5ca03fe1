#!/usr/bin/env bash
# Compares vimora-gif with ffmpeg's two-pass palette pipeline (palettegen with full
# statistics, then paletteuse without dithering) on the reference workloads, at 100 % and
# 50 % of the frames' size, 20 frames per second. The tools run alternately, RUNS times
# each; the table shows the median wall time, the peak resident memory, the GIF's size
# and its PSNR against the frames (score_gif.py), and how many times faster vimora-gif is.
#
# Usage: bench/compare-peers.sh [BUILD_DIR]
#   BUILD_DIR   where vimora-gif was built (default: build)
# Environment:
#   WORKLOADS   cache of the generated frames (default /tmp/vimora-workloads); generated
#               once with make_workloads.sh when missing
#   SETS        workloads to run (default "video static")
#   RUNS        runs per tool and size (default 3)
#   BENCH_TOOLS folder of make_workloads.sh and score_gif.py (default /work/shared/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
gif_tool=$build/src/cli/vimora-gif
workloads=${WORKLOADS:-/tmp/vimora-workloads}
sets=${SETS:-video static}
runs=${RUNS:-3}
tools=${BENCH_TOOLS:-/work/shared/bench}
python=/usr/bin/python3  # the one with numpy and Pillow

for need in "$gif_tool" /usr/bin/time ffmpeg "$python" "$tools/score_gif.py"; do
  if ! command -v "$need" >/dev/null 2>&1 && [ ! -x "$need" ]; then
    echo "compare-peers: missing $need" >&2
    exit 1
  fi
done

if [ ! -f "$workloads/video/0200.png" ] || [ ! -f "$workloads/static/0200.png" ]; then
  echo "Generating the workloads into $workloads (once) ..." >&2
  mkdir -p "$workloads"
  sh "$tools/make_workloads.sh" "$workloads"
fi

work=$(mktemp -d /tmp/vimora-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"

# measure NAME COMMAND...: appends "wall-seconds kilobytes cpu-seconds" of one run to
# $work/NAME.times
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/one.time" "$@" >/dev/null
  awk '{print $1, $2, $3 + $4}' "$work/one.time" >"$work/one.line"
  mv "$work/one.line" "$work/one.time"
  cat "$work/one.time" >>"$work/$name.times"
}

# The reference frames for a size: the frames themselves at 100 %, an area-averaged
# half-size copy at 50 % (both tools average when they shrink).
reference() {
  local set=$1 scale=$2
  if [ "$scale" = 100 ]; then
    echo "$workloads/$set"
    return
  fi
  local dir=$workloads/$set-ref$scale
  if [ ! -f "$dir/0200.png" ]; then
    mkdir -p "$dir"
    $ff -framerate 20 -i "$workloads/$set/%04d.png" \
      -vf "scale=iw*$scale/100:ih*$scale/100:flags=area" "$dir/%04d.png"
  fi
  echo "$dir"
}

# One ffmpeg run: both passes, timed as one (peak memory is the larger of the two).
ffmpeg_run() {
  local set=$1 scale=$2 out=$3
  local filter=""
  if [ "$scale" != 100 ]; then filter="scale=iw*$scale/100:ih*$scale/100:flags=area,"; fi
  $ff -framerate 20 -i "$workloads/$set/%04d.png" \
    -vf "${filter}palettegen=stats_mode=full" "$work/palette.png"
  $ff -framerate 20 -i "$workloads/$set/%04d.png" -i "$work/palette.png" \
    -lavfi "${filter}paletteuse=dither=none" -loop 0 "$out"
}
export -f ffmpeg_run
export ff workloads work

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
peak() { sort -n | tail -1; }

printf '%-7s %5s  %-12s %8s %8s %9s %10s %7s %7s\n' workload scale tool time_s cpu_s peak_MB bytes psnr speedup
for set in $sets; do
  for scale in 100 50; do
    rm -f "$work"/*.times
    for ((r = 0; r < runs; r++)); do
      measure vimora "$gif_tool" --scale "$scale" -o "$work/vimora.gif" "$workloads/$set"/*.png
      measure ffmpeg bash -c "ffmpeg_run $set $scale $work/ffmpeg.gif"
    done
    ref=$(reference "$set" "$scale")
    declare -A secs mem cpu
    for tool in vimora ffmpeg; do
      secs[$tool]=$(cut -d' ' -f1 "$work/$tool.times" | median)
      mem[$tool]=$(cut -d' ' -f2 "$work/$tool.times" | peak)
      cpu[$tool]=$(cut -d' ' -f3 "$work/$tool.times" | median)
    done
    for tool in vimora ffmpeg; do
      score=$($python "$tools/score_gif.py" "$ref" "$work/$tool.gif" --json || true)
      bytes=$(stat -c %s "$work/$tool.gif")
      psnr=$(echo "$score" | $python -c 'import json,sys; print(json.load(sys.stdin)["psnr_all"])' 2>/dev/null || echo "?")
      speed=$(awk -v f="${secs[ffmpeg]}" -v t="${secs[$tool]}" 'BEGIN {printf "%.2fx", (t > 0 ? f / t : 0)}')
      printf '%-7s %4s%%  %-12s %8.2f %8.2f %9.1f %10d %7s %7s\n' "$set" "$scale" \
        "$([ $tool = vimora ] && echo vimora-gif || echo ffmpeg-2pass)" "${secs[$tool]}" \
        "${cpu[$tool]}" \
        "$(awk -v k="${mem[$tool]}" 'BEGIN {print k / 1024}')" "$bytes" "$psnr" "$speed"
    done
  done
done
echo "time_s, cpu_s: median wall and user+system time of $runs runs; speedup: ffmpeg's" \
  "wall time / the tool's" >&2
