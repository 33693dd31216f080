// RIFF WAVE: the reader of uncompressed 8- and 16-bit PCM and the writer of the 44-byte form.
#include <cstring>

#include "audio/snd_file.h"
#include "audio/snd_stream.h"
#include "audio/snd_pcm.h"
#include "core/files/file.h"
#include "vm/err/err_codes.h"

namespace {

// Reads and writes uncompressed RIFF WAVE files. Opening walks the chunk list from byte 12 to the
// sample data and stores its position, frame size and frame count in the stream; reads then fetch
// frames from that position and put 16-bit ones into host byte order. Writing takes three steps in
// a fixed order: a 44-byte header without sizes, the data blocks, and a completion that pads the
// file, fills in the two sizes and frees the writer. The byte helpers keep header fields
// little-endian on any host.
uint32_t le16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t *p)
{
    return le16(p) | le16(p + 2) << 16;
}
void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

}  // namespace

// Returns 1 with the format words filled, or 0 when the chunks run out or the format is refused.
// The caller must have put the open file into s->file.
uint32_t fmt_OpenWaveStream(SoundStream *s)
{
    FileHandle *f = static_cast<FileHandle *>(s->file);
    uint32_t rate = 0, bits = 0, channels = 1;
    // Positions are 64-bit: a chunk size near 4 GiB moves past the end instead of wrapping back.
    uint64_t pos = 12;
    // Each pass seeks to an absolute chunk position, so format bytes beyond the 16 read here need
    // no skipping. A file without a data chunk leaves through the failed header read.
    for (;;) {
        uint8_t head[8];
        if (file_Seek(f, int64_t(pos), SEEK_BEGINNING) < 0 || snd_ReadFully(f, head, 8) != 8)
            return 0;
        const uint32_t size = le32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size != 16 && size != 18 && size != 40)
                return 0;
            uint8_t fmt[16];
            // Format tag 1 is plain PCM. A 40-byte chunk passes the size test above, but is still
            // refused here when it carries another tag.
            if (snd_ReadFully(f, fmt, 16) != 16 || le16(fmt) != 1)
                return 0;
            channels = le16(fmt + 2) == 2 ? 2 : 1;
            rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            if (bits != 8 && bits != 16)
                return 0;
        } else if (std::memcmp(head, "data", 4) == 0) {
            // "data" before any "fmt " leaves the rate at 0.
            if (rate == 0)
                return 0;
            s->chunkSize = size;
            s->dataStart = pos + 8;
            break;
        }
        // The pad byte after an odd chunk is not part of its size: 5 bytes at position 12 put the
        // next header at 12 + 8 + 5 + 1 = 26.
        pos += 8 + uint64_t(size) + (size & 1);
    }
    s->channels = channels;
    s->bits = bits;
    s->flags = bits == 16 ? SAMPLEFLAGS_NATIVE16 : 0;
    s->bytesPerFrame = bits * channels / 8;
    // Rounds down, so a trailing partial frame is dropped: 1003 bytes of 16-bit stereo make 250
    // frames of 4 bytes.
    s->frameCount = s->chunkSize / s->bytesPerFrame;
    s->rate = rate;
    snd_StartFrames(s, f);
    return 1;
}

uint32_t fmt_ReadWaveStream(SoundStream *s, void *buffer, uint32_t frames, uint32_t *end)
{
    const uint32_t bpf = s->bytesPerFrame;
    // A position at or past the end gives 0 here instead of wrapping to a huge count.
    const uint32_t left = s->frame < s->frameCount ? s->frameCount - s->frame : 0;
    uint32_t want = frames < left ? frames : left;
    uint32_t got = 0;
    if (want)
        got = snd_ReadWindowed(s, s->dataStart, s->frame, s->frameCount, buffer, want, bpf);
    // The count comes from the chunk size, the bytes from the file: a file cut short ends here.
    if (s->bits == 16)
        snd_SwapLittleToNative16(buffer, uint64_t(got) * s->channels);
    // A request that stops exactly on the last frame still reports 0; the next one gets no frames
    // and reports 1.
    if (end)
        *end = got < frames ? 1 : 0;
    s->frame += got;
    s->lastFrames = got;
    s->lastBytes = got * bpf;
    return got;
}

