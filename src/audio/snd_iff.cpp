// IFF 8SVX and 16SV: the reader (mono, or stereo as a block of left samples followed by a block of
// right samples) and the writer, which collects the right channel in a memory file until the end.
#include <cstring>

#include "audio/snd_file.h"
#include "audio/snd_pcm.h"
#include "audio/snd_stream.h"
#include "core/files/file.h"
#include "vm/err/err_codes.h"

namespace {

// The two bytes are joined by value, so neither the host's byte order nor the alignment of p
// matters: 0x56 0x22 gives 0x5622, a rate of 22050.
uint32_t be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t *p)
{
    return be16(p) << 16 | be16(p + 2);
}
// Bits of v above the low 16 are dropped, which lets put32 pass its whole word for the lower half.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

// The stereo reader keeps a window of each channel's block in the line buffer, so that reads of
// a few thousand frames do not each seek back and forth between the two blocks.
constexpr uint64_t kLineWindowFrames = 32 * 1024;

// The file's samples of one channel made what the stream delivers: 8-bit unsigned, 16-bit native.
void toStream(uint8_t *p, uint64_t samples, uint32_t sampleBytes)
{
    if (sampleBytes == 1)
        snd_FlipSign8(p, samples);
    else
        snd_SwapBigToNative16(p, samples);
}

// Fills both windows from frame `at`; the frames both hold (0 at the end of either block).
uint32_t fillWindows(SoundStream *s, uint32_t at)
{
    FileHandle *f = static_cast<FileHandle *>(s->file);
    const uint32_t sb = s->bits / 8;
    // at must not lie beyond frameCount, or this unsigned difference wraps; readStereo keeps to
    // that because its want is already cut to the frames left.
    uint64_t n = s->frameCount - at;
    if (n > kLineWindowFrames)
        n = kLineWindowFrames;
    const uint64_t bytes = n * sb;
    // The buffer gets its full size at once, 64 KiB for 8-bit and 128 KiB for 16-bit samples,
    // because the right window starts at a fixed offset even when n is small. The old buffer is
    // freed only when the new one exists, so a failed allocation leaves the previous windows
    // usable.
    if (2 * bytes > s->lineCapacity) {
        auto *grown = static_cast<uint8_t *>(os_Alloc(uint32_t(2 * kLineWindowFrames * sb), 0));
        if (!grown)
            return 0;
        os_Free(s->lineBuffer);
        s->lineBuffer = grown;
        s->lineCapacity = 2 * kLineWindowFrames * sb;
    }
    uint8_t *left = s->lineBuffer;
    uint8_t *right = s->lineBuffer + kLineWindowFrames * sb;
    // The right block begins where the left one ends: frame count x sample size after the first.
    const uint64_t leftPos = s->dataStart + uint64_t(at) * sb;
    // With 500 frames of 16-bit samples, frame 10 lies at dataStart + 20 on the left and at
    // dataStart + 1020 on the right.
    const uint64_t rightPos = s->dataStart + uint64_t(s->frameCount) * sb + uint64_t(at) * sb;
    const uint32_t gotLeft = snd_ReadFramesAt(f, &s->filePos, leftPos, left, uint32_t(n), sb);
    const uint32_t gotRight = gotLeft ? snd_ReadFramesAt(f, &s->filePos, rightPos, right, gotLeft, sb) : 0;
    // Converting once per fill means that readStereo copies finished samples, however many reads
    // one window serves.
    toStream(left, gotRight, sb);
    toStream(right, gotRight, sb);
    // A frame is there only when both its samples are.
    s->lineFrame = at;
    // After an empty fill this is 0, so the range test in readStereo fails for every frame and the
    // next read tries the file again.
    s->lineFrames = gotRight;
    return gotRight;
}

