// Writing AVI files with OpenDML extensions: Motion-JPEG frames beside a silent stereo PCM track,
// in RIFF segments ("AVI " and then "AVIX") with two-level indexes over all of them and a classic
// "idx1" over the first one, which is collected in a spool file until that segment ends.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_avi.h"
#include "formats/image/fmt_jpeg.h"
#include "vm/err/err_codes.h"

namespace {

// Both capacities fill a 16384-byte chunk exactly after 32 bytes of head: 1022 entries of 16
// bytes, or 2044 of 8, come to 16352. Changing one number means changing kIndexChunk and the fixed
// offsets in buildHeader with it.
constexpr uint32_t kSuperEntries = 1022;
constexpr uint32_t kStdEntries = 2044;
constexpr uint32_t kIndexChunk = 16384;  // a super or standard index chunk with its 8-byte header
constexpr uint32_t kNameSize = 1024;
constexpr uint32_t kHeaderFixed = 33116;  // from the file's start to the first INFO string
// Soft limits: prepareIndexes compares the segment's size before it adds a frame, so a segment can
// end past its limit by one frame and one pair of index chunks.
constexpr uint64_t kFirstLimit = 1000000000, kLaterLimit = 2000000000;

uint64_t g_firstLimit = kFirstLimit, g_laterLimit = kLaterLimit;

struct SuperEntry {
    // Absolute position in the file, unlike the offsets in StdEntry.
    uint64_t offset;
    uint32_t size;
    uint32_t duration;  // the start frame count until the standard index it names is complete
};

struct StdEntry {
    // Counted from the start of the RIFF segment to the chunk's data, past its 8-byte head, so 32
    // bits are enough in a file larger than 4 GiB.
    uint32_t offset;
    uint32_t size;
};

// Everything a frame changes. It is copied before each frame and put back when the frame
// fails, so that the frames before it stay whole.
struct AviProgress {
    // The total counts run over the whole file; startSegment sets the ones named for the segment
    // back to 0. The struct holds plain data and owns nothing, which is what lets avi_WriteFrame
    // save and restore it with memcpy.
    uint32_t totalFrames, framesInSegment;
    uint64_t totalVideoBytes, videoBytesInSegment;
    uint32_t largestChunk;
    uint64_t samplesInSegment, totalSamples;
    uint32_t superInUse;
    SuperEntry superIndex[2][kSuperEntries];  // sound, video
    // Entries filled in both stdIndex tables; sound and video advance together, one entry each per
    // frame.
    uint32_t stdInUse;
    // Index chunks lie inside "movi", so patchSegment needs this count for the list's size.
    uint32_t pairsInSegment;
    StdEntry stdIndex[2][kStdEntries];
    uint64_t segmentLimit;
    int64_t segmentStart, moviPosition;
    // 1 until appendSpool has put "idx1" into the file; while it is set, totalFrames counts the
    // first segment alone.
    int32_t firstSegment;
    int64_t end;  // where the last whole frame ended
};

// The values index the id tables and both index arrays, and they match the order of the stream
// lists in the header, which the digits in the chunk ids refer to.
enum Stream { SOUND = 0, VIDEO = 1 };
constexpr const char *kChunkIds[2] = {"00wb", "01dc"};
constexpr const char *kIndexIds[2] = {"ix00", "ix01"};

}  // namespace

struct AviWriter {
    FileHandle *file;
    FileHandle *spool;
    uint32_t width, height;
    int32_t fps, quality;
    char spoolName[kNameSize];
    // Shared by writeStdIndex and appendSpool, so neither may expect its contents to survive a
    // call to the other.
    uint8_t copyBuffer[kIndexChunk];
    // Owned by the writer and replaced by encodeFrame. It stays out of AviProgress because putting
    // back an older copy after a failed frame would bring back a pointer that is already freed.
    JpegEncodedData *lastFrame;
    uint32_t usPerFrame;
    uint32_t sampleRate, blockAlign, channels, bits;
    uint32_t samplesPerFrame;
    uint8_t *silence;
    char title[kNameSize];
    AviProgress now, saved;
};

