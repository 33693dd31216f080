#!/usr/bin/env bash
# Builds and runs a requester fuzz target (called by run.sh). The prompts use the file layer, so
# every subsystem's sources but the program's entry go into the target; objects are shared with
# the other whole-engine targets (build/fuzz/obj-all). Seeds are written here.
# Usage: tools/fuzz/req.sh seconds req_console [extra libFuzzer options...]
#   req_console: the console prompts over answer streams (req_console_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  req_console) ;;
  *) echo "req.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all req.sh "$target"

# Seeds: answers that pass every prompt of a turn, invalid ones before them, and lines that end
# without a line feed or with a carriage return.
printf '2\n1\nabc\nSans\n12\n#ff8000\n/bin/sh\n/\n' > "$seeds/valid"
printf '9\n\n0\n3\n\nx\n4\n123456\n-1\n\nbig\n9\n#1234567\n#zz0000\n/\nmissing\n/bin/sh\n/bin/sh\ny\n' > "$seeds/invalid"
printf '3\r\n2\r\nab\r\nF\r\n1\r\n#000000\r\n/bin/sh' > "$seeds/crlf"
printf '/\nn\nnew\n' > "$seeds/overwrite"

fuzz_run_all "$seconds" "$target" "$@"