template <typename T>
void interleave(T *out, const T *left, const T *right, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

// Copies run by run, each ending at the window's end or at want. With an empty window, a read of
// 40000 frames from frame 0 fills at 0 and copies 32768, then fills at 32768 and copies 7232. A
// fill that yields nothing ends the loop, and the short count tells the caller.
uint32_t readStereo(SoundStream *s, uint8_t *out, uint32_t want)
{
    const uint32_t sb = s->bits / 8;
    uint32_t done = 0;
    while (done < want) {
        const uint32_t at = s->frame + done;
        if (at < s->lineFrame || at >= s->lineFrame + s->lineFrames) {
            if (!fillWindows(s, at))
                break;
        }
        const uint32_t offset = at - s->lineFrame;
        uint32_t n = s->lineFrame + s->lineFrames - at;
        if (n > want - done)
            n = want - done;
        const uint8_t *left = s->lineBuffer + uint64_t(offset) * sb;
        const uint8_t *right = s->lineBuffer + kLineWindowFrames * sb + uint64_t(offset) * sb;
        uint8_t *dst = out + uint64_t(done) * 2 * sb;
        if (sb == 1) {
            interleave(dst, left, right, n);
        } else {
            // The caller's buffer need not be aligned for 16-bit words.
            for (uint32_t i = 0; i < n; ++i) {
                std::memcpy(dst + 4 * uint64_t(i), left + 2 * uint64_t(i), 2);
                std::memcpy(dst + 4 * uint64_t(i) + 2, right + 2 * uint64_t(i), 2);
            }
        }
        done += n;
    }
    return done;
}

}  // namespace

uint32_t fmt_OpenIffStream(SoundStream *s, uint32_t sixteen)
{
    FileHandle *f = static_cast<FileHandle *>(s->file);
    uint8_t vhdr[24];
    // VHDR has to be the first chunk: its size word is at offset 16, after FORM, the form size,
    // the type and the chunk name. The 20 bytes of content follow, with the rate at offset 32 and
    // the compression byte at 35, so the next chunk begins at 40.
    if (file_Seek(f, 16, SEEK_BEGINNING) < 0 || snd_ReadFully(f, vhdr, 24) != 24 || be32(vhdr) != 20)
        return 0;
    const uint32_t rate = be16(vhdr + 16);
    if (vhdr[19] != 0)
        return 0;
    bool stereo = false;
    uint64_t pos = 40;
    // Walks the chunks until BODY. Each turn moves at least 8 bytes on, so a file without BODY
    // ends at the failed read. No field of the stream is written before BODY is found, so a
    // refused file leaves them as they were.
    for (;;) {
        uint8_t head[8];
        if (file_Seek(f, int64_t(pos), SEEK_BEGINNING) < 0 || snd_ReadFully(f, head, 8) != 8)
            return 0;
        const uint32_t size = be32(head + 4);
        if (std::memcmp(head, "BODY", 4) == 0) {
            s->chunkSize = size;
            s->dataStart = pos + 8;
            break;
        }
        if (std::memcmp(head, "CHAN", 4) == 0) {
            uint8_t value[4];
            // 6 stands for both sides together; any other value, or a CHAN chunk that cannot be
            // read, leaves the stream mono. A CHAN chunk behind BODY is not seen.
            stereo = snd_ReadFully(f, value, 4) == 4 && be32(value) == 6;
        }
        // Chunks are padded to an even length that their size does not count: a size of 5 moves
        // pos by 8 + 5 + 1 = 14.
        pos += 8 + uint64_t(size) + (size & 1);
    }
    s->channels = stereo ? 2 : 1;
    s->bits = sixteen ? 16 : 8;
    s->flags = sixteen ? SAMPLEFLAGS_NATIVE16 : 0;
    s->bytesPerFrame = s->channels * s->bits / 8;
    s->rate = rate;
    // An incomplete frame at the end is dropped. The count also places the right block: 1000 bytes
    // of 8-bit stereo are 500 frames, and the right samples start 500 bytes after the left ones.
    s->frameCount = s->chunkSize / s->bytesPerFrame;
    snd_StartFrames(s, f);
    return 1;
}

