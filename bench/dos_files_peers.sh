#!/usr/bin/env bash
# The peers of bench_dos_files on the files it made (run it first): dd reading 64 KiB blocks,
# Python's line loop and md5sum, each best of RUNS (default 5) wall-clock seconds.
set -euo pipefail
dir="${MV_BENCH_DIR:-/tmp}"
runs="${RUNS:-5}"
best() {
    local best=
    for _ in $(seq "$runs"); do
        local start end t
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}
printf 'dd bs=64k 512 MiB       %s s\n' "$(best dd if="$dir/mv_dos_readbytes.bin" of=/dev/null bs=64k)"
printf 'python for line 100 MB  %s s\n' "$(best /usr/bin/python3 -c "
import sys
n = 0
with open(sys.argv[1], 'rb') as f:
    for line in f:
        n += 1
" "$dir/mv_dos_lines.txt")"
printf 'md5sum 1 GiB            %s s\n' "$(best md5sum "$dir/mv_dos_digest.bin")"
