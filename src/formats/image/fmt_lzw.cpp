// The GIF LZW codec. The decoder is lenient: a code above the next free one is read as the
// previous string followed by its own first pen, the table stops growing at 4096 codes until a
// clear code comes, and only a chain that runs past 4096 pens counts as corrupt. The encoder finds
// (prefix, pen) pairs in a 5003-slot table with additive hashing and writes sub-blocks of 254
// bytes.
#include "formats/image/fmt_lzw.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kMaxBits = 12;
constexpr uint32_t kTableSize = 4096;
constexpr uint32_t kMaxPensPerCode = 4096;
// A sub-block and 8 bytes of room behind it, so that whole words can be loaded near its end.
constexpr uint32_t kBlockBuffer = 256 + 8;

// ---------------------------------------------------------------------------------------------
// Decoder

// The per-frame storage of the decoder, allocated zeroed: a stream whose first code after a clear
// is no root reads table entries that nothing wrote.
struct LzwDecoder {
    uint8_t block[kBlockBuffer];
    int16_t prefix[kTableSize];
    uint8_t suffix[kTableSize];
    // Lengths of the strings of the codes made since the last clear, while the table is known to
    // be consistent (see `exact` below).
    uint16_t length[kTableSize];
    // Pens of one code waiting for the next row, written from the end backwards.
    uint8_t stack[kMaxPensPerCode + 1];
};

enum CodeResult : int32_t {
    CODE_OK = 0,
    CODE_END = 1,   // zero-length sub-block or end of file: the end of the stream
    CODE_FAIL = 2,  // a short sub-block
};

// The bits of the current sub-block.
struct BitReader {
    FileHandle *file;
    uint8_t *block;
    const uint8_t *at;
    const uint8_t *end;
    uint64_t acc;
    uint32_t bits;
};

inline uint64_t loadLE64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// Fills the accumulator from the current sub-block, and reads the next sub-block while fewer than
// size bits are held. Never more: the next length byte is read only when its bits are needed.
int32_t refill(BitReader &r, uint32_t size)
{
    for (;;) {
        if (r.end - r.at >= 8) {
            r.acc |= loadLE64(r.at) << r.bits;
            r.at += (63 - r.bits) >> 3;
            r.bits |= 56;
        } else {
            while (r.bits <= 56 && r.at < r.end) {
                r.acc |= static_cast<uint64_t>(*r.at++) << r.bits;
                r.bits += 8;
            }
        }
        if (r.bits >= size)
            return CODE_OK;
        const int32_t n = file_GetC(r.file);
        if (n <= 0)
            return CODE_END;
        if (file_Read(r.file, r.block, static_cast<uint32_t>(n)) != static_cast<uint32_t>(n))
            return CODE_FAIL;
        r.at = r.block;
        r.end = r.block + n;
    }
}

inline int32_t readCode(BitReader &r, uint32_t size, uint32_t &code)
{
    if (r.bits < size) {
        const int32_t got = refill(r, size);
        if (got != CODE_OK)
            return got;
    }
    code = static_cast<uint32_t>(r.acc) & ((1u << size) - 1);
    r.acc >>= size;
    r.bits -= size;
    return CODE_OK;
}

// Skips data sub-blocks up to and including the terminator (or the end of the file).
void skipSubBlocks(FileHandle *file)
{
    uint8_t discard[256];
    for (;;) {
        const int32_t n = file_GetC(file);
        if (n <= 0)
            return;
        if (file_Seek(file, n, SEEK_CURRENT) < 0 && file_Read(file, discard, static_cast<uint32_t>(n)) == 0)
            return;
    }
}

// The rows of an image in the order they are stored.
struct RowOrder {
    uint32_t height;
    uint32_t interlaced;
    uint32_t pass;
    uint32_t row;
};

constexpr uint32_t kPassStart[4] = {0, 4, 2, 1};
constexpr uint32_t kPassStep[4] = {8, 8, 4, 2};

// The first row; returns 0 when there is none.
int32_t firstRow(RowOrder &o)
{
    o.pass = 0;
    o.row = 0;
    if (o.height == 0)
        return 0;
    return 1;
}

