// The GIF reader: header, colour tables, the block walk, the frame table, disposal and the
// composition of frames on the canvas. The pixels come from the LZW decoder.
#include "formats/image/fmt_gif.h"

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "formats/image/fmt_lzw.h"

namespace {

// GIF's block introducers and extension labels.
constexpr int32_t kExtension = 0x21;
constexpr int32_t kImageDescriptor = 0x2C;
constexpr int32_t kTrailer = 0x3B;
constexpr int32_t kGraphicControl = 0xF9;
// Frames of 32-bit words from this many pixels on are decoded without a buffer of their pens.
constexpr uint64_t kRowsFromPixels = uint64_t{1} << 20;

// What composing a frame needs beside the reader: the frame's colours with alpha 255.
struct FrameSink {
    GifReader *reader;
    uint32_t opaque[256];
};

int64_t tell(FileHandle *file)
{
    return file_Seek(file, 0, SEEK_CURRENT);
}

// Moves n bytes on; a stream that cannot seek is read instead. 0 when the file ended first (for
// files that seek, the end shows at the next read).
int32_t skipBytes(FileHandle *file, uint32_t n)
{
    if (file_Seek(file, n, SEEK_CURRENT) >= 0)
        return 1;
    uint8_t discard[256];
    while (n) {
        const uint32_t want = n < sizeof discard ? n : static_cast<uint32_t>(sizeof discard);
        if (file_Read(file, discard, want) != want)
            return 0;
        n -= want;
    }
    return 1;
}

// The frame's rectangle as far as it lies on the logical screen.
void clippedRect(const GifReader *r, uint32_t &width, uint32_t &height)
{
    width = r->frameLeft < r->screenWidth ? r->screenWidth - r->frameLeft : 0;
    if (r->frameWidth < width)
        width = r->frameWidth;
    height = r->frameTop < r->screenHeight ? r->screenHeight - r->frameTop : 0;
    if (r->frameHeight < height)
        height = r->frameHeight;
}

void composeRow(void *user, uint32_t row, const uint8_t *pens, uint32_t count)
{
    FrameSink *sink = static_cast<FrameSink *>(user);
    GifReader *r = sink->reader;
    const uint32_t y = r->frameTop + row;
    if (y >= r->screenHeight || r->frameLeft >= r->screenWidth)
        return;
    uint32_t n = r->screenWidth - r->frameLeft;
    if (count < n)
        n = count;
    const size_t at = static_cast<size_t>(y) * r->screenWidth + r->frameLeft;
    const int32_t t = r->transparentIndex;
    if (r->bytesPerPixel == 1) {
        uint8_t *dst = r->canvas + at;
        if (t < 0) {
            std::memcpy(dst, pens, n);
        } else {
            for (uint32_t x = 0; x < n; ++x)
                if (pens[x] != t)
                    dst[x] = pens[x];
        }
        return;
    }
    uint32_t *dst = reinterpret_cast<uint32_t *>(r->canvas) + at;
    if (t < 0) {
        for (uint32_t x = 0; x < n; ++x)
            dst[x] = sink->opaque[pens[x]];
    } else {
        for (uint32_t x = 0; x < n; ++x)
            if (pens[x] != t)
                dst[x] = sink->opaque[pens[x]];
    }
}

void freeReader(GifReader *r)
{
    os_Free(r->frames);
    os_Free(r->canvas);
    os_Free(r->savedArea);
    if (!(r->flags & FMTREAD_KEEPFILE) && r->file)
        file_Close(r->file);
    os_Free(r);
}

int32_t readGraphicControl(FileHandle *file, uint32_t &delay, uint32_t &disposal, int32_t &transparent)
{
    // The sub-blocks land on each other; the last one counts.
    uint8_t block[256];
    std::memset(block, 0, sizeof block);
    for (;;) {
        const int32_t n = file_GetC(file);
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        if (file_Read(file, block, static_cast<uint32_t>(n)) != static_cast<uint32_t>(n))
            return 0;
    }
    disposal = (block[0] >> 2) & 7;
    delay = block[1] | (static_cast<uint32_t>(block[2]) << 8);
    if (block[0] & 1)
        transparent = block[3];
    return 1;
}

int32_t skipExtension(FileHandle *file)
{
    for (;;) {
        const int32_t n = file_GetC(file);
        if (n < 0)
            return 0;
        if (n == 0)
            return 1;
        if (!skipBytes(file, static_cast<uint32_t>(n)))
            return 0;
    }
}

int32_t appendFrameEntry(GifReader *r, const GifFrameEntry &entry)
{
    if (r->frameEntries == r->frameCapacity) {
        // The table doubles, so that a file of any number of frames is scanned in time linear in
        // them; growing by a fixed step copies the table once per step.
        uint64_t capacity = static_cast<uint64_t>(r->frameCapacity) * 2;
        if (capacity * sizeof(GifFrameEntry) > UINT32_MAX)
            capacity = static_cast<uint64_t>(r->frameCapacity) + GIF_FRAMETABLE_STEP;
        const uint64_t bytes = capacity * sizeof(GifFrameEntry);
        if (bytes > UINT32_MAX)
            return 0;
        GifFrameEntry *grown = static_cast<GifFrameEntry *>(os_Alloc(static_cast<uint32_t>(bytes), 0));
        if (!grown)
            return 0;
        std::memcpy(grown, r->frames, static_cast<size_t>(r->frameEntries) * sizeof(GifFrameEntry));
        os_Free(r->frames);
        r->frames = grown;
        r->frameCapacity = static_cast<uint32_t>(capacity);
    }
    r->frames[r->frameEntries++] = entry;
    return 1;
}

// The canvas's size in bytes, as its buffers are allocated: an empty screen still gets 4.
uint32_t canvasBytes(const GifReader *r)
{
    const uint32_t bytes = r->screenWidth * r->screenHeight * r->bytesPerPixel;
    return bytes ? bytes : 4;
}

// Only frames of disposal 3 need the area under them kept: most files never allocate it.
uint8_t *allocSavedArea(const GifReader *r)
{
    return static_cast<uint8_t *>(os_Alloc(canvasBytes(r), 1));
}

uint8_t *handOutFrame(GifReader *r, uint32_t **palette, uint32_t *depth, int32_t *transparent, bool takeCanvas);
uint8_t *readFrame(GifReader *reader, int32_t frame, uint32_t **palette, uint32_t *depth, int32_t *transparent,
                   bool takeCanvas);

}  // namespace

