// PCM helpers the sound file readers and writers share: whole-frame reads, byte order changes at
// the file's edge and converted writes through a bounded copy.
#pragma once

#include <cstdint>

struct FileHandle;
struct SoundStream;

// Reads n bytes, asking again after a short read: a file adapter may hand out less than asked
// before the end. The bytes read; fewer only at the end of the file.
uint32_t snd_ReadFully(FileHandle *file, void *buffer, uint32_t n);
// Reads up to frames frames of bpf bytes; returns the whole frames the file gave.
uint32_t snd_ReadFrames(FileHandle *file, void *buffer, uint32_t frames, uint32_t bpf);
// The same at a file position; *filePos (where the file stands, ~0 when unknown) spares the seek
// of a read that goes on where the last one ended, and follows the read.
uint32_t snd_ReadFramesAt(FileHandle *file, uint64_t *filePos, uint64_t at, void *buffer, uint32_t frames,
                          uint32_t bpf);
// Frames of one block of the stream's file (from the file position base, bpf bytes each) at
// frame `frame`, copied out of a window of the file kept in the stream's line buffer: reads of a
// few thousand frames then cost one large file read per window, not one or two each.
uint32_t snd_ReadWindowed(SoundStream *s, uint64_t base, uint32_t frame, uint32_t frameCount, void *buffer,
                          uint32_t frames, uint32_t bpf);
// The readers' shared positioning (frames past the end are ignored) and the release of the
// window a stream reads through.
void snd_SeekFrame(SoundStream *s, uint32_t frame);
// A PCM stream of frameCount frames of bytesPerFrame bytes ready at its first frame: the totals,
// the read units, whether it seeks, and an empty window.
void snd_StartFrames(SoundStream *s, FileHandle *f);
void snd_FreeWindow(SoundStream *s);
// 16-bit samples of the given file order made native (nothing to do on a host of that order).
void snd_SwapLittleToNative16(void *samples, uint64_t count);
void snd_SwapBigToNative16(void *samples, uint64_t count);
void snd_Swap16(void *samples, uint64_t count);
// Flips the sign bit of every byte: signed 8-bit to unsigned and back.
void snd_FlipSign8(void *samples, uint64_t count);
// Writes bytes, flipping 8-bit signs and/or swapping 16-bit samples in a copy when asked.
// 0, ERR_MEM (no room for the copy) or ERR_WRITE (a short write).
int32_t snd_WriteConverted(FileHandle *file, const void *data, uint32_t bytes, bool flip8, bool swap16);
