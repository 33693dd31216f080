#!/usr/bin/env bash
# The event, timer and queue tests under ThreadSanitizer, a few times over: races between the
# main thread, posting threads, the tick thread and the timer signal show up here rather than in
# the sanitizer build that `make test` uses. usage: tools/tsan/run.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
. tools/tsan/common.sh
suites='Adapters*:Dispatch*:DispatchEdges*:EventCommands*:EventLibrary*:ExpiryRace*:Handlers*'
suites+=':EventTick*:IntervalOrder*:LineHookAttention*:LineHookWired*:PluginEvents*:Queue*:TimerLoad*:Timers*'
suites+=':Waiting*:*/CallbackSources.*:*/HandlerAttributes.*:*/HandlerFields.*:*/IntervalAttributes.*'
suites+=':*/ModalForbidden.*:*/PluginUserMessage.*:*/PurgeQueued.*:*/ReplacedFirst.*:*/ThreadMessages.*'
suites+=':*/TimeoutOnce.*:*/WheelPosition.*'
tsan_run test_core 900 "$suites" "$repeats"