uint32_t fmt_GifReadColorTable(FileHandle *file, uint32_t *table, uint32_t count)
{
    uint8_t rgb[3 * 256];
    if (count > 256)
        count = 256;
    const uint32_t got = file_Read(file, rgb, 3 * count);
    std::memset(rgb + got, 0, 3 * count - got);
    for (uint32_t i = 0; i < count; ++i)
        table[i] = (static_cast<uint32_t>(rgb[3 * i]) << 16) | (static_cast<uint32_t>(rgb[3 * i + 1]) << 8) |
                   rgb[3 * i + 2];
    return got / 3;
}

void fmt_CopyPixelRect(const void *source, uint32_t sourceX, uint32_t sourceY, void *destination,
                       uint32_t destinationX, uint32_t destinationY, uint32_t width, uint32_t height,
                       uint32_t sourceRowLength, uint32_t destinationRowLength, uint32_t bytesPerPixel)
{
    const size_t pixel = bytesPerPixel == 1 ? 1 : 4;
    const uint8_t *src = static_cast<const uint8_t *>(source) +
                         (static_cast<size_t>(sourceY) * sourceRowLength + sourceX) * pixel;
    uint8_t *dst = static_cast<uint8_t *>(destination) +
                   (static_cast<size_t>(destinationY) * destinationRowLength + destinationX) * pixel;
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(dst, src, width * pixel);
        src += sourceRowLength * pixel;
        dst += destinationRowLength * pixel;
    }
}

