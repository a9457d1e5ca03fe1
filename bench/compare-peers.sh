#!/usr/bin/env bash
# Compares vimora-gif with ffmpeg's two-pass palette pipeline (palettegen with full
# statistics, then paletteuse without dithering) on the reference workloads, at 100 % and
# 50 % of the frames' size, 20 frames per second, on each set of CPUs (taskset on both
# sides). The tools run alternately, RUNS times each; the table shows the median wall
# time, the peak resident memory, the GIF's size and its PSNR against the frames
# (score_gif.py), and how many times faster vimora-gif is; a summary follows with
# ffmpeg's time / vimora-gif's for every workload and scale, one column per CPU set.
#
# Usage: bench/compare-peers.sh [BUILD_DIR]
#   BUILD_DIR   where vimora-gif was built (default: build)
# Environment:
#   WORKLOADS   cache of the generated frames (default /tmp/vimora-workloads); generated
#               once with make_workloads.sh when missing
#   SETS        workloads to run (default "video big static")
#   CPUS        CPU sets to run on (default "all 2"): "all" is every CPU this shell may
#               use; a count N is the first N of those; anything else is a list for
#               taskset -c (e.g. 6-7)
#   RUNS        runs per tool, size and CPU set (default 3)
#   BENCH_TOOLS folder of make_workloads.sh and score_gif.py (default /work/shared/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
gif_tool=$build/src/cli/vimora-gif
workloads=${WORKLOADS:-/tmp/vimora-workloads}
sets=${SETS:-video big static}
cpu_sets=${CPUS:-all 2}
runs=${RUNS:-3}
tools=${BENCH_TOOLS:-/work/shared/bench}
python=/usr/bin/python3  # the one with numpy and Pillow

for need in "$gif_tool" /usr/bin/time ffmpeg taskset "$python" "$tools/score_gif.py"; do
  if ! command -v "$need" >/dev/null 2>&1 && [ ! -x "$need" ]; then
    echo "compare-peers: missing $need" >&2
    exit 1
  fi
done

if [ ! -f "$workloads/video/0200.png" ] || [ ! -f "$workloads/big/0100.png" ] ||
  [ ! -f "$workloads/static/0200.png" ]; then
  echo "Generating the workloads into $workloads (once) ..." >&2
  mkdir -p "$workloads"
  sh "$tools/make_workloads.sh" "$workloads"
fi

# The CPUs this shell may use, as a list, and the sets to run on.
allowed=$($python -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
IFS=, read -r -a allowed_list <<<"$allowed"
cpu_list() {
  local set=$1
  if [ "$set" = all ]; then
    echo "$allowed"
  elif [[ $set =~ ^[0-9]+$ ]]; then
    if ((set <= 0 || set > ${#allowed_list[@]})); then
      echo "compare-peers: CPUS: $set CPUs asked for, ${#allowed_list[@]} available" >&2
      return 1
    fi
    local IFS=,
    echo "${allowed_list[*]:0:set}"
  elif taskset -c "$set" true 2>/dev/null; then
    echo "$set"
  else
    echo "compare-peers: CPUS: taskset cannot use '$set'" >&2
    return 1
  fi
}
cpu_label() {
  case $1 in
    all) echo "all ${#allowed_list[@]}" ;;
    *[!0-9]*) echo "$1" ;;
    *) echo "$1 CPUs" ;;
  esac
}
for set in $cpu_sets; do cpu_list "$set" >/dev/null || exit 1; done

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
  if [ ! -f "$dir/complete" ]; then
    mkdir -p "$dir"
    $ff -framerate 20 -i "$workloads/$set/%04d.png" \
      -vf "scale=iw*$scale/100:ih*$scale/100:flags=area" "$dir/%04d.png"
    : >"$dir/complete"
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

# A workload as the summary names it: frames, size, and the share of frames that repeat
# the one before.
describe() {
  local -a files=("$workloads/$1"/[0-9]*.png)
  local dims repeats
  dims=$($python -c 'import sys; from PIL import Image; print("%dx%d" % Image.open(sys.argv[1]).size)' \
    "${files[0]}")
  repeats=$(md5sum "${files[@]}" | awk 'NR > 1 && $1 == prev { n++ } { prev = $1 }
    END { if (NR > 1 && n) printf " (%.0f %% repeats)", 100 * n / (NR - 1) }')
  echo "$1 ${#files[@]} × $dims$repeats"
}

declare -A ratio=() scores=()
printf '%-7s %5s  %-8s %-12s %8s %8s %9s %10s %7s %7s\n' workload scale cpus tool time_s cpu_s \
  peak_MB bytes psnr speedup
for set in $sets; do
  for scale in 100 50; do
    ref=$(reference "$set" "$scale")
    for cpus in $cpu_sets; do
      list=$(cpu_list "$cpus")
      rm -f "$work"/*.times
      for ((r = 0; r < runs; r++)); do
        measure vimora taskset -c "$list" "$gif_tool" --scale "$scale" -o "$work/vimora.gif" \
          "$workloads/$set"/*.png
        measure ffmpeg taskset -c "$list" bash -c "ffmpeg_run $set $scale $work/ffmpeg.gif"
      done
      declare -A secs mem cpu
      for tool in vimora ffmpeg; do
        secs[$tool]=$(cut -d' ' -f1 "$work/$tool.times" | median)
        mem[$tool]=$(cut -d' ' -f2 "$work/$tool.times" | peak)
        cpu[$tool]=$(cut -d' ' -f3 "$work/$tool.times" | median)
      done
      ratio[$set,$scale,$cpus]=$(awk -v f="${secs[ffmpeg]}" -v t="${secs[vimora]}" \
        'BEGIN {printf "%.1f×", (t > 0 ? f / t : 0)}')
      for tool in vimora ffmpeg; do
        # The same GIF on another CPU set is not scored again.
        sum=$(md5sum <"$work/$tool.gif" | cut -d' ' -f1)
        if [ -z "${scores[$sum]:-}" ]; then
          score=$($python "$tools/score_gif.py" "$ref" "$work/$tool.gif" --json || true)
          scores[$sum]=$(echo "$score" |
            $python -c 'import json,sys; print(json.load(sys.stdin)["psnr_all"])' 2>/dev/null ||
            echo "?")
        fi
        bytes=$(stat -c %s "$work/$tool.gif")
        speed=$(awk -v f="${secs[ffmpeg]}" -v t="${secs[$tool]}" 'BEGIN {printf "%.2fx", (t > 0 ? f / t : 0)}')
        printf '%-7s %4s%%  %-8s %-12s %8.2f %8.2f %9.1f %10d %7s %7s\n' "$set" "$scale" "$cpus" \
          "$([ $tool = vimora ] && echo vimora-gif || echo ffmpeg-2pass)" "${secs[$tool]}" \
          "${cpu[$tool]}" \
          "$(awk -v k="${mem[$tool]}" 'BEGIN {print k / 1024}')" "$bytes" "${scores[$sum]}" "$speed"
      done
    done
  done
done
echo "time_s, cpu_s: median wall and user+system time of $runs runs; speedup: ffmpeg's" \
  "wall time / the tool's" >&2

echo
header="| make GIF from PNG frames |"
rule="|---|"
for cpus in $cpu_sets; do
  header+=" ffmpeg / vimora-gif, $(cpu_label "$cpus") |"
  rule+="---|"
done
echo "$header"
echo "$rule"
for set in $sets; do
  row="| $(describe "$set"), 100 % / 50 % |"
  for cpus in $cpu_sets; do row+=" ${ratio[$set,100,$cpus]} / ${ratio[$set,50,$cpus]} |"; done
  echo "$row"
done
