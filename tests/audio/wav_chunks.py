#!/usr/bin/env python3
"""Rewrites the chunks of a RIFF WAVE file: wav_chunks.py OPERATION IN OUT.

  fmt18      the "fmt " chunk grows to 18 bytes (an empty extension size)
  fmt40      the "fmt " chunk grows to 40 bytes (a 22-byte extension), format tag left at 1
  listodd    a "LIST" chunk of 5 bytes and its pad byte goes between "fmt " and "data"
  datafirst  "data" moves before "fmt "
  pcm24      IN's samples widened to 24 bits in a plain PCM file (format tag 1)
"""
import struct
import sys
import wave


def chunks(data):
    pos, out = 12, []
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        out.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out


def build(parts):
    body = b'WAVE'
    for cid, payload in parts:
        body += cid + struct.pack('<I', len(payload)) + payload + (b'\0' if len(payload) & 1 else b'')
    return b'RIFF' + struct.pack('<I', len(body)) + body


def main():
    op, src, dst = sys.argv[1:4]
    if op == 'pcm24':
        with wave.open(src, 'rb') as w:
            channels, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.readframes(10 ** 9)
        assert width == 2
        wide = b''.join(b'\0' + frames[i:i + 2] for i in range(0, len(frames), 2))
        with wave.open(dst, 'wb') as w:
            w.setnchannels(channels)
            w.setsampwidth(3)
            w.setframerate(rate)
            w.writeframes(wide)
        return
    data = open(src, 'rb').read()
    parts = [(c, p) for c, p in chunks(data) if c in (b'fmt ', b'data')]
    fmt = dict(parts)[b'fmt '][:16]
    pcm = dict(parts)[b'data']
    if op == 'fmt18':
        parts = [(b'fmt ', fmt + b'\0\0'), (b'data', pcm)]
    elif op == 'fmt40':
        parts = [(b'fmt ', fmt + struct.pack('<H', 22) + bytes(range(1, 23))), (b'data', pcm)]
    elif op == 'listodd':
        parts = [(b'fmt ', fmt), (b'LIST', b'INFOx'), (b'data', pcm)]
    elif op == 'datafirst':
        parts = [(b'data', pcm), (b'fmt ', fmt)]
    else:
        raise SystemExit('unknown operation ' + op)
    open(dst, 'wb').write(build(parts))


main()
