// Writing IFF ANIM files: frame 0 as an ILBM picture, every later frame as a byte-vertical delta
// against the frame two before it, so that a reader's two plane buffers taking turns rebuild it.
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_iffanim.h"
#include "formats/anim/fmt_iffanim_state.h"
#include "formats/image/fmt_iff.h"
#include "vm/err/err_codes.h"

namespace {

// A column's op count is one byte; written as plain literals of 127 rows a column of this many
// rows needs 255 ops, and no more rows fit.
constexpr uint32_t kMaxHeight = 255 * 127;
constexpr uint32_t kMaxOps = 255;

inline void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

bool writeAll(FileHandle *file, const void *data, uint32_t size)
{
    return file_Write(file, data, size) == size;
}

bool writeChunkHeader(FileHandle *file, const char *id, uint32_t size)
{
    uint8_t h[8];
    std::memcpy(h, id, 4);
    put32(h + 4, size);
    return writeAll(file, h, 8);
}

int64_t position(FileHandle *file)
{
    return file_Seek(file, 0, SEEK_CURRENT);
}

// Writes size at offset and returns to the end of the file.
bool patch32(FileHandle *file, int64_t offset, uint32_t value)
{
    uint8_t b[4];
    put32(b, value);
    return offset >= 0 && file_Seek(file, offset, SEEK_BEGINNING) >= 0 && writeAll(file, b, 4) &&
           file_Seek(file, 0, SEEK_END) >= 0;
}

uint32_t jiffies(int32_t milliseconds)
{
    // The product is taken in doubles and truncated: 2050 ms are 122 jiffies, not 123.
    const double j = milliseconds / 1000.0 * 60.0;
    if (!(j > 0))
        return 0;
    return j >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(j);
}

// The most bytes one plane's delta takes: an op count and, in the worst column, two bytes a row.
uint64_t worstPlaneDelta(uint32_t bytesPerRow, uint32_t height)
{
    return uint64_t{bytesPerRow} * (1 + 2 * uint64_t{height});
}

struct ColumnCoder {
    const uint8_t *cur, *ref;
    uint32_t step, height;
    uint8_t *out;
    uint32_t used;
    uint32_t ops;

    uint8_t at(const uint8_t *p, uint32_t row) const { return p[uint64_t{row} * step]; }

    void literal(uint32_t from, uint32_t n)
    {
        if (!n)
            return;
        out[used++] = static_cast<uint8_t>(0x80 + n);
        for (uint32_t r = from; r < from + n; ++r)
            out[used++] = at(cur, r);
        ++ops;
    }

