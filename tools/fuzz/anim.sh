#!/usr/bin/env bash
# Builds and runs the IFF ANIM fuzz target (called by run.sh): like the GIF targets it needs the
# file layer, so every subsystem's sources but the program's entry go into it. Seeds are the
# generated animations of the reader tests behind each run byte, and pen frames for the writer.
# Usage: tools/fuzz/anim.sh seconds anim_iff [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  anim_iff) ;;
  *) echo "anim.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_need_compiler anim.sh
out=build/fuzz
corpus=$out/corpus-$target
prefix=$out/$target-
seeds="$out/seeds-$target"
mkdir -p "$corpus" "$seeds" "$out/obj-all"

fuzz_link_all "tools/fuzz/${target}_fuzz.cpp" "$out/${target}_fuzz"

made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
python3 tests/formats/iffanim_gen.py "$made" > /dev/null
for f in "$made"/*.anim; do
  base=$(basename "$f" .anim)
  # Run bytes: 0 ARGB, 3 pens with transparency, 4 ARGB deinterlaced, 5 pens deinterlaced.
  for run in 0 3 4 5; do
    { printf "\\$(printf '%03o' "$run")"; cat "$f"; } > "$seeds/$base-$run"
  done
done
# Writer runs: 24 x 12 pixels of 4 planes, 3 frames.
{ printf '\200\027\013\003'; head -c 900 /dev/urandom; } > "$seeds/write-random"
{ printf '\200\027\013\003'; head -c 900 /dev/zero; } > "$seeds/write-flat"

# The reader allocates what a header asks for up to its limits; the malloc limit keeps a single
# allocation of a run within what a small picture needs.
"$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
  -print_final_stats=1 -artifact_prefix="$prefix" "$@" "$corpus" "$seeds"
