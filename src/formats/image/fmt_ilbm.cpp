/*
 * Walks the chunks of a form up to its BODY, gathering header, palette and view mode on the way,
 * then turns the body into pens or RGB words. Planar bodies go through a plane buffer to pens, and
 * from pens through the palette or a hold-and-modify conversion to RGB; 24 planes go straight from
 * the plane buffer to RGB. The palette must be final before pens become RGB, since the transparent
 * colour, half-bright copies and caller colours are all edits to it. Writing runs the other way:
 * header, colour map, planes and body are appended, and the form's size is filled in last.
 */
#include "formats/image/fmt_ilbm.h"

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_iff.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kHalfBright = 0x80;
constexpr uint32_t kHoldAndModify = 0x800;
constexpr uint32_t kTransparencyLike = 0x8;  // counts like FMTREAD_TRANSPARENCY when choosing a colour
// First candidate for a transparent colour and the distance to the next one, for a picture whose
// palette already uses it: 0xA8A8A8, then 0xA8A8B7, and so on.
constexpr uint32_t kFirstFreeColour = 0xA8A8A8;
constexpr uint32_t kFreeColourStep = 15;

inline uint32_t be16(const uint8_t *p)
{
    return (uint32_t{p[0]} << 8) | p[1];
}
// The bytes are widened to unsigned before the shift; as plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Stores the low 16 bits and drops the rest, which put32 relies on when it passes its whole value
// for the lower half.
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

// Reads n bytes; what the file no longer holds reads as 0.
void readPadded(FileHandle *file, uint8_t *buf, uint32_t n)
{
    // A cut-off chunk is therefore not an error: a colour map that ends early gives black for its
    // last entries.
    const uint32_t got = file_Read(file, buf, n);
    if (got < n)
        memset(buf + got, 0, n - got);
}

void *allocBuffer(uint64_t size, uint32_t zero)
{
    // os_Alloc takes a 32-bit size, so a larger request fails here instead of wrapping:
    // 0x100000004 bytes would otherwise become a buffer of 4.
    if (size > 0xFFFFFFFFu)
        return nullptr;
    // An empty request still asks for one byte, so that callers can take a null result to mean
    // failure.
    return os_Alloc(size ? static_cast<uint32_t>(size) : 1, zero);
}

void *allocZeroed(uint64_t size)
{
    return allocBuffer(size, 1);
}

// The zero defaults stay in place when the form has no BMHD, and the check for zero width or
// height later refuses such a picture.
struct Header {
    uint32_t width = 0, height = 0, planes = 0, masking = 0, compression = 0, transparentColour = 0;
};

// The transparent output of an RGB result of a palette picture without a caller palette; may
// change the palette. The BMHD's transparent colour may name a pen the palette does not have.
int32_t chooseKeyColour(const Header &hd, uint32_t flags, int32_t keyColour, uint32_t *pal)
{
    const bool wanted = (flags & (FMTREAD_TRANSPARENCY | kTransparencyLike)) != 0;
    if (keyColour == -1 && !wanted)
        return -1;
    const uint32_t tc = hd.transparentColour;
    // Reached with a key colour or flag 0x8. The result is read before the palette changes and is
    // 0 when tc lies beyond the palette.
    if (hd.planes == 1 && !(flags & FMTREAD_TRANSPARENCY)) {
        // A stencil: pen tc's colour is the transparent one, the other pen shows the key colour.
        const int32_t result = static_cast<int32_t>(tc < 256 ? pal[tc] : 0);
        if (keyColour != -1)
            pal[tc == 0 ? 1 : 0] = static_cast<uint32_t>(keyColour);
        return result;
    }
    // From here on a multi-plane picture needs masking 2, the transparent-colour kind, and a key
    // colour without either flag changes nothing.
    if (hd.masking != 2 && hd.planes != 1)
        return -1;
    if (!wanted)
        return -1;
    // Finds a colour that no palette entry has, so that other pens cannot turn transparent by
    // sharing it. All 256 entries are compared, and since each one can rule out one candidate, the
    // search ends after at most 257, still within 24 bits.
    uint32_t colour = kFirstFreeColour;
    for (bool taken = true; taken;) {
        taken = false;
        for (uint32_t i = 0; i < 256 && !taken; ++i)
            taken = pal[i] == colour;
        if (taken)
            colour += kFreeColourStep;
    }
    // The transparent pen takes the free colour, so its pixels come out as exactly the value
    // returned. A tc beyond the palette leaves the palette alone, and the returned colour then
    // matches no pen.
    if (tc < 256)
        pal[tc] = colour;
    return static_cast<int32_t>(colour);
}

