#!/usr/bin/env bash
# Builds and runs the icon fuzz target (called by run.sh). The reader's walk takes entries out of a
# picture, so every subsystem's sources but the program's entry go into the target; objects are
# shared with the other whole-engine targets (build/fuzz/obj-all). Seeds are written here.
# Usage: tools/fuzz/icon.sh seconds icon_walk|icon_declared [extra libFuzzer options...]
#   icon_walk:     the built-in icon reader's walk over ARGB words (icon_walk_fuzz.cpp)
#   icon_declared: the reader of an applet's declared icons over a memory file (icon_declared_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  icon_walk|icon_declared) ;;
  *) echo "icon.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all icon.sh "$target"

# Seeds: pictures of the layout with one, two and no entries (little-endian words, as the
# target reads them), one with a selected image, and one whose second entry is not wider.
if [ "$target" = icon_declared ]; then
  # Seeds: a base byte, then records of every kind (big-endian), names placed after the list.
  /usr/bin/python3 - "$seeds" <<'PY'
import struct, sys
out = sys.argv[1]
def record(name_off, name_size, data_off, data_size, loader=b"", adapter=b""):
    return (struct.pack(">4I", name_off, name_size, data_off, data_size) + struct.pack(">h", len(loader)) + loader +
            struct.pack(">h", len(adapter)) + adapter)
brush = b"\x03" + struct.pack(">3I", 3, 5, 6)
plain = b"\x2c" + struct.pack(">I", 4) + record(60, 7, 0, 0, b"inbuilt")
linked = b"\x2c" + struct.pack(">I", 1) + record(0, 0, 67, 4) + record(60, 7, 0, 0)
seeds = {"brush": b"\x00" + brush + b"\x00", "files": b"\x00" + plain + linked + b"\x09" + struct.pack(">I", 0) + b"\x00",
         "empty": b"\x03\x00"}
for name, data in seeds.items():
    data = data.ljust(60, b"\x00") + b"pic.pngDATA"
    open(out + "/" + name, "wb").write(data)
PY
  fuzz_run_all "$seconds" "$target" "$@"
  exit
fi
/usr/bin/python3 - "$seeds" <<'PY'
import struct, sys
out = sys.argv[1]
def icon(width, entries, pad=0):
    rows = [[0x4D4152, 0x495645, 0x4C4C45] + [0] * (width - 3)]
    for w, h, flags in entries:
        rows.append([w, h, flags] + [0] * (width - 3))
        for y in range(h):
            rows.append([0xFF000000 | (y << 8) | x for x in range(width)])
    data = bytes([width - 1, pad | 0x80])
    for r in rows:
        data += struct.pack("<%dI" % (width + pad), *(r + [0] * pad))
    return data
seeds = {
    "one": icon(4, [(4, 2, 0)]),
    "two": icon(8, [(2, 2, 4), (4, 3, 1)], 1),
    "magic": icon(3, []),
    "equal": icon(5, [(3, 1, 0), (3, 1, 0)]),
}
for name, data in seeds.items():
    open(out + "/" + name, "wb").write(data)
PY

fuzz_run_all "$seconds" "$target" "$@"
