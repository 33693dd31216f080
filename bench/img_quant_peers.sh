#!/usr/bin/env bash
# The peers of bench_img_quant on the same plasma pictures: ImageMagick's convert -colors 256
# +dither on one thread, and libjpeg's two-pass quantiser (djpeg -colors 256, with and without
# dither) less a plain decode, so only the quantisation is counted. Milliseconds, best of RUNS.
set -euo pipefail
runs=${RUNS:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
best() {  # best wall time in ms of a command
  local b=999999999 t0 t1 ms
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 )); (( ms < b )) && b=$ms
  done
  echo "$b"
}
for size in 1920x1080 4000x3000; do
  convert -seed 7 -size "$size" plasma:fractal -depth 8 "$dir/p.ppm"
  convert "$dir/p.ppm" -quality 95 "$dir/p.jpg"
  plain=$(best convert -limit thread 1 "$dir/p.ppm" "$dir/o.ppm")
  quant=$(best convert -limit thread 1 "$dir/p.ppm" +dither -colors 256 "$dir/o.ppm")
  printf '%-10s convert -colors 256 +dither (1 thread) %6d ms\n' "$size" $((quant - plain))
  plain=$(best djpeg -outfile /dev/null "$dir/p.jpg")
  for d in none fs; do
    quant=$(best djpeg -colors 256 -dither "$d" -outfile /dev/null "$dir/p.jpg")
    printf '%-10s djpeg -colors 256 -dither %-4s          %6d ms\n' "$size" "$d" $((quant - plain))
  done
done