uint32_t *copyPalette(const uint32_t *pal)
{
    uint32_t *copy = static_cast<uint32_t *>(os_Alloc(256 * 4, 0));
    if (copy)
        memcpy(copy, pal, 256 * 4);
    return copy;
}

}  // namespace

int32_t fmt_ReadIlbm(FileHandle *file, uint32_t flags, int32_t pbm, uint32_t *callerPalette, int32_t keyColour,
                     int32_t *transparent, int32_t *width, int32_t *height, uint32_t *depthOut, void **pixels,
                     uint32_t **palette, ColorRange *ranges, uint32_t *rangeCount)
{
    if (rangeCount)
        *rangeCount = 0;
    file_Seek(file, 12, SEEK_BEGINNING);
    Header hd;
    uint32_t pal[256] = {};
    uint32_t colours = 0;
    bool halfBright = false, ham = false, body = false;
    uint32_t bodySize = 0;
    // The loop stops at the BODY header with the file positioned on the first body byte, so chunks
    // that follow BODY have no effect on the result.
    while (!body) {
        uint8_t chunk[8];
        if (file_Read(file, chunk, 8) != 8) {
            // A palette is all a palette-only load needs.
            if ((flags & FMTREAD_NOPIXELS) && colours > 0)
                break;
            return ERR_LOADPICTURE2;
        }
        const uint32_t size = be32(chunk + 4);
        // Chunks are padded to an even length that their size field does not count. The sum is
        // 64-bit because a size of 0xFFFFFFFF plus its pad byte would wrap to 0.
        const int64_t padded = static_cast<int64_t>(size) + (size & 1);
        if (memcmp(chunk, "BMHD", 4) == 0) {
            // Always 20 bytes, whatever the chunk says.
            uint8_t b[20];
            readPadded(file, b, 20);
            hd.width = be16(b);
            hd.height = be16(b + 2);
            hd.planes = b[8];
            hd.masking = b[9];
            hd.compression = b[10];
            hd.transparentColour = be16(b + 12);
        } else if (memcmp(chunk, "CMAP", 4) == 0) {
            colours = size / 3 > 256 ? 256 : size / 3;
            uint8_t rgb[256 * 3];
            readPadded(file, rgb, colours * 3);
            // A second CMAP replaces the first completely; without the clearing, a shorter one
            // would leave old colours behind its own.
            memset(pal, 0, sizeof pal);
            for (uint32_t i = 0; i < colours; ++i)
                pal[i] = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
            // Skips what was not read, pad byte included: a size of 5 gives one colour, 3 bytes
            // read, and 6 - 3 = 3 bytes to skip.
            file_Seek(file, padded - colours * 3, SEEK_CURRENT);
        } else if (memcmp(chunk, "CAMG", 4) == 0) {
            uint8_t b[4];
            readPadded(file, b, 4);
            const uint32_t mode = be32(b);
            halfBright = (mode & kHalfBright) != 0;
            ham = (mode & kHoldAndModify) != 0;
        } else if (memcmp(chunk, "CRNG", 4) == 0) {
            uint8_t b[8];
            readPadded(file, b, 8);
            if (ranges && rangeCount) {
                // The count doubles as the next free index, so a range too many fails the load
                // before it could be stored past the array.
                if (*rangeCount >= FMT_MAXCOLORRANGES)
                    return ERR_LOADPICTURE2;
                ColorRange &r = ranges[(*rangeCount)++];
                r.rate = static_cast<uint16_t>(be16(b + 2));
                r.flags = static_cast<uint16_t>(be16(b + 4));
                r.low = b[6];
                r.high = b[7];
            }
        } else if (memcmp(chunk, "BODY", 4) == 0) {
            body = true;
            bodySize = size;
        } else {
            file_Seek(file, padded, SEEK_CURRENT);
        }
    }

    // Hold-and-modify pixels decode to full RGB, so such a picture counts as 24 deep whatever its
    // plane count; that also bars it from pen output and from handing out a palette.
    uint32_t depth = ham ? 24 : (hd.planes > 24 ? 24 : hd.planes);
    if (flags & FMTREAD_PROBE) {
        *width = static_cast<int32_t>(hd.width);
        *height = static_cast<int32_t>(hd.height);
        *depthOut = depth;
        return 0;
    }
    // Half-bright copies need room in a 256-entry palette: never for deep or HAM pictures.
    if (halfBright && depth <= 8) {
        // The upper half of the pens repeats the lower at half brightness: with 6 planes, pen 32 +
        // i is made from pen i. The mask removes the bit each channel shifts into the one below,
        // so 0xFF8040 becomes 0x7F4020.
        const uint32_t half = (1u << depth) / 2;
        for (uint32_t i = 0; i < half; ++i)
            pal[half + i] = (pal[i] >> 1) & 0x7F7F7F;
    }
    const bool wantPens = (flags & FMTREAD_PENS) != 0;
    // For pen output, transparency is reported as a pen number; for RGB output it is a colour.
    const int32_t penTransparency =
        hd.masking == 2 && (flags & FMTREAD_TRANSPARENCY) ? static_cast<int32_t>(hd.transparentColour) : -1;
    // Takes ownership of result: it is handed out on success and freed if the palette copy fails.
    // The copy comes first so that a failure leaves these outputs untouched. depth is captured by
    // reference, so a change made before the call is reported.
    auto storeOutputs = [&](void *result, int32_t trans) -> int32_t {
        uint32_t *copy = nullptr;
        if (palette && (flags & FMTREAD_PALETTE) && depth <= 8) {
            if (!(copy = copyPalette(pal))) {
                os_Free(result);
                return ERR_MEM;
            }
        }
        if (palette)
            *palette = copy;
        *pixels = result;
        if (transparent)
            *transparent = trans;
        if (width)
            *width = static_cast<int32_t>(hd.width);
        if (height)
            *height = static_cast<int32_t>(hd.height);
        if (depthOut)
            *depthOut = depth;
        return 0;
    };
    if (wantPens) {
        if (depth > 8)
            return ERR_NOPALETTE;
        if (flags & FMTREAD_NOPIXELS) {
            // With no plane count to go by, the depth is derived from the number of colours read.
            if (depth == 0)
                depth = static_cast<uint32_t>(gfx_DepthForColors(static_cast<int32_t>(colours)));
            return storeOutputs(nullptr, penTransparency);
        }
    }
    // Reached without a body by an RGB load with FMTREAD_NOPIXELS whose file ended after a colour
    // map; pen loads of that kind have already returned.
    if (!body)
        return ERR_LOADPICTURE2;
    // Without a BMHD, or with one of no width or height, there is no picture to hand out.
    if (hd.width == 0 || hd.height == 0)
        return ERR_LOADPICTURE2;
    // Only 1-8 planes and 24 have a conversion; a PBM has one byte a pixel and no planes beyond 8.
    if (hd.planes > 8 && (pbm || hd.planes != 24))
        return ERR_LOADPICTURE2;
    if (!fmt_PixelCountAllowed(hd.width, hd.height))
        return ERR_MEM;

    const uint32_t w = hd.width, h = hd.height;
    const uint64_t count = static_cast<uint64_t>(w) * h;
    const uint32_t bytesPerRow = fmt_PlaneRowBytes(w);
    uint32_t *rgb = nullptr;
    uint8_t *planeBuffer = nullptr, *pens = nullptr;
    // Shared cleanup for the failure paths; each pointer starts null, so it can run after any of
    // the allocations below.
    auto release = [&]() {
        os_Free(rgb);
        os_Free(planeBuffer);
        os_Free(pens);
    };
    // Every conversion below writes each pixel of the RGB result: clearing 4 bytes a pixel first
    // would cost about as much as a conversion.
    if (!wantPens && !(rgb = static_cast<uint32_t *>(allocBuffer(count * 4, 0))))
        return ERR_MEM;
    if (!pbm && !(planeBuffer = static_cast<uint8_t *>(allocZeroed(uint64_t{hd.planes} * bytesPerRow * h)))) {
        release();
        return ERR_MEM;
    }
    if (hd.planes <= 8 && !(pens = static_cast<uint8_t *>(allocZeroed(count)))) {
        release();
        return ERR_MEM;
    }

    int32_t ok;
    // A PBM body already is one pen per byte and is read directly into the pen buffer; its plane
    // count is at most 8 here, so that buffer exists.
    uint8_t *target = pbm ? pens : planeBuffer;
    if (hd.compression && !pbm && hd.planes == 24)
        ok = fmt_ReadByteRun1Deep(file, planeBuffer, w, h, hd.masking);
    else if (hd.compression)
        ok = fmt_ReadByteRun1Body(file, target, bodySize, w, h, hd.planes, hd.masking, pbm ? 1 : 0);
    else
        ok = fmt_ReadRawBody(file, target, bodySize, w, h, hd.planes, hd.masking, pbm ? 1 : 0);
    if (!ok) {
        release();
        return ERR_LOADPICTURE2;
    }

    // The plane count can only be 24 here, and pen output was refused above for that depth, so rgb
    // has been allocated.
    if (hd.planes > 8) {
        fmt_PlanarToChunky(planeBuffer, w, h, 24, bytesPerRow, rgb, w * 4);
        os_Free(planeBuffer);
        planeBuffer = nullptr;
        uint32_t *result = rgb;
        rgb = nullptr;
        return storeOutputs(result, -1);
    }
    if (!pbm)
        fmt_PlanarToChunky(planeBuffer, w, h, hd.planes, bytesPerRow, pens, 0);
    os_Free(planeBuffer);
    planeBuffer = nullptr;
    if (wantPens) {
        uint8_t *result = pens;
        pens = nullptr;
        return storeOutputs(result, penTransparency);
    }
    int32_t trans = -1;
    if (ham) {
        // 7 and 8 planes take the HAM8 form, 6 and fewer the HAM6 form. Neither uses the caller
        // palette or reports a transparent colour.
        if (hd.planes > 6)
            fmt_Ham8ToArgb(pens, rgb, pal, w, h);
        else
            fmt_Ham6ToArgb(pens, rgb, pal, w, h);
    } else {
        if (callerPalette) {
            // The whole merged palette is written back, over the end marker too, so the caller's
            // array needs 256 words even when its own colours stop earlier.
            for (uint32_t i = 0; i < 256 && callerPalette[i] != 0xFFFFFFFFu; ++i)
                pal[i] = callerPalette[i];
            memcpy(callerPalette, pal, sizeof pal);
        } else {
            trans = chooseKeyColour(hd, flags, keyColour, pal);
        }
        fmt_PensToArgb(pens, rgb, pal, w, h);
    }
    os_Free(pens);
    pens = nullptr;
    uint32_t *result = rgb;
    rgb = nullptr;
    return storeOutputs(result, trans);
}