uint32_t fmt_ReadIffStream(SoundStream *s, void *buffer, uint32_t frames, uint32_t *end)
{
    // The test keeps the unsigned subtraction from wrapping when the stream already stands at or
    // behind its end.
    const uint32_t left = s->frame < s->frameCount ? s->frameCount - s->frame : 0;
    const uint32_t want = frames < left ? frames : left;
    const uint32_t sb = s->bits / 8;
    uint32_t got = 0;
    if (want && s->channels == 2) {
        got = readStereo(s, static_cast<uint8_t *>(buffer), want);
    } else if (want) {
        got = snd_ReadWindowed(s, s->dataStart, s->frame, s->frameCount, buffer, want, sb);
        // Mono samples are converted in the caller's buffer after the read, whereas readStereo
        // delivers samples already converted in the windows.
        toStream(static_cast<uint8_t *>(buffer), got, sb);
    }
    // The count comes from the chunk size, the bytes from the file: a file cut short ends here.
    if (end)
        *end = got < frames ? 1 : 0;
    s->frame += got;
    s->lastFrames = got;
    s->lastBytes = got * s->bytesPerFrame;
    return got;
}

void fmt_SeekIffStream(SoundStream *s, uint32_t frame)
{
    snd_SeekFrame(s, frame);
}

void fmt_CloseIffStream(SoundStream *s)
{
    snd_FreeWindow(s);
}

const char *fmt_IffFormatName(const SoundStream *s)
{
    return s->bits == 8 ? "IFF 8SVX" : "IFF 16SV";
}

// ---------------------------------------------------------------------------------------------
// The writer

namespace {

// Also undoes a half-built writer, so each member is tested. That needs a record that started out
// zeroed, since right and rightMemory are set for stereo only. The handle on the memory file is
// closed before the memory file itself goes.
void freeIffWriter(IffWriter *w)
{
    if (w->right)
        file_Close(w->right);
    if (w->rightMemory)
        file_FreeMemoryFile(nullptr, w->rightMemory);
    if (w->file)
        file_Close(w->file);
    os_Free(w);
}

}  // namespace

int32_t fmt_CreateIffWriter(const char *name, const char *adapterList, UserTag *userTags, uint32_t rate,
                            uint32_t channels, uint32_t bits, uint32_t flags, IffWriter **writer)
{
    *writer = nullptr;
    auto *w = static_cast<IffWriter *>(os_Alloc(sizeof(IffWriter), 1));
    if (!w)
        return ERR_MEM;
    w->format = snd_MakeSampleFormat(channels, bits, flags);
    w->channels = channels;
    w->bits = bits;
    w->bytesPerFrame = snd_BytesPerFrame(w->format);
    // The CHAN chunk takes 12 bytes, an 8-byte head and a 4-byte value, and moves BODY and
    // everything behind it by that much.
    w->extra = channels == 2 ? 12 : 0;
    w->flags = flags;
    w->file = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapterList, userTags);
    if (!w->file) {
        os_Free(w);
        file_SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    if (channels == 2) {
        char chunkName[FILE_CHUNKNAME_SIZE];
        w->rightMemory = file_CreateMemoryFile(nullptr, "data.bin", 1, nullptr, 0, chunkName);
        if (w->rightMemory)
            w->right = file_Open(chunkName, FILEMODE_WRITE, nullptr, nullptr);
        // Covers both failures, as right stays NULL when the memory file could not be made.
        if (!w->right) {
            freeIffWriter(w);
            return ERR_MEM;
        }
    }
    // Three words stay zero until fmt_CompleteIff knows them: the form size at 4, the frame count
    // at 20 and the BODY size at 44 + extra. The compression byte at 35 stays zero for good, as
    // fmt_OpenIffStream demands.
    uint8_t h[60] = {};
    std::memcpy(h, "FORM", 4);
    std::memcpy(h + 8, bits == 8 ? "8SVX" : "16SV", 4);
    std::memcpy(h + 12, "VHDR", 4);
    put32(h + 16, 20);
    put16(h + 32, rate);
    h[34] = 1;
    // Full volume, 1.0 as a 16.16 fixed-point number.
    put32(h + 36, 0x10000);
    uint32_t at = 40;
    if (channels == 2) {
        std::memcpy(h + 40, "CHAN", 4);
        put32(h + 44, 4);
        put32(h + 48, 6);
        at = 52;
    }
    std::memcpy(h + at, "BODY", 4);
    // 48 bytes for mono and 60 for stereo, which fills h exactly.
    const uint32_t headerSize = at + 8;
    if (file_Write(w->file, h, headerSize) != headerSize || file_Seek(w->file, 0, SEEK_CURRENT) != headerSize) {
        freeIffWriter(w);
        return ERR_WRITE;
    }
    *writer = w;
    return 0;
}

