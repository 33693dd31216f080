/*
 * Turns BMP files into engine pixels and back, using little-endian byte helpers so that neither
 * alignment nor host byte order matters. Reading goes in a fixed order: header, then palette, then
 * pixel rows. Rows are stored bottom first in the file and are flipped into a top-first buffer.
 * Pictures of 8 bits or fewer are first unpacked to pens, and become words through the palette
 * only when the caller did not ask for pens. Writing builds the header, an optional palette and
 * the rows from the last to the first, with one result code that stops further output after a
 * failure.
 */
#include "formats/image/fmt_bmp.h"

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

namespace {

// The 14-byte file header plus the 40-byte info header; the palette or the pixels of a written
// file start right after it.
constexpr uint32_t kHeaderSize = 54;
// The rows of one read of the pixel data: as many as fit in this, at least one.
constexpr uint64_t kBlockBytes = uint64_t{1} << 20;

// Assembles the value from single bytes, so p may have any alignment.
inline uint32_t le16(const uint8_t *p)
{
    return p[0] | (uint32_t{p[1]} << 8);
}
inline uint32_t le32(const uint8_t *p)
{
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first: 0x11223344 is stored as 44 33 22 11.
inline void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Reads n bytes; what the file no longer holds reads as 0.
void readPadded(FileHandle *file, uint8_t *buf, uint32_t n)
{
    const uint32_t got = file_Read(file, buf, n);
    // The zero fill lets a truncated file decode to defined values instead of leftovers in the
    // buffer.
    if (got < n)
        memset(buf + got, 0, n - got);
}

// RLE8 into a top-first pen buffer that starts all 0. The data is at most budget bytes.
void decodeRle8(const uint8_t *data, uint64_t size, uint8_t *pens, uint32_t width, uint32_t height, uint8_t *row)
{
    // Runs may spill into the padding of a row, so the scratch row has the width rounded up to 4
    // (8 bytes for width 5) and the caller must allocate that much. Only width bytes are copied
    // out.
    const uint32_t rowLength = (width + 3) & ~3u;
    memset(row, 0, rowLength);
    uint64_t at = 0;
    uint64_t x = 0;
    uint32_t y = 0;  // counted from the bottom row
    bool pending = false;
    // Flips the row while copying and blanks the scratch row for the next one. The test on y drops
    // rows above the top of the picture.
    auto store = [&]() {
        if (y < height)
            memcpy(pens + static_cast<uint64_t>(height - 1 - y) * width, row, width);
        memset(row, 0, rowLength);
        pending = false;
    };
    auto clearFrom = [&]() {
        if (x < width)
            memset(row + x, 0, width - x);
    };
    while (y < height && at < size) {
        const uint32_t n = data[at++];
        if (n > 0) {
            if (at >= size)
                break;
            const uint8_t value = data[at++];
            // Clips a run at the row's end, while x still advances by the full count. Being 64
            // bits wide, x can pass rowLength without wrapping, and later runs then draw nothing.
            if (x < rowLength)
                memset(row + x, value, (x + n <= rowLength ? n : rowLength - x));
            x += n;
            pending = true;
            continue;
        }
        if (at >= size)
            break;
        const uint32_t c = data[at++];
        // A zero count byte introduces an escape: 0 ends the row, 1 ends the picture, 2 moves the
        // position, and 3 or more is that many literal pens.
        if (c == 0) {
            clearFrom();
            store();
            ++y;
            x = 0;
        } else if (c == 1) {
            clearFrom();
            store();
            return;
        } else if (c == 2) {
            if (at + 2 > size)
                break;
            const uint32_t dx = data[at], dy = data[at + 1];
            at += 2;
            x += dx;
            // A move upwards first saves the row drawn so far. The rows skipped over stay 0 from
            // the initial buffer, and x is kept, so drawing goes on in the same column.
            if (dy > 0) {
                store();
                y += dy;
            }
        } else {
            uint32_t i = 0;
            while (i < c && at < size && x < rowLength) {
                row[x++] = data[at++];
                ++i;
            }
            pending = true;
            // A run cut at the row's end leaves its rest to be read as codes.
            if (i == c && (c & 1) && at < size)
                ++at;
        }
    }
    // Data that ends inside a row still shows what it drew.
    if (pending)
        store();
}

}  // namespace

void fmt_PackPenRow(const uint8_t *pens, uint8_t *out, uint32_t width, uint32_t bits)
{
    if (bits == 8) {
        memcpy(out, pens, width);
        return;
    }
    if (bits != 1 && bits != 2 && bits != 4)
        return;
    // Whole bytes are packed first, then the remainder is shifted up to the high bits. With 10
    // pens at 1 bit, the last two end up shifted left by 8 - 2 = 6, leaving the low bits 0.
    const uint32_t perByte = 8 / bits;
    uint32_t x = 0;
    for (; x + perByte <= width; x += perByte) {
        uint32_t byte = 0;
        for (uint32_t i = 0; i < perByte; ++i)
            byte = (byte << bits) | pens[x + i];
        *out++ = static_cast<uint8_t>(byte);
    }
    if (x < width) {
        uint32_t byte = 0;
        uint32_t i = 0;
        for (; x < width; ++x, ++i)
            byte = (byte << bits) | pens[x];
        *out = static_cast<uint8_t>(byte << (bits * (perByte - i)));
    }
}

int32_t fmt_ReadBmp(FileHandle *file, uint32_t flags, int32_t *width, int32_t *height, uint32_t *depth,
                    void **pixels, uint32_t **palette)
{
    uint8_t header[kHeaderSize];
    if (file_Read(file, header, 2) < 2)
        return ERR_READ;
    // Only the two signature bytes must exist. A shorter header reads as zeros, so a bare "BM"
    // probes as 0 x 0 and is refused by a decode.
    readPadded(file, header + 2, kHeaderSize - 2);
    if (header[0] != 'B' || header[1] != 'M')
        return ERR_LOADPICTURE2;
    const uint32_t fileSize = le32(header + 2);
    const uint32_t dataOffset = le32(header + 10);
    const uint32_t infoSize = le32(header + 14);
    const uint32_t w = le32(header + 18);
    const int32_t h = static_cast<int32_t>(le32(header + 22));
    const uint32_t bpp = le16(header + 28);
    const uint32_t compression = le32(header + 30);
    const uint32_t coloursUsed = le32(header + 46);

    // The probe answers before the size checks below, so its caller can receive sizes that a
    // decode would refuse.
    if (flags & FMTREAD_PROBE) {
        if (width)
            *width = static_cast<int32_t>(w);
        if (height)
            *height = h;
        if (depth)
            *depth = bpp;
        return 0;
    }
    // Top-down files (negative heights) are not read.
    if (h <= 0 || w == 0)
        return ERR_LOADPICTURE2;
    const uint32_t hh = static_cast<uint32_t>(h);
    // Must come before any allocation: with at most 2^28 pixels, count * 4 is at most 2^30 and the
    // casts to 32 bits lose nothing.
    if (!fmt_PixelCountAllowed(w, hh) || w > 0x7FFFFFFFu)
        return ERR_LOADPICTURE2;

    // Full size and zeroed whatever the file supplies, so each possible pen byte is a valid index
    // and pens without an entry become black.
    uint32_t table[256] = {};
    if (bpp <= 8) {
        // Zero colours used stands for the full table of the depth. The cap at 256 keeps the read
        // below inside entries.
        uint32_t count = coloursUsed;
        if (count == 0)
            count = bpp == 1 ? 2 : bpp == 4 ? 16 : bpp == 8 ? 256 : 0;
        if (count > 256)
            count = 256;
        // The palette follows the info header, whose size varies (40, 108, 124 bytes); fields
        // beyond the first 40 bytes are not used.
        const uint32_t paletteAt = infoSize >= 40 && infoSize <= 1024 ? 14 + infoSize : kHeaderSize;
        file_Seek(file, paletteAt, SEEK_BEGINNING);
        uint8_t entries[256 * 4];
        readPadded(file, entries, count * 4);
        // File entries are blue, green, red and an ignored fourth byte: FF 80 00 00 becomes
        // 0x000080FF.
        for (uint32_t i = 0; i < count; ++i)
            table[i] = (uint32_t{entries[i * 4 + 2]} << 16) | (uint32_t{entries[i * 4 + 1]} << 8) | entries[i * 4];
    }

    const bool wantPens = (flags & FMTREAD_PENS) != 0;
    uint8_t *pens = nullptr;
    uint32_t *words = nullptr;
    const uint64_t count = static_cast<uint64_t>(w) * hh;
    if (wantPens) {
        if (bpp > 8)
            return ERR_NOPALETTE;
        // With no buffer allocated yet, the exit hands back NULL pixels along with the palette.
        // The flag has this effect only together with FMTREAD_PENS.
        if (flags & FMTREAD_NOPIXELS)
            goto done;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return ERR_LOADPICTURE2;
    if (!wantPens) {
        words = static_cast<uint32_t *>(os_Alloc(static_cast<uint32_t>(count * 4), 0));
        if (!words)
            return ERR_MEM;
    }
    if (bpp <= 8) {
        // RLE8 can skip pixels, so its decoder relies on a buffer that starts at 0. The other
        // layouts write each pen and do without.
        pens = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(count), bpp == 8 && compression == 1));
        if (!pens) {
            os_Free(words);
            return ERR_MEM;
        }
    }

