#!/usr/bin/env bash
# Builds and runs the font readers' fuzz targets (called by run.sh) from every subsystem's sources,
# seeded with the test fixtures' fonts behind their mode bytes: font_amiga over the Amiga fonts of
# tests/text/gen_amiga_fixtures.py, font_sfnt (face names, collections, .dfont blocks) over the
# faces of tests/text/gen_sfnt_fixtures.py.
# Usage: tools/fuzz/font.sh seconds font_amiga|font_sfnt [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  font_amiga|font_sfnt) ;;
  *) echo "font.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all font.sh "$target"

fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
if [ "$target" = font_sfnt ]; then
  /usr/bin/python3 tests/text/gen_sfnt_fixtures.py gen "$fixtures"
  /usr/bin/python3 - "$fixtures" "$seeds" <<'PY'
import os, sys
src, seeds = sys.argv[1], sys.argv[2]
for root, _, files in os.walk(src):
    for f in files:
        path = os.path.join(root, f)
        if os.path.islink(path):
            continue
        data = open(path, 'rb').read()
        mode = 1 if f.endswith('.ttc') else 2 if f.endswith('.dfont') else 0
        open(os.path.join(seeds, 'sfnt_' + f), 'wb').write(bytes([mode, 0, 0]) + data)
PY
  fuzz_run_all "$seconds" "$target" "$@"
  exit 0
fi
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
