// Reading AVI files: the header walk, the "idx1" index or a scan of "movi" to find a frame's
// chunk, and its decoding (bottom-up BGR rows, or a Motion-JPEG picture whose missing Huffman
// tables are put back before its scan).
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_avi.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_jpeg.h"

// The example tables of the JPEG standard's annex K, which Motion-JPEG frames take for granted.
const uint8_t avi_DefaultDht[AVI_DEFAULT_DHT_SIZE] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // DC, table 0
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // DC, table 1
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // AC, table 0
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
    // AC, table 1
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

namespace {

constexpr uint32_t kMaxStreams = 16;

struct IndexEntry {
    uint64_t offset;
    uint32_t size;
};

enum FrameCoding : int32_t { CODING_RAW = 0, CODING_MJPEG = 1 };

}  // namespace

struct AviReader {
    FileHandle *file;
    int32_t coding;
    uint32_t width, height;
    uint32_t streamCount;
    uint32_t bitCount;
    bool topDown;  // raw rows stored from the top (a negative bitmap height)
    uint32_t headersSeen;
    uint8_t types[kMaxStreams][4];
    uint8_t handlers[kMaxStreams][4];
    int32_t videoStream;
    // The raw frame as read, or one Motion-JPEG frame rebuilt; grows for a JPEG frame that needs more.
    uint8_t *frame;
    uint32_t frameCapacity;
    IndexEntry *index[kMaxStreams];
    uint32_t indexCapacity[kMaxStreams];
    uint32_t indexCount[kMaxStreams];
    int64_t moviStart;
    // The video frame whose chunk the file position is at or before; -1 once a failed read lost it.
    int64_t current;
    uint32_t frameCount;
};