    {
        // Rows are padded to 4 bytes: 10 pixels at 4 bits are 40 bits, rounded up to 64, giving 8
        // bytes. The braces around this part keep its initialised variables out of scope at done,
        // which the goto above requires.
        const uint64_t rowBytes = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
        file_Seek(file, dataOffset, SEEK_BEGINNING);
        if (bpp == 8 && compression == 1) {
            // The compressed size is the smaller of what the header claims and what the file holds
            // after the offset. Either difference becomes 0 when the offset lies beyond the end.
            uint64_t budget = fileSize > dataOffset ? fileSize - dataOffset : 0;
            const uint64_t total = file_GetSize(file);
            const uint64_t left = total > dataOffset ? total - dataOffset : 0;
            if (budget > left)
                budget = left;
            // Leaves room for the + 1 below, which keeps an empty budget from asking for 0 bytes.
            if (budget > 0xFFFFFFF0u)
                budget = 0xFFFFFFF0u;
            uint8_t *data = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(budget) + 1, 0));
            uint8_t *row = static_cast<uint8_t *>(os_Alloc(((w + 3) & ~3u), 0));
            if (!data || !row) {
                os_Free(data);
                os_Free(row);
                os_Free(pens);
                os_Free(words);
                return ERR_MEM;
            }
            // The decoder gets the count really read, not the budget, so it never consumes unread
            // memory.
            const uint32_t got = file_Read(file, data, static_cast<uint32_t>(budget));
            decodeRle8(data, got, pens, w, hh, row);
            os_Free(data);
            os_Free(row);
        } else {
            // Rows are read many at a time: one read of about a megabyte costs what one of a row
            // costs, and a row-sized read goes through the file's small buffer.
            const uint64_t rowsPerBlock64 = rowBytes >= kBlockBytes ? 1 : kBlockBytes / rowBytes;
            // For 1000 pixels at 24 bits a row is 3000 bytes and a block holds 349 rows; a lower
            // picture shrinks the block to its height.
            const uint32_t rowsPerBlock = static_cast<uint32_t>(rowsPerBlock64 < hh ? rowsPerBlock64 : hh);
            uint8_t *block = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(rowBytes * rowsPerBlock), 0));
            if (!block) {
                os_Free(pens);
                os_Free(words);
                return ERR_MEM;
            }
            const uint8_t *row = block;
            for (uint32_t y = 0; y < hh; ++y, row += rowBytes) {
                // Refills the block when its rows are used up and returns row to its start, since
                // the loop step has moved it past the end. The last read covers only the rows that
                // remain.
                if (y % rowsPerBlock == 0) {
                    const uint32_t rows = hh - y < rowsPerBlock ? hh - y : rowsPerBlock;
                    readPadded(file, block, static_cast<uint32_t>(rowBytes * rows));
                    row = block;
                }
                // The first file row is the bottom one, so y = 0 lands at row hh - 1 of the
                // output.
                const uint64_t top = static_cast<uint64_t>(hh - 1 - y) * w;
                if (bpp == 1) {
                    uint8_t *out = pens + top;
                    for (uint32_t x = 0; x < w; ++x)
                        out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
                } else if (bpp == 4) {
                    uint8_t *out = pens + top;
                    for (uint32_t x = 0; x < w; ++x)
                        out[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
                } else if (bpp == 8) {
                    memcpy(pens + top, row, w);
                } else if (bpp == 16) {
                    uint32_t *out = words + top;
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint32_t v = le16(row + x * 2);
                        // Each 5 or 6-bit channel moves to the top of its byte with the low bits
                        // left 0, so 0xFFFF becomes 0x00F8FCF8.
                        out[x] = (((v >> 8) & 0xF8) << 16) | (((v >> 3) & 0xFC) << 8) | ((v << 3) & 0xF8);
                    }
                } else {
                    // Three or four bytes a pixel, blue first; the fourth byte of a 32-bit pixel
                    // is not used and the top byte of the word stays 0.
                    const uint32_t step = bpp / 8;
                    uint32_t *out = words + top;
                    const uint8_t *p = row;
                    for (uint32_t x = 0; x < w; ++x, p += step)
                        out[x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                }
            }
            os_Free(block);
        }
    }

    // Both buffers exist only for a palette picture wanted as words; the pens were an intermediate
    // step and are released here.
    if (words && pens) {
        for (uint64_t i = 0; i < count; ++i)
            words[i] = table[pens[i]];
        os_Free(pens);
        pens = nullptr;
    }