void fmt_GifFillCanvas(GifReader *reader, const uint32_t *table, uint32_t index)
{
    if (!reader->canvas)
        return;
    const size_t pixels = static_cast<size_t>(reader->screenWidth) * reader->screenHeight;
    if (reader->bytesPerPixel == 1)
        std::memset(reader->canvas, static_cast<int>(index & 0xFF), pixels);
    else
        util_FillLong(reinterpret_cast<uint32_t *>(reader->canvas), static_cast<uint32_t>(pixels * 4),
                      table[index & 0xFF]);
}

void fmt_GifDisposeFrame(GifReader *reader)
{
    GifReader *r = reader;
    if (!r->canvas)
        return;
    uint32_t width, height;
    clippedRect(r, width, height);
    if (r->disposal == 2) {
        const uint32_t index = r->transparentIndex >= 0 ? static_cast<uint32_t>(r->transparentIndex)
                                                        : r->backgroundIndex;
        for (uint32_t y = 0; y < height; ++y) {
            const size_t at = static_cast<size_t>(r->frameTop + y) * r->screenWidth + r->frameLeft;
            if (r->bytesPerPixel == 1) {
                std::memset(r->canvas + at, static_cast<int>(index & 0xFF), width);
            } else {
                uint32_t *dst = reinterpret_cast<uint32_t *>(r->canvas) + at;
                const uint32_t colour = r->currentTable[index & 0xFF];
                for (uint32_t x = 0; x < width; ++x)
                    dst[x] = colour;
            }
        }
    } else if (r->disposal == 3 && r->savedArea) {
        fmt_CopyPixelRect(r->savedArea, 0, 0, r->canvas, r->frameLeft, r->frameTop, width, height, r->screenWidth,
                          r->screenWidth, r->bytesPerPixel);
    }
}

