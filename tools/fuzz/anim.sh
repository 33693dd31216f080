#!/usr/bin/env bash
# Builds and runs an animation fuzz target (called by run.sh): like the GIF targets they need the
# file layer, so every subsystem's sources but the program's entry go into them.
#   anim_iff: the IFF ANIM reader and writer; seeds are the generated animations of the reader
#             tests behind each run byte, and pen frames for the writer (anim_iff_fuzz.cpp)
#   anim_avi: the AVI reader over memory files; seeds are small AVI files that ffmpeg makes and
#             the reader tests' altered copies of them, with a dictionary of chunk names
#             (anim_avi_fuzz.cpp)
#   cdxl:     the CDXL video reader over memory files: open, every packet decoded, three seeks;
#             seeds are the video tests' generated files of palette and HAM frames (cdxl_fuzz.cpp)
# Usage: tools/fuzz/anim.sh seconds anim_iff|anim_avi|cdxl [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  anim_iff|anim_avi|cdxl) ;;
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
if [ "$target" = anim_avi ]; then
  src="-f lavfi -i testsrc=size=32x24:rate=25 -f lavfi -i sine=sample_rate=8000 -t 0.16"
  ffmpeg -v error -y $src -c:v mjpeg -huffman default -c:a pcm_s16le "$made/mjpeg.avi"
  ffmpeg -v error -y $src -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 "$made/raw.avi"
  ffmpeg -v error -y -f lavfi -i testsrc=size=9x7:rate=25 -t 0.12 -c:v rawvideo -pix_fmt bgr24 "$made/odd.avi"
  for v in nodht absolute noidx1 stream9; do
    python3 tests/formats/avi_variant.py "$made/mjpeg.avi" "$made/mjpeg-$v.avi" "$v"
  done
  cp "$made"/*.avi "$seeds/"
  dict="$out/anim_avi.dict"
  for w in RIFF 'AVI ' AVIX LIST hdrl avih strl strh strf movi idx1 'rec ' 00dc 01dc 00db 00wb 01wb \
           vids auds mjpg MJPG 'dib ' 'raw ' JUNK ix00 indx AVI1 JFIF; do
    echo "\"$w\""
  done > "$dict"
  printf '%s\n' '"\xff\xd8\xff\xe0"' '"\xff\xc4"' '"\xff\xda"' '"\xff\xd9"' '"\x38\x00\x00\x00"' >> "$dict"
  # Frames and index arrays are sized by the headers within what the file could hold; the
  # malloc limit keeps a single allocation within what a small frame needs.
  "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -dict="$dict" -print_final_stats=1 -artifact_prefix="$prefix" "$@" "$corpus" "$seeds"
  exit
fi
if [ "$target" = cdxl ]; then
  gen=tests/video/cdxl_gen.py
  python3 $gen "$made/p3.cdxl" 21 9 3 3 --sound 12 --pad 3
  python3 $gen "$made/p8.cdxl" 16 4 8 2
  python3 $gen "$made/ham6.cdxl" 13 5 6 3 --ham --sound 7
  python3 $gen "$made/ham8.cdxl" 24 3 8 2 --ham
  python3 $gen "$made/p1.cdxl" 7 2 1 4 --size 1112
  cp "$made"/*.cdxl "$seeds/"
  # Packets are sized by the first header within what the file holds; the malloc limit keeps a
  # single allocation within a small picture's.
  "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -print_final_stats=1 -artifact_prefix="$prefix" "$@" "$corpus" "$seeds"
  exit
fi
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