int32_t fmt_WriteIlbm(const char *name, const char *adapter, UserTag *userTags, const uint32_t *pixels,
                      int32_t width, int32_t height, EngineBitmap *penBitmap, const uint32_t *palette, int32_t depth,
                      int32_t transparentPen)
{
    // Everything is validated before the file is opened, so a refused request does not create or
    // truncate one.
    const uint32_t planes = penBitmap ? static_cast<uint32_t>(depth) : 24;
    // The header's sizes are 16-bit.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || (penBitmap && (depth < 1 || depth > 8)) ||
        (!penBitmap && !pixels))
        return ERR_WRITE;
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);

    FileHandle *file = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapter, userTags);
    if (!file) {
        file_SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    int32_t result = 0;
    uint8_t head[12 + 8 + 20] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    // Bytes 4 to 7, the form's size, stay 0 until the end, when the length is known.
    put32(head + 16, 20);
    uint8_t *bmhd = head + 20;
    put16(bmhd, w);
    put16(bmhd + 2, h);
    bmhd[8] = static_cast<uint8_t>(planes);
    // Masking 2 marks the pen stored at offset 12 as transparent. With masking 0 that field is
    // just 0, which is also a valid pen, so the masking byte has to tell the two apart.
    bmhd[9] = transparentPen >= 0 ? 2 : 0;
    bmhd[10] = 1;
    put16(bmhd + 12, transparentPen >= 0 ? static_cast<uint32_t>(transparentPen) : 0);
    bmhd[14] = 1;
    bmhd[15] = 1;
    put16(bmhd + 16, w);
    put16(bmhd + 18, h);
    if (file_Write(file, head, sizeof head) != sizeof head)
        result = ERR_WRITE;

    if (!result && penBitmap) {
        const uint32_t entries = 1u << planes;
        uint8_t cmap[8 + 256 * 3] = {'C', 'M', 'A', 'P'};
        // A depth of 5 gives 32 entries and a size of 96, so 104 bytes are written with the chunk
        // header.
        put32(cmap + 4, entries * 3);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t c = palette ? palette[i] : 0;
            cmap[8 + i * 3] = static_cast<uint8_t>(c >> 16);
            cmap[8 + i * 3 + 1] = static_cast<uint8_t>(c >> 8);
            cmap[8 + i * 3 + 2] = static_cast<uint8_t>(c);
        }
        // 2^depth x 3 is always even: no pad byte.
        if (file_Write(file, cmap, 8 + entries * 3) != 8 + entries * 3)
            result = ERR_WRITE;
    }

    uint8_t *planeBuffer = nullptr;
    const uint32_t bytesPerRow = fmt_PlaneRowBytes(w);
    if (!result && !(planeBuffer = static_cast<uint8_t *>(allocZeroed(uint64_t{planes} * bytesPerRow * h))))
        result = ERR_MEM;
    if (!result) {
        if (penBitmap) {
            fmt_PensToPlanar(penBitmap, planeBuffer, w, h, planes);
        } else {
            // Planes lie one after another in the buffer, each a full picture high, so the same
            // pixel's bits are planeSize bytes apart.
            const uint64_t planeSize = static_cast<uint64_t>(bytesPerRow) * h;
            for (uint32_t y = 0; y < h; ++y) {
                const uint32_t *src = pixels + static_cast<uint64_t>(y) * w;
                uint8_t *row = planeBuffer + static_cast<uint64_t>(y) * bytesPerRow;
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t c = src[x];
                    // Planes 0-7 red, 8-15 green, 16-23 blue, each lowest bit first.
                    const uint32_t v = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
                    // The leftmost pixel is the top bit: x = 10 is bit 0x20 of byte 1. Bits are
                    // only ever set, which relies on the buffer starting out zeroed.
                    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                    for (uint32_t p = 0; p < 24; ++p)
                        if (v & (1u << p))
                            row[p * planeSize + x / 8] |= bit;
                }
            }
        }
        result = fmt_WriteByteRun1Body(file, planeBuffer, w, h, planes);
    }
    if (!result) {
        const int64_t length = file_Seek(file, 0, SEEK_CURRENT);
        uint8_t size[4];
        // The form's size leaves out its own 8-byte header: a file of 1000 bytes stores 992. A
        // failed seek gives a length below 8 and is caught before anything is patched.
        put32(size, static_cast<uint32_t>(length - 8));
        if (length < 8 || file_Seek(file, 4, SEEK_BEGINNING) < 0 || file_Write(file, size, 4) != 4)
            result = ERR_WRITE;
    }
    os_Free(planeBuffer);
    // The file is closed even after an error, and the first error is the one returned.
    if (!file_Close(file) && !result)
        result = ERR_CLOSEFILE;
    return result;
}
