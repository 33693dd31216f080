// The entry of built-in decoding: the header probe, the format test of the first 64 bytes, the
// dispatch to one reader per format, and the decoded picture record.

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_bmp.h"
#include "formats/image/fmt_gif.h"
#include "formats/image/fmt_ilbm.h"
#include "formats/image/fmt_jpeg.h"
#include "formats/image/fmt_png.h"
#include "formats/image/fmt_pixbuf.h"
#include "vm/err/err_codes.h"

namespace {

// Identifies a picture by its first bytes, reports its size and depth, and decodes it into a
// DecodedImage that owns the pixels. fmt_ProbeImageFile takes what it can from one zero-padded
// buffer and goes back to the file for JPEG, TIFF and the PNG transparency chunk.
// fmt_LoadImageFile answers a probe from those headers where it can; otherwise it tests the
// signature again, rewinds and calls one reader. All of these share the position of one file
// handle, so rewinding between steps is part of the contract. The record's format field decides
// which of its two pixel pointers is live.
constexpr uint32_t kProbeBytes = 2048;

inline uint32_t be16(const uint8_t *p)
{
    return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t le16(const uint8_t *p)
{
    return p[0] | (uint32_t{p[1]} << 8);
}
inline uint32_t le32(const uint8_t *p)
{
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The first position of a four-byte tag whose fields (fieldBytes after the tag's start) lie
// inside the buffer, or -1.
int32_t findTag(const uint8_t *buf, const char *tag, uint32_t fieldBytes)
{
    // The last start tried is 2039, which leaves room for the tag and a few bytes after it. Only
    // the first match counts: if its fields run past the buffer the answer is -1, with no search
    // for a later match.
    for (uint32_t i = 0; i <= kProbeBytes - 9; ++i) {
        if (memcmp(buf + i, tag, 4) == 0)
            return i + fieldBytes <= kProbeBytes ? static_cast<int32_t>(i) : -1;
    }
    return -1;
}

// Reads of a file that may end early: read() says whether every byte came.
struct Reader {
    // The handle is borrowed: nothing here closes it, and its position is shared with code that
    // reads the file directly, such as the marker scan in probeJpeg.
    FileHandle *file;
    bool littleEndian;
    // Sticky: once a read falls short, every later read() returns false until someone sets this
    // back to true.
    bool ok = true;
    bool read(uint8_t *p, uint32_t n)
    {
        // A short read clears the whole buffer, the bytes that did arrive included, so the number
        // helpers return 0 at the end of the file and never use uninitialised bytes.
        if (file_Read(file, p, n) != n) {
            memset(p, 0, n);
            ok = false;
        }
        return ok;
    }
    uint32_t u8()
    {
        uint8_t b[1];
        read(b, 1);
        return b[0];
    }
    uint32_t u16()
    {
        uint8_t b[2];
        read(b, 2);
        return littleEndian ? le16(b) : be16(b);
    }
    uint32_t u32()
    {
        uint8_t b[4];
        read(b, 4);
        return littleEndian ? le32(b) : be32(b);
    }
    // A negative target is clamped to the start of the file.
    void seek(int64_t at) { file_Seek(file, at < 0 ? 0 : at, SEEK_BEGINNING); }
    void skip(int64_t n)
    {
        // Zero and negative distances are ignored, so a segment length of 0 or 1, which becomes -2
        // or -1 after the subtraction, cannot move the file backwards and loop.
        if (n > 0)
            file_Seek(file, n, SEEK_CURRENT);
    }
    int64_t tell() { return file_Seek(file, 0, SEEK_CURRENT); }
};

// The Exif orientation of an APP1 segment whose length field the reader stands before.
void readApp1(Reader &r, bool &orderKnown, bool &orderLittle, int32_t *orientation)
{
    // JPEG segment lengths are big-endian whatever order the Exif block inside uses, so an order
    // left over from an earlier block has to be reset here.
    r.littleEndian = false;
    const uint32_t length = r.u16();
    const int64_t start = r.tell();
    // The length counts its own two bytes: a stored 16 means 14 bytes follow, and end is start +
    // 14.
    const int64_t end = start + (length >= 2 ? length - 2 : 0);
    uint8_t id[6];
    if (r.read(id, 6) && memcmp(id, "Exif", 4) == 0) {
        // Offsets inside the block count from this point, just after the six identifier bytes, and
        // not from the start of the file.
        const int64_t tiff = r.tell();
        uint8_t order[4];
        if (r.read(order, 4)) {
            // A block that names no order is skipped; the order stays that of an earlier block.
            bool named = true;
            if (order[0] == 'I' && order[1] == 'I')
                orderLittle = true, orderKnown = true;
            else if (order[0] == 'M' && order[1] == 'M')
                orderLittle = false, orderKnown = true;
            else
                named = false;
            const bool little = orderLittle;
            if (named && orderKnown) {
                r.littleEndian = little;
                const uint32_t ifd = r.u32();
                r.seek(tiff + ifd);
                const uint32_t entries = r.u16();
                // The search stops once an orientation is set, so the first valid one in the file
                // wins. The caller must pass 0 in, or no entry is looked at.
                for (uint32_t i = 0; r.ok && *orientation == 0 && i < entries; ++i) {
                    uint8_t entry[12];
                    if (!r.read(entry, 12))
                        break;
                    const uint32_t tag = little ? le16(entry) : be16(entry);
                    if (tag == 0x0112) {
                        // A directory entry is 12 bytes: tag (2), type (2), count (4), value (4).
                        // A 16-bit value sits in the first two bytes of the value field, hence
                        // offset 8 in either byte order.
                        const uint32_t value = little ? le16(entry + 8) : be16(entry + 8);
                        if (value >= 1 && value <= 8)
                            *orientation = static_cast<int32_t>(value);
                    }
                }
            }
        }
    }
    // A damaged Exif block must not end the outer walk: the flag is restored and the file is set
    // to the segment's end, wherever the directory offsets had led.
    r.ok = true;
    r.seek(end);
}

// Walks the segments up to the first frame header, collecting the Exif orientation on the way. The
// outputs other than the orientation are written only when a frame header is found.
int32_t probeJpeg(FileHandle *file, uint32_t *format, int32_t *width, int32_t *height, uint32_t *depth,
                  uint32_t *alpha, int32_t *orientation)
{
    Reader r{file, false};
    // The byte order of an Exif block stays known for a later one that names none.
    bool orderKnown = false, orderLittle = false;
    // Steps over the two signature bytes that the caller has already matched.
    r.seek(2);
    uint8_t marker[2];
    if (!r.read(marker, 2))
        return ERR_LOADPICTURE2;
    if (marker[0] == 0xFF && marker[1] == 0xE1) {
        readApp1(r, orderKnown, orderLittle, orientation);
    } else {
        const uint32_t length = r.u16();
        r.skip(static_cast<int64_t>(length) - 2);
    }
    for (;;) {
        int32_t c;
        // Scans forward to the next 0xFF, so stray bytes between segments are passed over.
        do {
            c = file_GetC(file);
        } while (c >= 0 && c != 0xFF);
        if (c < 0)
            return ERR_LOADPICTURE2;
        // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its
        // code.
        do {
            c = file_GetC(file);
        } while (c == 0xFF);
        if (c < 0)
            return ERR_LOADPICTURE2;
        // 0xFF followed by 0x00 is an escaped data byte and not a marker, so the scan goes on.
        if (c == 0x00)
            continue;
        // The frame headers lie in 0xC0 to 0xCE. 0xC4 (Huffman tables) and 0xCC (arithmetic
        // conditioning) share that range but hold no size.
        if ((c >= 0xC0 && c <= 0xCE && c != 0xC4 && c != 0xCC) || c == 0xDE) {
            r.littleEndian = false;
            // Skips the length (2 bytes) and the sample precision (1 byte). The five bytes read
            // next are height, width and the component count, with height first.
            r.skip(3);
            uint8_t frame[5];
            if (!r.read(frame, 5))
                return ERR_LOADPICTURE2;
            uint32_t h = be16(frame), w = be16(frame + 2);
            // The decoder never turns four-component (CMYK) pictures, so the sizes it reports
            // are turned only where it turns the picture.
            if (*orientation >= 5 && *orientation <= 8 && frame[4] < 4) {
                // A picture stored as 4000 x 3000 with orientation 6 is reported as 3000 x 4000.
                const uint32_t t = w;
                w = h;
                h = t;
            }
            *width = static_cast<int32_t>(w);
            *height = static_cast<int32_t>(h);
            *depth = 24;
            *alpha = 0;
            *format = IMGFMT_JPEG;
            return 0;
        }
        if (c == 0xE1) {
            readApp1(r, orderKnown, orderLittle, orientation);
        } else {
            r.littleEndian = false;
            const uint32_t length = r.u16();
            if (!r.ok)
                return ERR_LOADPICTURE2;
            r.skip(static_cast<int64_t>(length) - 2);
        }
    }
}

// Reads the first image directory only. Each entry is 12 bytes, and each path through the loop
// must consume exactly that many to stay aligned with the next one.
int32_t probeTiff(FileHandle *file, bool little, uint32_t *format, int32_t *width, int32_t *height, uint32_t *depth,
                  uint32_t *alpha)
{
    Reader r{file, little};
    *alpha = 0;
    r.seek(4);
    // Bytes 4 to 7 of the header hold the file offset of the first directory.
    r.seek(r.u32());
    const uint32_t entries = r.u16();
    if (!r.ok || entries == 0)
        return ERR_LOADPICTURE2;
    uint32_t bits = 0, samples = 0, w = 0, h = 0;
    bool sizeFound = false, rgb = false, bitsAtOffset = false;
    for (uint32_t i = 0; i < entries && r.ok; ++i) {
        const uint32_t tag = r.u16();
        if (tag == 0x0102) {
            r.skip(2);
            // 64 bits wide, so that doubling a huge count cannot wrap round and look small.
            const uint64_t n = r.u32();
            // The value field has four bytes, so up to two 16-bit depths are stored in place. With
            // three samples (6 bytes) the field holds the file offset of the list.
            if (2 * n <= 4) {
                bits = r.u16();
                r.skip(2);
                bitsAtOffset = false;
            } else {
                bits = r.u32();
                bitsAtOffset = true;
            }
            continue;
        }
        // Passes the type and count of the entry, leaving the file at the four value bytes.
        r.skip(6);
        switch (tag) {
        case 0x0100:
            w = r.u16(), sizeFound = true;
            r.skip(2);
            break;
        case 0x0101:
            h = r.u16(), sizeFound = true;
            r.skip(2);
            break;
        case 0x0106:
            // The value 2 marks an RGB picture; together with four samples it makes the alpha
            // result 1.
            rgb = r.u16() == 2;
            r.skip(2);
            break;
        case 0x0115:
            samples = r.u16();
            r.skip(2);
            break;
        default:
            r.skip(4);
            break;
        }
    }
    // A directory cut short still counts as long as one of the two size entries was read.
    if (!sizeFound)
        return ERR_LOADPICTURE2;
    uint32_t d;
    if (bitsAtOffset && samples != 0) {
        // The directory loop may have ended on a short read, which would otherwise stop the
        // summing below before it began.
        r.ok = true;
        r.seek(bits);
        d = 0;
        // The depth is the sum over the samples: a list of 8, 8, 8 gives 24. A list that is cut
        // off adds 0 for the missing value and ends the loop.
        for (uint32_t i = 0; i < samples && r.ok; ++i)
            d += r.u16();
    } else {
        d = bits * samples;
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *depth = d;
    *alpha = rgb && samples == 4 ? 1 : 0;
    *format = IMGFMT_TIFF;
    return 0;
}

// 1 when a "tRNS" chunk comes before "IEND".
uint32_t pngHasTrns(FileHandle *file)
{
    Reader r{file, false};
    // The first chunk starts right after the eight signature bytes.
    int64_t at = 8;
    for (;;) {
        r.seek(at);
        uint8_t chunk[8];
        if (!r.read(chunk, 8))
            return 0;
        if (memcmp(chunk + 4, "tRNS", 4) == 0)
            return 1;
        if (memcmp(chunk + 4, "IEND", 4) == 0)
            return 0;
        // A chunk is length (4), type (4), data and checksum (4). For a 13-byte IHDR at 8 the next
        // chunk is at 8 + 8 + 13 + 4 = 33. The 64-bit sum cannot wrap on a huge length, and each
        // step moves on by at least 12, so the walk ends.
        at += 8 + static_cast<int64_t>(be32(chunk)) + 4;
        if (at >= static_cast<int64_t>(file_GetSize(file)))
            return 0;
    }
}

int32_t ilbmDepthTransparency(const uint8_t *buf, int32_t *width, int32_t *height, uint32_t *depth,
                              uint32_t *transparency)
{
    // 18 bytes cover the tag (4), the chunk length (4) and the header fields up to the masking
    // byte at data[9].
    const int32_t at = findTag(buf, "BMHD", 18);
    if (at < 0)
        return ERR_LOADPICTURE2;
    const uint8_t *data = buf + at + 8;
    *width = static_cast<int32_t>(be16(data));
    *height = static_cast<int32_t>(be16(data + 2));
    uint32_t planes = data[8];
    // Bit 0x800 of the CAMG view mode marks hold-and-modify pictures, whose few planes encode far
    // more colours than 2 to the power of planes, so they are reported as 24 bits deep.
    if (planes < 24) {
        const int32_t camg = findTag(buf, "CAMG", 12);
        if (camg >= 0 && (be32(buf + camg + 8) & 0x800))
            planes = 24;
    }
    *depth = planes;
    // Masking value 2 means that one colour of the picture is transparent; the other values report
    // 0.
    if (transparency)
        *transparency = data[9] == 2 ? 1 : 0;
    return 0;
}

void setName(ImageLoadOptions *options, const char *name)
{
    strncpy(options->formatName, name, FMT_FORMATNAME_SIZE - 1);
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand.
    options->formatName[FMT_FORMATNAME_SIZE - 1] = 0;
}

}  // namespace

// Reads from the current position, so the caller must have the file at its start, and must rewind
// afterwards because the position left behind depends on the format. Returns 0 when the header was
// understood. The transparency output is written only for ILBM, PNG and GIF, so callers that use
// it preset it.
int32_t fmt_ProbeImageFile(FileHandle *file, uint32_t *format, int32_t *width, int32_t *height, uint32_t *depth,
                           uint32_t *alpha, uint32_t *transparency, int32_t *orientation)
{
    *format = IMGFMT_UNKNOWN;
    uint8_t buf[kProbeBytes];
    const uint32_t got = file_Read(file, buf, kProbeBytes);
    // Clears the part a short file did not fill, so the signature and field tests below see zeros
    // there and not leftover stack contents.
    memset(buf + got, 0, kProbeBytes - got);

    if (memcmp(buf, "FORM", 4) == 0 && memcmp(buf + 8, "ILBM", 4) == 0) {
        uint32_t masking = 0;
        if (ilbmDepthTransparency(buf, width, height, depth, &masking))
            return ERR_LOADPICTURE2;
        *transparency = masking;
        *alpha = 0;
        *format = IMGFMT_ILBM;
        return 0;
    }
    if (buf[0] == 0xFF && buf[1] == 0xD8) {
        // probeJpeg writes through the orientation pointer, so a caller that passes null gets a
        // local in its place. It starts at 0 because the Exif search runs only then.
        int32_t unused = 0;
        return probeJpeg(file, format, width, height, depth, alpha, orientation ? orientation : &unused);
    }
    if (buf[0] == 0x89 && memcmp(buf + 1, "PNG", 3) == 0) {
        // 14 bytes cover the tag, width (4), height (4), bits per channel (1) and colour type (1).
        const int32_t at = findTag(buf, "IHDR", 14);
        if (at < 0)
            return ERR_LOADPICTURE2;
        const uint8_t *ihdr = buf + at + 4;
        *width = static_cast<int32_t>(be32(ihdr));
        *height = static_cast<int32_t>(be32(ihdr + 4));
        const uint32_t bits = ihdr[8];
        uint32_t d = 0, a = 0, t = 0;
        // Depth is bits per channel times channels: colour type 2 at 8 bits gives 24, type 6 at 16
        // bits gives 64. Types 4 and 6 carry an alpha channel.
        switch (ihdr[9]) {
        case 0: d = bits; break;
        case 2: d = 3 * bits; break;
        case 3:
            d = bits;
            // Only palette pictures are searched for the transparency chunk. It may lie beyond the
            // probe buffer, so the chunks are walked in the file itself.
            t = pngHasTrns(file);
            break;
        case 4: d = 2 * bits, a = 1; break;
        case 6: d = 4 * bits, a = 1; break;
        default: break;
        }
        *depth = d;
        *alpha = a;
        *transparency = t;
        *format = IMGFMT_PNG;
        return 0;
    }
    if (buf[0] == 'B' && buf[1] == 'M') {
        *width = static_cast<int32_t>(le32(buf + 18));
        // A negative height marks rows stored top-down: -480 is reported as 480. The value is
        // widened first because the negative of the lowest 32-bit number does not fit 32 bits;
        // that case is held at 0x7FFFFFFF.
        const int64_t h = static_cast<int32_t>(le32(buf + 22));
        *height = static_cast<int32_t>(h < 0 ? (-h > 0x7FFFFFFF ? 0x7FFFFFFF : -h) : h);
        *depth = le16(buf + 28);
        *alpha = 0;
        *format = IMGFMT_BMP;
        return 0;
    }
    if (memcmp(buf, "MM\0\x2A", 4) == 0)
        return probeTiff(file, false, format, width, height, depth, alpha);
    if (memcmp(buf, "II\x2A\0", 4) == 0)
        return probeTiff(file, true, format, width, height, depth, alpha);
    if (memcmp(buf, "GIF87a", 6) == 0 || memcmp(buf, "GIF89a", 6) == 0) {
        *width = static_cast<int32_t>(le16(buf + 6));
        *height = static_cast<int32_t>(le16(buf + 8));
        const uint32_t packed = buf[10];
        // The low three bits hold the colour table's size as a power of two, less one: 7 gives a
        // depth of 8, so 256 colours.
        const uint32_t d = (packed & 7) + 1;
        *depth = d;
        uint32_t t = 0;
        // The blocks start after the 13 header bytes and, if bit 0x80 is set, a global table of 3
        // bytes per colour: 13 + 3 * 256 = 781 for a depth of 8.
        uint32_t at = 13 + ((packed & 0x80) ? 3u << d : 0);
        // Walks the extension blocks (0x21) ahead of the first image, looking for a graphic
        // control block (0xF9). The limit of 999 keeps the fixed offsets read in the loop body
        // inside the buffer.
        while (at <= 999 && buf[at] == 0x21) {
            if (buf[at + 1] == 0xF9) {
                if (buf[at + 2] >= 4)
                    t = buf[at + 3] & 1;
                break;
            }
            at += 2;
            // Passes the introducer and label, then each sub-block by its length byte, up to the
            // zero that ends the chain. A comment block at 781 with one 5-byte sub-block goes to
            // 783, 789 and, past the zero, 790.
            while (at < kProbeBytes && buf[at] != 0)
                at += buf[at] + 1u;
            ++at;
        }
        *transparency = t;
        *alpha = 0;
        *format = IMGFMT_GIF;
        return 0;
    }
    return ERR_LOADPICTURE2;
}

// Tells whether a picture may be decoded at all. A file the probe does not recognise is no error
// here: the result is 0 with the format set to unknown, and the caller has to look at both.
int32_t fmt_CheckImageLimits(FileHandle *file, uint32_t *format)
{
    uint32_t found = IMGFMT_UNKNOWN, depth = 0, alpha = 0, transparency = 0;
    int32_t width = 0, height = 0, orientation = 0;
    const int32_t probed = fmt_ProbeImageFile(file, &found, &width, &height, &depth, &alpha, &transparency,
                                              &orientation);
    // The probe leaves the file anywhere, so it is rewound before the PNG size check or the
    // caller's next read.
    file_Seek(file, 0, SEEK_BEGINNING);
    *format = probed == 0 ? found : IMGFMT_UNKNOWN;
    int32_t rc = 0;
    // The TIFF probe reads only the low halves of its size entries: that size is no limit.
    if (probed == 0 && found != IMGFMT_TIFF &&
        !fmt_PixelCountAllowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
        rc = ERR_LOADPICTURE2;
    else if (probed == 0 && found == IMGFMT_PNG)
        rc = fmt_PngCheckDataSize(file);
    return rc;
}

// Lends the pixels; the record still owns them, and the pointer is stale after a release or a
// replacement.
void *fmt_GetDecodedPixels(DecodedImage *image)
{
    if (image->format == IMGFMT_NATIVE)
        return image->nativePixels ? fmt_NativePixels(image->nativePixels) : nullptr;
    return image->pixels;
}

// Frees the pixels but keeps the record. The pointer is cleared so that a later release, for
// example by fmt_FreeDecodedImage, does not free the same block twice.
void fmt_ReleaseDecodedPixels(DecodedImage *image)
{
    if (image->format == IMGFMT_NATIVE) {
        if (image->nativePixels)
            fmt_FreeNativePixels(image->nativePixels);
        image->nativePixels = nullptr;
    } else {
        os_Free(image->pixels);
        image->pixels = nullptr;
    }
}

// Hands ownership to the caller, who must free the block; the record itself still needs
// fmt_FreeDecodedImage. Native pixels cannot be taken: the answer is null and the record keeps
// them.
void *fmt_TakeDecodedPixels(DecodedImage *image)
{
    if (image->format == IMGFMT_NATIVE)
        return nullptr;
    void *pixels = image->pixels;
    image->pixels = nullptr;
    return pixels;
}

void fmt_SetDecodedPixels(DecodedImage *image, void *pixels)
{
    // Must come before the format changes, because the release picks the pointer to free by the
    // old format. It also means that the new block must not be the one the record already holds.
    fmt_ReleaseDecodedPixels(image);
    image->format = IMGFMT_UNKNOWN;
    image->pixels = pixels;
    image->nativePixels = nullptr;
}

// The palette is not part of the record: fmt_LoadImageFile passes it out through the options, and
// it has to be freed separately.
void fmt_FreeDecodedImage(DecodedImage *image)
{
    if (!image)
        return;
    fmt_ReleaseDecodedPixels(image);
    os_Free(image);
}

// Mode 2 uses the pixbuf loader, any other value the built-in readers. The options are both input
// and output. On success the caller owns the record stored in *image and the palette left in
// options->palette; on failure both have been freed here.
int32_t fmt_LoadImageFile(FileHandle *file, int32_t mode, ImageLoadOptions *options, DecodedImage **image,
                          int32_t *width, int32_t *height)
{
    const uint32_t flags = options->flags;
    const bool probe = (flags & FMTREAD_PROBE) != 0;
    // -1 stands for no key colour, as it does for the transparent colour below.
    const int32_t keyColour = (flags & FMTREAD_KEYCOLOR) ? options->decoderValue : -1;
    int32_t w = 0, h = 0;
    uint32_t *palette = nullptr;
    int32_t transparent = -1;
    int32_t orientation = 0;
    if (width)
        *width = 0;
    if (height)
        *height = 0;

    DecodedImage *record = static_cast<DecodedImage *>(os_Alloc(sizeof(DecodedImage), 1));
    if (!record)
        return ERR_MEM;
    record->format = IMGFMT_UNKNOWN;

    if (mode == 2) {
        char name[FMT_FORMATNAME_SIZE] = {};
        int32_t rc = fmt_LoadPixbufImage(file, options->adapter, options->userTags, flags, &record->nativePixels,
                                         &palette, &w, &h, &options->depth, &options->hasAlpha, name);
        if (rc) {
            os_Free(palette);
            fmt_FreeDecodedImage(record);
            return rc;
        }
        if (name[0])
            setName(options, name);
        record->format = IMGFMT_NATIVE;
        options->format = IMGFMT_NATIVE;
        // A marker and not an address: non-null says that the pixbuf loader was used, while the
        // built-in path stores null. It must not be dereferenced.
        options->loaderPlugin = reinterpret_cast<void *>(uintptr_t{1});
    } else {
        if (probe) {
            uint32_t format = IMGFMT_UNKNOWN;
            int32_t pw = 0, ph = 0;
            // A header that is understood settles the probe with no decoding. One that is not,
            // such as an IFF "PBM " file, falls through to the readers, which then run with the
            // probe flag still set.
            if (fmt_ProbeImageFile(file, &format, &pw, &ph, &options->depth, &options->hasAlpha,
                                   &options->hasTransparency, &orientation) == 0) {
                options->format = format;
                if (width)
                    *width = pw;
                if (height)
                    *height = ph;
                fmt_FreeDecodedImage(record);
                return 0;
            }
            options->format = format;
            // A failed JPEG probe may have found an orientation already. The JPEG branch probes
            // again, and the Exif search runs only while the value is 0.
            orientation = 0;
            file_Seek(file, 0, SEEK_BEGINNING);
        }
        // Zero-filled, so a file shorter than 64 bytes is compared against zeros.
        uint8_t head[64] = {};
        file_Seek(file, 0, SEEK_BEGINNING);
        file_Read(file, head, sizeof head);
        bool pbm = false;
        if (memcmp(head, "FORM", 4) == 0 && memcmp(head + 8, "ILBM", 4) == 0) {
            record->format = IMGFMT_ILBM;
            setName(options, "IFF ILBM");
        } else if (memcmp(head, "FORM", 4) == 0 && memcmp(head + 8, "PBM ", 4) == 0) {
            record->format = IMGFMT_ILBM;
            pbm = true;
            setName(options, "IFF PBM");
        } else if (head[0] == 0xFF && head[1] == 0xD8) {
            record->format = IMGFMT_JPEG;
            setName(options, "JPEG");
            // Only the Exif orientation is wanted of the probe here.
            file_Seek(file, 0, SEEK_BEGINNING);
            uint32_t f, d, a, t;
            int32_t pw, ph;
            // The result is ignored on purpose: an orientation found before a failure still
            // counts, and a broken file is left for the decoder to refuse.
            fmt_ProbeImageFile(file, &f, &pw, &ph, &d, &a, &t, &orientation);
        } else if (head[0] == 0x89 && memcmp(head + 1, "PNG", 3) == 0) {
            record->format = IMGFMT_PNG;
            setName(options, "PNG");
        } else if (head[0] == 'B' && head[1] == 'M') {
            record->format = IMGFMT_BMP;
            setName(options, "BMP");
        } else if (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0) {
            record->format = IMGFMT_GIF;
            setName(options, "GIF");
        }
        // The readers expect the file at its first byte, and the signature test or the JPEG probe
        // has moved it.
        file_Seek(file, 0, SEEK_BEGINNING);

        int32_t rc = 0;
        switch (record->format) {
        case IMGFMT_BMP:
            rc = fmt_ReadBmp(file, flags, &w, &h, &options->depth, &record->pixels, &palette);
            break;
        case IMGFMT_ILBM:
            rc = fmt_ReadIlbm(file, flags, pbm ? 1 : 0, options->palette, keyColour, &transparent, &w, &h,
                              &options->depth, &record->pixels, &palette, options->colourRanges,
                              &options->colourRangeCount);
            break;
        case IMGFMT_GIF: {
            int32_t frames = 0;
            GifReader *reader = fmt_GifOpenReader(file, flags | FMTREAD_CLEARCANVAS | FMTREAD_KEEPFILE, &w, &h,
                                                  &options->depth, &frames);
            if (!reader) {
                rc = probe ? 0 : ERR_LOADPICTURE2;
                break;
            }
            // The picture is frame 0 as the reader composed it: its canvas, handed over.
            record->pixels = fmt_GifTakeFrame(reader, 0, &palette, &options->depth, &transparent);
            fmt_GifCloseReader(reader);
            // No pixels is acceptable only when the caller asked for none and a palette came back.
            if (!record->pixels && !((flags & FMTREAD_NOPIXELS) && palette))
                rc = ERR_LOADPICTURE2;
            break;
        }
        case IMGFMT_PNG: {
            int32_t result = 0;
            fmt_ReadPng(file, flags, &w, &h, &options->depth, &record->pixels, &palette, &transparent,
                        &options->hasAlpha, &result);
            // fmt_ReadPng reports through its last argument, so that value becomes the result.
            rc = result;
            break;
        }
        case IMGFMT_JPEG: {
            // The decoder reports no depth: the options keep the caller's.
            uint32_t *words = nullptr;
            // A size of 0 tells fmt_DecodeJpeg that the source is a file handle and not a block of
            // memory.
            rc = fmt_DecodeJpeg(file, 0, probe ? 1 : 0, orientation, &w, &h, &words);
            record->pixels = words;
            break;
        }
        default:
            // TIFF and unknown files have no built-in reader.
            rc = ERR_LOADPICTURE2;
            break;
        }
        if (rc) {
            // The palette has not reached the options yet, so this is the last place that can free
            // it.
            os_Free(palette);
            fmt_FreeDecodedImage(record);
            return rc;
        }
        options->loaderPlugin = nullptr;
        options->format = record->format;
    }

    // Without an image pointer the pixels are dropped, but the size, the transparent colour and
    // the palette are still reported below.
    if (probe || !image) {
        fmt_FreeDecodedImage(record);
    } else {
        *image = record;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    options->transparentColour = transparent;
    // Overwrites the palette the caller passed in, which fmt_ReadIlbm received as input.
    options->palette = palette;
    return 0;
}
