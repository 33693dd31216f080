#!/usr/bin/env bash
# Builds and runs a sound file fuzz target (called by run.sh) from every subsystem's sources but the
# program's entry; objects are shared with the other whole-engine targets (build/fuzz/obj-all).
# Usage: tools/fuzz/snd.sh seconds snd_wave|snd_svx [extra libFuzzer options...]
#   snd_wave: the RIFF WAVE reader: open, read everything, seek and read again (snd_wave_fuzz.cpp)
#   snd_svx:  the IFF 8SVX and 16SV reader likewise (snd_svx_fuzz.cpp)
#   snd_module: the module player: load, capped timed measurement, a second of rendering, three
#               seeks (snd_module_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  snd_wave|snd_svx|snd_module) ;;
  *) echo "snd.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all snd.sh "$target"

# Seeds: small files of each layout, written by sox where it can (mono and stereo), and a 16SV
# file and files whose sample data runs past their end made here.
if command -v sox >/dev/null; then
  sox -V0 -n -r 8000 -c 1 -b 8 -e unsigned-integer "$seeds/mono8.wav" synth 0.01 sine 300
  sox -V0 -n -r 8000 -c 2 -b 16 "$seeds/stereo16.wav" synth 0.01 sine 300 sine 700
  sox -V0 -n -r 8000 -c 1 -b 8 -e signed-integer "$seeds/mono.8svx" synth 0.01 sine 300
  sox -V0 -n -r 8000 -c 2 -b 8 -e signed-integer "$seeds/stereo.8svx" synth 0.01 sine 300 sine 700
fi
/usr/bin/python3 - "$seeds" <<'PY'
import struct, sys
out = sys.argv[1]
def iff(kind, body, chan=None, claimed=None):
    vhdr = struct.pack(">III H BB I", len(body), 0, 0, 8000, 1, 0, 0x10000)
    chunks = b"VHDR" + struct.pack(">I", 20) + vhdr
    if chan is not None:
        chunks += b"CHAN" + struct.pack(">II", 4, chan)
    chunks += b"BODY" + struct.pack(">I", claimed if claimed is not None else len(body)) + body
    return b"FORM" + struct.pack(">I", len(chunks) + 4) + kind + chunks
def wav(channels, bits, pcm, claimed=None):
    fmt = struct.pack("<HHIIHH", 1, channels, 8000, 8000 * channels * bits // 8, channels * bits // 8, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"LIST" + struct.pack("<I", 3) + b"abc\0"
    body += b"data" + struct.pack("<I", claimed if claimed is not None else len(pcm)) + pcm
    return b"RIFF" + struct.pack("<I", len(body)) + body
seeds = {
    "mono16.16sv": iff(b"16SV", bytes(range(64))),
    "stereo16.16sv": iff(b"16SV", bytes(range(128)), chan=6),
    "cut.8svx": iff(b"8SVX", bytes(range(50)), chan=6, claimed=400),
    "cut.wav": wav(2, 16, bytes(range(40)), claimed=4000),
}
for name, data in seeds.items():
    open(out + "/" + name, "wb").write(data)
PY

# Modules: a note per effect over a looping and a one-shot sample, and one cut short.
if [ "$target" = snd_module ]; then
  gen=tests/audio/mod_gen.py
  /usr/bin/python3 $gen "$seeds/plain.mod" 0:0:0:428:1:0:00
  /usr/bin/python3 $gen "$seeds/effects.mod" --orders 0,1 --sample 2:64:0:2:48:3:square \
    0:0:0:428:1:0:47 0:0:1:214:2:3:08 0:1:2:428:1:4:48 0:1:3:320:2:7:34 0:2:0:0:0:E:62 \
    0:3:1:428:2:E:93 0:4:2:0:0:B:01 1:0:0:302:1:F:40 1:1:1:0:0:D:12 1:2:0:0:0:E:F3
  /usr/bin/python3 $gen "$seeds/cut.mod" --cut 100 0:0:0:428:1:9:01
fi
fuzz_run_all "$seconds" "$target" "$@"
