// Sound streams: the one decoder handle through which every sound is read, whether loaded whole as
// a sample or played bit by bit as a music. Opening walks the sound capability's loader list
// (plug-ins, the built-in WAVE and IFF readers, the platform's decoder, which this platform lacks);
// custom streams are fed by the script. Sample records are made from whole streams here too.
//
// 16-bit frames leave every reader in the host's byte order with SAMPLEFLAGS_NATIVE16, and 8-bit
// frames unsigned, so the mixer and every consumer of samples see one layout; byte swapping
// happens where a file is read or written.
#pragma once

#include <cstdint>

#include "audio/snd_channel.h"
#include "core/os/os.h"

struct FileHandle;
struct UserTag;

enum SoundStreamKind : uint32_t {
    SNDSTREAM_WAVE = 0,
    SNDSTREAM_IFF = 1,
    SNDSTREAM_NATIVE = 3,
    SNDSTREAM_PLUGIN = 4,
    SNDSTREAM_CUSTOM = 5,
    SNDSTREAM_MODULE = 7,
};

// The read window's unknown length (ten minutes of frames) when a decoder cannot tell its length.
constexpr uint32_t SNDSTREAM_UNKNOWNSECONDS = 600;

// A buffer queued on a custom stream. frames NULL ends the stream; the frames belong to the
// buffer (os_Alloc) and go with it.
struct SoundQueueBuffer {
    SoundQueueBuffer *next;
    void *frames;
    uint32_t position;  // frames read so far
    uint32_t count;
    uint32_t consumed;
};

// A zeroed record; the words that can hold a pointer are pointer-sized.
struct SoundStream {
    void *file;  // FileHandle for the built-in readers and modules, the plug-in's handle for plug-ins
    uint32_t bits;
    uint32_t bytesPerFrame;
    uint32_t channels;
    uint32_t flags;  // SampleFlag bits of the frames the stream delivers
    uint32_t rate;
    uint32_t chunkSize;  // readers: the size of the chunk parsed last (at the end the sample data's)
    uint64_t totalBytes;   // 0 when unknown
    uint32_t totalFrames;  // 0 when unknown
    int64_t lengthFrames;  // totalFrames; rate x 600 when unknown; -1 for custom streams
    uint32_t frame;        // the read position
    uint64_t dataStart;    // readers: the file position of the first sample byte
    uint32_t frameCount;   // readers: frames of the sample data
    uint32_t unitBytes;
    uint32_t unitFrames;
    uint32_t lastBytes;
    uint32_t lastFrames;
    uint32_t kind;   // SoundStreamKind
    int32_t format;  // SampleFormat, -1 when neither 8 nor 16 bits
    uint32_t bitRate;
    uint8_t *lineBuffer;  // readers: the stereo IFF reader's windows, left then right
    uint64_t lineCapacity;
    uint32_t lineFrame;   // readers: the first frame the windows hold
    uint32_t lineFrames;  // readers: how many they hold
    uint64_t filePos;     // readers: where the file stands after their last read; ~0 unknown
    uint32_t swap16;  // a plug-in's 16-bit frames come in the other byte order
    TimeVal offset;
    TimeVal playStart;
    uint32_t playedMillis;
    uint32_t forMusic;
    uint32_t seekable;
    uint32_t subsongs;
    uint32_t subsong;
    // Custom streams.
    VMState *creator;
    Mutex *queueLock;
    SoundQueueBuffer *queueHead;
    SoundQueueBuffer *queueTail;
    uint32_t queueRate;
    uint32_t queueBits;
    uint32_t queueChannels;
    uint32_t queueFrameBytes;
    int32_t queueFormat;
    uint32_t stopped;
    uint32_t restart;
    void *decoder;  // the plug-in's PluginBase, or the module player
};

// What a module player (the Protracker loader) offers the stream layer; the module player
// installs it. Without it no file is a module.
struct SndModuleLoader {
    // 1 when the open file (at its start) is a module it plays; it fills the stream's format
    // words and its decoder word.
    uint32_t (*open)(SoundStream *stream, FileHandle *file, uint32_t timed);
    uint32_t (*read)(SoundStream *stream, void *buffer, uint32_t frames);
    void (*seek)(SoundStream *stream, uint32_t frame);
    void (*close)(SoundStream *stream);        // frees the stream's player when its decoder word still holds it
    void (*freePlayer)(void *player);           // a player handed out by snd_OpenMusicStream
};
// Copied; NULL removes it.
void snd_SetModuleLoader(const SndModuleLoader *loader);

// ---------------------------------------------------------------------------------------------
// Opening and querying

// 0 with the stream (and the serving plug-in's PluginBase in *decoder, NULL for the built-in
// readers), ERR_MEM, ERR_OPENSOUND2 (an existing file no loader takes) or ERR_READFILE (a missing
// one), each with the name as the error argument. subsong counts from 0.
int32_t snd_OpenSoundStream(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                            uint32_t subsong, uint32_t timed, uint32_t forMusic, SoundStream **stream,
                            void **decoder);
