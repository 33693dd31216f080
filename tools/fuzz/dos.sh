#!/usr/bin/env bash
# Builds and runs a dos library fuzz target (called by run.sh) from every subsystem's sources but
# the program's entry; objects are shared with the other whole-engine targets (build/fuzz/obj-all).
# Usage: tools/fuzz/dos.sh seconds dos_tree [extra libFuzzer options...]
#   dos_tree: the reader of directory trees stored inside applets (dos_tree_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  dos_tree) ;;
  *) echo "dos.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all dos.sh "$target"

# Seeds: a file, a nested directory, an empty tree, a cut name and a negative length.
printf '\001\000\005a.txt\000\000\000\012\000\000\000\003\002\000\003sub\001\000\001b\000\000\000\001\000\000\000\002\000\000' > "$seeds/nested"
printf '\000' > "$seeds/empty"
printf '\001\000\050abc' > "$seeds/cut"
printf '\001\377\377\000\000\000\000\000\000\000\000\000' > "$seeds/negative"
printf '\002\000\001d%.0s' $(seq 300) > "$seeds/deep"

fuzz_run_all "$seconds" "$target" "$@"
