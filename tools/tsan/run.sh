#!/usr/bin/env bash
# The event, timer and queue tests under ThreadSanitizer, a few times over: races between the
# main thread, posting threads, the tick thread and the timer signal show up here rather than in
# the sanitizer build that `make test` uses. usage: tools/tsan/run.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
build=build/tsan
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMV_TSAN=ON >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target test_core
suites='Adapters*:Dispatch*:DispatchEdges*:EventCommands*:EventLibrary*:ExpiryRace*:Handlers*'
suites+=':IntervalOrder*:LineHookAttention*:LineHookWired*:PluginEvents*:Queue*:TimerLoad*:Timers*'
suites+=':Waiting*:*/CallbackSources.*:*/HandlerAttributes.*:*/HandlerFields.*:*/IntervalAttributes.*'
suites+=':*/ModalForbidden.*:*/PluginUserMessage.*:*/PurgeQueued.*:*/ReplacedFirst.*:*/ThreadMessages.*'
suites+=':*/TimeoutOnce.*:*/WheelPosition.*'
# A hang is a failure too: a lost wake-up must not pass as a slow run.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timeout 900 "$build/tests/test_core" --gtest_filter="$suites" --gtest_repeat="$repeats" --gtest_brief=1