namespace {

inline uint32_t le16(const uint8_t *p)
{
    return p[0] | (uint32_t{p[1]} << 8);
}
inline uint32_t le32(const uint8_t *p)
{
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline bool is(const uint8_t *id, const char *name)
{
    return std::memcmp(id, name, 4) == 0;
}

bool readExact(FileHandle *file, void *buffer, uint32_t n)
{
    return file_Read(file, buffer, n) == n;
}

bool skip(FileHandle *file, int64_t n)
{
    return n == 0 || file_Seek(file, n, SEEK_CURRENT) >= 0;
}

int64_t position(FileHandle *file)
{
    return file_Seek(file, 0, SEEK_CURRENT);
}

bool sameWithoutCase(const uint8_t *handler, const char *name)
{
    for (int i = 0; i < 4; ++i) {
        uint8_t c = handler[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<uint8_t>(c + 32);
        if (c != static_cast<uint8_t>(name[i]))
            return false;
    }
    return true;
}

bool isDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

bool isDataType(const uint8_t *id)
{
    return (id[2] == 'd' && (id[3] == 'b' || id[3] == 'c')) || (id[2] == 'w' && id[3] == 'b');
}

void freeIndex(AviReader *r)
{
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        os_Free(r->index[i]);
        r->index[i] = nullptr;
        r->indexCount[i] = r->indexCapacity[i] = 0;
    }
}

void freeReader(AviReader *r)
{
    freeIndex(r);
    os_Free(r->frame);
    if (r->file)
        file_Close(r->file);
    os_Free(r);
}

// The chunks before "movi": the main header, and each stream's header and format.
bool walkHeaders(AviReader *r)
{
    FileHandle *f = r->file;
    for (;;) {
        uint8_t head[8];
        if (!readExact(f, head, 8))
            return false;
        const uint32_t size = le32(head + 4);
        if (is(head, "LIST")) {
            uint8_t type[4];
            if (!readExact(f, type, 4))
                return false;
            if (is(type, "movi")) {
                r->moviStart = position(f);
                return r->moviStart >= 0 && size >= 4 && skip(f, int64_t{size} + (size & 1) - 4);
            }
        } else if (is(head, "avih")) {
            uint8_t b[56];
            if (size != 56 || !readExact(f, b, 56))
                return false;
            r->frameCount = le32(b + 16);
            r->streamCount = le32(b + 24);
            r->width = le32(b + 32);
            r->height = le32(b + 36);
            if (r->frameCount == 0 || r->streamCount > kMaxStreams)
                return false;
        } else if (is(head, "strh")) {
            uint8_t b[64];
            // Streams past the sixteen a main header may name have no slot.
            if ((size != 56 && size != 64) || r->headersSeen >= kMaxStreams || !readExact(f, b, size))
                return false;
            std::memcpy(r->types[r->headersSeen], b, 4);
            std::memcpy(r->handlers[r->headersSeen], b + 4, 4);
            r->headersSeen++;
        } else if (is(head, "strf")) {
            if (r->headersSeen == 0)
                return false;
            const uint8_t *type = r->types[r->headersSeen - 1];
            if (is(type, "auds")) {
                uint8_t b[16];
                if (size < 16 || !readExact(f, b, 16) || le16(b) != 1 || !skip(f, size - 16))
                    return false;
            } else if (is(type, "vids")) {
                uint8_t b[40];
                if (size < 40 || !readExact(f, b, 40) || le32(b + 4) != r->width || !skip(f, size - 40))
                    return false;
                // A negative height is a bitmap stored top-down, as ffmpeg writes raw frames.
                const uint32_t height = le32(b + 8);
                r->topDown = height != r->height && height == 0u - r->height;
                if (height != r->height && !r->topDown)
                    return false;
                r->bitCount = le16(b + 14);
                r->videoStream = static_cast<int32_t>(r->headersSeen - 1);
            } else if (!skip(f, int64_t{size} + (size & 1))) {
                return false;
            }
        } else if (!skip(f, int64_t{size} + (size & 1))) {
            return false;
        }
    }
}

// The "idx1" entries of every stream; a stream number or chunk type that makes no sense drops
// the index, and the frames are then found by scanning.
bool readIndex(AviReader *r)
{
    FileHandle *f = r->file;
    uint8_t sizeBytes[4];
    if (!readExact(f, sizeBytes, 4))
        return false;
    uint32_t left = le32(sizeBytes);
    // No stream has more entries than the index holds, nor than the file could hold.
    const int64_t here = position(f);
    const uint64_t fileSize = file_GetSize(f);
    uint64_t most = left / 16;
    if (here >= 0 && fileSize >= static_cast<uint64_t>(here) && (fileSize - here) / 16 < most)
        most = (fileSize - here) / 16;
    const uint32_t capacity = static_cast<uint32_t>(most < r->frameCount ? most : r->frameCount);
    for (uint32_t s = 0; s < r->streamCount && capacity; ++s) {
        r->index[s] = static_cast<IndexEntry *>(os_Alloc(capacity * sizeof(IndexEntry), 0));
        if (!r->index[s])
            return false;
        r->indexCapacity[s] = capacity;
    }
    while (left >= 16) {
        uint8_t e[16];
        if (!readExact(f, e, 16))
            return false;
        left -= 16;
        if (is(e, "rec "))
            continue;
        uint32_t stream = 0;
        for (int i = 0; i < 4 && isDigit(e[i]); ++i)
            stream = stream * 10 + (e[i] - '0');
        if (stream >= r->streamCount || !isDataType(e)) {
            freeIndex(r);
            return true;
        }
        // A stream with more chunks than the file has frames (sound, as a rule) keeps the first ones.
        if (r->indexCount[stream] < r->indexCapacity[stream])
            r->index[stream][r->indexCount[stream]++] = {le32(e + 8), le32(e + 12)};
    }
    return true;
}

bool openReader(AviReader *r)
{
    FileHandle *f = r->file;
    uint8_t riff[12];
    if (!readExact(f, riff, 12) || !is(riff, "RIFF") || !is(riff + 8, "AVI "))
        return false;
    if (!walkHeaders(r))
        return false;
    if (r->videoStream < 0 || r->streamCount == 0 || r->width == 0 || r->height == 0 ||
        !fmt_PixelCountAllowed(r->width, r->height))
        return false;
    const uint8_t *handler = r->handlers[r->videoStream];
    if (sameWithoutCase(handler, "dib ") || sameWithoutCase(handler, "raw ") || handler[0] == 0) {
        if (r->bitCount != 24)
            return false;
        r->coding = CODING_RAW;
    } else if (sameWithoutCase(handler, "mjpg")) {
        r->coding = CODING_MJPEG;
    } else {
        return false;
    }
    uint8_t next[4];
    if (!readExact(f, next, 4))
        return false;
    if (is(next, "idx1") && !readIndex(r))
        return false;
    const uint64_t bytes = uint64_t{r->width} * r->height * 3;
    if (file_Seek(f, r->moviStart, SEEK_BEGINNING) < 0 ||
        !(r->frame = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(bytes), 0))))
        return false;
    r->frameCapacity = static_cast<uint32_t>(bytes);
    r->current = 0;
    return true;
}