void fmt_SeekWaveStream(SoundStream *s, uint32_t frame)
{
    snd_SeekFrame(s, frame);
}

void fmt_CloseWaveStream(SoundStream *s)
{
    snd_FreeWindow(s);
}

const char *fmt_WaveFormatName()
{
    return "RIFF WAVE";
}

// ---------------------------------------------------------------------------------------------
// The writer

int32_t fmt_CreateWaveWriter(const char *name, const char *adapterList, UserTag *userTags, uint32_t rate,
                             uint32_t channels, uint32_t bits, uint32_t flags, WaveWriter **writer)
{
    *writer = nullptr;
    // The record has to come zeroed: dataBytes is not set here, and fmt_WriteWave only adds to it.
    auto *w = static_cast<WaveWriter *>(os_Alloc(sizeof(WaveWriter), 1));
    if (!w)
        return ERR_MEM;
    w->format = snd_MakeSampleFormat(channels, bits, flags);
    w->flags = flags;
    w->file = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapterList, userTags);
    if (!w->file) {
        os_Free(w);
        file_SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    const uint32_t bpf = snd_BytesPerFrame(w->format);
    // The sizes at offsets 4 and 40 stay zero until fmt_CompleteWave knows the byte count.
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, channels);
    put32(h + 24, rate);
    put32(h + 28, bpf * rate);
    put16(h + 32, bpf);
    put16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    if (file_Write(w->file, h, 44) != 44 || file_Seek(w->file, 0, SEEK_CURRENT) != 44) {
        file_Close(w->file);
        os_Free(w);
        return ERR_WRITE;
    }
    *writer = w;
    return 0;
}

int32_t fmt_WriteWave(WaveWriter *w, const void *data, uint32_t bytes)
{
    // The file holds unsigned 8-bit and little-endian 16-bit samples.
    const bool flip8 = w->format == SAMPLEFMT_MONO8S || w->format == SAMPLEFMT_STEREO8S;
    const bool swap16 = (w->format == SAMPLEFMT_MONO16 || w->format == SAMPLEFMT_STEREO16) &&
                        (w->flags & SAMPLEFLAG_BIGENDIAN);
    int32_t err = snd_WriteConverted(w->file, data, bytes, flip8, swap16);
    if (err)
        return err;
    // Counts only blocks written without error, since both header sizes are derived from it.
    w->dataBytes += bytes;
    return 0;
}

// A failed step sets the result but does not stop the later ones; the file and the writer are gone
// afterwards either way.
int32_t fmt_CompleteWave(WaveWriter *w)
{
    int32_t result = 0;
    const uint64_t padded = (w->dataBytes + 3) & ~uint64_t(3);
    static const uint8_t zeros[3] = {};
    const uint32_t pad = uint32_t(padded - w->dataBytes);
    uint8_t word[4];
    if (pad && file_Write(w->file, zeros, pad) != pad)
        result = ERR_WRITE;
    // The size at offset 4 leaves out its own first 8 header bytes: 10 data bytes are padded to 12
    // and give 36 + 12 = 48, while offset 40 gets the unpadded 10.
    put32(word, uint32_t(36 + padded));
    if (file_Seek(w->file, 4, SEEK_BEGINNING) < 0 || file_Write(w->file, word, 4) != 4)
        result = ERR_WRITE;
    put32(word, uint32_t(w->dataBytes));
    if (file_Seek(w->file, 40, SEEK_BEGINNING) < 0 || file_Write(w->file, word, 4) != 4)
        result = ERR_WRITE;
    file_Close(w->file);
    os_Free(w);
    return result;
}
