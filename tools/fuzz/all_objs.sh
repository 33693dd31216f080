# Sourced by the fuzz scripts whose targets need the whole engine (gif.sh, image.sh, gfx.sh):
# compiles every subsystem's sources but the program's entry into build/fuzz/obj-all, once for all
# of them, and links one target against the libraries the engine calls.
# Usage: fuzz_link_all TARGET_SOURCE OUTPUT
fuzz_link_all() {
  local target_src=$1 output=$2
  local CXX=${FUZZ_CXX:-clang++}
  local common=(-std=c++20 -g -O1 -funsigned-char -fno-omit-frame-pointer -Wall -Wextra -Isrc -Itools)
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
    "$target_src" "${objs[@]}" -lX11 -lpng -ljpeg -lz -ldl -lpthread -lrt -o "$output"
}