done:
    if (pixels)
        *pixels = words ? static_cast<void *>(words) : static_cast<void *>(pens);
    else {
        os_Free(words);
        os_Free(pens);
    }
    if (palette) {
        *palette = nullptr;
        if ((flags & FMTREAD_PALETTE) && bpp <= 8) {
            uint32_t *copy = static_cast<uint32_t *>(os_Alloc(sizeof table, 0));
            if (!copy) {
                // The pixels were already handed out above, so a failed palette copy must take
                // them back; otherwise the caller would get an error and a buffer.
                if (pixels) {
                    os_Free(*pixels);
                    *pixels = nullptr;
                }
                return ERR_MEM;
            }
            memcpy(copy, table, sizeof table);
            *palette = copy;
        }
    }
    if (width)
        *width = static_cast<int32_t>(w);
    if (height)
        *height = h;
    if (depth)
        *depth = bpp;
    return 0;
}

int32_t fmt_WriteBmp(const char *name, const char *adapter, UserTag *userTags, const uint32_t *pixels, int32_t width,
                     int32_t height, EngineBitmap *penBitmap, const uint32_t *palette, int32_t depth)
{
    if (width <= 0 || height <= 0)
        return ERR_WRITE;
    // Depth 24 takes the words even when a pen bitmap is given, so pixels must then be valid.
    const bool fromPens = penBitmap && depth != 24;
    uint32_t bits = 24, entries = 0;
    // Depths are rounded up to one the format has: 3 is written at 4 bits with 16 entries, 5 at 8
    // bits with 256. The palette must hold that many words.
    if (fromPens) {
        if (depth <= 1)
            bits = 1, entries = 2;
        else if (depth <= 4)
            bits = 4, entries = 16;
        else
            bits = 8, entries = 256;
    }
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    const uint64_t rowBytes64 = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
    // Includes the two trailer bytes: 10 x 2 pens at 1 bit give 2 * 4 + 2 * 4 + 54 + 2 = 72. A
    // size beyond the 32-bit header field is refused before the file is opened.
    const uint64_t fileSize = rowBytes64 * h + entries * 4 + kHeaderSize + 2;
    if (fileSize > 0xFFFFFFFFu)
        return ERR_WRITE;
    const uint32_t rowBytes = static_cast<uint32_t>(rowBytes64);

    FileHandle *file = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapter, userTags);
    if (!file) {
        file_SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    int32_t result = 0;
    uintptr_t lock = 0;
    uint8_t *lockedPens = nullptr;
    int32_t lockedBytesPerRow = 0;
    // Packing rewrites only the bytes that hold pixels, so the padding at the row's end keeps its
    // initial content in each row written.
    uint8_t *row = static_cast<uint8_t *>(os_Alloc(rowBytes, 1));
    if (!row) {
        result = ERR_MEM;
    } else {
        // Fields not set below stay 0, among them compression and colours used, which the reader
        // takes as plain rows and a full palette.
        uint8_t header[kHeaderSize] = {'B', 'M'};
        put32(header + 2, static_cast<uint32_t>(fileSize));
        put32(header + 10, kHeaderSize + entries * 4);
        put32(header + 14, 40);
        put32(header + 18, w);
        put32(header + 22, h);
        put16(header + 26, 1);
        put16(header + 28, bits);
        // The position after the write must be 54 as well, or the header counts as not written.
        if (file_Write(file, header, kHeaderSize) != kHeaderSize || file_Seek(file, 0, SEEK_CURRENT) != kHeaderSize)
            result = ERR_WRITE;
        if (!result && fromPens) {
            uint8_t table[256 * 4];
            for (uint32_t i = 0; i < entries; ++i) {
                const uint32_t c = palette ? palette[i] : 0;
                table[i * 4] = static_cast<uint8_t>(c);
                table[i * 4 + 1] = static_cast<uint8_t>(c >> 8);
                table[i * 4 + 2] = static_cast<uint8_t>(c >> 16);
                table[i * 4 + 3] = 0;
            }
            // The bitmap is locked only once the palette is out; on other paths lock stays 0 and
            // the clean-up skips the unlock.
            if (file_Write(file, table, entries * 4) != entries * 4)
                result = ERR_WRITE;
            else if (!(lock = gfx_LockBitmap(penBitmap, &lockedPens, &lockedBytesPerRow, 0)))
                result = ERR_LOCKBMAP;
        }
        // Counts from h - 1 down to 0, the bottom-up order that the positive height announces, and
        // stops at the first error.
        for (uint32_t y = h; !result && y-- > 0;) {
            if (fromPens) {
                fmt_PackPenRow(lockedPens + static_cast<int64_t>(y) * lockedBytesPerRow, row, w, bits);
            } else {
                const uint32_t *src = pixels + static_cast<uint64_t>(y) * w;
                uint8_t *out = row;
                for (uint32_t x = 0; x < w; ++x, out += 3) {
                    out[0] = static_cast<uint8_t>(src[x]);
                    out[1] = static_cast<uint8_t>(src[x] >> 8);
                    out[2] = static_cast<uint8_t>(src[x] >> 16);
                }
            }
            if (file_Write(file, row, rowBytes) != rowBytes)
                result = ERR_WRITE;
        }
        if (!result) {
            const uint8_t trailer[2] = {0, 0};
            if (file_Write(file, trailer, 2) != 2)
                result = ERR_WRITE;
        }
    }
    // Runs on success and failure alike; a close error is reported only when no earlier error
    // would be hidden by it.
    if (!file_Close(file) && !result)
        result = ERR_CLOSEFILE;
    if (lock)
        gfx_UnlockBitmap(lock);
    os_Free(row);
    return result;
}
