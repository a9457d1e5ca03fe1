#!/usr/bin/env bash
# The reference clips' frames as PNG files, written once by the check program for the
# vimora_gif clip cases (the clip-frames fixture).
set -euo pipefail
# shellcheck source=stage_lib.sh
. "$(dirname "$0")/stage_lib.sh"
frames=$stage_work/clip-frames
rm -rf "$frames"
mkdir -p "$frames"
if ! timeout -k 5 120 "$wine" "$bin/windows_checks.exe" clip-pngs "$frames" </dev/null \
  >"$out/clip-pngs.txt" 2>&1; then
  stage_fail "the clips' frames could not be written: $(tr -d '\r' <"$out/clip-pngs.txt")"
fi
stage_end
