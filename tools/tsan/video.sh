#!/usr/bin/env bash
# The video engine's four threads under ThreadSanitizer: the main thread pauses, resumes, seeks and
# resizes while the decoder, the video server and the refresh thread hand packets and pictures
# along, and the soundtrack's server feeds the paced sink.
# usage: tools/tsan/video.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
. tools/tsan/common.sh
# The frame-exact timing of the paced sink is not held under this build's slowdown.
tsan_run test_video 900 'VideoPlay.*:VideoGrab.*' "$repeats"