    // The column as ops; false when they do not fit the op count byte.
    bool code()
    {
        uint32_t pending = 0, pendingFrom = 0;
        uint32_t row = 0;
        while (row < height) {
            const uint32_t left = height - row;
            const uint32_t limit = left < 127 ? left : 127;
            uint32_t same = 0;
            while (same < limit && at(cur, row + same) == at(ref, row + same))
                ++same;
            if (same >= 2) {
                literal(pendingFrom, pending);
                pending = 0;
                // Rows left unchanged at the column's end need no op.
                if (row + same < height) {
                    out[used++] = static_cast<uint8_t>(same);
                    ++ops;
                }
                row += same;
                continue;
            }
            const uint8_t value = at(cur, row);
            uint32_t run = 1;
            while (run < limit && at(cur, row + run) == value)
                ++run;
            if (run >= 4) {
                literal(pendingFrom, pending);
                pending = 0;
                out[used++] = 0;
                out[used++] = static_cast<uint8_t>(run);
                out[used++] = value;
                ++ops;
                row += run;
                continue;
            }
            if (!pending)
                pendingFrom = row;
            if (++pending == 127) {
                literal(pendingFrom, pending);
                pending = 0;
            }
            ++row;
        }
        literal(pendingFrom, pending);
        return ops <= kMaxOps;
    }
};

// One plane against its reference, column by column, into out: the bytes written, 0 when every
// column is unchanged (an op count of 0 each).
uint32_t encodePlane(const uint8_t *cur, const uint8_t *ref, uint32_t bytesPerRow, uint32_t height, uint8_t *out)
{
    uint32_t used = 0;
    bool changed = false;
    for (uint32_t c = 0; c < bytesPerRow; ++c) {
        bool equal = true;
        for (uint32_t r = 0; r < height && equal; ++r)
            equal = cur[uint64_t{r} * bytesPerRow + c] == ref[uint64_t{r} * bytesPerRow + c];
        if (equal) {
            out[used++] = 0;
            continue;
        }
        changed = true;
        ColumnCoder coder{cur + c, ref + c, bytesPerRow, height, out + used + 1, 0, 0};
        if (!coder.code()) {
            // Too many ops for the count byte: the whole column as literals of up to 127 rows.
            coder.used = 0;
            coder.ops = 0;
            for (uint32_t r = 0; r < height; r += 127)
                coder.literal(r, height - r < 127 ? height - r : 127);
        }
        out[used] = static_cast<uint8_t>(coder.ops);
        used += 1 + coder.used;
    }
    return changed ? used : 0;
}

bool writeBmhd(IffAnimState *s, uint32_t depth, int32_t transparentPen)
{
    uint8_t b[20] = {};
    put16(b, s->width);
    put16(b + 2, s->height);
    b[8] = static_cast<uint8_t>(depth);
    b[9] = transparentPen >= 0 ? 2 : 0;
    b[10] = 1;
    put16(b + 12, transparentPen >= 0 ? static_cast<uint32_t>(transparentPen) : 0);
    b[14] = 1;
    b[15] = 1;
    put16(b + 16, s->width);
    put16(b + 18, s->height);
    return writeChunkHeader(s->file, "BMHD", 20) && writeAll(s->file, b, 20);
}

bool writeAnhd(IffAnimState *s, uint32_t operation, int32_t delay)
{
    uint8_t b[40] = {};
    b[0] = static_cast<uint8_t>(operation);
    put16(b + 2, s->width);
    put16(b + 4, s->height);
    put32(b + 14, jiffies(delay));
    return writeChunkHeader(s->file, "ANHD", 40) && writeAll(s->file, b, 40);
}

bool writeCmap(IffAnimState *s, const uint32_t *palette, uint32_t depth)
{
    const uint32_t colours = 1u << depth;
    uint8_t rgb[256 * 3];
    for (uint32_t i = 0; i < colours; ++i) {
        rgb[i * 3] = static_cast<uint8_t>(palette[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(palette[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(palette[i]);
    }
    return writeChunkHeader(s->file, "CMAP", colours * 3) && writeAll(s->file, rgb, colours * 3);
}

// The DLTA of a later frame against the planes of the frame two before. Nothing of the state
// changes here, so that a frame that fails to go out leaves the writer where it was.
int32_t writeDelta(IffAnimState *s, const uint8_t *reference, uint32_t depth)
{
    const int64_t sizeAt = position(s->file) + 4;
    uint8_t offsets[64] = {};
    if (!writeChunkHeader(s->file, "DLTA", 0) || !writeAll(s->file, offsets, 64))
        return ERR_WRITE;
    const uint64_t plane = uint64_t{s->bytesPerRow} * s->height;
    uint32_t length = 64;
    for (uint32_t p = 0; p < depth; ++p) {
        const uint32_t n = encodePlane(s->framePlanes + p * plane, reference + p * plane, s->bytesPerRow, s->height,
                                       s->scratch);
        if (!n)
            continue;
        put32(offsets + p * 4, length);
        if (!writeAll(s->file, s->scratch, n))
            return ERR_WRITE;
        length += n;
    }
    const uint8_t pad = 0;
    if (sizeAt < 4 || file_Seek(s->file, sizeAt, SEEK_BEGINNING) < 0 || !patch32(s->file, sizeAt, length) ||
        file_Seek(s->file, sizeAt + 4, SEEK_BEGINNING) < 0 || !writeAll(s->file, offsets, 64) ||
        file_Seek(s->file, 0, SEEK_END) < 0 || ((length & 1) && !writeAll(s->file, &pad, 1)))
        return ERR_WRITE;
    return 0;
}

}  // namespace

int32_t fmt_AnimCreateWriter(const char *name, const char *adapter, UserTag *userTags, int32_t width, int32_t height,
                             IffAnimState **state)
{
    *state = nullptr;
    auto *s = static_cast<IffAnimState *>(os_Alloc(sizeof(IffAnimState), 1));
    if (!s)
        return ERR_MEM;
    s->width = width > 0 ? static_cast<uint32_t>(width) : 0;
    s->height = height > 0 ? static_cast<uint32_t>(height) : 0;
    s->bytesPerRow = fmt_PlaneRowBytes(s->width);
    const uint64_t pixels = uint64_t{s->width} * s->height;
    const uint64_t worst = worstPlaneDelta(s->bytesPerRow, s->height);
    const uint64_t scratch = pixels > worst ? pixels : worst;
    if (scratch > 0xFFFFFFF0u || !(s->scratch = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(scratch) + 1, 0)))) {
        os_Free(s);
        return ERR_MEM;
    }
    s->scratchSize = static_cast<uint32_t>(scratch);
    s->file = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapter, userTags);
    if (!s->file) {
        fmt_AnimFree(s);
        file_SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    static const uint8_t header[12] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'N', 'I', 'M'};
    if (!writeAll(s->file, header, sizeof header)) {
        fmt_AnimFree(s);
        return ERR_WRITE;
    }
    s->wholeFramesEnd = sizeof header;
    *state = s;
    return 0;
}

int32_t fmt_AnimWriteFrame(IffAnimState *s, EngineBitmap *pens, int32_t delay, const uint32_t *palette, int32_t depth,
                           int32_t transparentPen)
{
    if (!s || !palette || depth < 1 || depth > 8 || (s->framesWritten && static_cast<uint32_t>(depth) != s->depth))
        return ERR_WRONGUSAGE;
    if (!s->framesWritten && s->height > kMaxHeight)
        return ERR_WRONGUSAGE;
    const auto d = static_cast<uint32_t>(depth);
    const uint64_t bytes = uint64_t{s->bytesPerRow} * s->height * d;
    const bool first = s->framesWritten == 0;
    if (first) {
        os_Free(s->framePlanes);
        os_Free(s->delta[0]);
        os_Free(s->delta[1]);
        s->delta[0] = s->delta[1] = nullptr;
        s->framePlanes = nullptr;
        if (bytes > 0xFFFFFFF0u || !(s->framePlanes = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(bytes) + 1, 1))) ||
            !(s->delta[0] = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(bytes) + 1, 1))) ||
            !(s->delta[1] = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(bytes) + 1, 1))))
            return ERR_MEM;
    }
    // A frame starts where the last whole one ended: what a failed frame left is overwritten.
    if (file_Seek(s->file, s->wholeFramesEnd, SEEK_BEGINNING) < 0)
        return ERR_WRITE;
    const int64_t formSizeAt = s->wholeFramesEnd + 4;
    static const uint8_t form[12] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
    if (!writeAll(s->file, form, sizeof form) || (first && !writeBmhd(s, d, transparentPen)) ||
        !writeAnhd(s, first ? 0 : 5, delay))
        return ERR_WRITE;
    bool newColours = first;
    for (uint32_t i = 0; i < (1u << d) && !newColours; ++i)
        newColours = palette[i] != s->previousPalette[i];
    if (newColours && !writeCmap(s, palette, d))
        return ERR_WRITE;

    std::memset(s->framePlanes, 0, bytes);
    fmt_PensToPlanar(pens, s->framePlanes, s->width, s->height, d);
    uint8_t *reference = s->delta[s->deltaIndex];
    if (first) {
        if (int32_t rc = fmt_WriteByteRun1Body(s->file, s->framePlanes, s->width, s->height, d))
            return rc;
    } else if (int32_t rc = writeDelta(s, reference, d)) {
        return rc;
    }
    const int64_t end = position(s->file);
    const uint32_t formSize = static_cast<uint32_t>(end - formSizeAt - 4);
    const uint8_t pad = 0;
    if (end < 0 || !patch32(s->file, formSizeAt, formSize) || ((formSize & 1) && !writeAll(s->file, &pad, 1)) ||
        !file_Flush(s->file, 0))
        return ERR_WRITE;

    // The frame is in the file: only now does it become the reference of the frame two later.
    if (first) {
        std::memcpy(s->delta[0], s->framePlanes, bytes);
        std::memcpy(s->delta[1], s->framePlanes, bytes);
        s->depth = d;
    } else {
        std::memcpy(reference, s->framePlanes, bytes);
        s->deltaIndex ^= 1;
    }
    // Only the first 2^depth colours are the caller's; the rest is never compared.
    std::memcpy(s->previousPalette, palette, (1u << d) * 4);
    s->wholeFramesEnd = position(s->file);
    s->framesWritten++;
    return 0;
}

int32_t fmt_AnimCloseWriter(IffAnimState *s)
{
    if (!s)
        return 0;
    int32_t result = 0;
    // The container ends with the last frame written whole; a frame that failed is not part of it.
    if (s->wholeFramesEnd > 8 && !patch32(s->file, 4, static_cast<uint32_t>(s->wholeFramesEnd - 8)))
        result = ERR_WRITE;
    if (!result && !file_Flush(s->file, 0))
        result = ERR_WRITE;
    if (!file_Close(s->file) && !result)
        result = ERR_CLOSEFILE;
    s->file = nullptr;
    fmt_AnimFree(s);
    return result;
}
