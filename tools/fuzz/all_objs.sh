# Sourced by the fuzz scripts whose targets need the whole engine (gif.sh, image.sh, gfx.sh, req.sh,
# x11.sh): compiles every subsystem's sources but the program's entry into build/fuzz/obj-all, once
# for all of them, and links one target against the libraries the engine calls.
# Usage: fuzz_link_all TARGET_SOURCE OUTPUT
fuzz_link_all() {
  local target_src=$1 output=$2
  local CXX=${FUZZ_CXX:-clang++}
  local common=(-std=c++20 -g -O1 -funsigned-char -fno-omit-frame-pointer -Wall -Wextra -Isrc -Itools
                $(pkg-config --cflags freetype2) $(pkg-config --cflags dbus-1) $(pkg-config --cflags opencv4))
  local nosan=(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  local objs=() src obj newest_header
  mkdir -p build/fuzz/obj-all
  newest_header=$(find src -name '*.h' -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2)
  while IFS= read -r src; do
    obj="build/fuzz/obj-all/$(echo "${src#src/}" | tr / _ | sed 's/\.cpp$/.o/')"
    objs+=("$obj")
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
      while [ "$(jobs -rp | wc -l)" -ge 8 ]; do wait -n; done
      # Files of AVX2 kernels switch the target with GCC's pragma, which clang ignores: clang
      # gets the switch on its command line instead (the kernels still run only where the
      # processor has AVX2).
      local extra=()
      case "$src" in *_avx2.cpp) extra=(-mavx2) ;; esac
      "$CXX" "${common[@]}" "${nosan[@]}" "${extra[@]}" -c "$src" -o "$obj" &
    fi
  done < <(find src -name '*.cpp' ! -path src/main.cpp | sort)
  while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || return 1; done
  "$CXX" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined "${common[@]}" \
    "$target_src" "${objs[@]}" -lX11 $(pkg-config --libs freetype2) -lopencv_imgproc -lopencv_core -lpng -ljpeg -lz -ldl -lpthread -lrt -o "$output"
}

# Ends the script (named in the message) when the fuzzing compiler is missing.
# Usage: fuzz_need_compiler SCRIPT_NAME
fuzz_need_compiler() {
  local CXX=${FUZZ_CXX:-clang++}
  if ! command -v "$CXX" >/dev/null; then
    echo "$1: $CXX not found; the fuzzer needs clang with libFuzzer (Debian: clang, libclang-rt-dev)" >&2
    exit 2
  fi
}

# What gfx.sh, req.sh and x11.sh do alike before and after writing their seeds. fuzz_prepare_all
# checks the compiler, makes the target's folders, sets out, corpus, prefix and seeds for the
# script and builds tools/fuzz/TARGET_fuzz.cpp; fuzz_run_all runs it over its corpus and seeds.
# Usage: fuzz_prepare_all SCRIPT_NAME TARGET
#        fuzz_run_all SECONDS TARGET [extra libFuzzer options...]
fuzz_prepare_all() {
  local target=$2
  fuzz_need_compiler "$1"
  out=build/fuzz
  corpus=$out/corpus-$target
  prefix=$out/$target-
  seeds=$out/seeds-$target
  mkdir -p "$corpus" "$out/obj-all" "$seeds"
  fuzz_link_all "tools/fuzz/${target}_fuzz.cpp" "$out/${target}_fuzz"
}

fuzz_run_all() {
  local seconds=$1 target=$2
  shift 2
  "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$prefix" "$@" "$corpus" "$seeds"
}
