#!/usr/bin/env bash
# Builds and runs a graphics-core or declared-record fuzz target (called by run.sh). The readers use the file layer, so
# every subsystem's sources but the program's entry go into the target; objects are shared with the
# GIF targets (build/fuzz/obj-all). Seeds are written here.
# Usage: tools/fuzz/gfx.sh seconds gfx_gradient|gfx_palette|menu_declared|img_distort [extra libFuzzer options...]
#   gfx_gradient:  stored gradient records read one after another and rendered (gfx_gradient_fuzz.cpp)
#   gfx_palette:   the declared-palette record of an applet (gfx_palette_fuzz.cpp)
#   menu_declared: the declared-menu record of an applet, and CreateMenu's parser on its table form
#                  (menu_declared_fuzz.cpp)
#   img_distort:   the distortion engine over random methods, counts, values and sources
#                  (img_distort_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  gfx_gradient|gfx_palette|menu_declared|img_distort) ;;
  *) echo "gfx.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all gfx.sh "$target"

# Seeds. Gradients: no stops, two stops, 64, 65 and 255 stops, and two records in a row.
# Palettes: own colours at depths 1 and 8, a standard type, a depth past 8.
# Menus: one title with items, a separator and a submenu; two titles; a tree a level too deep for
# CreateMenu; a short label.
/usr/bin/python3 - "$seeds" "$target" <<'PY'
import struct, sys, os
def rec(style, n):
    b = bytes([style]) + struct.pack('>4I', 500000, 500000, 500000, 0) + bytes([n])
    for i in range(n):
        b += struct.pack('>2I', 0xFF000000 | i, i * 1000000 // max(n, 1))
    return b
seeds = {'none': rec(2, 0), 'two': rec(3, 2), 'sixtyfour': rec(4, 64), 'sixtyfive': rec(2, 65),
         'max': rec(2, 255), 'pair': rec(2, 1) + rec(3, 0), 'short': rec(2, 3)[:-5]}
if sys.argv[2] == 'gfx_palette':
    def pal(kind, pen, depth, colours):
        return struct.pack('>iIB', kind, pen, depth) + b''.join(struct.pack('>I', c) for c in colours)
    seeds = {'own1': pal(-984, 1, 1, [0xFF0000, 0xFF]), 'own8': pal(-984, 0xFFFFFFFF, 8, list(range(256))),
             'ega': pal(-998, 3, 6, []), 'deep': pal(-984, 0, 9, [])}
if sys.argv[2] == 'menu_declared':
    def text(s):
        return struct.pack('>h', len(s)) + s
    def item(label, ident=b'', hotkey=b'', flags=0):
        return text(label) + text(ident) + text(hotkey) + struct.pack('>I', flags)
    seeds = {
        'bar': item(b'File') + b'\x02' + item(b'Open', b'open', b'O', 1) + b'\x01' + item(b'') + b'\x01'
               + item(b'Recent') + b'\x02' + item(b'a.txt', b'r1', flags=8) + b'\x00' + b'\x00' + b'\x00',
        'two': item(b'A') + b'\x02' + item(b'x', b'x') + b'\x00' + b'\x01' + item(b'B') + b'\x00',
        'deep': item(b'1') + b'\x02' + item(b'2') + b'\x02' + item(b'3') + b'\x02' + item(b'4') + b'\x00\x00\x00\x00',
        'short': struct.pack('>h', 40) + b'abc',
    }
if sys.argv[2] == 'img_distort':
    def case(method, smooth_flags, values):
        b = bytes([method, len(values), smooth_flags, 15, 11])
        for v in values:
            b += bytes([0]) + struct.pack('>h', int(v))
        return b
    seeds = {'barrel': case(3, 0, [0, 0, 0, 1]), 'barrel_smooth': case(3, 8, [1, 0, 0, 1, 7, 5]),
             'arc': case(1, 1, [60, 10, 20, 5]), 'polar': case(2, 2, []), 'polar_pens': case(2, 0x34, [-1]),
             'perspective': case(0, 8, [0, 0, 1, 1, 15, 0, 14, 2, 15, 11, 13, 10, 0, 11, 2, 9]),
             'odd': bytes([250, 3, 0, 3, 3, 0, 1, 1])}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name), 'wb').write(data)
PY

fuzz_run_all "$seconds" "$target" "$@"
