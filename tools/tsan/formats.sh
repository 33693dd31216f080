#!/usr/bin/env bash
# The picture readers' row sharing under ThreadSanitizer: helper threads that take bands of rows
# from a caller, several callers at once, and whole hold-and-modify pictures decoded that way.
# usage: tools/tsan/formats.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
build=build/tsan
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMV_TSAN=ON >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target test_formats
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timeout 600 "$build/tests/test_formats" \
  --gtest_filter='RowSplit.*:IlbmReader.LargeHoldAndModifyPictures:Planar.VectorKernelsHoldAndModify' \
  --gtest_repeat="$repeats" --gtest_brief=1
