// The ALSA back end's library, stream set-up and close, drain threads, attributes and capture.
#include "audio/snd_alsa.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/events/evt_queue.h"
#include "vm/err/err.h"

// Loads libasound into a table of function pointers and makes its ALSA calls through that table.
// Starting a sample opens and configures a stream and stores it in the channel record. When the
// last frames are written, snd_StartDrain runs a thread that waits for them to sound, posts the
// end notice and marks the channel finished. snd_ClosePcm joins that thread before it closes the
// stream under the ALSA mutex. Capture shares the configuration step but keeps its stream in a
// handle of its own.
void snd_LoopTimerSignal(int signal, siginfo_t *info, void *context);

namespace {

// Filled slot by slot from kSymbols, so the two must keep the same order; optional entries are
// tested for null before use.
AlsaSymbols g_alsa;
void *g_library;
// Created only after the library has loaded, so it is null without libasound and snd_ClosePcm
// tests it before locking.
Mutex *g_alsaMutex;
char g_device[256] = "default";

// The required flag decides whether a missing symbol prints a warning; in both cases the slot is
// left null and loading goes on.
struct SymbolRow {
    const char *name;
    bool required;
};

// The look-up order, one row per member of AlsaSymbols.
constexpr SymbolRow kSymbols[] = {
    {"snd_pcm_open", true},
    {"snd_pcm_close", true},
    {"snd_pcm_prepare", true},
    {"snd_pcm_writei", true},
    {"snd_pcm_status", true},
    {"snd_pcm_drop", true},
    {"snd_pcm_hw_params", true},
    {"snd_pcm_hw_params_any", true},
    {"snd_pcm_hw_params_malloc", true},
    {"snd_pcm_hw_params_free", true},
    {"snd_pcm_hw_params_set_access", true},
    {"snd_pcm_hw_params_set_format", true},
    {"snd_pcm_hw_params_set_rate_near", true},
    {"snd_pcm_hw_params_set_channels", true},
    {"snd_pcm_status_get_trigger_tstamp", true},
    {"snd_pcm_status_get_tstamp", true},
    {"snd_pcm_status_sizeof", true},
    {"snd_pcm_status_get_state", true},
    {"snd_pcm_status_malloc", true},
    {"snd_pcm_status_free", true},
    {"snd_pcm_sw_params_current", false},
    {"snd_pcm_sw_params", false},
    {"snd_pcm_sw_params_malloc", false},
    {"snd_pcm_sw_params_free", false},
    {"snd_pcm_sw_params_set_tstamp_type", false},
    {"snd_pcm_recover", true},
    {"snd_pcm_hw_params_get_buffer_size", true},
    {"snd_pcm_hw_params_set_buffer_time_near", true},
    {"snd_pcm_drain", true},
    {"snd_pcm_resume", true},
    {"snd_pcm_readi", true},
    {"snd_pcm_hw_params_is_monotonic", false},
    {"snd_pcm_nonblock", false},
};
// Compares the sizes only: a missing or extra row stops the build, two swapped rows do not.
static_assert(sizeof(kSymbols) / sizeof(kSymbols[0]) * sizeof(void (*)()) == sizeof(AlsaSymbols),
              "one row per symbol");

// The state a stream is in while it drains.
constexpr int kStateDraining = 5;
// Suspended streams are resumed at most this often: the mixer holds the ALSA mutex meanwhile.
constexpr int kResumeTries = 3;

// Byte order matters for 16-bit samples only; 8-bit ones are told apart by the signed flag alone.
int32_t pcmFormat(uint32_t bits, uint32_t flags)
{
    bool big = flags & SAMPLEFLAG_BIGENDIAN;
    if (bits == 16) {
        if (flags & SAMPLEFLAG_SIGNED)
            return big ? ALSA_FORMAT_S16_BE : ALSA_FORMAT_S16_LE;
        return big ? ALSA_FORMAT_U16_BE : ALSA_FORMAT_U16_LE;
    }
    if (bits == 8)
        return (flags & SAMPLEFLAG_SIGNED) ? ALSA_FORMAT_S8 : ALSA_FORMAT_U8;
    return -1;  // no format: the step fails
}

// A stream's state from its status (-1 when it cannot be read).
int streamState(snd_pcm_t *pcm)
{
    snd_pcm_status_t *status = nullptr;
    if (g_alsa.status_malloc(&status) < 0)
        return -1;
    int state = g_alsa.pcm_status(pcm, status) < 0 ? -1 : g_alsa.status_get_state(status);
    g_alsa.status_free(status);
    return state;
}

// Runs once per ended sound. It posts the end notice, marks the channel finished and then stays
// alive until snd_ClosePcm asks it to stop and joins it.
void *drainBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    auto *ch = static_cast<AudioChannel *>(os_GetThreadUserData(t));
    os_ThreadStarted(t);
    auto *pcm = static_cast<snd_pcm_t *>(ch->pcm);
    // A blocking drain returns once the last frame was played; where the mode cannot be switched
    // the state is watched until it leaves draining.
    if (g_alsa.pcm_nonblock && g_alsa.pcm_nonblock(pcm, 0) == 0) {
        g_alsa.pcm_drain(pcm);
    } else if (g_alsa.pcm_drain(pcm) == -EAGAIN) {
        while (!os_ThreadStopRequested(t) && streamState(pcm) == kStateDraining)
            usleep(1000);
    }
    // Read before the state is overwritten below: it picks the notice to post and is kept as
    // previousState.
    uint32_t state = snd_ChannelState(ch);
    if (state == CHANNEL_SAMPLE && snd_EndEventWanted(TMSG_SAMPLEEND))
        evt_PostThreadMessage(TMSG_SAMPLEEND, &ch->owner, ch->loopMillis, static_cast<uint32_t>(ch->loop),
                              ch->finalMillis, 1);
    else if (state == CHANNEL_MUSIC && snd_EndEventWanted(TMSG_MUSICEND))
        evt_PostThreadMessage(TMSG_MUSICEND, &ch->owner, 0, 0, 0, 1);
    // The mixer stores this thread in the record after the start, inside its pass: once the pass
    // is over the record is complete and may be handed to the main thread's release.
    os_LockMutex(g_alsaMutex);
    os_UnlockMutex(g_alsaMutex);
    // Stored before the state changes, so the earlier kind is already in the record when the
    // channel turns finished.
    ch->previousState = state;
    snd_SetChannelState(ch, CHANNEL_FINISHED);
    while (!os_ThreadStopRequested(t))
        usleep(10000);
    os_SetThreadResult(t, 0, 0);
    return nullptr;
}

}  // namespace

