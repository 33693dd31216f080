#!/usr/bin/env bash
# Builds and runs one of the image fuzz targets (called by run.sh), with a malloc limit so that a
# header that claims a huge picture is found when a reader believes it:
#   image:    the header probe and the built-in load over every format the loader knows
#   png_read: the PNG reader on its own
#   jpeg_decode: the JPEG decoder from files and memory, and the encoder on what it decodes
#   ilbm_read: the IFF ILBM and PBM reader on its own
#   ilbm_byterun1: ByteRun1 rows packed and unpacked again, and any bytes read as codes
#   img_load: the loading pipeline (img_LoadImage with flags, sizes and row packing), then bitmaps
# Seeds are small files of each format made here by ImageMagick, plus Go's image test files when
# they are installed; the single-format targets take that format's seeds only.
# Usage: tools/fuzz/image.sh seconds image|png_read|jpeg_decode|ilbm_read|ilbm_byterun1|img_load [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  image) keep='*' ;;
  png_read) keep='*.png' ;;
  jpeg_decode) keep='*.jpg' ;;
  ilbm_read) keep='*.iff' ;;
  ilbm_byterun1) keep='*.raw' ;;
  img_load) keep='*' ;;
  *) echo "image.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_need_compiler image.sh
out=build/fuzz
corpus=$out/corpus-$target
prefix=$out/$target-
mkdir -p "$corpus" "$out/obj-all" "$out/seeds-$target"

fuzz_link_all "tools/fuzz/${target}_fuzz.cpp" "$out/${target}_fuzz"

# The last byte of a seed picks the flags; each seed goes in once per flag set. The pipeline's
# target reads two: flags and packing, then the size.
seeds="$out/seeds-$target"
if command -v convert >/dev/null; then
  src="-size 13x7 gradient:red-blue"
  convert $src -type palette -compress RLE BMP3:"$seeds/rle8.bmp" 2>/dev/null || true
  convert $src -monochrome BMP3:"$seeds/mono.bmp" 2>/dev/null || true
  convert $src -colors 16 BMP3:"$seeds/four.bmp" 2>/dev/null || true
  convert $src BMP3:"$seeds/rgb.bmp" 2>/dev/null || true
  convert $src -type palette BMP:"$seeds/v5.bmp" 2>/dev/null || true
  convert $src "$seeds/a.png" 2>/dev/null || true
  convert $src -quality 80 "$seeds/a.jpg" 2>/dev/null || true
  convert $src -quality 60 -interlace JPEG "$seeds/progressive.jpg" 2>/dev/null || true
  convert $src -colorspace Gray "$seeds/grey.jpg" 2>/dev/null || true
  convert $src -colorspace CMYK "$seeds/cmyk.jpg" 2>/dev/null || true
  convert $src -sampling-factor 2x2 -define jpeg:restart-interval=1 "$seeds/restart.jpg" 2>/dev/null || true
  if command -v exiftool >/dev/null; then
    cp "$seeds/a.jpg" "$seeds/exif.jpg" && exiftool -q -n -overwrite_original -Orientation=6 "$seeds/exif.jpg" || true
  fi
  convert $src "$seeds/a.gif" 2>/dev/null || true
  convert $src -depth 8 "$seeds/a.tif" 2>/dev/null || true
  if command -v ppmtoilbm >/dev/null; then
    convert $src -colors 16 -depth 8 ppm:"$seeds/src.ppm" 2>/dev/null || true
    i=0
    for o in "" "-nocompress" "-24force" "-ham6 -hamforce" "-ham8 -hamforce" "-ehb" "-maskfile $seeds/src.ppm"; do
      ppmtoilbm -quiet $o "$seeds/src.ppm" > "$seeds/ilbm$i.iff" 2>/dev/null || rm -f "$seeds/ilbm$i.iff"
      i=$((i + 1))
    done
    rm -f "$seeds/src.ppm"
  fi
fi
# A PBM form, and ByteRun1 rows: the first byte picks the width, the rest are rows.
printf 'FORM\0\0\0\x44PBM BMHD\0\0\0\x14\0\3\0\2\0\0\0\0\x08\0\1\0\0\0\1\1\0\3\0\2CMAP\0\0\0\6\x10\x20\x30\x40\x50\x60BODY\0\0\0\6\x02\0\1\0\xfd\1' > "$seeds/pbm.iff"
# And one that claims 2560 x 65535 pixels in a few bytes, which the header probe does not size.
printf 'FORM\0\0\0\x44PBM BMHD\0\0\1\0\x0a\0\xff\xff\xff\xff\xff\xff\x08\0\1\0\0\0\1\1\0\3\0\2CMAP\0\0\0\6\x10\x20\x30\x40\x50\x60BODY\0\0\0\6\x02\0\1\0\xfd\1\x05' > "$seeds/pbmhuge.iff"
printf '\x05\1\1\1\1\2\3\4\5\5\5\5\5\5\5\0\0\0\0\0\0\0\0\x09\x08' > "$seeds/rows.raw"
# And a form whose first BMHD is small and whose second, hidden behind the size the reader ignores
# (it reads 20 bytes whatever the chunk says), claims 28672 x 7051 pixels.
printf 'FORM\0\0\0pILBMBMHD\x07\0\0\x0d\0\0\x14\x20\0\0\0\x08\x03\0\0L\0\0\0AI\x80BMBMHD\0\0\0`p\0\x1b\x8bg\0\0\0\x03\0\0\x80\0\0\x0a\x0a\0\0\0\xd4BODY\0\x2a\x80\0\x03~' > "$seeds/twobmhd.iff"
for f in /usr/share/go-1.19/src/image/testdata/*.gif /usr/share/go-1.19/src/image/png/testdata/pngsuite/*.png; do
  [ -f "$f" ] && cp -f "$f" "$seeds/"
done
for f in "$seeds"/*.*; do
  [ -f "$f" ] || continue
  case "$f" in
    *.seed) continue ;;
    $keep) ;;
    *) rm -f "$f"; continue ;;
  esac
  if [ "$target" = img_load ]; then
    for k in 0 1 2 3 4 5 6 7 8; do
      { cat "$f"; printf "\\x$(printf %02x $((k * 11 + 9)))\\x$(printf %02x "$k")"; } > "${f%.*}-$k.seed"
    done
  else
    for k in 0 1 2 3 4 5; do
      { cat "$f"; printf "\\x$(printf %02x "$k")"; } > "${f%.*}-$k.seed"
    done
  fi
  rm -f "$f"
done

"$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -print_final_stats=1 -artifact_prefix="$prefix" "$@" "$corpus" "$seeds"
