/*
 * Moves PCM between files and memory in whole frames and converts byte order and sign on the way.
 * Reads are layered: the windowed read calls the positioned read, which calls the whole-frame
 * read, which repeats file reads until a piece is full. The stream carries the shared state:
 * filePos tells whether a seek can be skipped, and the line fields describe the cached window. A
 * stream therefore has to pass through snd_StartFrames before its first windowed read, and its
 * window is released with snd_FreeWindow.
 */
#include "audio/snd_pcm.h"

#include <cstring>

#include "audio/snd_stream.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "vm/err/err_codes.h"

namespace {

constexpr bool kBigHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
// Conversions copy through a window of this size, so a huge write needs no huge copy.
constexpr uint32_t kCopyWindow = 64 * 1024;
constexpr uint32_t kReadWindow = 128 * 1024;

}  // namespace

uint32_t snd_ReadFrames(FileHandle *file, void *buffer, uint32_t frames, uint32_t bpf)
{
    if (!bpf)
        return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    // The product is kept in 64 bits, because frames times bpf can pass the 32-bit range.
    uint64_t want = uint64_t(frames) * bpf;
    uint64_t got = 0;
    // file_Read takes 32-bit counts; ask in pieces that stay whole frames.
    const uint64_t piece = (uint64_t(1) << 30) / bpf * bpf;
    while (got < want) {
        const uint32_t n = uint32_t(want - got < piece ? want - got : piece);
        const uint32_t r = snd_ReadFully(file, out + got, n);
        got += r;
        if (r < n)
            break;
    }
    // Bytes of a last, incomplete frame are already in the buffer but are not counted.
    return uint32_t(got / bpf);
}

uint32_t snd_ReadFully(FileHandle *file, void *buffer, uint32_t n)
{
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t got = 0;
    while (got < n) {
        const uint32_t r = file_Read(file, out + got, n - got);
        // A count above what was asked ends the loop like a zero, so got never passes n and n -
        // got cannot wrap.
        if (r == 0 || r > n - got)
            break;
        got += r;
    }
    return got;
}

uint32_t snd_ReadFramesAt(FileHandle *file, uint64_t *filePos, uint64_t at, void *buffer, uint32_t frames,
                          uint32_t bpf)
{
    if (*filePos != at) {
        *filePos = ~uint64_t(0);
        // The position was marked unknown just before, so a failed seek makes the next call seek
        // again.
        if (at > uint64_t(INT64_MAX) || file_Seek(file, int64_t(at), SEEK_BEGINNING) < 0)
            return 0;
    }
    const uint32_t got = snd_ReadFrames(file, buffer, frames, bpf);
    // A short read may have ended inside a frame: where the file stands is no longer known.
    *filePos = got == frames ? at + uint64_t(frames) * bpf : ~uint64_t(0);
    return got;
}

// The window is matched by frame number alone, so its contents belong to one base. The caller
// keeps frame within frameCount, since frameCount - at is unsigned, and limits frames to the
// block, since the direct read does not check it.
uint32_t snd_ReadWindowed(SoundStream *s, uint64_t base, uint32_t frame, uint32_t frameCount, void *buffer,
                          uint32_t frames, uint32_t bpf)
{
    auto *f = static_cast<FileHandle *>(s->file);
    auto *out = static_cast<uint8_t *>(buffer);
    const uint32_t windowFrames = uint32_t(kReadWindow / bpf);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t at = frame + done;
        // With 4-byte frames a window holds 32768. A request for 5000 frames at 30000 copies 2768
        // from a window starting at 0, then loads the next one for the other 2232.
        if (at < s->lineFrame || at >= s->lineFrame + s->lineFrames) {
            // A request as large as a window goes straight into the caller's buffer.
            if (frames - done >= windowFrames)
                return done + snd_ReadFramesAt(f, &s->filePos, base + uint64_t(at) * bpf, out + uint64_t(done) * bpf,
                                               frames - done, bpf);
            if (!s->lineBuffer) {
                s->lineBuffer = static_cast<uint8_t *>(os_Alloc(kReadWindow, 0));
                // Without memory for the window the read still succeeds, only uncached.
                if (!s->lineBuffer)
                    return done + snd_ReadFramesAt(f, &s->filePos, base + uint64_t(at) * bpf,
                                                   out + uint64_t(done) * bpf, frames - done, bpf);
                s->lineCapacity = kReadWindow;
            }
            uint32_t n = frameCount - at < windowFrames ? frameCount - at : windowFrames;
            s->lineFrame = at;
            s->lineFrames = snd_ReadFramesAt(f, &s->filePos, base + uint64_t(at) * bpf, s->lineBuffer, n, bpf);
            if (!s->lineFrames)
                break;
        }
        uint32_t n = s->lineFrame + s->lineFrames - at;
        if (n > frames - done)
            n = frames - done;
        std::memcpy(out + uint64_t(done) * bpf, s->lineBuffer + uint64_t(at - s->lineFrame) * bpf, uint64_t(n) * bpf);
        done += n;
    }
    return done;
}