// Moves to the next row; 0 after the last.
int32_t nextRow(RowOrder &o)
{
    if (!o.interlaced)
        return ++o.row < o.height;
    o.row += kPassStep[o.pass];
    while (o.row >= o.height) {
        // A pass whose first row lies below the image is skipped.
        if (++o.pass == 4)
            return 0;
        o.row = kPassStart[o.pass];
    }
    return 1;
}

}  // namespace

namespace {

// Frames too large for one buffer of pens go row by row, each code's string expanded from its
// chain of prefixes.
int32_t decodeRows(FileHandle *file, uint32_t minSize, uint32_t width, uint32_t height, uint32_t interlaced,
                   LzwRowSink sink, void *user)
{
    LzwDecoder *d = static_cast<LzwDecoder *>(os_Alloc(sizeof(LzwDecoder), 1));
    uint8_t *row = static_cast<uint8_t *>(os_Alloc(width ? width : 1, 0));
    if (!d || !row) {
        os_Free(d);
        os_Free(row);
        return 0;
    }

    const uint32_t clear = 1u << minSize;
    const uint32_t end = clear + 1;
    for (uint32_t c = 0; c < clear; ++c) {
        d->suffix[c] = static_cast<uint8_t>(c);
        d->length[c] = 1;
    }

    BitReader r{file, d->block, d->block, d->block, 0, 0};
    uint32_t size = minSize + 1;
    uint32_t mask = (1u << size) - 1;
    uint32_t next = clear + 2;
    int32_t prev = -1;       // none after a clear
    uint32_t prevLength = 0;  // pens of the previous code's string (exact mode only)
    uint8_t first = 0;       // the first pen of the string decoded last
    // Exact while every code since the last clear was below the next free code (or equal to it)
    // and the first code after the clear was a root. Every string of the table then ends in a
    // root after exactly its recorded length, and strings are written straight into the row.
    // A stream that breaks the rule is expanded pen by pen, within the cap, until the next clear.
    bool exact = true;

    uint8_t *const stackEnd = d->stack + sizeof d->stack;
    const uint8_t *pending = stackEnd;  // pens of the last code not yet in a row
    uint32_t pendingCount = 0;

    int32_t ok = 1;
    RowOrder order{height, interlaced, 0, 0};
    if (width != 0 && firstRow(order)) {
        do {
            uint32_t x = 0;
            while (x < width) {
                if (pendingCount) {
                    const uint32_t n = pendingCount < width - x ? pendingCount : width - x;
                    std::memcpy(row + x, pending, n);
                    pending += n;
                    pendingCount -= n;
                    x += n;
                    continue;
                }
                uint32_t code;
                const int32_t got = readCode(r, size, code);
                if (got != CODE_OK || code == end) {
                    ok = 0;
                    break;
                }
                if (code == clear) {
                    size = minSize + 1;
                    mask = (1u << size) - 1;
                    next = clear + 2;
                    prev = -1;
                    exact = true;
                    continue;
                }
                if (prev < 0) {
                    row[x++] = d->suffix[code];
                    first = static_cast<uint8_t>(code);
                    prev = static_cast<int32_t>(code);
                    prevLength = 1;
                    if (code > clear)
                        exact = false;
                    continue;
                }
                if (code > next && next < kTableSize)
                    exact = false;

                uint32_t count;
                if (exact) {
                    const uint32_t length = code == next ? prevLength + 1 : d->length[code];
                    const bool direct = length <= width - x;
                    uint8_t *out = direct ? row + x + length : stackEnd;
                    uint32_t cur = code;
                    if (code >= next) {
                        *--out = first;
                        cur = static_cast<uint32_t>(prev);
                    }
                    while (cur >= clear) {
                        *--out = d->suffix[cur];
                        cur = static_cast<uint32_t>(d->prefix[cur]);
                    }
                    first = d->suffix[cur];
                    *--out = first;
                    count = length;
                    if (direct) {
                        x += length;
                    } else {
                        pending = out;
                        pendingCount = length;
                    }
                } else {
                    uint8_t *out = stackEnd;
                    uint32_t cur = code;
                    if (code >= next) {
                        *--out = first;
                        cur = static_cast<uint32_t>(prev);
                    }
                    // Each push is checked: a chain that loops would otherwise run on.
                    bool corrupt = false;
                    while (cur >= clear) {
                        if (cur > kTableSize - 1 || stackEnd - out >= static_cast<ptrdiff_t>(kMaxPensPerCode)) {
                            corrupt = true;
                            break;
                        }
                        *--out = d->suffix[cur];
                        cur = static_cast<uint32_t>(d->prefix[cur]);
                    }
                    if (corrupt || stackEnd - out >= static_cast<ptrdiff_t>(kMaxPensPerCode)) {
                        ok = 0;
                        break;
                    }
                    first = d->suffix[cur];
                    *--out = first;
                    count = static_cast<uint32_t>(stackEnd - out);
                    pending = out;
                    pendingCount = count;
                }
                if (next < kTableSize) {
                    d->prefix[next] = static_cast<int16_t>(prev);
                    d->suffix[next] = first;
                    d->length[next] = static_cast<uint16_t>(prevLength + 1);
                    ++next;
                    // The mask is 2^size - 1 itself: for minimum code sizes of 0 and 1 the next
                    // free code already lies above the first mask, and growing the mask by the
                    // code count would leave it no power of two.
                    if (next > mask && size < kMaxBits) {
                        ++size;
                        mask = (1u << size) - 1;
                    }
                }
                prev = static_cast<int32_t>(code);
                prevLength = count;
            }
            if (!ok) {
                if (x)
                    sink(user, order.row, row, x);
                break;
            }
            sink(user, order.row, row, width);
        } while (nextRow(order));
    }

    os_Free(d);
    os_Free(row);
    return ok;
}

// The per-frame storage of the whole-frame decoder, allocated zeroed like the other.
struct FrameDecoder {
    uint8_t block[kBlockBuffer];
    int16_t prefix[kTableSize];
    uint8_t suffix[kTableSize];
    uint16_t length[kTableSize];
    // Where the string of each code begins in the frame's buffer: the roots in front of the pens,
    // the codes made since the last clear at the pens they were first decoded to.
    uint32_t offset[kTableSize];
    uint8_t stack[kMaxPensPerCode + 1];
};

// Copies n pens from an earlier part of the buffer, 8 at a time: the source ends at or before the
// destination, and the buffer has room behind its end for the last, partial chunk.
inline void copyPens(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    uint32_t i = 0;
    do {
        uint64_t v;
        std::memcpy(&v, src + i, 8);
        std::memcpy(dst + i, &v, 8);
        i += 8;
    } while (i < n);
}

// The roots stand in front of the pens, each its own string of one pen.
constexpr uint32_t kRootArea = 256 + 8;
// Behind the pens: the rest of a string that runs past the frame's last pen, and a partial chunk.
constexpr uint32_t kPenSlack = kMaxPensPerCode + 16;
// Frames up to this many pens are decoded into one buffer.
constexpr uint64_t kFrameBufferMax = uint64_t{1} << 24;

// Every pen of the frame lands in one buffer, so a code's string, which is the string of its
// prefix followed by the first pen of the string after it, is a copy of pens already decoded. A
// stream that breaks the rules of the table is expanded pen by pen until its next clear.
int32_t decodeFrame(FileHandle *file, uint32_t minSize, uint32_t width, uint32_t height, uint32_t interlaced,
                    LzwRowSink sink, void *user)
{
    const uint32_t total = width * height;
    FrameDecoder *d = static_cast<FrameDecoder *>(os_Alloc(sizeof(FrameDecoder), 1));
    uint8_t *buf = static_cast<uint8_t *>(os_Alloc(kRootArea + total + kPenSlack, 1));
    if (!d || !buf) {
        os_Free(d);
        os_Free(buf);
        return 0;
    }

    const uint32_t clear = 1u << minSize;
    const uint32_t end = clear + 1;
    for (uint32_t c = 0; c < clear; ++c) {
        d->suffix[c] = static_cast<uint8_t>(c);
        d->length[c] = 1;
        d->offset[c] = c;
        buf[c] = static_cast<uint8_t>(c);
    }

    BitReader r{file, d->block, d->block, d->block, 0, 0};
    uint32_t size = minSize + 1;
    uint32_t mask = (1u << size) - 1;
    uint32_t next = clear + 2;
    int32_t prev = -1;
    uint32_t prevLength = 0;
    uint32_t prevOffset = 0;
    uint8_t first = 0;  // the first pen of the string decoded last (pen by pen)
    bool exact = true;

    RowOrder order{height, interlaced, 0, 0};
    firstRow(order);
    const uint32_t totalEnd = kRootArea + total;
    uint32_t rowEnd = kRootArea + width;  // where the row being filled ends
    uint32_t pos = kRootArea;
    int32_t ok = 1;
    uint8_t *const stackEnd = d->stack + sizeof d->stack;

    while (pos < totalEnd) {
        uint32_t code;
        if (readCode(r, size, code) != CODE_OK || code == end) {
            ok = 0;
            break;
        }
        if (code == clear) {
            size = minSize + 1;
            mask = (1u << size) - 1;
            next = clear + 2;
            prev = -1;
            exact = true;
            continue;
        }
        uint32_t length;
        if (prev < 0 || (code > next && next < kTableSize))
            exact = exact && prev < 0 && code < clear;
        if (exact) {
            if (code < next) {
                length = d->length[code];
                copyPens(buf + pos, buf + d->offset[code], length);
            } else {
                // The previous string and its own first pen.
                length = prevLength + 1;
                copyPens(buf + pos, buf + prevOffset, prevLength);
                buf[pos + prevLength] = buf[prevOffset];
            }
            first = buf[pos];
        } else if (prev < 0) {
            buf[pos] = d->suffix[code];
            first = static_cast<uint8_t>(code);
            length = 1;
        } else {
            uint8_t *out = stackEnd;
            uint32_t cur = code;
            if (code >= next) {
                *--out = first;
                cur = static_cast<uint32_t>(prev);
            }
            bool corrupt = false;
            while (cur >= clear) {
                if (cur > kTableSize - 1 || stackEnd - out >= static_cast<ptrdiff_t>(kMaxPensPerCode)) {
                    corrupt = true;
                    break;
                }
                *--out = d->suffix[cur];
                cur = static_cast<uint32_t>(d->prefix[cur]);
            }
            if (corrupt || stackEnd - out >= static_cast<ptrdiff_t>(kMaxPensPerCode)) {
                ok = 0;
                break;
            }
            first = d->suffix[cur];
            *--out = first;
            length = static_cast<uint32_t>(stackEnd - out);
            std::memcpy(buf + pos, out, length);
        }
        if (prev >= 0 && next < kTableSize) {
            d->prefix[next] = static_cast<int16_t>(prev);
            d->suffix[next] = first;
            d->length[next] = static_cast<uint16_t>(prevLength + 1);
            d->offset[next] = prevOffset;
            ++next;
            if (next > mask && size < kMaxBits) {
                ++size;
                mask = (1u << size) - 1;
            }
        }
        prev = static_cast<int32_t>(code);
        prevLength = length;
        prevOffset = pos;
        // A string that runs past the last pen lands in the slack and is dropped.
        pos += length;
        while (pos >= rowEnd) {
            sink(user, order.row, buf + rowEnd - width, width);
            rowEnd += width;
            if (!nextRow(order))
                break;
        }
    }
    if (!ok && pos > rowEnd - width)
        sink(user, order.row, buf + rowEnd - width, pos - (rowEnd - width));

    os_Free(d);
    os_Free(buf);
    return ok;
}

// The table of the checking pass: the structure of the codes without their pens.
struct CheckDecoder {
    uint8_t block[kBlockBuffer];
    int16_t prefix[kTableSize];
    uint16_t length[kTableSize];
};

// Runs the code stream as the decoders do and fails where they fail, making no pens: whether a
// stream fails depends only on its codes and the chains of prefixes they make, never on the pens.
int32_t checkStream(FileHandle *file, uint32_t minSize, uint64_t total)
{
    CheckDecoder *d = static_cast<CheckDecoder *>(os_Alloc(sizeof(CheckDecoder), 1));
    if (!d)
        return 0;
    const uint32_t clear = 1u << minSize;
    const uint32_t end = clear + 1;
    for (uint32_t c = 0; c < clear; ++c)
        d->length[c] = 1;
    BitReader r{file, d->block, d->block, d->block, 0, 0};
    uint32_t size = minSize + 1;
    uint32_t mask = (1u << size) - 1;
    uint32_t next = clear + 2;
    int32_t prev = -1;
    uint32_t prevLength = 0;
    bool exact = true;
    uint64_t pos = 0;
    int32_t ok = 1;
    while (pos < total) {
        uint32_t code;
        if (readCode(r, size, code) != CODE_OK || code == end) {
            ok = 0;
            break;
        }
        if (code == clear) {
            size = minSize + 1;
            mask = (1u << size) - 1;
            next = clear + 2;
            prev = -1;
            exact = true;
            continue;
        }
        uint32_t length = 1;
        if (prev < 0) {
            if (code > clear)
                exact = false;
        } else {
            if (code > next && next < kTableSize)
                exact = false;
            if (exact) {
                length = code == next ? prevLength + 1 : d->length[code];
            } else {
                uint32_t count = code >= next ? 1 : 0;
                uint32_t cur = code >= next ? static_cast<uint32_t>(prev) : code;
                while (cur >= clear) {
                    if (cur > kTableSize - 1 || count >= kMaxPensPerCode) {
                        ok = 0;
                        break;
                    }
                    ++count;
                    cur = static_cast<uint32_t>(d->prefix[cur]);
                }
                if (!ok || count >= kMaxPensPerCode) {
                    ok = 0;
                    break;
                }
                length = count + 1;
            }
            if (next < kTableSize) {
                d->prefix[next] = static_cast<int16_t>(prev);
                d->length[next] = static_cast<uint16_t>(prevLength + 1);
                ++next;
                if (next > mask && size < kMaxBits) {
                    ++size;
                    mask = (1u << size) - 1;
                }
            }
        }
        prev = static_cast<int32_t>(code);
        prevLength = length;
        pos += length;
    }
    os_Free(d);
    return ok;
}

}  // namespace

