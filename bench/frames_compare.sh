#!/usr/bin/env bash
# Compares two builds of vimora-gif in frames mode on the reference workloads, at 100 %
# and 50 % of the frames' size, 20 frames per second: the two run alternately, RUNS
# times each. The table shows, per workload and size, each build's median wall time and
# peak resident memory (the maximum resident set size of /usr/bin/time), the new build's
# time over the old one's, and whether every GIF of both builds has the same bytes
# (sha256). This is how a changed make-GIF path shows that it writes today's GIFs.
# A last line says how much CPU time other processes took meanwhile: the times are only
# comparable on an idle machine.
#
# Usage: bench/frames_compare.sh OLD_BUILD_DIR NEW_BUILD_DIR
# Environment:
#   WORKLOADS   cache of the generated frames (default /tmp/vimora-workloads); generated
#               once with make_workloads.sh when missing
#   SETS        workloads to run (default "video big static")
#   SCALES      sizes in percent (default "100 50")
#   RUNS        runs per build and size (default 3)
#   BENCH_TOOLS folder of make_workloads.sh (default /work/shared/bench)
# Exit status: 0 when every pair of GIFs is identical, 1 when one differs or a run failed.
set -euo pipefail

if [ $# -ne 2 ]; then
  sed -n '/^# Usage/,/^# Exit/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
old_tool=$1/src/cli/vimora-gif
new_tool=$2/src/cli/vimora-gif
workloads=${WORKLOADS:-/tmp/vimora-workloads}
sets=${SETS:-video big static}
scales=${SCALES:-100 50}
runs=${RUNS:-3}
tools=${BENCH_TOOLS:-/work/shared/bench}

for need in "$old_tool" "$new_tool" /usr/bin/time sha256sum; do
  if ! command -v "$need" >/dev/null 2>&1 && [ ! -x "$need" ]; then
    echo "frames_compare: missing $need" >&2
    exit 1
  fi
done
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || {
  echo "frames_compare: RUNS must be a whole number above 0" >&2
  exit 1
}

missing=""
for set in $sets; do
  [ -n "$(compgen -G "$workloads/$set/*.png")" ] || missing=1
done
if [ -n "$missing" ]; then
  echo "Generating the workloads into $workloads (once) ..." >&2
  mkdir -p "$workloads"
  sh "$tools/make_workloads.sh" "$workloads"
fi

work=$(mktemp -d /tmp/vimora-frames-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

# run BUILD TOOL SET SCALE: one run; appends "wall-seconds kilobytes sha256" to
# $work/BUILD.runs and its user and system seconds to $work/cpu
run() {
  local build=$1 tool=$2 set=$3 scale=$4
  rm -f "$work/out.gif"
  if ! /usr/bin/time -f '%e %M %U %S' -o "$work/one.time" \
    "$tool" --scale "$scale" -o "$work/out.gif" "$workloads/$set"/*.png \
    >/dev/null 2>"$work/stderr"; then
    echo "frames_compare: $tool failed on $set at $scale %:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  local sum
  sum=$(sha256sum "$work/out.gif" | cut -d ' ' -f 1)
  local wall kb user system
  read -r wall kb user system <"$work/one.time"
  echo "$wall $kb $sum" >>"$work/$build.runs"
  echo "$user $system" >>"$work/cpu"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
peak() { sort -n | tail -n 1; }

# busy_seconds: seconds that all cores were busy so far, from /proc/stat.
busy_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '$1 == "cpu" { print ($2 + $3 + $4 + $7 + $8 + $9) / hz; exit }' \
    /proc/stat
}
busy_before=$(busy_seconds)
began=$EPOCHREALTIME
: >"$work/cpu"
different=0
printf '%-7s %5s %9s %9s %9s %9s %7s  %s\n' workload scale old_s new_s old_MiB new_MiB new/old identical
for set in $sets; do
  for scale in $scales; do
    rm -f "$work"/*.runs
    for ((r = 0; r < runs; r++)); do
      # Alternate which build goes first, so neither always runs on a warmer cache.
      if ((r % 2 == 0)); then
        run old "$old_tool" "$set" "$scale"
        run new "$new_tool" "$set" "$scale"
      else
        run new "$new_tool" "$set" "$scale"
        run old "$old_tool" "$set" "$scale"
      fi
    done
    declare -A secs mem
    for build in old new; do
      secs[$build]=$(cut -d ' ' -f 1 "$work/$build.runs" | median)
      mem[$build]=$(cut -d ' ' -f 2 "$work/$build.runs" | peak)
    done
    sums=$(cut -d ' ' -f 3 "$work/old.runs" "$work/new.runs" | sort -u)
    if [ "$(wc -l <<<"$sums")" = 1 ]; then
      same="yes (${sums:0:12})"
    else
      same="NO: $(cut -d ' ' -f 3 "$work/old.runs" | sort -u | cut -c 1-12 | paste -sd ,)"
      same+=" vs $(cut -d ' ' -f 3 "$work/new.runs" | sort -u | cut -c 1-12 | paste -sd ,)"
      different=1
    fi
    awk -v set="$set" -v scale="$scale" -v os="${secs[old]}" -v ns="${secs[new]}" \
      -v om="${mem[old]}" -v nm="${mem[new]}" -v same="$same" 'BEGIN {
        printf "%-7s %4s%% %9.2f %9.2f %9.1f %9.1f %6.2fx  %s\n", set, scale, os, ns,
          om / 1024, nm / 1024, (os > 0 ? ns / os : 0), same }'
  done
done
echo "old_s, new_s: median wall time of $runs runs; old_MiB, new_MiB: the largest peak" \
  "resident memory of those runs; identical: every GIF of both builds has one sha256" >&2
awk -v before="$busy_before" -v after="$(busy_seconds)" -v began="$began" \
  -v ended="$EPOCHREALTIME" '{ ours += $1 + $2 } END {
    other = after - before - ours
    if (other < 0) other = 0
    printf "CPU of other processes meanwhile: %.1f s over %.0f s\n", other, ended - began
  }' "$work/cpu" >&2
exit "$different"
