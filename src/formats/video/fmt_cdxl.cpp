// The built-in CDXL reader. All numbers in the file are big-endian.
#include "formats/video/fmt_cdxl.h"

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_iff.h"

namespace {

constexpr uint32_t kTypeAccepted = 1;
constexpr uint32_t kHamCoding = 1;
// The pen buffer holds one byte per pixel and the palette 256 entries: deeper frames and larger
// colour maps are not taken.
constexpr uint32_t kMaxPlanes = 8;
constexpr uint32_t kMaxColourMap = CDXL_PALETTE_ENTRIES * 2;
// Every packet is one allocation whose size the packet record reports in 32 bits.
constexpr uint64_t kMaxPacketBytes = 0x7FFFFFFFu;

// The fields stand in file order. word6 and word10 carry their byte offsets as names; nothing here
// interprets them, they are only copied into the packet.
struct Header {
    uint8_t type, info;
    uint32_t frameSize, word6, word10;
    uint16_t width, height;
    uint8_t reserved, planes;
    uint16_t colourMapSize, soundSize;
};

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened before its shift: a plain uint8_t promotes to int, where a top byte of
    // 0x80 or more would reach the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// b must hold the full 24 bytes, the last field being the two at offset 22.
Header parseHeader(const uint8_t *b)
{
    return Header{b[0], b[1], be32(b + 2), be32(b + 6), be32(b + 10), be16(b + 14), be16(b + 16), b[18], b[19],
                  be16(b + 20), be16(b + 22)};
}

// Toward zero and saturating, NaN 0.
uint32_t truncU32(double d)
{
    // Written as a negated comparison because every comparison with NaN is false, so NaN takes
    // this branch too.
    if (!(d > 0))
        return 0;
    // Converting a double beyond the target's range is undefined, so large values and infinity are
    // caught before the cast.
    return d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

// Bytes in one row of one bitplane, padded to a whole 16-bit word: width 320 gives 335 >> 3 = 41,
// masked to 40; width 321 gives 42.
uint32_t rowBytes(uint32_t width)
{
    return ((width + 15) >> 3) & 0x3FFE;
}

// Size of all planes together, 64 bits wide because readLayout calls it before any header field is
// checked. 320 x 200 in 6 planes is 40 x 200 x 6 = 48000.
uint64_t videoBytes(const Header &h)
{
    return uint64_t{h.planes} * h.height * rowBytes(h.width);
}

uint64_t penBytes(const CdxlReader *r)
{
    return uint64_t{r->width} * r->height;
}

// The sizes every frame must share with the first.
bool sameSizes(const CdxlReader *r, const Header &h)
{
    // readLayout checked its limits on the first header only, and the buffers are sized from the
    // reader, so equality here extends those checks to every later frame. The type, info and the
    // two odd words may differ.
    return h.frameSize == r->frameSize && h.width == r->width && h.height == r->height && h.planes == r->planes &&
           h.colourMapSize == r->colourMapSize && h.soundSize == r->soundSize;
}

bool skip(FileHandle *file, uint64_t bytes)
{
    return bytes == 0 || file_Seek(file, static_cast<int64_t>(bytes), SEEK_CURRENT) >= 0;
}

// The frame after the current one: its padding skipped.
void finishFrame(CdxlReader *r)
{
    skip(r->file, r->padding);
    ++r->currentFrame;
}

CdxlPacket *allocPacket(uint64_t dataBytes)
{
    // The data lies directly behind the record in one block, so a single os_Free releases both.
    // The narrowing is harmless because readLayout refuses files whose video packet would pass
    // kMaxPacketBytes.
    return static_cast<CdxlPacket *>(os_Alloc(static_cast<uint32_t>(sizeof(CdxlPacket) + dataBytes), 1));
}

// Reads header, colour map and planes of the current frame, and reserves the pen bytes that
// cdxl_DecodeVideoFrame fills later. Returns -1 at the end of the stream or on a short or
// mismatched frame, -2 when memory runs out. On success the caller owns the packet.
int32_t videoPacket(CdxlReader *r, MvpVideoPacketInfo *info)
{
    if (r->currentFrame >= r->frameCount)
        return -1;
    const uint64_t bytes = sizeof(CdxlPacket) + r->videoSize + penBytes(r);
    CdxlPacket *p = allocPacket(r->videoSize + penBytes(r));
    if (!p)
        return -2;
    p->planar = reinterpret_cast<uint8_t *>(p + 1);
    p->pens = p->planar + r->videoSize;
    uint8_t raw[CDXL_HEADER_BYTES];
    uint8_t map[kMaxColourMap];
    bool ok = file_Read(r->file, raw, sizeof raw) == sizeof raw;
    const Header h = parseHeader(raw);
    // Every frame carries its own header: one whose sizes differ ends the stream instead of
    // being read with the first frame's sizes.
    ok = ok && sameSizes(r, h);
    // map is large enough because sameSizes has just tied this frame to the size readLayout
    // limited. The && chain stops reading at the first failure.
    ok = ok && file_Read(r->file, map, r->colourMapSize) == r->colourMapSize;
    ok = ok && file_Read(r->file, p->planar, static_cast<uint32_t>(r->videoSize)) == r->videoSize;
    if (!ok) {
        os_Free(p);
        return -1;
    }
    p->type = h.type, p->info = h.info;
    p->words[0] = h.frameSize, p->words[1] = h.word6, p->words[2] = h.word10;
    p->width = h.width, p->height = h.height, p->reserved = h.reserved, p->planes = h.planes;
    p->colourMapSize = h.colourMapSize, p->soundSize = h.soundSize;
    for (uint32_t i = 0; i < r->colourMapSize / 2; ++i)
        p->palette[i] = cdxl_Colour(be16(map + 2 * i));
    // Taken before finishFrame advances the counter, so picture and sound of one frame get the
    // same time.
    p->pts = r->currentFrame / r->framesPerSecond;
    if (h.soundSize > 0)
        r->soundPending = 1;  // the file stays at the samples
    else
        finishFrame(r);
    info->packet = p;
    info->stream = 0;
    info->size = static_cast<uint32_t>(bytes);
    info->pts = p->pts;
    return 0;
}

// Runs only while soundPending is set, with the file standing at the samples behind the planes.
// The frame is finished here, not in videoPacket, since its padding follows the sound.
int32_t soundPacket(CdxlReader *r, MvpVideoPacketInfo *info)
{
    CdxlPacket *p = allocPacket(r->soundSize);
    if (!p)
        return -2;
    p->sound = reinterpret_cast<int8_t *>(p + 1);
    if (file_Read(r->file, p->sound, r->soundSize) != r->soundSize) {
        os_Free(p);
        return -1;
    }
    p->soundSize = static_cast<uint16_t>(r->soundSize);
    p->pts = r->currentFrame / r->framesPerSecond;
    r->soundPending = 0;
    finishFrame(r);
    info->packet = p;
    info->stream = 1;
    info->size = static_cast<uint32_t>(sizeof(CdxlPacket) + r->soundSize);
    info->pts = p->pts;
    return 0;
}

// The first frame's header into the reader; false for a file this reader does not take.
bool readLayout(CdxlReader *r)
{
    uint8_t raw[CDXL_HEADER_BYTES];
    if (file_Read(r->file, raw, sizeof raw) != sizeof raw)
        return false;
    const Header h = parseHeader(raw);
    if (h.type != kTypeAccepted)
        return false;
    const uint64_t fileSize = file_GetSize(r->file);
    // A file no longer than one frame is refused, so frameCount is at least 1, which the clamp in
    // cdxl_SeekVideo relies on.
    if (fileSize == FILE_UNKNOWNSIZE || fileSize <= h.frameSize)
        return false;
    // A frame size of 0 would pass the check of the second frame and leave no rate; a frame too
    // small for its own parts would make the padding negative and seek backwards; deeper frames
    // or larger colour maps would overrun the pen bytes or the palette.
    const uint64_t video = videoBytes(h);
    if (h.frameSize == 0 || h.planes == 0 || h.planes > kMaxPlanes || h.colourMapSize > kMaxColourMap)
        return false;
    const uint64_t parts = uint64_t{CDXL_HEADER_BYTES} + h.colourMapSize + video + h.soundSize;
    if (parts > h.frameSize)
        return false;
    const uint64_t pens = uint64_t{h.width} * h.height;
    if (sizeof(CdxlPacket) + video + pens > kMaxPacketBytes)
        return false;
    uint8_t second[4];
    // The frame size sits at offset 2 of a header, so the second frame must repeat it at frameSize
    // + 2. The last seek returns to the start because videoPacket reads the first header again.
    if (file_Seek(r->file, int64_t{h.frameSize} + 2, SEEK_BEGINNING) < 0 ||
        file_Read(r->file, second, sizeof second) != sizeof second || be32(second) != h.frameSize ||
        file_Seek(r->file, 0, SEEK_BEGINNING) < 0)
        return false;
    r->width = h.width;
    r->height = h.height;
    r->bytesPerRow = rowBytes(h.width);
    r->planes = h.planes;
    r->soundSize = h.soundSize;
    r->colourMapSize = h.colourMapSize;
    r->frameSize = h.frameSize;
    r->videoSize = video;
    r->padding = h.frameSize - parts;
    // Whole frames only: a cut-off last frame is not counted. The cap lets cdxl_GetVideoFrames
    // return the count as a signed number.
    const uint64_t frames = fileSize / h.frameSize;
    r->frameCount = frames > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(frames);
    r->ham = (h.info & 0x0F) == kHamCoding;
    r->framesPerSecond = cdxl_FramesPerSecond(h.frameSize);
    return true;
}

}  // namespace

// The rate depends on the frame size alone and jumps at the two limits: 12800 bytes give 12 frames
// a second, 13001 about 23.6. A size of 0 must be refused beforehand, as readLayout does.
double cdxl_FramesPerSecond(uint32_t frameBytes)
{
    const double s = frameBytes;
    if (frameBytes < 13001)
        return 153600.0 / s;
    if (frameBytes < 40001)
        return 307200.0 / s;
    return 614400.0 / s;
}

uint32_t cdxl_Colour(uint16_t entry)
{
    const uint32_t r = (entry >> 8) & 15, g = (entry >> 4) & 15, b = entry & 15;
    // Times 17 repeats the four bits, so 15 becomes 255 and 8 becomes 0x88: entry 0x0F80 turns
    // into 0x00FF8800.
    return (r * 17) << 16 | (g * 17) << 8 | b * 17;
}

CdxlReader *cdxl_OpenVideo(const char *fileName, MvpVideoFormat *format)
{
    auto *r = static_cast<CdxlReader *>(os_Alloc(sizeof(CdxlReader), 1));
    if (!r)
        return nullptr;
    r->file = file_Open(fileName, FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_STREAM16, nullptr, nullptr);
    if (!r->file || !readLayout(r)) {
        // Also handles a reader whose file did not open.
        cdxl_CloseVideo(r);
        return nullptr;
    }
    r->canSeek = (file_GetStreamFlags(r->file) & FILESTREAM_NOSEEK) ? 0 : 1;
    format->width = r->width;
    format->height = r->height;
    format->duration = truncU32(r->frameCount / r->framesPerSecond * 1000.0);
    // One byte is one sample: 12 frames a second with 920 sound bytes each make 11040 Hz.
    format->frequency = truncU32(r->framesPerSecond * r->soundSize);
    format->channels = r->soundSize != 0 ? 1 : 0;
    format->seekByBytes = 0;
    format->byteRate = 0;
    format->rgbOutput = 1;
    format->flags = r->canSeek ? MVP_VIDEO_CANSEEK : 0;
    format->timeBase = 0.0;
    return r;
}

void cdxl_CloseVideo(CdxlReader *reader)
{
    if (!reader)
        return;
    if (reader->file)
        file_Close(reader->file);
    os_Free(reader);
}

int32_t cdxl_NextPacket(CdxlReader *reader, MvpVideoPacketInfo *info)
{
    // A frame with sound yields two packets, picture first; soundPending remembers which is due.
    return reader->soundPending ? soundPacket(reader, info) : videoPacket(reader, info);
}

void cdxl_FreePacket(void *packet)
{
    os_Free(packet);
}

// Turns the planes into one pen per pixel inside the packet, then the pens into 32-bit words in
// the caller's plane 0, which must hold width x height of them without gaps between rows.
int32_t cdxl_DecodeVideoFrame(CdxlReader *reader, CdxlPacket *packet, MvpVideoFrameInfo *info)
{
    const uint32_t w = reader->width, h = reader->height;
    auto *out = reinterpret_cast<uint32_t *>(info->planes[0]);
    fmt_PlanarToChunky(packet->planar, w, h, reader->planes, reader->bytesPerRow, packet->pens, w);
    if (!reader->ham)
        fmt_PensToArgb(packet->pens, out, packet->palette, w, h);
    else if (reader->planes > 6)
        fmt_Ham8ToArgb(packet->pens, out, packet->palette, w, h);
    else
        fmt_Ham6ToArgb(packet->pens, out, packet->palette, w, h);
    info->pitches[0] = w * 4;
    info->repeat = 0;
    info->bytePos = 0;
    info->dts = packet->pts;
    info->pts = -1.0;
    return 0;
}

int32_t cdxl_DecodeAudioFrame(CdxlReader *, CdxlPacket *packet, MvpAudioFrameInfo *info)
{
    uint32_t n = packet->soundSize;
    // Only whole 16-bit samples are written: a capacity of 1001 bytes takes 500.
    if (uint64_t{n} * 2 > info->capacity)
        n = info->capacity / 2;
    for (uint32_t i = 0; i < n; ++i) {
        // Widens signed 8-bit samples to 16 bits: -128 becomes -32768, 127 becomes 32512.
        const int16_t sample = static_cast<int16_t>(packet->sound[i] * 256);
        // memcpy because the output buffer need not be aligned for 16-bit access.
        std::memcpy(info->buffer + 2 * i, &sample, 2);
    }
    info->produced = n * 2;
    info->finished = 1;
    return 0;
}

int32_t cdxl_SeekVideo(CdxlReader *reader, uint32_t ms)
{
    if (!reader->canSeek)
        return -1;
    // Milliseconds times the rate, then the thousandth: a whole number of frames stays whole.
    uint32_t frame = truncU32(double(ms) * reader->framesPerSecond / 1000.0);
    if (frame >= reader->frameCount)
        frame = reader->frameCount - 1;
    // The reader's position changes only after the seek succeeded. At 12 frames a second, 2500 ms
    // lands on frame 30.
    if (file_Seek(reader->file, int64_t{frame} * reader->frameSize, SEEK_BEGINNING) < 0)
        return -1;
    reader->currentFrame = frame;
    // The file now stands at a header; sound still pending would take its bytes for samples.
    reader->soundPending = 0;
    return 0;
}

// Nothing to drop in either flush: the decoders keep no state from one packet to the next.
void cdxl_FlushAudio(CdxlReader *) {}

void cdxl_FlushVideo(CdxlReader *) {}

int32_t cdxl_GetVideoFrames(CdxlReader *reader)
{
    return static_cast<int32_t>(reader->frameCount);
}

const char *cdxl_GetVideoFormat(CdxlReader *)
{
    return "CDXL";
}