namespace {

int32_t decodeImage(FileHandle *file, uint32_t width, uint32_t height, uint32_t interlaced, LzwRowSink sink,
                    void *user, bool byRows)
{
    // The end of the file reads as 255 and fails here too.
    const int32_t minSizeByte = file_GetC(file);
    const uint32_t minSize = minSizeByte < 0 ? 255u : static_cast<uint32_t>(minSizeByte);
    if (minSize > 8)
        return 0;
    const uint64_t total = static_cast<uint64_t>(width) * height;
    int32_t ok = 1;
    if (total != 0) {
        if (!sink)
            ok = checkStream(file, minSize, total);
        else if (total <= kFrameBufferMax && !byRows)
            ok = decodeFrame(file, minSize, width, height, interlaced, sink, user);
        else
            ok = decodeRows(file, minSize, width, height, interlaced, sink, user);
    }
    // Once the last pen is out, no further code is read; the rest of the data is passed over.
    if (ok)
        skipSubBlocks(file);
    return ok;
}

}  // namespace

int32_t fmt_LzwDecode(FileHandle *file, uint32_t width, uint32_t height, uint32_t interlaced, LzwRowSink sink,
                      void *user)
{
    return decodeImage(file, width, height, interlaced, sink, user, false);
}

int32_t fmt_LzwDecodeRows(FileHandle *file, uint32_t width, uint32_t height, uint32_t interlaced, LzwRowSink sink,
                          void *user)
{
    return decodeImage(file, width, height, interlaced, sink, user, true);
}

