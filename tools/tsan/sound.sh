#!/usr/bin/env bash
# The channel table, the mixer thread, its drain threads and the loop notices under
# ThreadSanitizer: the main thread claims, starts and releases channels while the mixer writes
# them and the drain threads end them; musics start, pause and stop while the mixer, the feeders,
# the adapter's pulls and the servers run, and video soundtracks fill their rings. usage: tools/tsan/sound.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
. tools/tsan/common.sh
# The start of two samples within 2 ms is a matter of timing, which this build slows too much to
# hold, nor can the frame-exact offsets of a music on the paced sink; the loop notices on the
# same sink race the timer signal and stay in.
tsan_run test_audio 900 \
  'ChannelTable.*:Conversion.*:PacedSink.*:AlsaRoutes.*:Playback*:Soundtrack.*:BothBackEnds/Racing.*-PacedSink.PreparedSamplesStartTogether:Playback.OnThePacedSinkTheRewindsLeaveNoGap' \
  "$repeats"