namespace {

// Stores the low 16 bits, low byte first; higher bits are dropped, which put32 relies on for its
// first half.
inline void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}
// 64-bit values go low half first.
inline void put64(uint8_t *p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void putId(uint8_t *p, const char *id)
{
    std::memcpy(p, id, 4);
}

// Zero bytes count as written without calling file_Write, which the empty sound chunks of very
// high frame rates need. A short write is a failure.
bool writeAll(FileHandle *f, const void *data, uint32_t n)
{
    return n == 0 || file_Write(f, data, n) == n;
}

bool writeHead(FileHandle *f, const char *id, uint32_t size)
{
    uint8_t b[8];
    putId(b, id);
    put32(b + 4, size);
    return writeAll(f, b, 8);
}

// The size counts the four bytes of the type and what follows, not the 8-byte head. Callers pass 0
// for a list still growing, and patchSegment fills it in.
bool writeList(FileHandle *f, const char *id, uint32_t size, const char *type)
{
    uint8_t b[12];
    putId(b, id);
    put32(b + 4, size);
    putId(b + 8, type);
    return writeAll(f, b, 12);
}

bool seekTo(FileHandle *f, int64_t at)
{
    return at >= 0 && file_Seek(f, at, SEEK_BEGINNING) >= 0;
}

// Leaves the position just behind the patched value, so a caller that goes on appending must seek
// back to the end first.
bool patch32(FileHandle *f, int64_t at, uint32_t value)
{
    uint8_t b[4];
    put32(b, value);
    return seekTo(f, at) && writeAll(f, b, 4);
}

// The INFO strings: the title, the software and a comment, each with its NUL and even length.
struct InfoText {
    char software[128];
    char comment[256];
};

// Runs for each writeHeader, at creation and again at the end. Both runs must give strings of
// equal length, or the second header would not end where the first "movi" list starts.
void makeInfo(InfoText *info)
{
    std::snprintf(info->software, sizeof info->software, "Marivelle, by the MarivellePlayer developers");
    utsname host{};
    const char *machine = uname(&host) == 0 ? host.machine : "unknown";
    std::snprintf(info->comment, sizeof info->comment,
                  "This video was made by MarivellePlayer 11.0 (10.01.26) [Linux] [%s], written by the "
                  "MarivellePlayer developers.",
                  machine);
}

// The bytes putString will use: "abc" has 4 bytes with its NUL and takes 12, and "ab" has 3, gets
// a pad byte and takes 12 too. The two functions must stay in step, since the header buffer is
// sized from this one.
uint32_t stringChunk(const char *text)
{
    const auto n = static_cast<uint32_t>(std::strlen(text)) + 1;
    return 8 + n + (n & 1);
}

uint8_t *putString(uint8_t *p, const char *id, const char *text)
{
    const auto n = static_cast<uint32_t>(std::strlen(text)) + 1;
    putId(p, id);
    // The stored length leaves out the pad byte, as RIFF wants it, while the returned pointer
    // passes over it.
    put32(p + 4, n);
    std::memcpy(p + 8, text, n);
    if (n & 1)
        p[8 + n] = 0;
    return p + 8 + n + (n & 1);
}

// Fills only the head and the entries in use; the rest of the chunk stays zero because buildHeader
// works in a zeroed buffer. The durations are right only after completePair has turned the last
// entry's start count into one.
void putSuperIndex(uint8_t *p, const AviWriter *w, int stream)
{
    const AviProgress &s = w->now;
    putId(p, "indx");
    put32(p + 4, kIndexChunk - 8);
    // The entry size in 32-bit words: 4 make the 16 bytes the loop steps by. The standard index
    // has 2 there for its 8 bytes.
    put16(p + 8, 4);
    p[10] = 0;
    p[11] = 0;
    put32(p + 12, s.superInUse);
    putId(p + 16, kChunkIds[stream]);
    uint8_t *e = p + 32;
    for (uint32_t i = 0; i < s.superInUse; ++i, e += 16) {
        put64(e, s.superIndex[stream][i].offset);
        put32(e + 8, s.superIndex[stream][i].size);
        put32(e + 12, s.superIndex[stream][i].duration);
    }
}

// Where the header ends: the first "movi" list starts there.
uint32_t headerSize(const AviWriter *w, const InfoText &info)
{
    return kHeaderFixed + stringChunk(w->title) + stringChunk(info.software) + stringChunk(info.comment);
}

// The header from offset 12 to the end of the INFO list, with the counts as they are now, into a
// zeroed buffer of size - 12 bytes.
void buildHeader(const AviWriter *w, const InfoText &info, uint8_t *buffer, uint32_t size)
{
    const AviProgress &s = w->now;
    // Offsets below are the file's; the buffer starts at 12.
    auto at = [buffer](uint32_t offset) { return buffer + offset - 12; };
    // The INFO list's size from its type at 33112 to the header's end. The same amount goes into
    // the size of "hdrl", because the INFO list lies inside it.
    const uint32_t infoSize = size - 33112;
    // Average bytes per frame scaled to a second, with 0 for a file without frames to avoid the
    // division. 30 frames of 3000000 bytes in all at 33333 microseconds give 100000 * 1000000 /
    // 33333 = 3000030.
    const uint64_t maxBytes = s.totalFrames ? s.totalVideoBytes / s.totalFrames * 1000000 / w->usPerFrame : 0;

    putId(at(12), "LIST");
    put32(at(16), 33092 + infoSize);
    putId(at(20), "hdrl");
    putId(at(24), "avih");
    put32(at(28), 56);
    uint8_t *m = at(32);
    put32(m, w->usPerFrame);
    put32(m + 4, static_cast<uint32_t>(maxBytes));
    put32(m + 12, 0x10);
    put32(m + 16, s.totalFrames);
    put32(m + 24, 2);
    put32(m + 32, w->width);
    put32(m + 36, w->height);

    putId(at(88), "LIST");
    put32(at(92), 16476);
    putId(at(96), "strl");
    putId(at(100), "strh");
    put32(at(104), 56);
    uint8_t *a = at(108);
    putId(a, "auds");
    // Rate divided by scale is the sample rate, as blockAlign cancels out.
    put32(a + 20, w->blockAlign);
    put32(a + 24, w->blockAlign * w->sampleRate);
    put32(a + 32, static_cast<uint32_t>(s.totalSamples));
    put32(a + 36, w->blockAlign * w->samplesPerFrame);
    put32(a + 40, 0xFFFFFFFFu);
    put32(a + 44, w->blockAlign);
    putId(at(164), "strf");
    put32(at(168), 16);
    uint8_t *pcm = at(172);
    put16(pcm, 1);
    put16(pcm + 2, w->channels);
    put32(pcm + 4, w->sampleRate);
    put32(pcm + 8, w->blockAlign * w->sampleRate);
    put16(pcm + 12, w->blockAlign);
    put16(pcm + 14, w->bits);
    putSuperIndex(at(188), w, SOUND);

    putId(at(16572), "LIST");
    put32(at(16576), 16500);
    putId(at(16580), "strl");
    putId(at(16584), "strh");
    put32(at(16588), 56);
    uint8_t *v = at(16592);
    putId(v, "vids");
    putId(v + 4, "MJPG");
    // Video uses microseconds as its scale: 1000000 / 33333 is just above 30 frames a second.
    put32(v + 20, w->usPerFrame);
    put32(v + 24, 1000000);
    put32(v + 32, s.totalFrames);
    put32(v + 36, s.largestChunk);
    put16(v + 52, w->width);
    put16(v + 54, w->height);
    putId(at(16648), "strf");
    put32(at(16652), 40);
    uint8_t *bmp = at(16656);
    put32(bmp, 40);
    put32(bmp + 4, w->width);
    put32(bmp + 8, w->height);
    put16(bmp + 12, 1);
    put16(bmp + 14, 24);
    putId(bmp + 16, "MJPG");
    put32(bmp + 20, w->width * w->height * 3);
    putSuperIndex(at(16696), w, VIDEO);

    putId(at(33080), "LIST");
    put32(at(33084), 16);
    putId(at(33088), "odml");
    putId(at(33092), "dmlh");
    put32(at(33096), 4);
    put32(at(33100), s.totalFrames);
    putId(at(33104), "LIST");
    put32(at(33108), infoSize);
    putId(at(33112), "INFO");
    uint8_t *p = putString(at(33116), "INAM", w->title);
    p = putString(p, "ISFT", info.software);
    putString(p, "ICMT", info.comment);
}

// Called once to reserve the header and once more to overwrite it with the final counts. It leaves
// the position at the header's end, where the "movi" list is written on creation.
bool writeHeader(AviWriter *w)
{
    InfoText info;
    makeInfo(&info);
    const uint32_t size = headerSize(w, info);
    auto *buffer = static_cast<uint8_t *>(os_Alloc(size - 12, 1));
    if (!buffer)
        return false;
    buildHeader(w, info, buffer, size);
    const bool ok = seekTo(w->file, 12) && writeAll(w->file, buffer, size - 12);
    os_Free(buffer);
    return ok;
}

// One standard index chunk of a stream, at the file's position, with the stream's entries.
bool writeStdIndex(AviWriter *w, int stream, uint32_t inUse, int64_t base)
{
    uint8_t *p = w->copyBuffer;
    // Clears what an earlier index or spool copy left, so unused entries and reserved bytes are
    // zero.
    std::memset(p, 0, kIndexChunk);
    putId(p, kIndexIds[stream]);
    put32(p + 4, kIndexChunk - 8);
    put16(p + 8, 2);
    p[10] = 0;
    p[11] = 1;
    put32(p + 12, inUse);
    putId(p + 16, kChunkIds[stream]);
    // The segment's start, to which the reader adds each entry's 32-bit offset.
    put64(p + 20, static_cast<uint64_t>(base));
    uint8_t *e = p + 32;
    for (uint32_t i = 0; i < inUse; ++i, e += 8) {
        put32(e, w->now.stdIndex[stream][i].offset);
        // A set top bit marks a frame that is not a key frame. Every Motion-JPEG frame stands
        // alone, so the bit is kept clear.
        put32(e + 4, w->now.stdIndex[stream][i].size & 0x7FFFFFFFu);
    }
    return writeAll(w->file, p, kIndexChunk);
}

// Rewrites both streams' current standard index chunks with their entries and turns their super
// index entries' start counts into durations.
bool completePair(AviWriter *w, int64_t base)
{
    AviProgress &s = w->now;
    const uint32_t last = s.superInUse - 1;
    for (int stream = SOUND; stream <= VIDEO; ++stream) {
        SuperEntry &e = s.superIndex[stream][last];
        if (!seekTo(w->file, static_cast<int64_t>(e.offset)) || !writeStdIndex(w, stream, s.stdInUse, base))
            return false;
    }
    // With a start count of 2044 and 4088 frames in total this gives 2044 frames; at 1470 samples
    // a frame the sound entry gets 3004680.
    const uint32_t frames = s.totalFrames - s.superIndex[VIDEO][last].duration;
    s.superIndex[VIDEO][last].duration = frames;
    s.superIndex[SOUND][last].duration = frames * w->samplesPerFrame;
    return seekTo(w->file, s.end);
}

// Appends the spooled "idx1" of the first RIFF to the file, at its end.
bool appendSpool(AviWriter *w)
{
    AviProgress &s = w->now;
    // Two entries of 16 bytes for each frame.
    const uint32_t size = s.totalFrames * 32;
    if (!patch32(w->spool, 4, size) || !seekTo(w->spool, 0) || !seekTo(w->file, s.end))
        return false;
    uint32_t left = 8 + size;
    while (left) {
        const uint32_t n = left < kIndexChunk ? left : kIndexChunk;
        if (file_Read(w->spool, w->copyBuffer, n) != n || !writeAll(w->file, w->copyBuffer, n))
            return false;
        left -= n;
    }
    s.end += 8 + size;
    s.firstSegment = 0;
    return true;
}

bool patchSegment(AviWriter *w)
{
    const AviProgress &s = w->now;
    // The type, two 8-byte chunk heads a frame, the padded video, the index chunks and 4 bytes a
    // sample. Two frames of 10000 bytes at 1470 samples with one index pair give 4 + 32 + 20000 +
    // 32768 + 11760 = 64564.
    const uint64_t movi = 4 + 16 * uint64_t{s.framesInSegment} + s.videoBytesInSegment +
                          uint64_t{2 * kIndexChunk} * s.pairsInSegment + 4 * s.samplesInSegment;
    return patch32(w->file, s.segmentStart + 4, static_cast<uint32_t>(s.end - s.segmentStart - 8)) &&
           patch32(w->file, s.moviPosition + 4, static_cast<uint32_t>(movi)) && seekTo(w->file, s.end);
}

// Closes the current segment before the counts are cleared, as patchSegment computes the sizes
// from them. The index pair of the old segment is left to prepareIndexes, which completes it
// afterwards.
bool startSegment(AviWriter *w)
{
    AviProgress &s = w->now;
    if (s.firstSegment && !appendSpool(w))
        return false;
    if (!patchSegment(w))
        return false;
    s.framesInSegment = 0;
    s.videoBytesInSegment = 0;
    s.samplesInSegment = 0;
    s.pairsInSegment = 0;
    s.segmentStart = s.end;
    // The "movi" list follows the 12 bytes of the RIFF head, and both heads together are the 24
    // bytes added to the end.
    s.moviPosition = s.end + 12;
    s.segmentLimit = g_laterLimit;
    s.end += 24;
    return writeList(w->file, "RIFF", 0, "AVIX") && writeList(w->file, "LIST", 0, "movi");
}

// Steps 1 and 2 of a frame: a new segment when this one is full, and new standard indexes at a
// segment's start and when the current ones are full.
int32_t prepareIndexes(AviWriter *w)
{
    AviProgress &s = w->now;
    // Kept from before startSegment moves segmentStart: the entries completePair writes are
    // relative to the old segment.
    const int64_t base = s.segmentStart;
    const bool newSegment = static_cast<uint64_t>(s.end - s.segmentStart) > s.segmentLimit;
    const bool renew = newSegment || s.framesInSegment == 0 || s.stdInUse == kStdEntries;
    if (!renew)
        return 0;
    // The super indexes have room for this many standard index pairs, and no more.
    if (s.superInUse == kSuperEntries)
        return ERR_WRONGUSAGE;
    if (newSegment && !startSegment(w))
        return ERR_WRITE;
    if ((newSegment || s.stdInUse == kStdEntries) && s.superInUse && !completePair(w, base))
        return ERR_WRITE;
    for (int stream = SOUND; stream <= VIDEO; ++stream) {
        // The third value is the start frame count, which completePair later replaces. The blank
        // chunk written next only reserves the place; its entries stay in memory until the pair is
        // complete.
        s.superIndex[stream][s.superInUse] = {static_cast<uint64_t>(s.end), kIndexChunk, s.totalFrames};
        if (!writeStdIndex(w, stream, 0, s.segmentStart))
            return ERR_WRITE;
        s.end += kIndexChunk;
    }
    std::memset(s.stdIndex, 0, sizeof s.stdIndex);
    s.stdInUse = 0;
    s.pairsInSegment++;
    s.superInUse++;
    return 0;
}

int32_t encodeFrame(AviWriter *w, const uint32_t *argb)
{
    fmt_JpegFreeEncoded(w->lastFrame);
    // Cleared at once, so that freeWriter or the next frame does not free it again if encoding
    // fails.
    w->lastFrame = nullptr;
    JpegEncodeRequest request{};
    request.pixels = argb;
    request.bytesPerRow = static_cast<int32_t>(w->width * 4);
    request.width = static_cast<int32_t>(w->width);
    request.height = static_cast<int32_t>(w->height);
    request.quality = w->quality;
    request.byteOrder = 0;
    if (int32_t rc = fmt_EncodeJpeg(&request))
        return rc;
    w->lastFrame = request.encoded;
    // In a JPEG that begins with an APP0 segment its identifier starts at byte 6, after two
    // markers and a length. Four bytes there need a size of at least 10.
    if (request.encoded->size >= 10)
        std::memcpy(request.encoded->buffer + 6, "AVI1", 4);
    return 0;
}

// Encodes before touching the file, then writes indexes if needed, sound, video and the "idx1"
// entries. The counters and s.end move last, so the steps before them see the number of whole
// frames.
int32_t writeFrame(AviWriter *w, const uint32_t *argb)
{
    AviProgress &s = w->now;
    if (int32_t rc = encodeFrame(w, argb))
        return rc;
    if (!seekTo(w->file, s.end))
        return ERR_WRITE;
    if (int32_t rc = prepareIndexes(w))
        return rc;
    // Only the low half is needed, because unsigned subtraction wraps. For a segment at 5000000000
    // the first sound data lies at 5000032800; the low halves 705065504 and 705032704 still differ
    // by 32800.
    const auto low = static_cast<uint32_t>(s.segmentStart);
    const uint32_t soundSize = w->blockAlign * w->samplesPerFrame;
    // Read after prepareIndexes, which may have moved the end past new lists and index chunks.
    const int64_t soundAt = s.end;
    std::memset(w->silence, 0, soundSize);
    s.stdIndex[SOUND][s.stdInUse] = {static_cast<uint32_t>(soundAt + 8) - low, soundSize};
    if (!writeHead(w->file, kChunkIds[SOUND], soundSize) || !writeAll(w->file, w->silence, soundSize))
        return ERR_WRITE;

    const JpegEncodedData *jpeg = w->lastFrame;
    const int64_t videoAt = soundAt + 8 + soundSize;
    // Chunks start at even offsets. The pad byte counts in the segment's size and in s.end but not
    // in the size given in the chunk's head or its index entries. Sound needs none, being a
    // multiple of 4 bytes.
    const uint32_t pad = jpeg->size & 1;
    const uint8_t zero = 0;
    s.stdIndex[VIDEO][s.stdInUse] = {static_cast<uint32_t>(videoAt + 8) - low, jpeg->size};
    s.stdInUse++;
    if (!writeHead(w->file, kChunkIds[VIDEO], jpeg->size) || !writeAll(w->file, jpeg->buffer, jpeg->size) ||
        (pad && !writeAll(w->file, &zero, 1)))
        return ERR_WRITE;
    if (jpeg->size > s.largestChunk)
        s.largestChunk = jpeg->size;

    if (s.firstSegment) {
        uint8_t e[32];
        putId(e, kChunkIds[SOUND]);
        put32(e + 4, 0x10);
        // "idx1" gets the position of the chunk's head in the file, 8 bytes before what the
        // standard index names.
        put32(e + 8, static_cast<uint32_t>(soundAt));
        put32(e + 12, soundSize);
        putId(e + 16, kChunkIds[VIDEO]);
        put32(e + 20, 0x10);
        put32(e + 24, static_cast<uint32_t>(videoAt));
        put32(e + 28, jpeg->size);
        // Each frame has its own place behind the 8-byte head, so a frame written after a failed
        // one replaces that one's entries instead of following them.
        if (!seekTo(w->spool, 8 + int64_t{s.totalFrames} * 32) || !writeAll(w->spool, e, 32))
            return ERR_WRITE;
    }
    s.framesInSegment++;
    s.totalFrames++;
    s.videoBytesInSegment += jpeg->size + pad;
    s.totalVideoBytes += jpeg->size + pad;
    s.samplesInSegment += w->samplesPerFrame;
    s.totalSamples += w->samplesPerFrame;
    s.end = videoAt + 8 + jpeg->size + pad;
    return 0;
}

// Works on a partly built writer, since fields not reached yet are zero. The spool is closed
// before its file is deleted.
void freeWriter(AviWriter *w)
{
    if (w->file)
        file_Close(w->file);
    if (w->spool)
        file_Close(w->spool);
    if (w->spoolName[0])
        os_DeleteFile(w->spoolName);
    fmt_JpegFreeEncoded(w->lastFrame);
    os_Free(w->silence);
    os_Free(w);
}

}  // namespace

