#!/usr/bin/env bash
# Builds a libFuzzer target (clang, AddressSanitizer and UndefinedBehaviorSanitizer) from the VM's
# sources, seeds it with assembled chunks in both byte orders and size widths, and runs it.
# Usage: tools/fuzz/run.sh [seconds=60] [load|run] [extra libFuzzer options...]
#   load (default): the loader, verifier and writer over every input (vm_load_fuzz.cpp)
#   run:            chunks that load are also run, under an instruction budget (vm_run_fuzz.cpp)
#   ser_stream:     the binary table stream read from memory (ser_stream_fuzz.cpp)
#   ser_base64:     the Base64 decoder (ser_base64_fuzz.cpp)
#   ser_function:   function blobs through the loader and verifier (ser_function_fuzz.cpp)
#   ser_json:       the JSON reader in every mode, and the writer on what it reads (ser_json_fuzz.cpp)
#   str_pattern:    the pattern matcher through its four commands (str_pattern_fuzz.cpp)
#   str_eval:       Eval's expressions with a small table of variables (str_eval_fuzz.cpp)
#   str_format:     FormatStr's formats with a fixed mix of values (str_format_fuzz.cpp)
#   collate:        the collating compare of UTF-8 strings and the VM's string order over byte pairs (loc_collate_fuzz.cpp)
#   cat_parse:      the catalog parser over files of both forms (cat_parse_fuzz.cpp)
#   dos_match:      MatchPattern's matcher beside a table-driven one, and its time (dos_match_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
# The GIF targets gif_lzw (the raw LZW decoder), gif_reader (the reader: open, every frame forward,
# one backward), gif_roundtrip (LZW-encoded pens decoded again) and gif_animstream (animation
# streams over memory files: read every way, and differenced frames written and read back) build
# from every subsystem's sources: tools/fuzz/gif.sh. The graphics target gfx_gradient (stored gradients, rendered) likewise:
# tools/fuzz/gfx.sh.
# The requesters' console prompts over answer streams (req_console) likewise: tools/fuzz/req.sh.
# The declared-menu record with CreateMenu's parser on its table form (menu_declared) and the
# distortion engine (img_distort) likewise: tools/fuzz/gfx.sh.
# The text layout over format tags, tabs and lists on topaz and Vera (txt_layout) likewise: tools/fuzz/text.sh.
# Dropped uri-lists into file lists (x11_droplist) likewise: tools/fuzz/x11.sh.
# The font readers (font_amiga: contents files, size files, linked-font headers; font_sfnt: face
# names at an offset, collections and .dfont blocks) likewise: tools/fuzz/font.sh.
# The receive engine over streams cut into segments (net_recv), transfer URLs (net_url) and the
# FTP reply handling (net_ftp), the HTTP response readers and body decoders (net_http) and
# redirect locations (net_redirect) likewise: tools/fuzz/net.sh.
# The built-in icon reader's walk over ARGB words (icon_walk) and the declared-icon reader
# (icon_declared) likewise: tools/fuzz/icon.sh.
# The IFF ANIM reader over memory files and its writer's frames read back (anim_iff), and the
# AVI reader over memory files (anim_avi) and the CDXL video reader (cdxl) likewise:
# tools/fuzz/anim.sh.
# The reader of directory trees stored inside applets (dos_tree) likewise: tools/fuzz/dos.sh.
# The sound file readers (snd_wave: RIFF WAVE; snd_svx: IFF 8SVX and 16SV) and the module player
# (snd_module) likewise: tools/fuzz/snd.sh.
case "${1:-}" in
  dos_tree) exec tools/fuzz/dos.sh "$seconds" "$@" ;;
  font_*) exec tools/fuzz/font.sh "$seconds" "$@" ;;
  net_*) exec tools/fuzz/net.sh "$seconds" "$@" ;;
  x11_*) exec tools/fuzz/x11.sh "$seconds" "$@" ;;
  icon_*) exec tools/fuzz/icon.sh "$seconds" "$@" ;;
  txt_*) exec tools/fuzz/text.sh "$seconds" "$@" ;;
  snd_*) exec tools/fuzz/snd.sh "$seconds" "$@" ;;
  gif_*) exec tools/fuzz/gif.sh "$seconds" "$@" ;;
  anim_*|cdxl) exec tools/fuzz/anim.sh "$seconds" "$@" ;;
  gfx_*) exec tools/fuzz/gfx.sh "$seconds" "$@" ;;
  req_*) exec tools/fuzz/req.sh "$seconds" "$@" ;;
  menu_*|img_distort) exec tools/fuzz/gfx.sh "$seconds" "$@" ;;
esac
# The image entry (probe and built-in load over every format), the PNG reader on its own
# (png_read), the JPEG decoder and encoder (jpeg_decode), the ILBM and PBM reader (ilbm_read) and
# ByteRun1 (ilbm_byterun1) and the loading pipeline (img_load): tools/fuzz/image.sh.
case "${1:-}" in
  image|png_read|jpeg_decode|ilbm_read|ilbm_byterun1|img_load) exec tools/fuzz/image.sh "$seconds" "$@" ;;
esac
target=load
case "${1:-}" in
  load|run|ser_stream|ser_base64|ser_function|ser_json|str_pattern|str_eval|str_format|collate|cat_parse|dos_match) target=$1; shift ;;
esac
CXX=${FUZZ_CXX:-clang++}
if ! command -v "$CXX" >/dev/null; then
  echo "run.sh: $CXX not found; the fuzzer needs clang with libFuzzer (Debian: clang, libclang-rt-dev)" >&2
  exit 2