int32_t fmt_WriteIff(IffWriter *w, const void *data, uint32_t bytes)
{
    // The file holds signed 8-bit and big-endian 16-bit samples.
    const bool unsigned8 = w->format == SAMPLEFMT_MONO8U || w->format == SAMPLEFMT_STEREO8U;
    const bool swap16 = w->bits == 16 && !(w->flags & SAMPLEFLAG_BIGENDIAN);
    if (w->channels != 2) {
        if (int32_t err = snd_WriteConverted(w->file, data, bytes, unsigned8, swap16))
            return err;
        w->dataBytes += bytes;
        return 0;
    }
    const uint32_t sb = w->bits / 8;
    // Bytes that do not make a whole stereo frame are ignored. 4000 bytes of 16-bit stereo give
    // 1000 frames, thus 2000 bytes for each side.
    const uint32_t frames = bytes / (2 * sb);
    const uint32_t half = frames * sb;
    // split holds all left samples, then all right ones, so that each side can be converted and
    // written as one block. An empty write still asks for one byte, so that a NULL result can only
    // mean a lack of memory.
    auto *split = static_cast<uint8_t *>(os_Alloc(half ? 2 * half : 1, 0));
    if (!split)
        return ERR_MEM;
    const auto *in = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < frames; ++i) {
        std::memcpy(split + uint64_t(i) * sb, in + uint64_t(i) * 2 * sb, sb);
        std::memcpy(split + half + uint64_t(i) * sb, in + uint64_t(i) * 2 * sb + sb, sb);
    }
    int32_t err = snd_WriteConverted(w->file, split, half, unsigned8, swap16);
    if (!err)
        err = snd_WriteConverted(w->right, split + half, half, unsigned8, swap16);
    os_Free(split);
    if (err)
        return err;
    // Counts both sides, although the right one has not reached the file yet.
    w->dataBytes += 2 * uint64_t(half);
    return 0;
}

int32_t fmt_CompleteIff(IffWriter *w)
{
    int32_t result = 0;
    // Must come before the pad byte and the size words: the right block has to follow directly on
    // the last left sample. From here on a failure is only noted, so that the file is still closed
    // and the writer freed.
    if (w->rightMemory) {
        const uint64_t size = w->rightMemory->size;
        if (size && file_Write(w->file, w->rightMemory->buffer, uint32_t(size)) != size)
            result = ERR_WRITE;
    }
    if (w->dataBytes & 1) {
        static const uint8_t zero = 0;
        if (file_Write(w->file, &zero, 1) != 1)
            result = ERR_WRITE;
    }
    const uint32_t data = uint32_t(w->dataBytes);
    const uint32_t pad = data & 1;
    uint8_t word[4];
    // The form size is the file's length less the first 8 bytes. 1001 bytes of 8-bit mono make a
    // file of 48 + 1001 + 1 = 1050 bytes and a form size of 1042.
    put32(word, data + 40 + pad + w->extra);
    if (file_Seek(w->file, 4, SEEK_BEGINNING) < 0 || file_Write(w->file, word, 4) != 4)
        result = ERR_WRITE;
    put32(word, w->bytesPerFrame ? data / w->bytesPerFrame : 0);
    if (file_Seek(w->file, 20, SEEK_BEGINNING) < 0 || file_Write(w->file, word, 4) != 4)
        result = ERR_WRITE;
    // Unlike the form size, the BODY size leaves the pad byte out.
    put32(word, data);
    if (file_Seek(w->file, 44 + w->extra, SEEK_BEGINNING) < 0 || file_Write(w->file, word, 4) != 4)
        result = ERR_WRITE;
    freeIffWriter(w);
    return result;
}
