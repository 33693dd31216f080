#!/usr/bin/env bash
# The display list's mutex against threads that walk the list, the X servers' pointer-poll
# threads, video frames queued for a display and the desktop dialogs' request block, under
# ThreadSanitizer.
# usage: tools/tsan/display.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
. tools/tsan/common.sh
tsan_run test_display 600 'DisplayList.Walkers*:X11Connections.PollThread*:PendingRefreshes.*:GtkLayer.RequestBlockHandOff*:AdapterSeam.Satellite*' \
  "$repeats"