// ---------------------------------------------------------------------------------------------
// Encoder

namespace {

constexpr uint32_t kHashSize = 5003;  // a prime about 1.22 times the code count
constexpr uint32_t kBlockMax = 254;

struct LzwEncoder {
    uint16_t slotCode[kHashSize];  // 0: empty slot
    uint16_t slotPrefix[kHashSize];
    uint8_t slotSuffix[kHashSize];
    uint8_t out[256];
};

struct BitWriter {
    FileHandle *file;
    uint8_t *out;
    uint32_t count;
    uint32_t acc;
    uint32_t bits;
    bool failed;  // a write fell short: the stream on the file is broken
};

// One sub-block: its length byte and its bytes.
inline void putBlock(BitWriter &w)
{
    if (file_PutC(w.file, static_cast<int32_t>(w.count)) != 1 || file_Write(w.file, w.out, w.count) != w.count)
        w.failed = true;
    w.count = 0;
}

inline void putByte(BitWriter &w, uint8_t byte)
{
    w.out[w.count++] = byte;
    if (w.count == kBlockMax)
        putBlock(w);
}

inline void emit(BitWriter &w, uint32_t code, uint32_t size)
{
    w.acc |= code << w.bits;
    w.bits += size;
    while (w.bits >= 8) {
        putByte(w, static_cast<uint8_t>(w.acc));
        w.acc >>= 8;
        w.bits -= 8;
    }
}

}  // namespace

