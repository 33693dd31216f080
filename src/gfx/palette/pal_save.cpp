// Palette objects as IFF ILBM files that hold only a palette: a BMHD of size 0 with the depth as
// its number of planes, the CMAP, and one CRNG chunk per cycle range; no BODY. Every number is
// big-endian, whatever the host.
#include <cstring>

#include "core/files/file.h"
#include "gfx/palette/pal_standard.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kHeaderBytes = 48;  // FORM, its length, ILBM, the BMHD chunk, the CMAP header
constexpr uint32_t kRangeBytes = 16;   // one CRNG chunk
constexpr uint32_t kRangesPerWrite = 64;

// Big-endian numbers into a buffer through the file layer's value writer.
void put16(uint8_t *&p, uint32_t v)
{
    const uint16_t word = static_cast<uint16_t>(v);
    file_WriteValue(nullptr, &word, 0, 2, 0, &p);
}

void put32(uint8_t *&p, uint32_t v)
{
    file_WriteValue(nullptr, &v, 0, 4, 0, &p);
}

void putTag(uint8_t *&p, const char *tag)
{
    std::memcpy(p, tag, 4);
    p += 4;
}

uint32_t colorCount(const PaletteNode *node)
{
    return 1u << node->depth;
}

uint32_t rangeCount(const PaletteNode *node)
{
    return node->cycles && node->cycleCount > 0 ? static_cast<uint32_t>(node->cycleCount) : 0;
}

// The FORM header, the BMHD and the CMAP with its colours; returns the bytes used.
uint32_t buildHead(const PaletteNode *node, uint8_t *out)
{
    const uint32_t n = colorCount(node);
    const bool transparent = node->transparentPen != -1;
    uint8_t *p = out;
    putTag(p, "FORM");
    put32(p, static_cast<uint32_t>(pal_PaletteFileSize(node) - 8));
    putTag(p, "ILBM");
    putTag(p, "BMHD");
    put32(p, 20);
    // Width, height, x and y: a palette has no picture.
    put32(p, 0);
    put32(p, 0);
    *p++ = static_cast<uint8_t>(node->depth);
    *p++ = transparent ? 2 : 0;  // masking
    *p++ = 0;                    // compression
    *p++ = 0;
    put16(p, transparent ? static_cast<uint32_t>(node->transparentPen) : 0);
    // Aspect and page size.
    put16(p, 0);
    put32(p, 0);
    putTag(p, "CMAP");
    // 3 x 2^depth is even for every depth: the chunk needs no pad byte.
    put32(p, 3 * n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = node->colors[i];
        *p++ = static_cast<uint8_t>(c >> 16);
        *p++ = static_cast<uint8_t>(c >> 8);
        *p++ = static_cast<uint8_t>(c);
    }
    return static_cast<uint32_t>(p - out);
}

void buildRange(const CycleRange &r, uint8_t *out)
{
    uint8_t *p = out;
    putTag(p, "CRNG");
    put32(p, 8);
    put16(p, 0);
    put16(p, r.rate);
    put16(p, r.flags);
    *p++ = r.low;
    *p++ = r.high;
}

bool writeAll(FileHandle *file, const uint8_t *bytes, uint32_t n)
{
    return file_Write(file, bytes, n) == n;
}

}  // namespace

uint64_t pal_PaletteFileSize(const PaletteNode *node)
{
    return kHeaderBytes + 3ull * colorCount(node) + uint64_t{kRangeBytes} * rangeCount(node);
}

int32_t pal_SavePaletteFile(const PaletteNode *node, const char *name, const char *adapter, UserTag *userTags)
{
    // The FORM length is a 32-bit field.
    if (pal_PaletteFileSize(node) - 8 > 0xFFFFFFFFu) {
        err_SetStringArg(name);
        return ERR_WRITEFILE;
    }
    FileHandle *file = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapter, userTags);
    if (!file) {
        err_SetStringArg(name);
        return ERR_WRITEFILE;
    }
    uint8_t head[kHeaderBytes + 3 * 256];
    bool ok = writeAll(file, head, buildHead(node, head));
    uint8_t ranges[kRangesPerWrite * kRangeBytes];
    const uint32_t count = rangeCount(node);
    for (uint32_t i = 0; ok && i < count;) {
        uint32_t k = 0;
        for (; k < kRangesPerWrite && i < count; ++k, ++i)
            buildRange(node->cycles[i], ranges + k * kRangeBytes);
        ok = writeAll(file, ranges, k * kRangeBytes);
    }
    // A full disk often shows only when the buffered bytes reach the file at the close: a file
    // that lost bytes is a failed save, not a saved palette.
    if (!file_Close(file))
        ok = false;
    if (!ok) {
        err_SetStringArg(name);
        return ERR_WRITEFILE;
    }
    return 0;
}
