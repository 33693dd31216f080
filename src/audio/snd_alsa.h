// The ALSA back end: libasound loaded at run time, one PCM stream per sounding channel, the mixer
// thread that feeds them, the drain threads that report the ends of sounds, and capture. It does
// no resampling and no mixing of its own: the system combines the streams.
#pragma once

#include <cstdint>

#include "audio/snd_channel.h"

// libasound is opened with dlopen, so its header is not needed to build (nor there on every
// target); these are the few types and numbers of its ABI that the back end uses.
struct snd_pcm_t;
struct snd_pcm_hw_params_t;
struct snd_pcm_sw_params_t;
struct snd_pcm_status_t;
using snd_pcm_uframes_t = unsigned long;
using snd_pcm_sframes_t = long;
// What the status reports its time stamps in: seconds and microseconds.
struct snd_timestamp_t {
    long tv_sec;
    long tv_usec;
};
enum : int {
    ALSA_STREAM_PLAYBACK = 0,
    ALSA_STREAM_CAPTURE = 1,
    ALSA_NONBLOCK = 1,
    ALSA_ACCESS_RW_INTERLEAVED = 3,
    ALSA_FORMAT_S8 = 0,
    ALSA_FORMAT_U8 = 1,
    ALSA_FORMAT_S16_LE = 2,
    ALSA_FORMAT_S16_BE = 3,
    ALSA_FORMAT_U16_LE = 4,
    ALSA_FORMAT_U16_BE = 5,
    ALSA_TSTAMP_TYPE_MONOTONIC = 1,
};

// One pointer per symbol, in look-up order. The optional ones may stay NULL.
struct AlsaSymbols {
    int (*pcm_open)(snd_pcm_t **pcm, const char *name, int stream, int mode);
    int (*pcm_close)(snd_pcm_t *pcm);
    int (*pcm_prepare)(snd_pcm_t *pcm);
    snd_pcm_sframes_t (*pcm_writei)(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t frames);
    int (*pcm_status)(snd_pcm_t *pcm, snd_pcm_status_t *status);
    int (*pcm_drop)(snd_pcm_t *pcm);
    int (*hw_params)(snd_pcm_t *pcm, snd_pcm_hw_params_t *params);
    int (*hw_params_any)(snd_pcm_t *pcm, snd_pcm_hw_params_t *params);
    int (*hw_params_malloc)(snd_pcm_hw_params_t **params);
    void (*hw_params_free)(snd_pcm_hw_params_t *params);
    int (*hw_params_set_access)(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, int access);
    int (*hw_params_set_format)(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, int format);
    int (*hw_params_set_rate_near)(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, unsigned int *rate, int *dir);
    int (*hw_params_set_channels)(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, unsigned int channels);
    void (*status_get_trigger_tstamp)(const snd_pcm_status_t *status, snd_timestamp_t *stamp);
    void (*status_get_tstamp)(const snd_pcm_status_t *status, snd_timestamp_t *stamp);
    size_t (*status_sizeof)();
    int (*status_get_state)(const snd_pcm_status_t *status);
    int (*status_malloc)(snd_pcm_status_t **status);
    void (*status_free)(snd_pcm_status_t *status);
    int (*sw_params_current)(snd_pcm_t *pcm, snd_pcm_sw_params_t *params);
    int (*sw_params)(snd_pcm_t *pcm, snd_pcm_sw_params_t *params);
    int (*sw_params_malloc)(snd_pcm_sw_params_t **params);
    void (*sw_params_free)(snd_pcm_sw_params_t *params);
    int (*sw_params_set_tstamp_type)(snd_pcm_t *pcm, snd_pcm_sw_params_t *params, int type);
    int (*pcm_recover)(snd_pcm_t *pcm, int err, int silent);
    int (*hw_params_get_buffer_size)(const snd_pcm_hw_params_t *params, snd_pcm_uframes_t *frames);
    int (*hw_params_set_buffer_time_near)(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, unsigned int *usec, int *dir);
    int (*pcm_drain)(snd_pcm_t *pcm);
    int (*pcm_resume)(snd_pcm_t *pcm);
    snd_pcm_sframes_t (*pcm_readi)(snd_pcm_t *pcm, void *buffer, snd_pcm_uframes_t frames);
    int (*hw_params_is_monotonic)(const snd_pcm_hw_params_t *params);
    // The end of a sound is waited for in blocking mode: a non-blocking drain answers -EAGAIN at
    // once on plug-in streams such as a sound server's.
    int (*pcm_nonblock)(snd_pcm_t *pcm, int nonblock);
};

