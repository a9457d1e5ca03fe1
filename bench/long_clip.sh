#!/usr/bin/env bash
# The playing clip of the screen-recording benchmarks: a zoom into the Mandelbrot set
# (drawn at half size for speed, then enlarged), blended with moving gradients and with
# temporal luma noise, so that nearly every pixel changes in every frame; 10 s, looped by
# the player. Encoded for cheap decoding, so that the player takes as little CPU as it can.
# Generated once per size and rate (a minute or two at 1920x1080) and cached.
#
# Usage: bench/long_clip.sh WORKLOADS WIDTH HEIGHT RATE
# Prints the clip's path. Needs ffmpeg with libx264; WIDTH and HEIGHT must be even.
set -euo pipefail

workloads=${1:?usage: long_clip.sh WORKLOADS WIDTH HEIGHT RATE}
clip_w=${2:?} clip_h=${3:?} rate=${4:?}
clip=$workloads/long-clip-${clip_w}x${clip_h}-${rate}fps.mkv
if [ ! -s "$clip" ]; then
  echo "Generating the ${clip_w}x${clip_h} clip into $clip (once) ..." >&2
  mkdir -p "$workloads"
  half_w=$((clip_w / 2)) half_h=$((clip_h / 2))
  ffmpeg -hide_banner -loglevel error -nostdin -y -filter_complex "\
mandelbrot=s=${half_w}x${half_h}:r=$rate:start_scale=2.5:end_scale=0.12:end_pts=30:maxiter=256,\
scale=${clip_w}x${clip_h}:flags=bicubic,format=gbrp[m];\
gradients=s=${clip_w}x${clip_h}:r=$rate:n=4:c0=0x203060:c1=0xd09040:c2=0x40a070:c3=0xe0e0d0:speed=0.02:seed=7,format=gbrp[g];\
[m][g]blend=all_mode=softlight:all_opacity=0.6,format=yuv420p,noise=c0s=4:c0f=t:c0_seed=4242" \
    -frames:v $((rate * 10)) -c:v libx264 -preset veryfast -tune fastdecode -crf 20 \
    -pix_fmt yuv420p "$clip.part.mkv" >&2
  mv "$clip.part.mkv" "$clip"
fi
echo "$clip"
