#!/usr/bin/env bash
# Builds and runs one of the GIF fuzz targets (called by run.sh): the format readers need the file
# layer, so every subsystem's sources but the program's entry go into the target. Seeds are the
# GIF files of Go's image test data when they are installed, and files made here.
# Usage: tools/fuzz/gif.sh seconds gif_lzw|gif_reader|gif_roundtrip|gif_animstream [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  gif_lzw|gif_reader|gif_roundtrip|gif_animstream) ;;
  *) echo "gif.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_need_compiler gif.sh
out=build/fuzz
corpus=$out/corpus-$target
prefix=$out/$target-
mkdir -p "$corpus"
name=$target
mkdir -p "$out/obj-all" "$out/seeds-$target"

fuzz_link_all "tools/fuzz/${name}_fuzz.cpp" "$out/${name}_fuzz"

seeds="$out/seeds-$target"
for f in /usr/share/go-1.19/src/image/testdata/*.gif; do
  [ -f "$f" ] || continue
  base=$(basename "$f" .gif)
  case "$target" in
    gif_reader) cp -f "$f" "$seeds/$base" ;;
    # The image data of the first frame behind a width, height and row-order prefix.
    gif_lzw) python3 - "$f" "$seeds/$base" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
p = 13 + ((3 << ((d[10] & 7) + 1)) if d[10] & 0x80 else 0)
while p < len(d) and d[p] != 0x2C:
    if d[p] == 0x21:
        p += 2
        while p < len(d) and d[p]:
            p += d[p] + 1
    p += 1
w, h, packed = d[p + 5] | d[p + 6] << 8, d[p + 7] | d[p + 8] << 8, d[p + 9]
p += 10 + ((3 << ((packed & 7) + 1)) if packed & 0x80 else 0)
open(sys.argv[2], 'wb').write(bytes([w & 0xFF, w >> 8, h & 0xFF, h >> 8, (packed >> 6) & 1]) + d[p:])
PY
    ;;
    gif_roundtrip) head -c 4096 "$f" > "$seeds/$base" ;;
    # A file for the stream reader behind its run byte (0: ARGB, 3: pens with transparency),
    # and its first bytes as pen frames for the writer (run byte 0x80).
    gif_animstream)
      { printf '\000'; cat "$f"; } > "$seeds/$base-argb"
      { printf '\003'; cat "$f"; } > "$seeds/$base-pens"
      { printf '\200'; head -c 2048 "$f"; } > "$seeds/$base-write" ;;
  esac
done

"$out/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$prefix" "$@" "$corpus" "$seeds"