AlsaSymbols *snd_Alsa()
{
    return &g_alsa;
}

uint32_t snd_AlsaLoaded()
{
    return g_library ? 1 : 0;
}

Mutex *snd_AlsaMutex()
{
    return g_alsaMutex;
}

const char *snd_AlsaDeviceName()
{
    return g_device;
}

// A repeated call only changes the device name, which later opens use; the library, mutex and
// signal handler are set up once. A name longer than 255 characters is cut.
int32_t snd_InitAlsa(const char *device)
{
    if (device && *device)
        std::snprintf(g_device, sizeof g_device, "%s", device);
    else
        std::snprintf(g_device, sizeof g_device, "default");
    if (g_library)
        return 0;
    g_library = dlopen("libasound.so.2", RTLD_LAZY);
    if (!g_library)
        return 0;
    // Treats the table as an array of pointers, so row i of kSymbols fills member i; this holds
    // only while AlsaSymbols contains nothing but pointers.
    auto *slots = reinterpret_cast<void **>(&g_alsa);
    for (size_t i = 0; i < sizeof(kSymbols) / sizeof(kSymbols[0]); ++i) {
        slots[i] = dlsym(g_library, kSymbols[i].name);
        if (!slots[i] && kSymbols[i].required)
            std::printf("WARNING: Library function %s not found in %s!\n", kSymbols[i].name, "alsa_base");
    }
    g_alsaMutex = os_CreateMutex();
    if (!g_alsaMutex)
        return ERR_SEMAPHORE;
    struct sigaction sa {};
    sa.sa_sigaction = snd_LoopTimerSignal;
    // Only the notice thread gets the signal, and its read is meant to return with EINTR.
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    // SIGRTMIN is read at run time because the C library may reserve some real-time signals for
    // itself.
    if (sigaction(SIGRTMIN + 2, &sa, nullptr) != 0)
        return ERR_SIGNAL;
    return 0;
}

