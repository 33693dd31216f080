#!/usr/bin/env bash
# The message ports under ThreadSanitizer: the port thread posts what it receives while the main
# thread sends, re-creates and closes the port. usage: tools/tsan/ipc.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
. tools/tsan/common.sh
tsan_run test_io 900 'IpcPorts.*:IpcNames.*' "$repeats"