int32_t fmt_GifDecodeFrames(GifReader *reader, int32_t target)
{
    GifReader *r = reader;
    FileHandle *file = r->file;
    int64_t offset = tell(file);
    r->currentTable = r->globalTable;
    for (;;) {
        uint32_t delay = 0;
        uint32_t disposal = 0;
        int32_t transparent = -1;
        const uint32_t depthBefore = r->depth;
        for (;;) {
            const int32_t c = file_GetC(file);
            if (c < 0 || c == kTrailer)
                return 1;
            if (c == kImageDescriptor)
                break;
            if (c != kExtension)
                continue;  // anything else between blocks is passed over byte by byte
            const int32_t label = file_GetC(file);
            if (label < 0)
                return 0;
            if (label == kGraphicControl) {
                if (!readGraphicControl(file, delay, disposal, transparent))
                    return 0;
            } else if (!skipExtension(file)) {
                return 0;
            }
        }

        uint8_t desc[9];
        if (file_Read(file, desc, sizeof desc) != sizeof desc)
            return 0;
        const uint32_t left = desc[0] | (static_cast<uint32_t>(desc[1]) << 8);
        const uint32_t top = desc[2] | (static_cast<uint32_t>(desc[3]) << 8);
        const uint32_t width = desc[4] | (static_cast<uint32_t>(desc[5]) << 8);
        const uint32_t height = desc[6] | (static_cast<uint32_t>(desc[7]) << 8);
        const uint8_t packed = desc[8];

        if (target == -1) {
            GifFrameEntry entry;
            entry.delay = delay;
            // A key frame repaints every pixel of the canvas, so decoding may start there. It must
            // also stand at the screen's corner: a full-size frame moved off the corner is clipped
            // and leaves part of the canvas to the frames before it.
            entry.key = width == r->screenWidth && height == r->screenHeight && left == 0 && top == 0 &&
                                transparent < 0 && disposal != 3
                            ? 1
                            : 0;
            entry.depth = static_cast<uint8_t>(depthBefore);
            entry.offset = offset;
            if (!appendFrameEntry(r, entry))
                return 0;
        }

        if (packed & 0x80) {
            r->depth = (packed & 7u) + 1;
            fmt_GifReadColorTable(file, r->localTable, 1u << r->depth);
            r->currentTable = r->localTable;
        }
        r->transparentIndex = transparent;
        r->disposal = disposal;
        r->frameLeft = left;
        r->frameTop = top;
        r->frameWidth = width;
        r->frameHeight = height;

        if (r->flags & FMTREAD_NOPIXELS)
            return 1;

        const bool scanning = target == -1;
        if (scanning && r->frameCounter > 0) {
            // The scan proves that every frame decodes and fills the frame table. What it would
            // leave on the canvas after frame 0 is never seen: every request but the first one
            // for frame 0 starts again at a key frame, which paints every pixel, or at frame 0 on
            // a fresh background. So it only checks the image data of the later frames.
            if (!fmt_LzwDecode(file, width, height, packed & 0x40, nullptr, nullptr))
                return 0;
            ++r->frameCounter;
            offset = tell(file);
            r->currentTable = r->globalTable;
            continue;
        }
        if (scanning && (r->flags & FMTREAD_TRANSPARENCY) && (r->flags & FMTREAD_CLEARCANVAS))
            fmt_GifFillCanvas(r, r->globalTable, r->backgroundIndex);  // as a restart from frame 0 has it

        uint32_t clipWidth, clipHeight;
        clippedRect(r, clipWidth, clipHeight);
        if (r->frameCounter == 0 && transparent >= 0 && disposal == 2)
            fmt_GifFillCanvas(r, r->currentTable, static_cast<uint32_t>(transparent));
        else if (disposal == 3) {
            if (!r->savedArea && !(r->savedArea = allocSavedArea(r)))
                return 0;
            fmt_CopyPixelRect(r->canvas, left, top, r->savedArea, 0, 0, clipWidth, clipHeight, r->screenWidth,
                              r->screenWidth, r->bytesPerPixel);
        }

        FrameSink sink;
        sink.reader = r;
        if (r->bytesPerPixel != 1)
            for (uint32_t i = 0; i < 256; ++i)
                sink.opaque[i] = r->currentTable[i] | 0xFF000000u;
        // Large frames of words are composed row by row straight from the codes: a buffer of
        // the frame's pens would add a quarter to what a load of a large picture takes. Smaller
        // ones go through that buffer, which decodes a fifth faster.
        const bool byRows = r->bytesPerPixel != 1 && uint64_t{width} * height >= kRowsFromPixels;
        const auto decode = byRows ? fmt_LzwDecodeRows : fmt_LzwDecode;
        if (!decode(file, width, height, packed & 0x40, composeRow, &sink))
            return 0;
        ++r->framesDecoded;

        if (scanning) {
            GifFrameState &kept = r->firstFrame;
            kept.transparentIndex = r->transparentIndex;
            kept.disposal = r->disposal;
            kept.left = left;
            kept.top = top;
            kept.width = width;
            kept.height = height;
            kept.depth = r->depth;
            kept.localTable = r->currentTable == r->localTable ? 1 : 0;
            if (kept.localTable)
                std::memcpy(r->firstLocalTable, r->localTable, sizeof r->firstLocalTable);
            kept.offsetAfter = tell(file);
            r->firstFrameKept = 1;
            ++r->frameCounter;
            offset = kept.offsetAfter;
            r->currentTable = r->globalTable;
            continue;
        }
        if (++r->frameCounter == target + 1)
            return 1;  // on the canvas, its disposal still to come
        fmt_GifDisposeFrame(r);
        offset = tell(file);
        r->currentTable = r->globalTable;
    }
}