// The table is emptied because its pointers lead into the library just closed. With g_library null
// again, a later snd_InitAlsa loads everything anew.
void snd_FreeAlsa()
{
    if (g_alsaMutex)
        os_FreeMutex(g_alsaMutex);
    g_alsaMutex = nullptr;
    if (g_library)
        dlclose(g_library);
    g_library = nullptr;
    g_alsa = AlsaSymbols{};
}

// Narrows one parameter set step by step and then applies it to the stream. The stream stays the
// caller's to close on failure, while the parameter set is freed on both paths.
int32_t snd_ConfigurePcm(snd_pcm_t *pcm, uint32_t capture, const AlsaFormat *format, uint32_t rate,
                         int32_t *bufferFrames, uint32_t *monotonic)
{
    snd_pcm_hw_params_t *hw = nullptr;
    if (g_alsa.hw_params_malloc(&hw) < 0 || !hw)
        return ERR_MEM;
    int step = 0;
    // The step number becomes the error's argument and so tells which setting the device refused.
    auto fail = [&](int at) {
        g_alsa.hw_params_free(hw);
        err_SetNumberArg(at);
        return ERR_ALSAPCM;
    };
    if (g_alsa.hw_params_any(pcm, hw) < 0)
        return fail(1);
    if (g_alsa.hw_params_set_access(pcm, hw, ALSA_ACCESS_RW_INTERLEAVED) < 0)
        return fail(2);
    if (g_alsa.hw_params_set_format(pcm, hw, pcmFormat(format->bits, format->flags)) < 0)
        return fail(3);
    // A copy, because the near call writes the rate it settled on back through the pointer.
    unsigned int granted = rate;
    if (g_alsa.hw_params_set_rate_near(pcm, hw, &granted, nullptr) < 0)
        return fail(4);
    if (g_alsa.hw_params_set_channels(pcm, hw, format->channels) < 0)
        return fail(5);
    if (!capture) {
        // Asks for 100000 microseconds, a tenth of a second: about 4410 frames at rate 44100. The
        // device may settle on another size, so the real one is read back below.
        unsigned int usec = 100000;
        if (g_alsa.hw_params_set_buffer_time_near(pcm, hw, &usec, nullptr) < 0)
            return fail(6);
        snd_pcm_uframes_t frames = 0;
        if (g_alsa.hw_params_get_buffer_size(hw, &frames) < 0)
            return fail(7);
        if (bufferFrames)
            *bufferFrames = static_cast<int32_t>(frames);
    }
    // Capture skips steps 6 and 7 but keeps this number, so 8 means the same for both directions.
    step = 8;
    if (g_alsa.hw_params(pcm, hw) < 0)
        return fail(step);
    if (!capture && monotonic) {
        *monotonic = 0;
        // Newer libraries are asked directly. Otherwise the monotonic clock is requested through
        // the software parameters, and the flag is set only if all three calls succeed; a failure
        // here does not fail the configuration.
        if (g_alsa.hw_params_is_monotonic) {
            *monotonic = g_alsa.hw_params_is_monotonic(hw) > 0 ? 1 : 0;
        } else if (g_alsa.sw_params_malloc && g_alsa.sw_params_current && g_alsa.sw_params_set_tstamp_type &&
                   g_alsa.sw_params && g_alsa.sw_params_free) {
            snd_pcm_sw_params_t *sw = nullptr;
            if (g_alsa.sw_params_malloc(&sw) >= 0 && sw) {
                if (g_alsa.sw_params_current(pcm, sw) >= 0 &&
                    g_alsa.sw_params_set_tstamp_type(pcm, sw, ALSA_TSTAMP_TYPE_MONOTONIC) >= 0 &&
                    g_alsa.sw_params(pcm, sw) >= 0)
                    *monotonic = 1;
                g_alsa.sw_params_free(sw);
            }
        }
    }
    g_alsa.hw_params_free(hw);
    return 0;
}

