#!/usr/bin/env bash
# Builds and runs the font readers' fuzz target (called by run.sh) from every subsystem's sources,
# seeded with the test fixtures' fonts (tests/text/gen_amiga_fixtures.py) behind their mode byte.
# Usage: tools/fuzz/font.sh seconds font_amiga [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  font_amiga) ;;
  *) echo "font.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all font.sh "$target"

fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
/usr/bin/python3 tests/text/gen_amiga_fixtures.py "$fixtures"
/usr/bin/python3 - "$fixtures" "$seeds" <<'PY'
import os, struct, sys
src, seeds = sys.argv[1], sys.argv[2]
def seed(name, mode, height, data):
    open(os.path.join(seeds, name), 'wb').write(bytes([mode, height]) + data)
for root, _, files in os.walk(src):
    for f in files:
        path = os.path.join(root, f)
        data = open(path, 'rb').read()
        rel = os.path.relpath(path, src).replace('/', '_')
        if f.endswith('.font'):
            seed('contents_' + rel, 0, 7, data)
        elif f.isdigit():
            seed('size_' + rel, 1, int(f), data)
seed('linked_bitmap', 2, 7, struct.pack('>I', 0) + b'\x0f\x00\x00\x00')
seed('linked_block', 2, 7, struct.pack('>II', 6, 3) + b'abc')
seed('linked_long_block', 2, 7, struct.pack('>II', 6, 0xFFFFFFF0))
PY

fuzz_run_all "$seconds" "$target" "$@"