GifReader *fmt_GifOpenReader(FileHandle *file, uint32_t flags, int32_t *width, int32_t *height, uint32_t *depth,
                             int32_t *frameCount)
{
    GifReader *r = static_cast<GifReader *>(os_Alloc(sizeof(GifReader), 1));
    if (!r) {
        if (!(flags & FMTREAD_KEEPFILE))
            file_Close(file);
        return nullptr;
    }
    r->file = file;
    r->flags = flags;
    r->transparentIndex = -1;
    r->currentTable = r->globalTable;

    uint8_t header[13];
    if (file_Read(file, header, sizeof header) != sizeof header ||
        (std::memcmp(header, "GIF87", 5) != 0 && std::memcmp(header, "GIF89", 5) != 0)) {
        freeReader(r);
        return nullptr;
    }
    r->screenWidth = header[6] | (static_cast<uint32_t>(header[7]) << 8);
    r->screenHeight = header[8] | (static_cast<uint32_t>(header[9]) << 8);
    const uint8_t packed = header[10];
    r->backgroundIndex = header[11];
    r->depth = (packed & 7u) + 1;
    r->globalDepth = r->depth;

    if (flags & FMTREAD_PROBE) {
        if (width)
            *width = static_cast<int32_t>(r->screenWidth);
        if (height)
            *height = static_cast<int32_t>(r->screenHeight);
        if (depth)
            *depth = r->depth;
        freeReader(r);
        return nullptr;
    }

    if (packed & 0x80)
        fmt_GifReadColorTable(file, r->globalTable, 1u << r->depth);

    r->frames = static_cast<GifFrameEntry *>(os_Alloc(GIF_FRAMETABLE_STEP * sizeof(GifFrameEntry), 0));
    if (!r->frames) {
        freeReader(r);
        return nullptr;
    }
    r->frameCapacity = GIF_FRAMETABLE_STEP;

    if (!(flags & FMTREAD_NOPIXELS)) {
        r->bytesPerPixel = (flags & FMTREAD_PENS) ? 1 : 4;
        if (!fmt_PixelCountAllowed(r->screenWidth, r->screenHeight)) {
            freeReader(r);
            return nullptr;
        }
        // An empty screen still gets a canvas; its frames draw nothing.
        const bool clear = (flags & FMTREAD_TRANSPARENCY) && (flags & FMTREAD_CLEARCANVAS);
        r->canvas = static_cast<uint8_t *>(os_Alloc(canvasBytes(r), clear ? 1 : 0));
        if (!r->canvas) {
            freeReader(r);
            return nullptr;
        }
        if (!clear)
            fmt_GifFillCanvas(r, r->globalTable, r->backgroundIndex);
    }

    r->firstBlockOffset = tell(file);
    if (r->firstBlockOffset < 0 || !fmt_GifDecodeFrames(r, -1)) {
        freeReader(r);
        return nullptr;
    }
    r->frameCount = r->frameCounter;
    r->frameCounter = -1;
    // The scan read every local colour table; the reader starts again from the screen's.
    r->depth = r->globalDepth;
    r->currentTable = r->globalTable;

    if (width)
        *width = static_cast<int32_t>(r->screenWidth);
    if (height)
        *height = static_cast<int32_t>(r->screenHeight);
    if (depth)
        *depth = r->depth;
    if (frameCount)
        *frameCount = r->frameCount;
    return r;
}

uint8_t *fmt_GifReadFrame(GifReader *reader, int32_t frame, uint32_t **palette, uint32_t *depth, int32_t *transparent)
{
    return readFrame(reader, frame, palette, depth, transparent, false);
}

uint8_t *fmt_GifTakeFrame(GifReader *reader, int32_t frame, uint32_t **palette, uint32_t *depth, int32_t *transparent)
{
    return readFrame(reader, frame, palette, depth, transparent, true);
}

