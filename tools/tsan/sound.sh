#!/usr/bin/env bash
# The channel table, the mixer thread, its drain threads and the loop notices under
# ThreadSanitizer: the main thread claims, starts and releases channels while the mixer writes
# them and the drain threads end them. usage: tools/tsan/sound.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
. tools/tsan/common.sh
# The start of two samples within 2 ms is a matter of timing, which this build slows too much to
# hold; the loop notices on the same sink race the timer signal and stay in.
tsan_run test_audio 900 'ChannelTable.*:Conversion.*:PacedSink.*:AlsaRoutes.*-PacedSink.PreparedSamplesStartTogether' \
  "$repeats"
