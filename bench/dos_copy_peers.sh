#!/usr/bin/env bash
# The peers of bench_dos_copy on the files it made (run it first): cp --reflink=never of the 1 GiB
# source and rm -r of a tree of 10,000 files in 100 folders (made again, untimed, before each run),
# each best of RUNS (default 5) wall-clock seconds.
set -euo pipefail
dir="${MV_BENCH_DIR:-/tmp}"
runs="${RUNS:-5}"
src="$dir/mv_dos_copy_source.bin"
tree="$dir/mv_dos_delete_tree_peer"
cat "$src" > /dev/null
now() { date +%s.%N; }
best_copy= best_rm=
for _ in $(seq "$runs"); do
    rm -f "$dir/mv_dos_copy_peer.bin"
    start=$(now); cp --reflink=never "$src" "$dir/mv_dos_copy_peer.bin"; end=$(now)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best_copy" ] || [ "$(echo "$t < $best_copy" | bc)" = 1 ]; then best_copy=$t; fi
    mkdir -p "$tree"
    for d in $(seq 0 99); do mkdir -p "$tree/d$d"; (cd "$tree/d$d" && for f in $(seq 0 99); do printf data > "f$f"; done); done
    start=$(now); rm -r "$tree"; end=$(now)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best_rm" ] || [ "$(echo "$t < $best_rm" | bc)" = 1 ]; then best_rm=$t; fi
done
rm -f "$dir/mv_dos_copy_peer.bin"
printf 'cp --reflink=never 1 GiB  %s s\n' "$best_copy"
printf 'rm -r 10,000 files        %s s\n' "$best_rm"
