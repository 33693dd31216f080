// Reading IFF ANIM files: frame 0 is an ILBM picture, every later frame a DLTA that changes the
// planes of the frame two back (or of the frame just shown). Two plane buffers take turns; a
// frame before the one the reader stands at is reached by starting again from frame 0.
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_iffanim.h"
#include "formats/anim/fmt_iffanim_state.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_iff.h"

namespace {

constexpr uint32_t kFirstDelayRoom = 4096;
constexpr uint32_t kHalfBright = 0x80;
constexpr uint32_t kHoldAndModify = 0x800;
constexpr uint32_t kLongData = 1;
constexpr uint32_t kInterlaced = 0x40;

inline uint32_t be16(const uint8_t *p)
{
    return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool knownOperation(uint32_t op)
{
    return op == 5 || op == 7 || op == 8 || op == 100 || op == 101;
}

uint64_t planeBytes(const IffAnimState *s)
{
    return uint64_t{s->bytesPerRow} * s->height;
}

uint64_t allPlaneBytes(const IffAnimState *s)
{
    return planeBytes(s) * s->planes;
}

void *allocZeroed(uint64_t size)
{
    if (size > 0xFFFFFFFFu)
        return nullptr;
    return os_Alloc(size ? static_cast<uint32_t>(size) : 1, 1);
}

bool skip(FileHandle *file, uint32_t size)
{
    const int64_t padded = int64_t{size} + (size & 1);
    return file_Seek(file, padded, SEEK_CURRENT) >= 0;
}

// Reads n bytes of a chunk of `size` (what the chunk does not hold reads as 0) and passes over the
// rest of it and its pad.
bool readChunkStart(FileHandle *file, uint32_t size, uint8_t *buf, uint32_t n)
{
    const uint32_t take = size < n ? size : n;
    if (file_Read(file, buf, take) != take)
        return false;
    std::memset(buf + take, 0, n - take);
    return file_Seek(file, int64_t{size - take} + (size & 1), SEEK_CURRENT) >= 0;
}

// With extra half-bright the upper half of a CMAP's colours are the lower half's at half
// brightness.
void halveColours(IffAnimState *s, uint32_t colours)
{
    for (uint32_t i = 0; i < colours / 2; ++i)
        s->palette[colours / 2 + i] = (s->palette[i] >> 1) & 0x7F7F7F;
}

// The colours of a CMAP; their number, or -1 when the chunk cannot be read.
int32_t readColours(IffAnimState *s, uint32_t size)
{
    const uint32_t colours = size / 3 > 256 ? 256 : size / 3;
    uint8_t rgb[256 * 3];
    if (!readChunkStart(s->file, size, rgb, colours * 3))
        return -1;
    for (uint32_t i = 0; i < colours; ++i)
        s->palette[i] = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
    return static_cast<int32_t>(colours);
}

bool storeDelay(IffAnimState *s, int32_t frame, uint32_t jiffies)
{
    if (frame < 0)
        return true;
    const auto n = static_cast<uint32_t>(frame);
    if (n >= s->delayCapacity) {
        if (n >= 0x3FFFFFFFu)
            return false;
        uint32_t room = s->delayCapacity;
        while (room <= n)
            room = room >= 0x20000000u ? n + 1 : room * 2;
        auto *grown = static_cast<uint32_t *>(os_Alloc(room * 4, 1));
        if (!grown)
            return false;
        std::memcpy(grown, s->delays, s->delayCapacity * 4u);
        os_Free(s->delays);
        s->delays = grown;
        s->delayCapacity = room;
    }
    s->delays[n] = jiffies;
    return true;
}

struct Anhd {
    uint32_t operation = 0, relativeTime = 0, interleave = 0, bits = 0;
};

bool readAnhd(FileHandle *file, uint32_t size, Anhd &a)
{
    uint8_t b[40];
    if (!readChunkStart(file, size, b, sizeof b))
        return false;
    a.operation = b[0];
    a.relativeTime = be32(b + 14);
    a.interleave = b[18];
    a.bits = be32(b + 20);
    return true;
}

// Where the deltas write: plane `plane` of buf, one column walked down in steps of `step` bytes.
// Every store is checked against the plane, so a delta that leaves it fails instead of writing
// outside.
struct PlaneOut {
    uint8_t *base;
    uint64_t size;
};

// The DLTA data, read with its bounds checked.
struct Data {
    const uint8_t *bytes;
    uint32_t size;
    uint32_t at;
    bool bad = false;

    uint32_t u8()
    {
        if (at >= size) {
            bad = true;
            return 0;
        }
        return bytes[at++];
    }
    uint32_t u16()
    {
        if (size - at < 2 || at > size) {
            bad = true;
            return 0;
        }
        at += 2;
        return be16(bytes + at - 2);
    }
    uint32_t u32()
    {
        if (size - at < 4 || at > size) {
            bad = true;
            return 0;
        }
        at += 4;
        return be32(bytes + at - 4);
    }
    uint32_t unit(uint32_t n) { return n == 4 ? u32() : n == 2 ? u16() : u8(); }
};

// Stores a unit of 1, 2 or 4 bytes big-endian at offset, XORed or not.
inline bool put(const PlaneOut &out, uint64_t offset, uint32_t value, uint32_t bytes, bool xorIn)
{
    if (offset + bytes > out.size)
        return false;
    uint8_t *d = out.base + offset;
    for (uint32_t i = 0; i < bytes; ++i) {
        const auto b = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
        d[i] = xorIn ? static_cast<uint8_t>(d[i] ^ b) : b;
    }
    return true;
}

// Methods 5 and 7: op lists of bytes, one list per column. Method 5 takes the units from the op
// list itself (units of one byte), method 7 from a separate data list.
bool applyVertical(Data &ops, Data &units, bool separate, const PlaneOut &out, uint32_t columns,
                   uint32_t unitBytes, uint32_t height, uint32_t step, bool xorIn)
{
    Data &val = separate ? units : ops;
    for (uint32_t c = 0; c < columns; ++c) {
        uint32_t count = ops.u8();
        uint32_t row = 0;
        const uint64_t column = uint64_t{c} * unitBytes;
        while (count-- && !ops.bad) {
            const uint32_t op = ops.u8();
            if (op & 0x80) {
                for (uint32_t n = op & 0x7F; n; --n, ++row) {
                    const uint32_t v = val.unit(unitBytes);
                    if (val.bad || row >= height || !put(out, column + uint64_t{row} * step, v, unitBytes, xorIn))
                        return false;
                }
            } else if (op == 0) {
                uint32_t n = ops.u8();
                const uint32_t v = val.unit(unitBytes);
                if (ops.bad || val.bad || n > height - row)
                    return false;
                for (; n; --n, ++row)
                    if (!put(out, column + uint64_t{row} * step, v, unitBytes, xorIn))
                        return false;
            } else {
                if (op > height - row)
                    return false;
                row += op;
            }
        }
        if (ops.bad)
            return false;
    }
    return true;
}

// Method 8: every op is one unit; columns of 16 or 32 bits.
bool applyUnitVertical(Data &in, const PlaneOut &out, uint64_t column, uint32_t unitBytes, uint32_t height,
                       uint32_t step)
{
    const uint32_t high = unitBytes == 4 ? 0x80000000u : 0x8000u;
    uint32_t count = in.unit(unitBytes);
    uint32_t row = 0;
    while (count-- && !in.bad) {
        const uint32_t op = in.unit(unitBytes);
        if (in.bad)
            return false;
        if (op & high) {
            for (uint32_t n = op & (high - 1); n; --n, ++row) {
                const uint32_t v = in.unit(unitBytes);
                if (in.bad || row >= height || !put(out, column + uint64_t{row} * step, v, unitBytes, false))
                    return false;
            }
        } else if (op == 0) {
            uint32_t n = in.unit(unitBytes);
            const uint32_t v = in.unit(unitBytes);
            if (in.bad || n > height - row)
                return false;
            for (; n; --n, ++row)
                if (!put(out, column + uint64_t{row} * step, v, unitBytes, false))
                    return false;
        } else {
            if (op > height - row)
                return false;
            row += op;
        }
    }
    return !in.bad;
}

// Methods 100 and 101: entries of a count and a column start; the start's top byte is not part
// of the offset.
bool applyColumnList(Data &in, const PlaneOut &out, uint32_t unitBytes, uint32_t step)
{
    const uint32_t entries = unitBytes == 4 ? in.u32() : in.u16();
    for (uint32_t e = 0; e < entries; ++e) {
        int32_t n;
        if (unitBytes == 4)
            n = static_cast<int32_t>(in.u32());
        else
            n = static_cast<int16_t>(static_cast<uint16_t>(in.u16()));
        const uint64_t start = in.u32() & 0xFFFFFFu;
        if (in.bad)
            return false;
        if (n < 0) {
            const uint64_t count = static_cast<uint64_t>(-static_cast<int64_t>(n));
            for (uint64_t k = 0; k < count; ++k) {
                const uint32_t v = in.unit(unitBytes);
                if (in.bad || !put(out, start + k * step, v, unitBytes, false))
                    return false;
            }
        } else {
            const uint32_t v = in.unit(unitBytes);
            if (in.bad)
                return false;
            for (int32_t k = 0; k < n; ++k)
                if (!put(out, start + uint64_t(k) * step, v, unitBytes, false))
                    return false;
        }
    }
    return true;
}

bool applyPlane(const IffAnimState *s, const Anhd &a, const uint8_t *dlta, uint32_t size, uint32_t plane,
                uint8_t *target, uint32_t step)
{
    const uint32_t offset = be32(dlta + plane * 4);
    const PlaneOut out{target + plane * planeBytes(s), planeBytes(s)};
    Data in{dlta, size, offset};
    const uint32_t longUnits = (a.bits & kLongData) ? 4 : 2;
    switch (a.operation) {
    case 5: return applyVertical(in, in, false, out, s->bytesPerRow, 1, s->height, step, a.interleave == 1);
    case 7: {
        Data units{dlta, size, be32(dlta + (8 + plane) * 4)};
        return applyVertical(in, units, true, out, s->width / (longUnits * 8), longUnits, s->height, step, false);
    }
    case 8: {
        const uint32_t columns = s->width / (longUnits * 8);
        for (uint32_t c = 0; c < columns; ++c)
            if (!applyUnitVertical(in, out, uint64_t{c} * longUnits, longUnits, s->height, step))
                return false;
        // Long columns leave the last 16 pixels of a width that is no multiple of 32 to one
        // short column.
        if (longUnits == 4 && s->width % 32)
            return applyUnitVertical(in, out, uint64_t{columns} * 4, 2, s->height, step);
        return true;
    }
    case 100: return applyColumnList(in, out, 4, step);
    case 101: return applyColumnList(in, out, 2, step);
    default: return false;
    }
}

// The first row, in any plane, in which a and b differ; height when none does.
uint32_t firstChangedRow(const IffAnimState *s, const uint8_t *a, const uint8_t *b)
{
    uint32_t first = s->height;
    for (uint32_t p = 0; p < s->planes; ++p) {
        const uint64_t base = p * planeBytes(s);
        for (uint32_t y = 0; y < first; ++y)
            if (std::memcmp(a + base + uint64_t{y} * s->bytesPerRow, b + base + uint64_t{y} * s->bytesPerRow,
                            s->bytesPerRow) != 0) {
                first = y;
                break;
            }
    }
    return first;
}

void rewind(IffAnimState *s)
{
    const uint64_t bytes = allPlaneBytes(s);
    std::memcpy(s->delta[0], s->firstPlanes, bytes);
    std::memcpy(s->delta[1], s->firstPlanes, bytes);
    if (s->fieldCopy)
        std::memcpy(s->fieldCopy, s->firstPlanes, bytes);
    s->deltaIndex = 0;
    // The planes go back to frame 0, and so does the palette: a frame reached again after a
    // backward jump looks as it did when read in order.
    std::memcpy(s->palette, s->firstPalette, sizeof s->palette);
    file_Seek(s->file, s->secondFrameOffset, SEEK_BEGINNING);
}

// Reads the next frame's chunks and applies its delta: the plane buffer that holds the frame
// now, or NULL. Only the open looks for the field an interlaced delta starts with: a field found
// later would make a frame look different read in order and after a jump back.
uint8_t *decodeDelta(IffAnimState *s, int32_t frame, bool findingFields = false)
{
    Anhd a;
    bool haveAnhd = false;
    uint32_t size = 0;
    for (;;) {
        uint8_t h[8];
        if (file_Read(s->file, h, 8) != 8)
            return nullptr;
        size = be32(h + 4);
        if (std::memcmp(h, "FORM", 4) == 0) {
            uint8_t type[4];
            if (file_Read(s->file, type, 4) != 4)
                return nullptr;
        } else if (std::memcmp(h, "ANHD", 4) == 0) {
            if (!readAnhd(s->file, size, a) || !knownOperation(a.operation))
                return nullptr;
            if (!storeDelay(s, frame, a.relativeTime))
                return nullptr;
            haveAnhd = true;
        } else if (std::memcmp(h, "CMAP", 4) == 0) {
            const int32_t colours = readColours(s, size);
            if (colours < 0)
                return nullptr;
            if (s->halfBright)
                halveColours(s, static_cast<uint32_t>(colours));
        } else if (std::memcmp(h, "DLTA", 4) == 0) {
            break;
        } else if (!skip(s->file, size)) {
            return nullptr;
        }
    }
    if (!haveAnhd)
        return nullptr;
    // The chunk's size is checked against what the file holds before anything is allocated.
    const uint64_t padded = uint64_t{size} + (size & 1);
    const int64_t at = file_Seek(s->file, 0, SEEK_CURRENT);
    if (at < 0 || (s->fileSize != FILE_UNKNOWNSIZE && padded > s->fileSize - static_cast<uint64_t>(at)) ||
        padded > 0xFFFFFFF0u)
        return nullptr;
    const uint32_t need = static_cast<uint32_t>(padded) < 64 ? 64 : static_cast<uint32_t>(padded);
    if (need > s->dltaCapacity) {
        os_Free(s->dlta);
        s->dltaCapacity = 0;
        if (!(s->dlta = static_cast<uint8_t *>(os_Alloc(need, 0))))
            return nullptr;
        s->dltaCapacity = need;
    }
    if (file_Read(s->file, s->dlta, static_cast<uint32_t>(padded)) != padded)
        return nullptr;
    // A chunk shorter than its offset table has none beyond its end.
    if (size < 64)
        std::memset(s->dlta + size, 0, 64 - size);

    uint8_t *target = s->delta[s->deltaIndex];
    if (a.interleave == 0)
        s->deltaIndex ^= 1;
    uint32_t step = s->bytesPerRow;
    const bool fields = (a.operation == 100 || a.operation == 101) && (a.bits & kInterlaced);
    const uint64_t bytes = allPlaneBytes(s);
    bool findField = false;
    if (fields) {
        step *= 2;
        if (!s->fieldState && findingFields) {
            if (!s->fieldCopy && !(s->fieldCopy = static_cast<uint8_t *>(allocZeroed(bytes))))
                return nullptr;
            std::memcpy(s->fieldCopy, target, bytes);
            findField = true;
        } else if (s->fieldState && !s->deinterlace) {
            std::memcpy(s->fieldCopy, s->delta[s->deltaIndex], bytes);
        }
    }
    for (uint32_t p = 0; p < s->planes; ++p)
        if (be32(s->dlta + p * 4) && !applyPlane(s, a, s->dlta, size, p, target, step))
            return nullptr;
    if (findField) {
        const uint32_t row = firstChangedRow(s, target, s->fieldCopy);
        if (row < s->height)
            s->fieldState = (row & 1) ? 1 : 2;
    }
    s->deltasDecoded++;
    return target;
}

void freeState(IffAnimState *s)
{
    if (!s)
        return;
    if (s->file)
        file_Close(s->file);
    os_Free(s->firstPlanes);
    os_Free(s->pens);
    os_Free(s->fieldCopy);
    os_Free(s->fieldPens);
    os_Free(s->delta[0]);
    os_Free(s->delta[1]);
    os_Free(s->delays);
    os_Free(s->dlta);
    os_Free(s->scratch);
    os_Free(s->framePlanes);
    os_Free(s);
}

IffAnimState *fail(IffAnimState *s)
{
    freeState(s);
    return nullptr;
}

// Whether a chunk header "FORM" stands at offset.
bool formAt(FileHandle *file, int64_t offset)
{
    uint8_t h[4];
    return file_Seek(file, offset, SEEK_BEGINNING) >= 0 && file_Read(file, h, 4) == 4 && std::memcmp(h, "FORM", 4) == 0;
}

// Counts the frames by walking the FORMs from frame 1 to the end of the file: -1 when anything
// else stands at a chunk boundary. A third frame that starts with an interlaced delta means the
// file carries its first two frames twice more, as fields.
int32_t countFrames(IffAnimState *s)
{
    int64_t at = s->secondFrameOffset;
    int32_t count = 1;
    bool fieldsTwice = false;
    for (;;) {
        uint8_t h[8];
        if (file_Seek(s->file, at, SEEK_BEGINNING) < 0)
            return -1;
        const uint32_t got = file_Read(s->file, h, 8);
        if (got == 0)
            break;
        if (got != 8 || std::memcmp(h, "FORM", 4) != 0)
            return -1;
        if (count == 2) {
            uint8_t peek[13];
            if (file_Read(s->file, peek, sizeof peek) == sizeof peek && std::memcmp(peek + 4, "ANHD", 4) == 0 &&
                (peek[12] == 100 || peek[12] == 101))
                fieldsTwice = true;
        }
        const uint32_t size = be32(h + 4);
        at += 8 + int64_t{size} + (size & 1);
        if (count == INT32_MAX)
            return -1;
        ++count;
        if (s->fileSize != FILE_UNKNOWNSIZE && static_cast<uint64_t>(at) >= s->fileSize)
            break;
    }
    return fieldsTwice ? count - 2 : count;
}

// Frame 1's ANHD: its operation decides whether the file opens at all.
bool readSecondAnhd(IffAnimState *s, Anhd &a)
{
    file_Seek(s->file, s->secondFrameOffset + 12, SEEK_BEGINNING);
    for (;;) {
        uint8_t h[8];
        if (file_Read(s->file, h, 8) != 8)
            return false;
        const uint32_t size = be32(h + 4);
        if (std::memcmp(h, "ANHD", 4) == 0)
            return readAnhd(s->file, size, a);
        // The frame's own chunks end at its delta.
        if (std::memcmp(h, "DLTA", 4) == 0 || std::memcmp(h, "FORM", 4) == 0 || !skip(s->file, size))
            return false;
    }
}

}  // namespace

IffAnimState *fmt_AnimOpenReader(FileHandle *file, int32_t deinterlace, int32_t pens, int32_t transparency,
                                 int32_t *width, int32_t *height, int32_t *frameCount)
{
    auto *s = static_cast<IffAnimState *>(os_Alloc(sizeof(IffAnimState), 1));
    if (!s) {
        file_Close(file);
        return nullptr;
    }
    s->file = file;
    s->deinterlace = deinterlace ? 1 : 0;
    s->penMode = pens ? 1 : 0;
    s->transparency = transparency ? 1 : 0;
    s->bytesPerPixel = pens ? 1 : 4;
    if (!(s->delays = static_cast<uint32_t *>(os_Alloc(kFirstDelayRoom * 4, 1))))
        return fail(s);
    s->delayCapacity = kFirstDelayRoom;
    s->fileSize = file_GetSize(file);

    uint8_t head[24];
    if (file_Seek(file, 0, SEEK_BEGINNING) < 0 || file_Read(file, head, 24) != 24)
        return fail(s);
    uint32_t camg = 0, dpanFrames = 0, bodySize = 0;
    int32_t colours = 0;
    for (bool body = false; !body;) {
        uint8_t h[8];
        if (file_Read(file, h, 8) != 8)
            return fail(s);
        const uint32_t size = be32(h + 4);
        uint8_t b[40];
        if (std::memcmp(h, "BMHD", 4) == 0) {
            if (!readChunkStart(file, size, b, 20))
                return fail(s);
            s->width = be16(b);
            s->height = be16(b + 2);
            s->planes = b[8];
            s->masking = b[9];
            s->compression = b[10];
            s->transparentColour = be16(b + 12);
            if (s->planes > 8)
                return fail(s);
        } else if (std::memcmp(h, "CMAP", 4) == 0) {
            if ((colours = readColours(s, size)) < 0)
                return fail(s);
        } else if (std::memcmp(h, "CAMG", 4) == 0) {
            if (!readChunkStart(file, size, b, 4))
                return fail(s);
            camg = be32(b);
            s->halfBright = (camg & kHalfBright) ? 1 : 0;
        } else if (std::memcmp(h, "DPAN", 4) == 0) {
            if (!readChunkStart(file, size, b, 8))
                return fail(s);
            dpanFrames = be16(b + 2);
        } else if (std::memcmp(h, "ANHD", 4) == 0) {
            Anhd a;
            if (!readAnhd(file, size, a))
                return fail(s);
            s->delays[0] = a.relativeTime;
        } else if (std::memcmp(h, "BODY", 4) == 0) {
            body = true;
            bodySize = size;
        } else if (!skip(file, size)) {
            return fail(s);
        }
    }
    s->depth = s->planes;
    if (camg & kHoldAndModify) {
        s->depth = 24;
        s->ham8 = s->planes > 6 ? 1 : 0;
        s->ham6 = s->ham8 ? 0 : 1;
    }
    if ((s->penMode && s->depth > 8) || s->width == 0 || !fmt_PixelCountAllowed(s->width, s->height))
        return fail(s);
    // The CAMG may follow the CMAP.
    if (s->halfBright)
        halveColours(s, static_cast<uint32_t>(colours));
    std::memcpy(s->firstPalette, s->palette, sizeof s->palette);

    s->bytesPerRow = fmt_PlaneRowBytes(s->width);
    const uint64_t bytes = allPlaneBytes(s);
    if (!(s->firstPlanes = static_cast<uint8_t *>(allocZeroed(bytes))) ||
        !(s->delta[0] = static_cast<uint8_t *>(allocZeroed(bytes))) ||
        !(s->delta[1] = static_cast<uint8_t *>(allocZeroed(bytes))) ||
        !(s->pens = static_cast<uint8_t *>(allocZeroed(uint64_t{s->width} * s->height))))
        return fail(s);
    const int32_t ok = s->compression
                           ? fmt_ReadByteRun1Body(file, s->firstPlanes, bodySize, s->width, s->height, s->planes,
                                                  s->masking, 0)
                           : fmt_ReadRawBody(file, s->firstPlanes, bodySize, s->width, s->height, s->planes,
                                             s->masking, 0);
    if (!ok)
        return fail(s);

    const int64_t afterBody = file_Seek(file, 0, SEEK_CURRENT);
    const uint32_t firstSize = be32(head + 16);
    const int64_t expected = 20 + int64_t{firstSize} + (firstSize & 1);
    if (s->fileSize != FILE_UNKNOWNSIZE && static_cast<uint64_t>(expected) != s->fileSize && formAt(file, expected))
        s->secondFrameOffset = expected;
    else if (afterBody >= 0 && formAt(file, afterBody))
        s->secondFrameOffset = afterBody;
    else
        return fail(s);

    if (dpanFrames) {
        s->frameCount = static_cast<int32_t>(dpanFrames);
    } else if ((s->frameCount = countFrames(s)) < 0) {
        return fail(s);
    }

    Anhd a;
    if (!readSecondAnhd(s, a) || !knownOperation(a.operation))
        return fail(s);
    if ((a.operation == 100 || a.operation == 101) && (a.bits & kInterlaced)) {
        rewind(s);
        uint32_t decoded = 0;
        while (!s->fieldState) {
            if (!decodeDelta(s, static_cast<int32_t>(decoded) + 1, true))
                return fail(s);
            ++decoded;
        }
        s->fieldParity = (decoded & 1) ^ (s->fieldState == 1 ? 1 : 0);
        if (!s->deinterlace && !(s->fieldPens = static_cast<uint8_t *>(allocZeroed(uint64_t{s->width} * s->height))))
            return fail(s);
    }
    rewind(s);
    s->counter = 0;
    s->deltasDecoded = 0;
    if (width)
        *width = static_cast<int32_t>(s->width);
    if (height)
        *height = static_cast<int32_t>(s->height);
    if (frameCount)
        *frameCount = s->frameCount;
    return s;
}

namespace {

// Gives the rows of the field the frame did not change the rows they show; false when the pens
// of the frame before cannot be had.
bool rebuildField(IffAnimState *s, int32_t frame)
{
    const uint32_t w = s->width, h = s->height;
    const uint32_t odd = s->fieldParity == 1 ? (static_cast<uint32_t>(frame) & 1) : ((static_cast<uint32_t>(frame) + 1) & 1);
    if (!s->deinterlace) {
        // Fields first seen after the open have no pens of their own yet.
        if (!s->fieldPens && !(s->fieldPens = static_cast<uint8_t *>(allocZeroed(uint64_t{w} * h))))
            return false;
        std::memset(s->fieldPens, 0, uint64_t{w} * h);
        fmt_PlanarToChunky(s->fieldCopy, w, h, s->planes, s->bytesPerRow, s->fieldPens, 0);
    }
    for (uint32_t y = odd ? 1 : 0; y < h; y += 2) {
        const uint8_t *from;
        if (!s->deinterlace)
            from = s->fieldPens + uint64_t{y} * w;
        else if (odd)
            from = s->pens + uint64_t{y - 1} * w;
        else if (y + 1 < h)
            from = s->pens + uint64_t{y + 1} * w;
        else if (y > 0)
            // The last row of an odd height has none below it.
            from = s->pens + uint64_t{y - 1} * w;
        else
            continue;
        std::memcpy(s->pens + uint64_t{y} * w, from, w);
    }
    return true;
}

}  // namespace

uint8_t *fmt_AnimReadFrame(IffAnimState *s, int32_t frame, uint32_t **palette, uint32_t *depth, int32_t *transparent)
{
    if (palette)
        *palette = nullptr;
    if (!s || frame < 0)
        return nullptr;
    if (s->counter > frame) {
        rewind(s);
        s->counter = 0;
    }
    while (s->counter < frame) {
        const int32_t f = s->counter++;
        if (f >= 1 && !decodeDelta(s, f))
            return nullptr;
    }
    s->counter = frame + 1;
    const uint8_t *planes;
    if (frame == 0) {
        planes = s->firstPlanes;
        std::memcpy(s->palette, s->firstPalette, sizeof s->palette);
    } else if (!(planes = decodeDelta(s, frame))) {
        return nullptr;
    }
    const uint32_t w = s->width, h = s->height;
    const uint64_t pixels = uint64_t{w} * h;
    std::memset(s->pens, 0, pixels);
    fmt_PlanarToChunky(planes, w, h, s->planes, s->bytesPerRow, s->pens, 0);
    if (s->fieldState && !rebuildField(s, frame))
        return nullptr;

    const bool keyed = s->transparency && s->masking == 2;
    const uint64_t outBytes = pixels * s->bytesPerPixel;
    auto *out = static_cast<uint8_t *>(os_Alloc(outBytes ? static_cast<uint32_t>(outBytes) : 1, 0));
    if (!out)
        return nullptr;
    int32_t trans = -1;
    if (s->penMode) {
        std::memcpy(out, s->pens, pixels);
        if (palette) {
            auto *copy = static_cast<uint32_t *>(os_Alloc(1024, 0));
            if (!copy) {
                os_Free(out);
                return nullptr;
            }
            std::memcpy(copy, s->palette, 1024);
            *palette = copy;
        }
        if (keyed)
            trans = static_cast<int32_t>(s->transparentColour);
    } else {
        auto *argb = reinterpret_cast<uint32_t *>(out);
        const bool ham = s->ham6 || s->ham8;
        if (s->ham8)
            fmt_Ham8ToArgb(s->pens, argb, s->palette, w, h);
        else if (s->ham6)
            fmt_Ham6ToArgb(s->pens, argb, s->palette, w, h);
        else
            fmt_PensToArgb(s->pens, argb, s->palette, w, h);
        if (keyed) {
            if (ham) {
                // The key is odd but it is what hold-and-modify files were written against.
                const uint32_t key = (s->transparentColour * 4096u) | s->transparentColour;
                for (uint64_t i = 0; i < pixels; ++i)
                    argb[i] = (argb[i] & 0xFFFFFFu) == key ? key : argb[i] | 0xFF000000u;
            } else {
                for (uint64_t i = 0; i < pixels; ++i)
                    argb[i] = s->pens[i] == s->transparentColour ? argb[i] & 0xFFFFFFu : argb[i] | 0xFF000000u;
            }
            trans = -2;
        }
    }
    if (s->counter == s->frameCount) {
        rewind(s);
        s->counter = 0;
    }
    if (depth)
        *depth = s->depth;
    if (transparent)
        *transparent = trans;
    return out;
}

uint32_t fmt_AnimGetFrameDelay(const IffAnimState *s, int32_t frame)
{
    if (!s || frame < 0 || static_cast<uint32_t>(frame) >= s->delayCapacity)
        return 0;
    return static_cast<uint32_t>(uint64_t{s->delays[frame]} * 1000 / 60);
}

void fmt_AnimFree(IffAnimState *s)
{
    freeState(s);
}
