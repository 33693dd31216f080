// The audio channel table: one record per voice that can sound at the same time, the internal
// sample formats and raw sample records, the audio device, and the dispatch of capture to an
// audio-adapter plug-in or to ALSA. The playback engine fills the records; the sound library calls
// the operations here.
#pragma once

#include <atomic>
#include <cstdint>

#include <pthread.h>

#include "core/os/os.h"
#include "vm/aux/aux_args_conv.h"

struct VMState;
struct PluginBase;
struct SoundStream;
struct ModulePlayer;

// ---------------------------------------------------------------------------------------------
// Sample formats and records

// The internal PCM layouts; -1 (or any other value) is no format.
enum SampleFormat : int32_t {
    SAMPLEFMT_MONO8U = 0,
    SAMPLEFMT_STEREO8U = 1,
    SAMPLEFMT_MONO8S = 2,
    SAMPLEFMT_STEREO8S = 3,
    SAMPLEFMT_MONO16 = 4,
    SAMPLEFMT_STEREO16 = 5,
};

// The sample flags word.
enum SampleFlag : uint32_t {
    SAMPLEFLAG_BIGENDIAN = 1,  // 16-bit samples lie high byte first
    SAMPLEFLAG_SIGNED = 2,
};

// The engine's own 16-bit PCM is signed and in the host's byte order, so its flags carry the
// byte-order bit only on a big-endian host.
constexpr uint32_t SAMPLEFLAGS_NATIVE16 =
    SAMPLEFLAG_SIGNED | (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? SAMPLEFLAG_BIGENDIAN : 0u);

struct SampleData {
    void *data;  // os_Alloc'd frames, owned by the record
    uint32_t bits;
    uint32_t bytesPerFrame;
    uint32_t channels;
    uint32_t flags;
    uint32_t frames;
    uint32_t format;
    uint32_t rate;
};

uint32_t snd_BytesPerFrame(int32_t format);
int32_t snd_MakeSampleFormat(uint32_t channels, uint32_t bits, uint32_t flags);
void *snd_GetSampleBuffer(const SampleData *sample);
uint32_t snd_IsBigEndianSample(const SampleData *sample);
void snd_FreeSampleData(SampleData *sample);
void snd_ReplaceSampleBuffer(SampleData *sample, void *data, uint32_t frames, uint32_t rate);

// ---------------------------------------------------------------------------------------------
// Channels

enum ChannelState : uint32_t {
    CHANNEL_EMPTY = 0,
    CHANNEL_PREPARED = 1,
    CHANNEL_SAMPLE = 2,
    CHANNEL_MODULE = 3,
    CHANNEL_MUSIC = 4,
    CHANNEL_EXTERNAL = 5,
    CHANNEL_CLAIMEDMUSIC = 6,
    CHANNEL_RESERVEDVIDEO = 7,
    CHANNEL_FINISHED = 8,
};

// What snd_GetChannelInfo reports a channel holds.
enum ChannelKind : int32_t {
    CHANNELKIND_SAMPLE = 2,
    CHANNELKIND_FREE = 7,
    CHANNELKIND_MUSIC = 33,
    CHANNELKIND_VIDEO = 50,
};

// One voice. A record with every word zero is an empty channel. The state word is shared between
// the main thread, the mixer, the drain threads and the adapter's threads without a common lock:
// it is read and written through snd_ChannelState / snd_SetChannelState only, and everything else
// a thread hands over is written before the state that hands it over.
struct AudioChannel {
    SampleData *sample;
    SoundStream *music;
    ModulePlayer *module;
    uint32_t state;
    uint32_t previousState;
    ObjectId owner;
    int32_t loops;
    int32_t loop;
    int32_t finalFrames;
    int32_t finalMillis;
    int32_t loopMillis;
    int32_t position;
    int32_t volume;  // also written by the main thread while the mixer reads: atomic accesses
    uint32_t firstOutput;
    TimeVal started;
    uint32_t ended;
    void *buffer;
    int32_t halfFrames;
    int32_t half;
    uint32_t fillHalf;
    uint32_t lastHalf;
    WorkerThread *server;
    SignalObject *serverSignal;
    Mutex *serverMutex;
    void *adapterChannel;
    int32_t finalHalfFrames;
    TimeVal releaseAt;
    void *musicObject;
    void *pcm;
    void *current;
    int32_t currentFrames;
    ModulePlayer *renderModule;
    int32_t heardFrames;
    int32_t bufferFrames;
    uint32_t monotonic;
    int32_t pan;  // atomic accesses, as volume
    uint32_t stereoOutput;
    uint32_t expandMono;
    WorkerThread *drain;
    void *ring;
    int32_t ringBytes;
    uint32_t singleBuffer;
    pthread_t feeder;
    pthread_mutex_t feederLock;
    pthread_cond_t feederCond;
    uint32_t fillRequest;
    uint32_t feederQuit;
    uint32_t fillFirst;
    void *halves;
    int32_t halfSize;
    int32_t nextFrames;
    int32_t nextBytes;
    uint32_t endState;
    void *external;
    // The feeder finished the fill asked for last (guarded by feederLock); the mixer moves on to
    // that half only then.
    uint32_t fillReady;
    // An adapter music's halves that the server has filled and the callback not yet played
    // (atomic accesses): a late server gives silence, never a half of old frames.
    uint32_t halfReady[2];
    uint32_t feederRunning;
    // ALSA module: the frames written to the stream; what is heard never runs ahead of them.
    int64_t writtenFrames;
};

