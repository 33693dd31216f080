#!/usr/bin/env bash
# The display list's mutex against threads that walk the list, the X servers' pointer-poll
# threads, video frames queued for a display and the desktop dialogs' request block, under
# ThreadSanitizer.
# usage: tools/tsan/display.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
build=build/tsan
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMV_TSAN=ON >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target test_display
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timeout 600 "$build/tests/test_display" --gtest_filter='DisplayList.Walkers*:X11Connections.PollThread*:PendingRefreshes.*:GtkLayer.RequestBlockHandOff*:AdapterSeam.Satellite*' --gtest_repeat="$repeats" \
  --gtest_brief=1