// The record is written only after the stream is open and configured, so a failed start closes the
// stream and leaves the channel's fields as they were.
int32_t snd_StartSampleChannel(SampleData *sample, int32_t index, uint32_t rate, int32_t pan)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch || !g_library)
        return ERR_OPENAUDIO;
    snd_pcm_t *pcm = nullptr;
    if (g_alsa.pcm_open(&pcm, g_device, ALSA_STREAM_PLAYBACK, ALSA_NONBLOCK) < 0 || !pcm)
        return ERR_OPENAUDIO;
    // A mono sample placed off centre needs two output channels to be placed at all.
    uint32_t expand = sample->channels == 1 && pan != 128 ? 1 : 0;
    // Expanding doubles the frame: a 16-bit mono sample goes from 2 bytes in one channel to 4
    // bytes in two.
    AlsaFormat format{sample->bits, sample->bytesPerFrame * (expand ? 2 : 1), expand ? 2u : sample->channels,
                      sample->flags};
    int32_t bufferFrames = 0;
    uint32_t monotonic = 0;
    if (int32_t code = snd_ConfigurePcm(pcm, 0, &format, rate, &bufferFrames, &monotonic)) {
        g_alsa.pcm_close(pcm);
        return code;
    }
    g_alsa.pcm_prepare(pcm);
    ch->expandMono = expand;
    ch->bufferFrames = bufferFrames;
    ch->monotonic = monotonic;
    snd_SetChannelPanWord(ch, pan);
    // Remembered so that later pan changes can be ignored on a one-channel stream.
    ch->stereoOutput = format.channels == 2 ? 1 : 0;
    ch->pcm = pcm;
    return 0;
}

// The thread belongs to the record's drain word until snd_ClosePcm takes it out and frees it.
int32_t snd_StartDrain(AudioChannel *ch)
{
    int32_t code = ERR_THREAD;
    ch->drain = os_StartThread(nullptr, drainBody, ch, 0, 0, 0, 0, &code);
    return ch->drain ? 0 : code;
}

void snd_ClosePcm(AudioChannel *ch)
{
    // The mixer starts the drain thread inside its pass: the word is read under the same mutex,
    // and the thread joined outside it (it takes the mutex once before it ends).
    if (g_alsaMutex)
        os_LockMutex(g_alsaMutex);
    WorkerThread *drain = ch->drain;
    // Taken out of the record under the mutex, so the thread is freed once even if the channel is
    // closed again.
    ch->drain = nullptr;
    if (g_alsaMutex)
        os_UnlockMutex(g_alsaMutex);
    if (drain) {
        // The drain thread still uses the stream, so it is joined before the close. Inside a
        // blocking drain it sees no stop request, and the join lasts until that drain returns.
        os_RequestThreadStop(drain);
        os_FreeThread(drain);
    }
    if (g_alsaMutex)
        os_LockMutex(g_alsaMutex);
    if (ch->pcm) {
        auto *pcm = static_cast<snd_pcm_t *>(ch->pcm);
        // Drop discards frames not yet played, so closing ends the sound at once.
        g_alsa.pcm_drop(pcm);
        g_alsa.pcm_close(pcm);
        ch->pcm = nullptr;
    }
    snd_SetChannelState(ch, CHANNEL_EMPTY);
    if (g_alsaMutex)
        os_UnlockMutex(g_alsaMutex);
}