void snd_Swap16(void *samples, uint64_t count)
{
    auto *p = static_cast<uint8_t *>(samples);
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t v;
        // Copying through a local value allows samples at odd addresses.
        std::memcpy(&v, p + 2 * i, 2);
        v = __builtin_bswap16(v);
        std::memcpy(p + 2 * i, &v, 2);
    }
}

void snd_SwapLittleToNative16(void *samples, uint64_t count)
{
    if (kBigHost)
        snd_Swap16(samples, count);
}

void snd_SwapBigToNative16(void *samples, uint64_t count)
{
    if (!kBigHost)
        snd_Swap16(samples, count);
}

void snd_FlipSign8(void *samples, uint64_t count)
{
    auto *p = static_cast<uint8_t *>(samples);
    for (uint64_t i = 0; i < count; ++i)
        p[i] ^= 0x80;
}

int32_t snd_WriteConverted(FileHandle *file, const void *data, uint32_t bytes, bool flip8, bool swap16)
{
    if (!flip8 && !swap16)
        return file_Write(file, data, bytes) == bytes ? 0 : ERR_WRITE;
    const uint32_t window = bytes < kCopyWindow ? bytes : kCopyWindow;
    // At least one byte is requested, so a null result means lack of memory even for an empty
    // write.
    auto *copy = static_cast<uint8_t *>(os_Alloc(window ? window : 1, 0));
    if (!copy)
        return ERR_MEM;
    const auto *in = static_cast<const uint8_t *>(data);
    int32_t err = 0;
    for (uint32_t done = 0; done < bytes && !err;) {
        const uint32_t n = bytes - done < window ? bytes - done : window;
        std::memcpy(copy, in + done, n);
        if (flip8)
            snd_FlipSign8(copy, n);
        // The window size is even, so no sample is split between two passes; an odd last byte is
        // written unswapped.
        if (swap16)
            snd_Swap16(copy, n / 2);
        if (file_Write(file, copy, n) != n)
            err = ERR_WRITE;
        done += n;
    }
    os_Free(copy);
    return err;
}

void snd_SeekFrame(SoundStream *s, uint32_t frame)
{
    if (frame < s->frameCount)
        s->frame = frame;
}

// Setting lineFrames to 0 makes the next windowed read load afresh instead of using the freed
// buffer.
void snd_FreeWindow(SoundStream *s)
{
    os_Free(s->lineBuffer);
    s->lineBuffer = nullptr;
    s->lineCapacity = 0;
    s->lineFrames = 0;
}

void snd_StartFrames(SoundStream *s, FileHandle *f)
{
    s->totalFrames = s->frameCount;
    s->totalBytes = uint64_t(s->frameCount) * s->bytesPerFrame;
    s->lengthFrames = s->frameCount;
    s->frame = 0;
    s->unitBytes = s->bytesPerFrame;
    s->unitFrames = 1;
    s->lastBytes = 0;
    s->lastFrames = 0;
    s->seekable = file_IsNoSeek(f) ? 0 : 1;
    // An unknown position forces a seek on the first positioned read, wherever the header parsing
    // left the file.
    s->filePos = ~uint64_t(0);
    s->lineFrame = 0;
    s->lineFrames = 0;
}