// The table in use: filled by snd_InitAlsa; benchmarks and tests may put their own writer in.
AlsaSymbols *snd_Alsa();
// 1 while libasound is loaded.
uint32_t snd_AlsaLoaded();

// What the configuration step is told about a stream.
struct AlsaFormat {
    uint32_t bits;
    uint32_t bytesPerFrame;
    uint32_t channels;
    uint32_t flags;  // SampleFlag bits
};

struct AlsaCapture {
    snd_pcm_t *pcm;
    uint32_t bytesPerFrame;
};

// 0 or ERR_SEMAPHORE / ERR_SIGNAL; without libasound 0 and the back end stays unusable.
// device is the AUDIODEVICE value, NULL or empty for "default".
int32_t snd_InitAlsa(const char *device);
void snd_FreeAlsa();
// The device name sample channels and capture open.
const char *snd_AlsaDeviceName();

// 0, ERR_OPENAUDIO (no libasound), ERR_THREAD.
int32_t snd_StartMixer();
void snd_StopMixer();
uint32_t snd_MixerRunning();
// The recursive mutex the mixer holds for each pass; streams are closed only under it.
Mutex *snd_AlsaMutex();

// 0, ERR_MEM or ERR_ALSAPCM with the failing step (1 to 8) as the error's number.
int32_t snd_ConfigurePcm(snd_pcm_t *pcm, uint32_t capture, const AlsaFormat *format, uint32_t rate,
                         int32_t *bufferFrames, uint32_t *monotonic);
// Opens, configures and prepares the stream of a claimed channel whose sample is set: 0,
// ERR_OPENAUDIO, ERR_ALSAPCM, ERR_MEM.
int32_t snd_StartSampleChannel(SampleData *sample, int32_t index, uint32_t rate, int32_t pan);
// Ends the channel's drain thread, then drops and closes its stream under the ALSA mutex; state 0.
void snd_ClosePcm(AudioChannel *ch);
void snd_SetChannelAttributesAlsa(int32_t index, int32_t pitch, int32_t volume, int32_t pan);

int32_t snd_StartCaptureAlsa(uint32_t rate, uint32_t channels, uint32_t bits, AlsaCapture **handle);
uint32_t snd_ReadCaptureAlsa(AlsaCapture *handle, void *buffer, uint32_t bytes);
void snd_StopCaptureAlsa(AlsaCapture *handle);

// Underruns prepare the stream again; suspends are resumed (a few tries), else prepared.
void snd_HandleAlsaError(snd_pcm_t *pcm, long error);
// Starts the drain thread of a channel whose last frames were written; 0 or ERR_THREAD.
int32_t snd_StartDrain(AudioChannel *ch);

// ---------------------------------------------------------------------------------------------
// Converting and writing

// Frames one conversion handles at most; the scratch buffer holds them as 16-bit stereo.
constexpr uint32_t SND_SCRATCH_FRAMES = 96000;
constexpr uint32_t SND_SCRATCH_BYTES = SND_SCRATCH_FRAMES * 4;

// Converts up to SND_SCRATCH_FRAMES frames of a SampleFormat at volume 0-64 and pan 0-255 into
// out (two samples a frame when expandMono is set or pan is not 128; else the source layout) and
// returns the frames converted.
uint32_t snd_ConvertBlock(void *out, const void *source, uint32_t frames, int32_t volume, int32_t pan,
                          uint32_t expandMono, int32_t format, uint32_t flags);
// Writes a block at the channel's volume and pan: the source as it is at full volume and centre
// pan, else converted through scratch. What the stream's writei returns.
long snd_WriteChannelBlock(snd_pcm_t *pcm, const void *source, uint32_t frames, int32_t volume, int32_t pan,
                           uint32_t expandMono, int32_t format, uint32_t flags, void *scratch);