inline uint32_t snd_ChannelState(AudioChannel *ch)
{
    return std::atomic_ref<uint32_t>(ch->state).load(std::memory_order_acquire);
}
inline void snd_SetChannelState(AudioChannel *ch, uint32_t state)
{
    std::atomic_ref<uint32_t>(ch->state).store(state, std::memory_order_release);
}
inline int32_t snd_ChannelVolume(AudioChannel *ch)
{
    return std::atomic_ref<int32_t>(ch->volume).load(std::memory_order_relaxed);
}
inline int32_t snd_ChannelPan(AudioChannel *ch)
{
    return std::atomic_ref<int32_t>(ch->pan).load(std::memory_order_relaxed);
}
void snd_SetChannelVolumeWord(AudioChannel *ch, int32_t volume);
void snd_SetChannelPanWord(AudioChannel *ch, int32_t pan);

// ---------------------------------------------------------------------------------------------
// The audio-adapter plug-in

enum AudioAdapterWord : uint32_t {
    AUDIOWORD_DEVICE = 21,
    AUDIOWORD_CHANNELS = 23,
    AUDIOWORD_FLAGS = 27,
    AUDIOWORD_OPENAUDIO = 222,
    AUDIOWORD_CLOSEAUDIO = 223,
    AUDIOWORD_ALLOCCHANNEL = 224,
    AUDIOWORD_FREECHANNEL = 225,
    AUDIOWORD_SETATTRIBUTES = 226,
    AUDIOWORD_STARTCAPTURE = 227,
    AUDIOWORD_GETCAPTURE = 228,
    AUDIOWORD_STOPCAPTURE = 229,
};

constexpr uintptr_t AUDIOADAPTER_CANRECORD = 4;

// SetChannelAttributes' tag list: {tag, value} pairs ended by tag 0.
enum ChannelAttributeTag : uint32_t {
    CHANATTR_END = 0,
    CHANATTR_VOLUME = 1,
    CHANATTR_PAN = 2,
    CHANATTR_PITCH = 3,
};
struct ChannelAttributeTagItem {
    uint32_t tag;
    uint32_t value;
};

using AudioOpenFn = uintptr_t (*)(uintptr_t, uintptr_t);
using AudioCloseFn = void (*)(uintptr_t device);
using AudioFreeChannelFn = void (*)(uintptr_t device, void *channel);
using AudioSetAttributesFn = void (*)(uintptr_t device, void *channel, const ChannelAttributeTagItem *tags);
using AudioStartCaptureFn = uintptr_t (*)(uint32_t rate, uint32_t channels, uint32_t bits, uintptr_t reserved);
using AudioGetCaptureFn = uint32_t (*)(uintptr_t capture, void *buffer, uint32_t bytes, uintptr_t a, uintptr_t b,
                                       uintptr_t c);
using AudioStopCaptureFn = void (*)(uintptr_t capture);

// The active audio adapter (NULL: ALSA). The sound library installs it; it stays until shutdown.
void snd_SetActiveAudioAdapter(PluginBase *base);
PluginBase *snd_GetActiveAudioAdapter();

// ---------------------------------------------------------------------------------------------
// The device and the table

// 0, ERR_SEMAPHORE, ERR_SIGNAL. The AUDIODEVICE option comes from the applet settings of vm.
int32_t snd_InitAudio(VMState *vm);
// 0 (also when already open), ERR_OPENAUDIO, ERR_MEM, ERR_THREAD.
int32_t snd_OpenAudio(VMState *vm);
void snd_CloseAudio();
void snd_FreeAudio();
uint32_t snd_IsAudioOpen();

// The count the table was made with (or will be: 8 until the device opens).
int32_t snd_GetChannelCount();
// The record of a channel index inside the table, else NULL.
AudioChannel *snd_GetChannel(int32_t index);
// The recursive table mutex (NULL before snd_InitAudio).
Mutex *snd_GetTableMutex();

// 0 with the index and the record, ERR_NOCHANNEL, ERR_CHANNELRANGE.
int32_t snd_ClaimChannel(VMState *vm, uint32_t state, const ObjectId *owner, int32_t *index, AudioChannel **record);
void snd_ClearChannel(AudioChannel *ch);
int32_t snd_StartPreparedChannels();
// 0 or ERR_CHANNELRANGE; kind is a ChannelKind. With lock given the table mutex stays locked
// (*lock receives it) and the caller unlocks it.
int32_t snd_GetChannelInfo(int32_t index, int32_t *kind, ObjectId *owner, Mutex **lock);
uint32_t snd_IsSamplePlaying(const SampleData *sample);
void snd_GetSamplePosition(const SampleData *sample, int32_t *millis, int32_t *loops);
void snd_FreeChannel(int32_t index);
void snd_StopSample(const SampleData *sample, int32_t index);
void snd_StopAllChannels(VMState *vm);
void snd_ReleaseFinishedChannels();
void snd_SetChannelAttributes(int32_t index, int32_t pitch, int32_t volume, int32_t pan);
void snd_SetSampleVolume(const SampleData *sample, int32_t pitch, int32_t volume, int32_t pan, int32_t index);

// Which end events have script handlers ("onsampleloop", "onsampleend", "onmusicend"); the
// mixer and the drain threads post their notices only while one is installed.
void snd_SetEndEventWanted(const char *name, uint32_t installed);
uint32_t snd_EndEventWanted(uint32_t threadMessage);

// ---------------------------------------------------------------------------------------------
// Capture

// 0 with the handle, ERR_OPENAUDIO, ERR_UNSUPPORTEDFEAT, ERR_ALSAPCM, ERR_MEM.
int32_t snd_StartCapture(uint32_t rate, uint32_t channels, uint32_t bits, uintptr_t *handle);
// The bytes delivered; 0 when none are ready.
uint32_t snd_ReadCapture(uintptr_t handle, void *buffer, uint32_t bytes, uintptr_t a, uintptr_t b, uintptr_t c);
void snd_StopCapture(uintptr_t handle);