// Closes what the stream holds and frees the record.
void snd_CloseStream(SoundStream *stream);
// The name of the stream's format: the reader's, the plug-in's, "Custom stream", "Protracker".
const char *snd_StreamFormatName(const SoundStream *stream);

// 1 when the file opens as a stream of known length with a frame size and a bit depth.
uint32_t snd_IsSampleFile(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags);
// 1 when the file opens for music, with its format name copied into buf (size bytes); else 0.
uint32_t snd_IsMusicFile(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                         char *buf, uint32_t size);
// Loads a whole sound as a sample (subsong 0, untimed). 0, ERR_STREAMASSAMPLE for a stream of
// unknown length, ERR_8OR16BITONLY, ERR_MEM, or the open's error. formatName (256 bytes, may be
// NULL) receives the stream's format name. The sample holds the frames the file really has.
int32_t snd_LoadSampleFile(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                           SampleData **sample, uint32_t *bytes, uint32_t *rate, int32_t *format, void **decoder,
                           char *formatName);

// How a music is played: through its stream, or (an untimed module) by its module player.
enum MusicPlayerKind : uint32_t {
    MUSICPLAYER_STREAM = 1,
    MUSICPLAYER_MODULE = 2,
};
// Opens for playback: an untimed module comes out as its player (its stream closed), everything
// else as the stream. seekable, subsongs and decoder may be NULL. The codes of snd_OpenSoundStream.
int32_t snd_OpenMusicStream(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                            uint32_t subsong, uint32_t timed, uint32_t *playerKind, void **player,
                            uint32_t *seekable, uint32_t *subsongs, void **decoder);
void snd_FreeMusicPlayer(uint32_t playerKind, void *player);

// What GetAttribute reports of a music: 0 duration (ms, -1 unknown), 1 position (ms), 2 format
// name (*text), 3 SampleFormat, 4 rate, 5 bit rate (kbit/s), 6 the custom-stream block's
// address, 7 sample flags, 8 frames; others 0 (stream) or -1 (module player).
enum MusicAttribute : uint32_t {
    MUSICATTR_DURATION = 0,
    MUSICATTR_POSITION = 1,
    MUSICATTR_FORMATNAME = 2,
    MUSICATTR_FORMAT = 3,
    MUSICATTR_RATE = 4,
    MUSICATTR_BITRATE = 5,
    MUSICATTR_CUSTOMBLOCK = 6,
    MUSICATTR_FLAGS = 7,
    MUSICATTR_FRAMES = 8,
};
// The number; *text (may be NULL) receives the format name for MUSICATTR_FORMATNAME. The playing
// position counts from playStart, a time of the monotonic clock (os_GetMonotonicClock).
double snd_StreamAttribute(uint32_t attribute, uint32_t playerKind, void *player, const char **text);

// ---------------------------------------------------------------------------------------------
// Reading and positioning

// Fills up to frames frames and returns how many it produced; *end (may be NULL) becomes 1 when
// the sound ended before the request was filled, else 0.
uint32_t snd_ReadStream(SoundStream *stream, void *buffer, uint32_t frames, uint32_t *end);
// Moves the read position where the decoder can; the playing position follows it.
void snd_SeekStream(SoundStream *stream, uint32_t frame);
// The same without touching the play clock (offset, playStart): the rewinds of a music's worker
// thread, while the thread that plays it sets the clock.
void snd_SeekStreamFrames(SoundStream *stream, uint32_t frame);
// Seeks to a time in milliseconds (the player kind is not looked at).
void snd_SeekMusic(uint32_t playerKind, SoundStream *stream, uint32_t millis);

// ---------------------------------------------------------------------------------------------
// Custom streams

// A stream that the script feeds, at rate and in a SampleFormat: 5 stereo 16-bit, 3 stereo
// 8-bit, 4 mono 16-bit, anything else mono 8-bit. 0, ERR_MEM, ERR_SEMAPHORE.
int32_t snd_CreateCustomStream(VMState *vm, uint32_t rate, int32_t format, SoundStream **stream);
// Appends a buffer of count frames in the stream's queue layout; the stream takes the frames
// (os_Alloc'd, may be NULL: the end of the stream). 0 or ERR_MEM (the frames are then freed).
int32_t snd_QueueStreamBuffer(SoundStream *stream, void *frames, uint32_t count);

// ---------------------------------------------------------------------------------------------
// Sample records

// A sample that takes over data (os_Alloc'd frames, no copy). Signed 8-bit frames are made
// unsigned in place and stored as format 0 or 1; 16-bit samples are native. 0 or ERR_MEM (data
// is then the caller's again); *storedFormat (may be NULL) receives the format kept.
int32_t snd_WrapSampleData(void *data, uint32_t frames, uint32_t rate, int32_t format, SampleData **sample,
                           int32_t *storedFormat);
// 0 or ERR_MEM.
int32_t snd_CopySampleData(const SampleData *sample, SampleData **copy);