int32_t fmt_LzwEncode(FileHandle *file, uint32_t minCodeSize, const uint8_t *pens, uint32_t width, uint32_t height,
                      uint32_t stride)
{
    const uint32_t m = minCodeSize < 2 ? 2 : minCodeSize > 8 ? 8 : minCodeSize;
    const bool sizeWritten = file_PutC(file, static_cast<int32_t>(m)) == 1;
    LzwEncoder *e = static_cast<LzwEncoder *>(os_Alloc(sizeof(LzwEncoder), 0));
    if (!e)
        return ERR_MEM;
    std::memset(e->slotCode, 0, sizeof e->slotCode);

    const uint32_t clear = 1u << m;
    const uint32_t end = clear + 1;
    // A pen beyond the colour table has no code; keeping it in range keeps the stream decodable.
    const uint32_t penMask = clear - 1;
    const uint32_t initialSize = m + 1;
    const uint32_t initialMax = (1u << initialSize) - 1;
    uint32_t size = initialSize;
    uint32_t maxCode = initialMax;
    uint32_t next = clear + 2;

    BitWriter w{file, e->out, 0, 0, 0, !sizeWritten};
    emit(w, clear, size);

    uint32_t prefix = 0;
    if (width != 0 && height != 0) {
        prefix = pens[0] & penMask;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t *line = pens + static_cast<size_t>(y) * stride;
            for (uint32_t x = y == 0 ? 1 : 0; x < width; ++x) {
                const uint32_t c = line[x] & penMask;
                int32_t i = static_cast<int32_t>(prefix + (c << 4));
                if (i > static_cast<int32_t>(kHashSize - 1))
                    i -= kHashSize;
                bool hit = false;
                if (e->slotCode[i] != 0) {
                    if (e->slotPrefix[i] == prefix && e->slotSuffix[i] == c) {
                        hit = true;
                    } else {
                        const int32_t step = i == 0 ? 1 : static_cast<int32_t>(kHashSize) - i;
                        for (;;) {
                            i -= step;
                            if (i < 0)
                                i += kHashSize;
                            if (e->slotCode[i] == 0)
                                break;
                            if (e->slotPrefix[i] == prefix && e->slotSuffix[i] == c) {
                                hit = true;
                                break;
                            }
                        }
                    }
                }
                if (hit) {
                    prefix = e->slotCode[i];
                    continue;
                }
                emit(w, prefix, size);
                if (next > maxCode) {
                    ++size;
                    // At 12 bits the size stays, and the table fills up to code 4095.
                    maxCode = size == kMaxBits ? kTableSize : (1u << size) - 1;
                }
                if (next <= kTableSize - 1) {
                    e->slotCode[i] = static_cast<uint16_t>(next++);
                    e->slotPrefix[i] = static_cast<uint16_t>(prefix);
                    e->slotSuffix[i] = static_cast<uint8_t>(c);
                } else {
                    std::memset(e->slotCode, 0, sizeof e->slotCode);
                    emit(w, clear, size);
                    size = initialSize;
                    maxCode = initialMax;
                    next = clear + 2;
                }
                prefix = c;
            }
        }
    }

    emit(w, prefix, size);
    // The decoder makes one more code from the last one and may have grown its size for it.
    emit(w, end, next > maxCode ? size + 1 : size);
    if (w.bits)
        putByte(w, static_cast<uint8_t>(w.acc));
    if (w.count)
        putBlock(w);
    if (file_PutC(file, 0) != 1)
        w.failed = true;
    os_Free(e);
    return w.failed ? ERR_WRITE : 0;
}