// Zero brings back the default. The first limit is read when a writer is created, the later one
// whenever a segment starts, so it also affects writers already open.
void avi_SetSegmentLimits(uint64_t first, uint64_t later)
{
    g_firstLimit = first ? first : kFirstLimit;
    g_laterLimit = later ? later : kLaterLimit;
}

int32_t avi_CreateWriter(const char *name, const char *adapter, UserTag *userTags, int32_t fps, int32_t width,
                         int32_t height, int32_t quality, const char *title, AviWriter **writer)
{
    *writer = nullptr;
    // Above a million frames a second a frame lasts less than the microsecond the headers count in.
    if (fps <= 0 || fps > 1000000 || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return ERR_WRONGUSAGE;
    auto *w = static_cast<AviWriter *>(os_Alloc(sizeof(AviWriter), 1));
    if (!w)
        return ERR_MEM;
    w->width = static_cast<uint32_t>(width);
    w->height = static_cast<uint32_t>(height);
    w->fps = fps;
    w->quality = quality;
    // Whole microseconds round the rate: 24 frames a second gives 41666, and 3000 gives 333. The
    // rate taken back from that, 24 and 3003, is what the sound is fitted to.
    w->usPerFrame = 1000000u / static_cast<uint32_t>(fps);
    const uint32_t rate = 1000000u / w->usPerFrame;
    w->sampleRate = 44100;
    // Lowers the sample rate until every frame gets the same whole number of samples: at 24 frames
    // a second 44100 becomes 44088, or 1837 a frame. The loop ends at the latest at 0, which every
    // rate divides.
    while (w->sampleRate % rate)
        w->sampleRate--;
    w->samplesPerFrame = w->sampleRate / rate;
    w->blockAlign = 4;
    w->channels = 2;
    w->bits = 16;
    // Above 44100 frames a second no whole sample fits a frame: the sound chunks are empty.
    if (!(w->silence = static_cast<uint8_t *>(os_Alloc(w->blockAlign * w->samplesPerFrame + 1, 1)))) {
        freeWriter(w);
        return ERR_MEM;
    }
    AviProgress &s = w->now;
    s.segmentLimit = g_firstLimit;
    s.firstSegment = 1;
    // Cut to the buffer's size and fixed from here on, because the header's length depends on it.
    std::snprintf(w->title, sizeof w->title, "%s", title ? title : "");
    if (os_MakeTempFileName(w->spoolName, sizeof w->spoolName) != 0) {
        w->spoolName[0] = 0;
        freeWriter(w);
        file_SetErrorArg(os_GetTempFolder());
        return ERR_WRITEFILE;
    }
    if (!(w->file = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapter, userTags))) {
        freeWriter(w);
        file_SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    if (!(w->spool = file_Open(w->spoolName, FILEMODE_UPDATE, "", nullptr))) {
        // The name is part of w, so it is handed over before freeWriter frees w.
        file_SetErrorArg(w->spoolName);
        freeWriter(w);
        return ERR_WRITEFILE;
    }
    uint8_t riff[12];
    putId(riff, "RIFF");
    put32(riff + 4, 0);
    putId(riff + 8, "AVI ");
    if (!writeAll(w->file, riff, 12) || !writeHeader(w) || !writeList(w->file, "LIST", 0, "movi") ||
        !writeHead(w->spool, "idx1", 0)) {
        freeWriter(w);
        return ERR_WRITE;
    }
    s.segmentStart = 0;
    // The position just behind the first "movi" list's 12-byte head, where the first index chunk
    // will go.
    s.end = file_Seek(w->file, 0, SEEK_CURRENT);
    s.moviPosition = s.end - 12;
    *writer = w;
    return 0;
}

// A failed frame leaves the writer usable: the old progress comes back, and the next frame or the
// finish starts again at the old s.end.
int32_t avi_WriteFrame(AviWriter *w, const uint32_t *argb)
{
    if (!w || !argb)
        return ERR_WRONGUSAGE;
    std::memcpy(&w->saved, &w->now, sizeof w->now);
    const int32_t rc = writeFrame(w, argb);
    if (rc)
        std::memcpy(&w->now, &w->saved, sizeof w->now);
    return rc;
}

// Frees the writer whether or not the writes succeed; NULL is accepted and gives 0. The order
// matters: index entries, then "idx1", which moves the end, then the segment sizes that depend on
// it, and last the header with the final durations. Without any frame the index pair is skipped
// and "idx1" is empty.
int32_t avi_FinishWriter(AviWriter *w)
{
    if (!w)
        return 0;
    AviProgress &s = w->now;
    bool ok = seekTo(w->file, s.end);
    if (ok && s.superInUse)
        ok = completePair(w, s.segmentStart);
    if (ok && s.firstSegment)
        ok = appendSpool(w);
    ok = ok && patchSegment(w) && writeHeader(w) && file_Flush(w->file, 0);
    int32_t result = ok ? 0 : ERR_WRITE;
    const int32_t closed = file_Close(w->file);
    // Keeps freeWriter from closing the file a second time.
    w->file = nullptr;
    // An earlier write error is kept in preference to a failed close.
    if (!closed && !result)
        result = ERR_CLOSEFILE;
    freeWriter(w);
    return result;
}