// Puts the file position at or before the chunk of frame n.
bool positionFor(AviReader *r, uint32_t n)
{
    FileHandle *f = r->file;
    if (r->current >= 0 && r->current == n)
        return true;
    const auto v = static_cast<uint32_t>(r->videoStream);
    if (r->indexCount[v] > n) {
        const uint64_t offset = r->index[v][n].offset;
        uint8_t id[4];
        if (file_Seek(f, static_cast<int64_t>(offset), SEEK_BEGINNING) < 0 || !readExact(f, id, 4))
            return false;
        // Writers disagree on where idx1 offsets count from: a chunk identifier at the offset
        // says from the start of the file, else they count from the "movi" list's type.
        const bool absolute = isDigit(id[0]) && isDigit(id[1]) && isDataType(id);
        const int64_t at = absolute ? static_cast<int64_t>(offset) : r->moviStart + static_cast<int64_t>(offset) - 4;
        if (file_Seek(f, at, SEEK_BEGINNING) < 0)
            return false;
        r->current = n;
        return true;
    }
    if (r->current >= 0 && r->current < n)
        return true;
    if (file_Seek(f, r->moviStart, SEEK_BEGINNING) < 0)
        return false;
    r->current = 0;
    return true;
}

// The size of frame n's video chunk, with the file positioned at its data; 0 with nothing found.
bool findChunk(AviReader *r, uint32_t n, uint32_t *size)
{
    FileHandle *f = r->file;
    const uint8_t tens = static_cast<uint8_t>('0' + r->videoStream / 10);
    const uint8_t ones = static_cast<uint8_t>('0' + r->videoStream % 10);
    for (;;) {
        uint8_t head[8];
        if (!readExact(f, head, 8))
            return false;
        const uint32_t chunkSize = le32(head + 4);
        // Later RIFF segments ("AVIX") hold the rest of a long recording: entered like a list.
        if (is(head, "LIST") || is(head, "RIFF")) {
            uint8_t type[4];
            if (!readExact(f, type, 4))
                return false;
            continue;
        }
        const bool video = head[0] == tens && head[1] == ones && head[2] == 'd' && (head[3] == 'b' || head[3] == 'c');
        if (video && r->current == n) {
            *size = chunkSize;
            return true;
        }
        if (video)
            r->current++;
        if (!skip(f, int64_t{chunkSize} + (chunkSize & 1)))
            return false;
    }
}

uint32_t *rawFrame(AviReader *r, uint32_t size)
{
    const uint32_t w = r->width, h = r->height;
    if (size != r->frameCapacity || !readExact(r->file, r->frame, size))
        return nullptr;
    auto *argb = static_cast<uint32_t *>(os_Alloc(w * h * 4, 0));
    if (!argb)
        return nullptr;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *src = r->frame + uint64_t{r->topDown ? y : h - 1 - y} * w * 3;
        uint32_t *dst = argb + uint64_t{y} * w;
        for (uint32_t x = 0; x < w; ++x, src += 3)
            dst[x] = (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
    }
    return argb;
}

// Rebuilds a Motion-JPEG chunk in place into a JPEG stream: the chunk is read behind room for
// the default tables, and copied forward over that room while its markers are walked. Returns
// the stream's length, or 0 when the chunk does not hold one.
uint32_t rebuildJpeg(uint8_t *buffer, uint32_t size)
{
    const uint8_t *in = buffer + AVI_DEFAULT_DHT_SIZE;
    const uint8_t *end = in + size;
    uint8_t *out = buffer;
    if (size < 6 || in[0] != 0xFF || in[1] != 0xD8 || in[2] != 0xFF)
        return 0;
    auto segment = [&]() {
        // The 16-bit length counts itself; the segment must fit the chunk.
        if (end - in < 2)
            return false;
        const uint32_t length = (uint32_t{in[0]} << 8) | in[1];
        if (length < 2 || static_cast<uint32_t>(end - in) < length)
            return false;
        std::memmove(out, in, length);
        out += length;
        in += length;
        return true;
    };
    std::memmove(out, in, 4);
    out += 4;
    in += 4;
    if (!segment())
        return 0;
    bool tables = false;
    while (in < end) {
        const uint8_t byte = *in++;
        *out++ = byte;
        if (byte != 0xFF)
            continue;
        while (in < end && *in == 0xFF)
            *out++ = *in++;
        if (in == end)
            break;
        const uint8_t marker = *in++;
        *out++ = marker;
        if (marker == 0x00)
            continue;
        if (marker == 0xDA) {
            if (!tables) {
                out -= 2;
                std::memcpy(out, avi_DefaultDht, AVI_DEFAULT_DHT_SIZE);
                out += AVI_DEFAULT_DHT_SIZE;
                *out++ = 0xFF;
                *out++ = 0xDA;
            }
            std::memmove(out, in, static_cast<size_t>(end - in));
            out += end - in;
            break;
        }
        if (marker == 0xC4)
            tables = true;
        if (!segment())
            return 0;
    }
    const uint32_t length = static_cast<uint32_t>(out - buffer);
    if (length >= 10 && std::memcmp(buffer + 6, "AVI1", 4) == 0)
        std::memcpy(buffer + 6, "JFIF", 4);
    return length;
}

