#!/usr/bin/env bash
# The peers of bench_img_effects: ImageMagick 6 on one thread, -modulate and -contrast on a
# 4000 x 3000 picture and -paint 3 on 1000 x 750, less a plain read and write of the same file so
# only the effect is counted. Milliseconds, best of RUNS.
set -euo pipefail
runs=${RUNS:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
best() {
  local b=999999999 t0 t1 ms
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 )); (( ms < b )) && b=$ms
  done
  echo "$b"
}
convert -seed 7 -size 4000x3000 plasma:fractal -depth 8 "$dir/big.ppm"
convert -seed 7 -size 1000x750 plasma:fractal -depth 8 "$dir/small.ppm"
plain=$(best convert -limit thread 1 "$dir/big.ppm" "$dir/o.ppm")
for op in "-modulate 110,90,120" "-contrast"; do
  t=$(best convert -limit thread 1 "$dir/big.ppm" $op "$dir/o.ppm")
  printf '4000x3000 convert %-22s %6d ms\n' "$op" $((t - plain))
done
plain=$(best convert -limit thread 1 "$dir/small.ppm" "$dir/o.ppm")
t=$(best convert -limit thread 1 "$dir/small.ppm" -paint 3 "$dir/o.ppm")
printf '1000x750  convert %-22s %6d ms\n' "-paint 3" $((t - plain))
