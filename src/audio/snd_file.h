// The built-in sound file readers and writers: RIFF WAVE (uncompressed 8/16-bit PCM, numbers
// little-endian) and IFF 8SVX/16SV (numbers big-endian, stereo as a left block then a right block).
// The readers fill a SoundStream whose file is open at the file's start and deliver interleaved
// frames: 8-bit unsigned, 16-bit in the host's order. The writers take frames in any SampleFormat
// and byte order and write the file's own.
#pragma once

#include <cstdint>

struct SoundStream;
struct UserTag;
struct FileHandle;
struct MemoryFile;

// ---- RIFF WAVE -------------------------------------------------------------------------------

// 1 when the stream's file is a WAVE file the reader takes (the caller tested "RIFF" and "WAVE").
uint32_t fmt_OpenWaveStream(SoundStream *stream);
// Frames delivered at the stream's frame; *end (may be NULL) is 1 when fewer than wanted remained
// or the file ended early.
uint32_t fmt_ReadWaveStream(SoundStream *stream, void *buffer, uint32_t frames, uint32_t *end);
// Sets the read position when the frame lies before the end; otherwise nothing happens.
void fmt_SeekWaveStream(SoundStream *stream, uint32_t frame);
void fmt_CloseWaveStream(SoundStream *stream);
const char *fmt_WaveFormatName();

struct WaveWriter {
    FileHandle *file;
    int32_t format;  // SampleFormat of the frames handed in
    uint32_t flags;  // their sample flags
    uint64_t dataBytes;
};
// 0 with the writer, ERR_MEM, ERR_WRITEFILE (the name as the error argument), ERR_WRITE.
// channels 1 or 2, bits 8 or 16; flags are the SampleFlag bits of the frames that will come.
int32_t fmt_CreateWaveWriter(const char *name, const char *adapterList, UserTag *userTags, uint32_t rate,
                             uint32_t channels, uint32_t bits, uint32_t flags, WaveWriter **writer);
// 0, ERR_MEM, ERR_WRITE.
int32_t fmt_WriteWave(WaveWriter *writer, const void *data, uint32_t bytes);
// Completes the sizes, closes the file and frees the writer in every case; 0 or ERR_WRITE.
int32_t fmt_CompleteWave(WaveWriter *writer);

// ---- IFF 8SVX / 16SV -------------------------------------------------------------------------

// 1 when the stream's file is an 8SVX (sixteen 0) or 16SV (sixteen 1) file the reader takes.
uint32_t fmt_OpenIffStream(SoundStream *stream, uint32_t sixteen);
uint32_t fmt_ReadIffStream(SoundStream *stream, void *buffer, uint32_t frames, uint32_t *end);
void fmt_SeekIffStream(SoundStream *stream, uint32_t frame);
// Frees the stereo window; the file is the caller's.
void fmt_CloseIffStream(SoundStream *stream);
const char *fmt_IffFormatName(const SoundStream *stream);

struct IffWriter {
    FileHandle *file;
    FileHandle *right;       // stereo: the right channel collects here until the end
    MemoryFile *rightMemory;
    int32_t format;
    uint32_t channels;
    uint32_t bits;
    uint32_t bytesPerFrame;
    uint32_t extra;  // 12 with the CHAN chunk
    uint32_t flags;
    uint64_t dataBytes;
};
int32_t fmt_CreateIffWriter(const char *name, const char *adapterList, UserTag *userTags, uint32_t rate,
                            uint32_t channels, uint32_t bits, uint32_t flags, IffWriter **writer);
int32_t fmt_WriteIff(IffWriter *writer, const void *data, uint32_t bytes);
int32_t fmt_CompleteIff(IffWriter *writer);
