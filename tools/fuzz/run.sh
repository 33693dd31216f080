#!/usr/bin/env bash
# Builds a libFuzzer target (clang, AddressSanitizer and UndefinedBehaviorSanitizer) from the VM's
# sources, seeds it with assembled chunks in both byte orders and size widths, and runs it.
# Usage: tools/fuzz/run.sh [seconds=60] [load|run] [extra libFuzzer options...]
#   load (default): the loader, verifier and writer over every input (vm_load_fuzz.cpp)
#   run:            chunks that load are also run, under an instruction budget (vm_run_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
target=load
case "${1:-}" in
  load|run) target=$1; shift ;;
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

san=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
objs=()
newest_header=$(ls -t src/vm/*.h | head -1)
for src in src/vm/*.cpp "tools/fuzz/vm_${target}_fuzz.cpp"; do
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
  "$@" "$corpus" "$out/seeds"
