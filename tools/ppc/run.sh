#!/usr/bin/env bash
# The VM test program, the typed memory tests and the graphics tests on a 32-bit big-endian
# PowerPC machine (qemu-ppc-static), and chunks dumped
# by each host loaded on the other: the host writes build/ppc/chunks/little.mvb, the PowerPC run
# loads it and writes big.mvb, the host loads that. Exits non-zero on any failure.
#
#   tools/ppc/run.sh        JOBS=n sets the parallel compile jobs (default 8)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
jobs="${JOBS:-8}"
start=$(date +%s)

bash tools/install-deps.sh
for tool in powerpc-linux-gnu-g++ qemu-ppc-static cmake ninja localedef; do
  command -v "$tool" > /dev/null || { echo "ppc: $tool not found" >&2; exit 1; }
done

# The host side is the sanitizer build that `make test` uses.
host=build/asan
[ -f "$host/build.ninja" ] || cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMV_SANITIZE=ON
cmake --build "$host" --target test_vm -j "$jobs"

# -O2 without NDEBUG: the emulator is slow enough, and the checks stay in.
cross=build/ppc/cross
cmake -S tools/ppc -B "$cross" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/tools/ppc/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2 > /dev/null
cmake --build "$cross" --target test_vm test_libs_mem test_gfx -j "$jobs"

chunks="$root/build/ppc/chunks"
rm -rf "$chunks"
mkdir -p "$chunks"
export MV_CROSS_DIR="$chunks"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "ppc: host writes its chunk"
MV_SOURCE_DIR="$root" MV_BINARY_DIR="$root/$host" \
  "$host/tests/test_vm" --gtest_brief=1 --gtest_filter=CrossOrder.WritesThisHostsDump

echo "ppc: the whole VM suite on big-endian PowerPC"
# exec.sh keeps death tests that run the program again inside the emulator; bin/ puts a localedef
# first that writes the locale files a big-endian C library reads.
(cd "$cross" && MV_PPC_BINARY="$root/$cross/test_vm" PATH="$root/tools/ppc/bin:$PATH" \
  MV_SOURCE_DIR="$root" MV_BINARY_DIR="$root/$cross" \
  "$root/tools/ppc/exec.sh" --gtest_brief=1)

echo "ppc: typed memory access and digests on big-endian PowerPC"
(cd "$cross" && MV_PPC_BINARY="$root/$cross/test_libs_mem" PATH="$root/tools/ppc/bin:$PATH" \
  MV_SOURCE_DIR="$root" MV_BINARY_DIR="$root/$cross" \
  "$root/tools/ppc/exec.sh" --gtest_brief=1)

echo "ppc: the graphics suite on big-endian PowerPC"
(cd "$cross" && MV_PPC_BINARY="$root/$cross/test_gfx" MV_SOURCE_DIR="$root" MV_BINARY_DIR="$root/$cross" \
  "$root/tools/ppc/exec.sh" --gtest_brief=1)

echo "ppc: host loads the PowerPC chunk"
MV_SOURCE_DIR="$root" MV_BINARY_DIR="$root/$host" \
  "$host/tests/test_vm" --gtest_brief=1 --gtest_filter=CrossOrder.LoadsAndRunsTheOtherHostsDump

echo "ppc: passed in $(( $(date +%s) - start )) s"
