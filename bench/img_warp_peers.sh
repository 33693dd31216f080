#!/usr/bin/env bash
# The peers of bench_img_warp: ImageMagick 6 on one thread, +distort Barrel and Perspective with
# the bench's values on a 1024 x 768 picture (point sampling: -filter point -interpolate integer;
# smooth: its default EWA), and -swirl 120 on the same picture, less a plain read and write of the
# file so only the effect is counted. Milliseconds, best of RUNS; CPU pins the runs (taskset).
set -euo pipefail
runs=${RUNS:-5}
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
magick=convert
[ -x /usr/bin/convert ] && magick=/usr/bin/convert
best() {
  local b=999999999 t0 t1 ms
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "${pin[@]}" "$@" > /dev/null; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 )); (( ms < b )) && b=$ms
  done
  echo "$b"
}
$magick -seed 7 -size 1024x768 plasma:fractal -depth 8 "$dir/in.ppm"
plain=$(best $magick -limit thread 1 "$dir/in.ppm" "$dir/o.ppm")
barrel='0.1 0.05 0.0 0.85 511.5 383.5'
perspective='0 0 40 30 1024 0 980 60 1024 768 1000 700 0 768 20 740'
point=(-filter point -interpolate integer)
for m in Barrel Perspective; do
  args=$barrel
  [ $m = Perspective ] && args=$perspective
  t=$(best $magick -limit thread 1 "$dir/in.ppm" -virtual-pixel transparent "${point[@]}" +distort $m "$args" "$dir/o.ppm")
  printf '1024x768 +distort %-12s point  %6d ms\n' $m $((t - plain))
  t=$(best $magick -limit thread 1 "$dir/in.ppm" -virtual-pixel transparent +distort $m "$args" "$dir/o.ppm")
  printf '1024x768 +distort %-12s smooth %6d ms\n' $m $((t - plain))
done
t=$(best $magick -limit thread 1 "$dir/in.ppm" -swirl 120 "$dir/o.ppm")
printf '1024x768 -swirl 120                  %6d ms\n' $((t - plain))
