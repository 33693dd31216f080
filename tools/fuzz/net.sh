#!/usr/bin/env bash
# Builds and runs a network fuzz target (called by run.sh) from every subsystem's sources but the
# program's entry; objects are shared with the other whole-engine targets (build/fuzz/obj-all).
# Usage: tools/fuzz/net.sh seconds net_recv [extra libFuzzer options...]
#   net_recv: the receive engine over streams in memory cut into segments (net_recv_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  net_recv) ;;
  *) echo "net.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all net.sh "$target"

# Seeds: each mode over lines ended by LF and CR LF, a stray CR, and no line end at all.
printf '\002\000\004one\r\ntwo\nthree' > "$seeds/lines"
printf '\001\000\005hello world, and more' > "$seeds/bytes"
printf '\000\000\001everything\r\n\rto the end' > "$seeds/all"

fuzz_run_all "$seconds" "$target" "$@"