namespace {

uint8_t *readFrame(GifReader *reader, int32_t frame, uint32_t **palette, uint32_t *depth, int32_t *transparent,
                   bool takeCanvas)
{
    GifReader *r = reader;
    if (!r || frame < 0)
        return nullptr;
    const bool noPixels = (r->flags & FMTREAD_NOPIXELS) != 0;
    // Without pixels the scan stops at frame 0's descriptor; that frame still has its outputs. A
    // reader whose canvas was taken has nothing to draw on.
    if (noPixels ? frame != 0 || r->frameEntries == 0 : frame >= r->frameCount || !r->canvas)
        return nullptr;

    if (r->firstFrameKept && frame == 0) {
        // Frame 0 is on the canvas as the scan drew it: the reader becomes what decoding it
        // would have made it.
        const GifFrameState &kept = r->firstFrame;
        r->firstFrameKept = 0;
        r->transparentIndex = kept.transparentIndex;
        r->disposal = kept.disposal;
        r->frameLeft = kept.left;
        r->frameTop = kept.top;
        r->frameWidth = kept.width;
        r->frameHeight = kept.height;
        r->depth = kept.depth;
        r->currentTable = r->globalTable;
        if (kept.localTable) {
            // As reading the table again would: its entries over what the scan's last table left.
            std::memcpy(r->localTable, r->firstLocalTable, (size_t{1} << kept.depth) * sizeof(uint32_t));
            r->currentTable = r->localTable;
        }
        if (file_Seek(r->file, kept.offsetAfter, SEEK_BEGINNING) < 0) {
            r->frameCounter = -1;
            return nullptr;
        }
        r->frameCounter = 1;
        return handOutFrame(r, palette, depth, transparent, takeCanvas);
    }
    r->firstFrameKept = 0;  // any other frame changes the canvas

    if (r->frameCounter != frame) {
        int32_t key = frame;
        while (key >= 0 && !r->frames[key].key)
            --key;
        int64_t offset;
        if (key >= 0) {
            r->frameCounter = key;
            offset = r->frames[key].offset;
            r->depth = r->frames[key].depth;
        } else {
            // From frame 0 the canvas starts with the background, whatever FMTREAD_CLEARCANVAS.
            fmt_GifFillCanvas(r, r->globalTable, r->backgroundIndex);
            r->frameCounter = 0;
            offset = r->firstBlockOffset;
            r->depth = r->globalDepth;
        }
        if (file_Seek(r->file, offset, SEEK_BEGINNING) < 0) {
            r->frameCounter = -1;
            return nullptr;
        }
    }
    if (!fmt_GifDecodeFrames(r, frame)) {
        // The file stands somewhere inside the frame: the next request must seek.
        r->frameCounter = -1;
        return nullptr;
    }
    return handOutFrame(r, palette, depth, transparent, takeCanvas);
}

// The frame just decoded, as fmt_GifReadFrame hands it out; its disposal follows. A taken canvas
// is the frame itself, and nothing follows.
uint8_t *handOutFrame(GifReader *r, uint32_t **palette, uint32_t *depth, int32_t *transparent, bool takeCanvas)
{
    const bool noPixels = (r->flags & FMTREAD_NOPIXELS) != 0;
    uint8_t *result = nullptr;
    // An empty screen has no frame to hand out.
    const uint32_t bytes = r->screenWidth * r->screenHeight * r->bytesPerPixel;
    if (noPixels) {
        // The scan of such a reader leaves the file inside frame 0's data.
        r->frameCounter = -1;
    } else if (takeCanvas) {
        if (bytes) {
            result = r->canvas;
            r->canvas = nullptr;
        }
    } else {
        result = static_cast<uint8_t *>(os_Alloc(bytes, 0));
        if (result)
            std::memcpy(result, r->canvas, bytes);
        fmt_GifDisposeFrame(r);
    }

    if (palette) {
        *palette = nullptr;
        if (r->flags & FMTREAD_PALETTE) {
            *palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0));
            if (*palette)
                std::memcpy(*palette, r->currentTable, 256 * sizeof(uint32_t));
        }
    }
    if (depth)
        *depth = r->depth;
    if (transparent) {
        if (r->transparentIndex < 0 || !(r->flags & FMTREAD_TRANSPARENCY))
            *transparent = -1;
        else if (r->flags & FMTREAD_PENS)
            *transparent = r->transparentIndex;
        else
            *transparent = -2;
    }
    return result;
}

}  // namespace

uint32_t fmt_GifGetFrameDelay(const GifReader *reader, int32_t frame)
{
    if (!reader || frame < 0 || frame >= reader->frameCount)
        return 0;
    return reader->frames[frame].delay * 10;
}

void fmt_GifCloseReader(GifReader *reader)
{
    if (reader)
        freeReader(reader);
}