fi
out=build/fuzz
# The loader keeps its corpus folder and artifact names of before; each other target has its own.
corpus=$out/corpus
prefix=$out/
if [ "$target" != load ]; then
  corpus=$out/corpus-$target
  prefix=$out/$target-
fi
mkdir -p "$out/obj" "$out/seeds" "$corpus"
common=(-std=c++20 -g -O1 -funsigned-char -fno-omit-frame-pointer -Wall -Wextra -Isrc -Itools)

# The assembler writes the seeds; it needs no sanitizers.
if [ ! -x "$out/mvasm" ] || [ -n "$(find tools/mvasm -newer "$out/mvasm" -name '*.[ch]*' | head -1)" ]; then
  "$CXX" "${common[@]}" tools/mvasm/*.cpp -lz -o "$out/mvasm"
fi
for listing in tools/fuzz/seeds/*.mvs tools/fuzz/run-seeds/*.mvs demo/demo.mvs; do
  [ -f "$listing" ] || continue
  name=$(basename "$listing" .mvs)
  for order in big little; do
    for width in 4 8; do
      seed="$out/seeds/$name-$order-$width.mvb"
      [ "$seed" -nt "$listing" ] && [ "$seed" -nt "$out/mvasm" ] && continue
      "$out/mvasm" "--$order" --sizefield "$width" -o "$seed" "$listing"
    done
  done
done

# The serialisation targets: their sources, the few core pieces they use, and seeds of their own
# (the stream seeds also get one table per assembled chunk, holding it as a function value).
extra=()
seed_dirs=("$out/seeds")
fuzz_src="tools/fuzz/vm_${target}_fuzz.cpp"
case "$target" in
  ser_*)
    fuzz_src="tools/fuzz/${target}_fuzz.cpp"
    extra=(src/libs/serialize/ser_*.cpp src/libs/serialize/json_*.cpp src/core/player/plr_encodings.cpp src/core/util/util_print.cpp src/io/dos_files.cpp
           src/core/os/os_mem.cpp src/plugins/plug_list.cpp tools/fuzz/ser_fuzz_support.cpp)
    case "$target" in
      ser_stream)
        mkdir -p "$out/seeds-stream"
        cp tools/fuzz/ser-seeds/stream/* "$out/seeds-stream/"
        for chunk in "$out"/seeds/*-4.mvb; do
          /usr/bin/python3 -c 'import struct,sys; c=open(sys.argv[1],"rb").read(); open(sys.argv[2],"wb").write(b"\x03"+struct.pack(">I",1)+b"f"+b"\x05"+struct.pack(">I",len(c))+c+b"\x00")' \
            "$chunk" "$out/seeds-stream/fn-$(basename "$chunk")"
        done
        seed_dirs=("$out/seeds-stream") ;;
      ser_base64) seed_dirs=(tools/fuzz/ser-seeds/base64) ;;
      ser_json)
        # The parsing cases of the JSON test suite, each behind a byte that picks mode, option
        # and encoding.
        mkdir -p "$out/seeds-json"
        /usr/bin/python3 -c 'import sys
for i, line in enumerate(open(sys.argv[1])):
    if line.startswith("#"): continue
    name, data = line.rstrip("\n").split("\t")
    open(sys.argv[2] + "/" + name, "wb").write(bytes([i % 12]) + bytes.fromhex(data))' \
          tests/libs/json-test-suite/parsing.tsv "$out/seeds-json"
        seed_dirs=("$out/seeds-json") ;;
    esac ;;
  str_*)
    fuzz_src="tools/fuzz/${target}_fuzz.cpp"
    extra=(src/libs/string/pattern.cpp src/libs/string/eval.cpp src/libs/string/format.cpp src/libs/string/str_case.cpp src/libs/string/str_search.cpp
           src/core/player/plr_encodings.cpp src/core/player/plr_options_number.cpp)
    seed_dirs=(tools/fuzz/str-seeds/${target#str_}) ;;
  collate)
    fuzz_src=tools/fuzz/loc_collate_fuzz.cpp
    extra=(src/libs/locale/loc_collate.cpp src/libs/locale/loc_collate_data.cpp)
    seed_dirs=(tools/fuzz/collate-seeds) ;;
  cat_parse)
    fuzz_src=tools/fuzz/cat_parse_fuzz.cpp
    extra=(src/libs/locale/cat_catalog.cpp src/core/os/os_mem.cpp)
    mkdir -p "$out/seeds-catalog"
    /usr/bin/python3 tests/libs/catalog_fixtures.py "$out/seeds-catalog"
    seed_dirs=("$out/seeds-catalog") ;;
  dos_match)
    fuzz_src=tools/fuzz/dos_match_fuzz.cpp
    extra=(src/io/dos_path_match.cpp)
    seed_dirs=(tools/fuzz/dos-seeds/match) ;;
esac

san=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
objs=()
newest_header=$(find src/vm src/libs src/core src/plugins src/io -name "*.h" -printf "%T@ %p\n" | sort -rn | awk "NR == 1 { print \$2 }")
for src in $(find src/vm -name "*.cpp" | sort) "${extra[@]}" "$fuzz_src"; do
  obj="$out/obj/$(basename "$src" .cpp).o"
  objs+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
    while [ "$(jobs -rp | wc -l)" -ge 8 ]; do wait -n; done
    "$CXX" "${common[@]}" -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
      -c "$src" -o "$obj" &
  fi
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n; done
"$CXX" "${san[@]}" "${objs[@]}" -o "$out/vm_${target}_fuzz"

# The first folder collects what the run finds; the seeds stay as they are.
"$out/vm_${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$prefix" \
  "$@" "$corpus" "${seed_dirs[@]}"