uint32_t *mjpegFrame(AviReader *r, uint32_t size)
{
    // A chunk cannot be larger than what is left of the file.
    const int64_t here = position(r->file);
    const uint64_t fileSize = file_GetSize(r->file);
    if (here < 0 || fileSize < static_cast<uint64_t>(here) || fileSize - here < size ||
        size > 0xFFFFFFFFu - AVI_DEFAULT_DHT_SIZE)
        return nullptr;
    const uint32_t need = size + AVI_DEFAULT_DHT_SIZE;
    if (need > r->frameCapacity) {
        auto *grown = static_cast<uint8_t *>(os_Alloc(need, 0));
        if (!grown)
            return nullptr;
        os_Free(r->frame);
        r->frame = grown;
        r->frameCapacity = need;
    }
    if (!readExact(r->file, r->frame + AVI_DEFAULT_DHT_SIZE, size))
        return nullptr;
    const uint32_t length = rebuildJpeg(r->frame, size);
    if (!length)
        return nullptr;
    // The caller takes a buffer of the file's frame size: a picture of another size is not
    // decoded at all.
    int32_t w = 0, h = 0;
    if (fmt_DecodeJpeg(r->frame, length, 1, 0, &w, &h, nullptr) != 0 || static_cast<uint32_t>(w) != r->width ||
        static_cast<uint32_t>(h) != r->height)
        return nullptr;
    uint32_t *pixels = nullptr;
    if (fmt_DecodeJpeg(r->frame, length, 0, 0, &w, &h, &pixels) != 0)
        return nullptr;
    if (static_cast<uint32_t>(w) != r->width || static_cast<uint32_t>(h) != r->height) {
        fmt_JpegFreePixels(pixels);
        return nullptr;
    }
    return pixels;
}

}  // namespace

AviReader *avi_OpenReader(FileHandle *file, int32_t *width, int32_t *height, int32_t *frameCount)
{
    auto *r = static_cast<AviReader *>(os_Alloc(sizeof(AviReader), 1));
    if (!r) {
        file_Close(file);
        return nullptr;
    }
    r->file = file;
    r->videoStream = -1;
    if (!openReader(r)) {
        freeReader(r);
        return nullptr;
    }
    if (width)
        *width = static_cast<int32_t>(r->width);
    if (height)
        *height = static_cast<int32_t>(r->height);
    if (frameCount)
        *frameCount = static_cast<int32_t>(r->frameCount);
    return r;
}

uint32_t *avi_ReadFrame(AviReader *r, int32_t frame)
{
    if (!r || frame < 0 || static_cast<uint32_t>(frame) >= r->frameCount)
        return nullptr;
    const auto n = static_cast<uint32_t>(frame);
    uint32_t size = 0;
    uint32_t *argb = nullptr;
    if (positionFor(r, n) && findChunk(r, n, &size))
        argb = r->coding == CODING_RAW ? rawFrame(r, size) : mjpegFrame(r, size);
    if (!argb || ((size & 1) && !skip(r->file, 1))) {
        os_Free(argb);
        r->current = -1;
        return nullptr;
    }
    if (++r->current == r->frameCount) {
        r->current = 0;
        if (file_Seek(r->file, r->moviStart, SEEK_BEGINNING) < 0)
            r->current = -1;
    }
    return argb;
}

uint32_t avi_GetFrameDelay(AviReader *, int32_t)
{
    return 0;
}

void avi_CloseReader(AviReader *r)
{
    if (r)
        freeReader(r);
}