// The value -1 leaves volume or pan unchanged. The pitch argument is unnamed and has no effect
// here.
void snd_SetChannelAttributesAlsa(int32_t index, int32_t, int32_t volume, int32_t pan)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch)
        return;
    if (volume != -1)
        snd_SetChannelVolumeWord(ch, volume);
    // A one-channel stream has nowhere to place the sound.
    if (pan != -1 && ch->stereoOutput)
        snd_SetChannelPanWord(ch, pan);
}

void snd_HandleAlsaError(snd_pcm_t *pcm, long error)
{
    if (error == -EPIPE) {
        g_alsa.pcm_prepare(pcm);
    } else if (error == -ESTRPIPE) {
        int r = -EAGAIN;
        // Only -EAGAIN, a resume still under way, is tried again. Three such answers cost about
        // three seconds of sleep, and then the stream is prepared afresh.
        for (int i = 0; i < kResumeTries && (r = g_alsa.pcm_resume(pcm)) == -EAGAIN; ++i)
            sleep(1);
        if (r < 0)
            g_alsa.pcm_prepare(pcm);
    }
}

// Bit depths other than 16 are recorded as 8-bit. On success the caller owns the handle and gives
// it back to snd_StopCaptureAlsa.
int32_t snd_StartCaptureAlsa(uint32_t rate, uint32_t channels, uint32_t bits, AlsaCapture **handle)
{
    if (!g_library)
        return ERR_OPENAUDIO;
    snd_pcm_t *pcm = nullptr;
    if (g_alsa.pcm_open(&pcm, g_device, ALSA_STREAM_CAPTURE, ALSA_NONBLOCK) < 0 || !pcm)
        return ERR_OPENAUDIO;
    // Recordings are the engine's own 16-bit PCM, or unsigned bytes.
    AlsaFormat format{bits == 16 ? 16u : 8u, channels * (bits == 16 ? 2u : 1u), channels,
                      bits == 16 ? SAMPLEFLAGS_NATIVE16 : 0u};
    if (int32_t code = snd_ConfigurePcm(pcm, 1, &format, rate, nullptr, nullptr)) {
        g_alsa.pcm_close(pcm);
        return code;
    }
    g_alsa.pcm_prepare(pcm);
    auto *capture = static_cast<AlsaCapture *>(os_Alloc(sizeof(AlsaCapture), 1));
    if (!capture) {
        g_alsa.pcm_close(pcm);
        return ERR_MEM;
    }
    capture->pcm = pcm;
    capture->bytesPerFrame = format.bytesPerFrame;
    *handle = capture;
    return 0;
}

uint32_t snd_ReadCaptureAlsa(AlsaCapture *handle, void *buffer, uint32_t bytes)
{
    if (!handle || !handle->bytesPerFrame)
        return 0;
    // Only whole frames are read: 4098 bytes at 4 bytes a frame ask for 1024 frames and fill at
    // most 4096 bytes.
    snd_pcm_sframes_t r = g_alsa.pcm_readi(handle->pcm, buffer, bytes / handle->bytesPerFrame);
    // The stream is non-blocking, so this only means that nothing has been recorded yet and needs
    // no recovery.
    if (r == -EAGAIN)
        return 0;
    if (r < 0) {
        // The stream is made ready again and this call reports 0 bytes, so the caller can simply
        // read again later.
        snd_HandleAlsaError(handle->pcm, r);
        return 0;
    }
    return static_cast<uint32_t>(r) * handle->bytesPerFrame;
}

void snd_StopCaptureAlsa(AlsaCapture *handle)
{
    if (!handle)
        return;
    g_alsa.pcm_close(handle->pcm);
    os_Free(handle);
}
