#!/usr/bin/env bash
# Builds and runs an X11 back-end fuzz target (called by run.sh). The code lives among the display
# sources, so every subsystem's sources but the program's entry go into the target; objects are
# shared with the other whole-engine targets (build/fuzz/obj-all). Seeds are written here.
# Usage: tools/fuzz/x11.sh seconds x11_droplist [extra libFuzzer options...]
#   x11_droplist: dropped uri-lists into OnDropFile file lists (x11_droplist_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  x11_droplist) ;;
  *) echo "x11.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all x11.sh "$target"

# Seeds: the first byte picks the character set (odd UTF-8), the rest is the dropped data.
printf '\001file:///home/a%%20b.txt\r\nfile:///x\n' > "$seeds/two"
printf '\000file:///caf%%C3%%A9\nfile:///%%C3%%BC%%4' > "$seeds/latin1"
printf '\001file:///a\n\nhttp://h/p%%41\nfile:///b%%' > "$seeds/blank"
printf '\000%%' > "$seeds/percent"

fuzz_run_all "$seconds" "$target" "$@"
