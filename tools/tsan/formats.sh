#!/usr/bin/env bash
# The picture readers' row sharing under ThreadSanitizer: helper threads that take bands of rows
# from a caller, several callers at once, and whole hold-and-modify pictures decoded that way.
# usage: tools/tsan/formats.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
. tools/tsan/common.sh
tsan_run test_formats 600 'RowSplit.*:IlbmReader.LargeHoldAndModifyPictures:Planar.VectorKernelsHoldAndModify' \
  "$repeats"
