// The mixer thread that keeps every channel's stream fed without blocking, the conversion of a
// block to a channel's volume and panning, and the loop notices of samples.
//
// Loop boundaries become audible later than they are written, so each one is reported by a
// one-shot timer armed for the moment it is heard. The timer's signal may interrupt a thread that
// holds the message queue's lock, so its handler only hands the timer's serial number to a pipe;
// the notice thread, the only thread the signal is sent to, reads it and posts the message.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "audio/snd_alsa.h"
#include "audio/snd_play.h"
#include "core/events/evt_queue.h"
#include "vm/err/err_codes.h"

namespace {

// Compared with a sample's SAMPLEFLAG_BIGENDIAN in snd_ConvertBlock; 16-bit samples are swapped
// only where the two differ.
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
// A stream that never says "full" (a file, or the null device) would take a looping sample
// forever in one pass, holding the ALSA mutex: each channel gets this much of a pass at most.
constexpr uint32_t kPassWrites = 64;
// Tested after a write, so a single unconverted write may exceed it; a converted block is never
// longer than this.
constexpr uint32_t kPassFrames = SND_SCRATCH_FRAMES;

// Set while the mixer thread exists; snd_StartMixer and snd_StopMixer use it to make repeated
// calls harmless.
WorkerThread *g_mixer;
std::atomic<uint32_t> g_quit;

// ---- conversion -------------------------------------------------------------------------------

inline uint16_t swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// The cast to int16_t extends the sign, so a swapped 0x00FF is 0xFF00 and loads as -256. Swap is a
// template argument so that the byte order is decided once per block and not for each sample.
template <bool Swap>
inline int32_t load16(const uint16_t *p)
{
    uint16_t v = *p;
    return static_cast<int16_t>(Swap ? swap16(v) : v);
}

// Writes back in the byte order the sample was loaded in, so the output has the source's order and
// not necessarily the host's.
template <bool Swap>
inline void store16(uint16_t *p, int32_t v)
{
    uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    *p = Swap ? swap16(u) : u;
}

// Signed values are scaled and truncated toward zero; unsigned bytes about their midpoint.
template <typename T>
inline T scaleSample(T v, float gain);

template <>
inline int8_t scaleSample<int8_t>(int8_t v, float gain)
{
    return static_cast<int8_t>(static_cast<int32_t>(static_cast<float>(v) * gain));
}

// Silence is 128, so the distance from it is scaled: 28 at gain 0.5 is -100, becomes -50 and gives
// 78. Nothing is clamped here or in the other scalers, so the gain has to stay within 0 to 1.
template <>
inline uint8_t scaleSample<uint8_t>(uint8_t v, float gain)
{
    return static_cast<uint8_t>(128 + static_cast<int32_t>(static_cast<float>(v - 128) * gain));
}

// Takes a count of samples, not frames: for stereo the caller passes twice the frames.
template <typename T>
void scale8(T *out, const T *in, uint32_t samples, float gain)
{
    for (uint32_t i = 0; i < samples; ++i)
        out[i] = scaleSample<T>(in[i], gain);
}

// The output is stereo in either case, so out needs room for 2 * frames samples. A stereo source
// keeps its sides apart, each with its own gain; a mono sample is written to both sides.
template <typename T>
void pan8(T *out, const T *in, uint32_t frames, uint32_t stereoIn, float left, float right)
{
    if (stereoIn) {
        for (uint32_t i = 0; i < frames; ++i) {
            out[2 * i] = scaleSample<T>(in[2 * i], left);
            out[2 * i + 1] = scaleSample<T>(in[2 * i + 1], right);
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            out[2 * i] = scaleSample<T>(in[i], left);
            out[2 * i + 1] = scaleSample<T>(in[i], right);
        }
    }
}

template <bool Swap>
void scale16(uint16_t *out, const uint16_t *in, uint32_t samples, float gain)
{
    for (uint32_t i = 0; i < samples; ++i)
        store16<Swap>(out + i, static_cast<int32_t>(static_cast<float>(load16<Swap>(in + i)) * gain));
}

template <bool Swap>
void pan16(uint16_t *out, const uint16_t *in, uint32_t frames, uint32_t stereoIn, float left, float right)
{
    if (stereoIn) {
        for (uint32_t i = 0; i < frames; ++i) {
            store16<Swap>(out + 2 * i, static_cast<int32_t>(static_cast<float>(load16<Swap>(in + 2 * i)) * left));
            store16<Swap>(out + 2 * i + 1,
                          static_cast<int32_t>(static_cast<float>(load16<Swap>(in + 2 * i + 1)) * right));
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            float v = static_cast<float>(load16<Swap>(in + i));
            store16<Swap>(out + 2 * i, static_cast<int32_t>(v * left));
            store16<Swap>(out + 2 * i + 1, static_cast<int32_t>(v * right));
        }
    }
}

// ---- loop timers ------------------------------------------------------------------------------

struct LoopTimer {
    LoopTimer *next;
    timer_t timer;
    // The signal carries this number and not the node's address: a number whose node is already
    // gone is simply not found, where an address would dangle.
    uint32_t serial;
    // The notice as it was when the pass began: the record may be reused before the timer fires.
    ObjectId owner;
    int32_t unit;
    uint32_t count;
    int32_t offset;
};

// Guards g_timers and g_nextSerial. The signal handler never takes it, so it may interrupt a
// thread that holds it.
pthread_mutex_t g_timerLock = PTHREAD_MUTEX_INITIALIZER;
LoopTimer *g_timers;
uint32_t g_nextSerial = 1;
// Atomic because the signal handler reads it at arbitrary moments; -1 tells the handler that there
// is no pipe.
std::atomic<int> g_noticeWrite{-1};
int g_noticeRead = -1;
pthread_t g_noticeThread;
// Kernel id of the notice thread, 0 until the thread has stored it; armLoopTimer aims the signals
// at it.
std::atomic<pid_t> g_noticeTid{0};
bool g_noticeRunning;

// The serial that ends the notice thread.
constexpr uint32_t kNoticeQuit = 0;

// Turns serials from the pipe into messages. The node is unlinked under the lock and from then on
// belongs to this thread, which deletes the timer, posts and frees the node with the lock
// released, so that armLoopTimer need not wait for the message queue.
void *noticeBody(void *)
{
    g_noticeTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    for (;;) {
        uint32_t serial = 0;
        ssize_t n = read(g_noticeRead, &serial, sizeof serial);
        // The timers' signal is delivered to this very thread and can interrupt the read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof serial) || serial == kNoticeQuit)
            break;
        pthread_mutex_lock(&g_timerLock);
        LoopTimer **link = &g_timers;
        while (*link && (*link)->serial != serial)
            link = &(*link)->next;
        LoopTimer *node = *link;
        if (node)
            *link = node->next;
        pthread_mutex_unlock(&g_timerLock);
        // stopNotices may have emptied the list while the serial was still in the pipe.
        if (!node)
            continue;
        timer_delete(node->timer);
        evt_PostThreadMessage(TMSG_SAMPLELOOP, &node->owner, node->unit, node->count, node->offset, 1);
        os_Free(node);
    }
    return nullptr;
}

bool startNotices()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // Both ends are stored before the thread is created, because noticeBody reads from
    // g_noticeRead at once.
    g_noticeRead = fds[0];
    g_noticeWrite.store(fds[1]);
    g_noticeTid.store(0);
    if (pthread_create(&g_noticeThread, nullptr, noticeBody, nullptr) != 0) {
        close(fds[0]);
        close(fds[1]);
        g_noticeRead = -1;
        g_noticeWrite.store(-1);
        return false;
    }
    // No timer may be armed before the id is known, so the start waits for the thread to report
    // it.
    while (!g_noticeTid.load())
        usleep(100);
    g_noticeRunning = true;
    return true;
}

void stopNotices()
{
    if (!g_noticeRunning)
        return;
    pthread_mutex_lock(&g_timerLock);
    // Taking the whole list under the lock decides who frees a node: either noticeBody has
    // unlinked it already, or it is freed here.
    LoopTimer *node = g_timers;
    g_timers = nullptr;
    pthread_mutex_unlock(&g_timerLock);
    while (node) {
        LoopTimer *next = node->next;
        timer_delete(node->timer);
        os_Free(node);
        node = next;
    }
    uint32_t quit = kNoticeQuit;
    // The handler sees -1 from here on and writes nothing more, so the quit word is not followed
    // by new serials from later signals.
    int fd = g_noticeWrite.exchange(-1);
    if (write(fd, &quit, sizeof quit) < 0) {
        // The thread then ends when the pipe closes below.
    }
    pthread_join(g_noticeThread, nullptr);
    close(fd);
    close(g_noticeRead);
    g_noticeRead = -1;
    g_noticeRunning = false;
}

// Reports pass `count` of a channel once `ms` milliseconds have passed.
void armLoopTimer(const AudioChannel *ch, int64_t ms)
{
    // Without memory this one notice is dropped and playback goes on.
    auto *node = static_cast<LoopTimer *>(os_Alloc(sizeof(LoopTimer), 1));
    if (!node)
        return;
    node->owner = ch->owner;
    node->unit = ch->loopMillis;
    node->count = static_cast<uint32_t>(ch->loop);
    node->offset = ch->finalMillis;
    // Held until the timer is set. Otherwise stopNotices could delete the timer and free the node
    // between linking and setting, and a quick signal would find an unfinished list.
    pthread_mutex_lock(&g_timerLock);
    node->serial = g_nextSerial++;
    // After the highest serial the counter would come to 0, the word that ends the notice thread,
    // so it goes on with 1.
    if (g_nextSerial == kNoticeQuit)
        g_nextSerial = 1;
    sigevent sev{};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = SIGRTMIN + 2;
    sev.sigev_value.sival_int = static_cast<int>(node->serial);
    sev._sigev_un._tid = g_noticeTid.load();
    if (timer_create(CLOCK_REALTIME, &sev, &node->timer) != 0) {
        pthread_mutex_unlock(&g_timerLock);
        os_Free(node);
        return;
    }
    node->next = g_timers;
    g_timers = node;
    itimerspec due{};
    // A zero time would disarm the timer, so a boundary that is due or already past is reported
    // after 1 ms. 1500 ms become 1 s and 500000000 ns.
    if (ms < 1)
        ms = 1;
    due.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    due.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    timer_settime(node->timer, 0, &due, nullptr);
    pthread_mutex_unlock(&g_timerLock);
}

// ---- time stamps --------------------------------------------------------------------------------

int64_t toMillis(const timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The stream's trigger time stamp, {0, 0} when its status cannot be read.
timespec triggerStamp(snd_pcm_t *pcm, snd_pcm_status_t *status)
{
    AlsaSymbols &a = *snd_Alsa();
    snd_timestamp_t stamp{0, 0};
    if (status && a.pcm_status(pcm, status) >= 0)
        a.status_get_trigger_tstamp(status, &stamp);
    return timespec{static_cast<time_t>(stamp.tv_sec), stamp.tv_usec * 1000};
}

// Some streams stamp with the wall clock although they were asked for the monotonic one: a
// trigger stamp within a second of the wall clock tells.
void checkStampClock(AudioChannel *ch, snd_pcm_status_t *status)
{
    // Only ever switches from monotonic to wall clock. If the status cannot be read, the stamp is
    // {0, 0}, far from the wall time, and the setting stays.
    if (!ch->monotonic)
        return;
    timespec trigger = triggerStamp(static_cast<snd_pcm_t *>(ch->pcm), status);
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    if (std::llabs(toMillis(wall) - toMillis(trigger)) < 1000)
        ch->monotonic = 0;
}

// Both times must come from the same clock, so checkStampClock has to run first; the callers do
// that at the channel's first output.
int64_t millisSinceTrigger(AudioChannel *ch, snd_pcm_status_t *status)
{
    timespec trigger = triggerStamp(static_cast<snd_pcm_t *>(ch->pcm), status);
    timespec now;
    clock_gettime(ch->monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, &now);
    return toMillis(now) - toMillis(trigger);
}

// ---- the pass ------------------------------------------------------------------------------------

void feedSample(AudioChannel *ch, snd_pcm_status_t *status, void *scratch)
{
    auto *pcm = static_cast<snd_pcm_t *>(ch->pcm);
    SampleData *s = ch->sample;
    if (!pcm || !s || !s->frames)
        return;
    uint32_t writes = 0, frames = 0;
    for (;;) {
        // A time limit ends inside its last pass: that pass stops at the limit.
        int32_t passFrames = static_cast<int32_t>(s->frames);
        if (ch->loop == ch->loops && ch->finalFrames > 0 && ch->finalFrames < passFrames)
            passFrames = ch->finalFrames;
        // A position at or behind the limit gives 0: nothing is written and the pass counts as
        // finished.
        uint32_t rest = static_cast<uint32_t>(passFrames > ch->position ? passFrames - ch->position : 0);
        long r = 0;
        if (rest) {
            const auto *src = static_cast<const uint8_t *>(s->data) + static_cast<size_t>(ch->position) * s->bytesPerFrame;
            r = snd_WriteChannelBlock(pcm, src, rest, snd_ChannelVolume(ch), snd_ChannelPan(ch), ch->expandMono,
                                      static_cast<int32_t>(s->format), s->flags, scratch);
            // The stream may take fewer frames than offered, and position moves by those it took.
            // -EAGAIN means that it is full at the moment and is no error.
            if (r > 0) {
                ch->position += static_cast<int32_t>(r);
                frames += static_cast<uint32_t>(r);
            } else if (r < 0 && r != -EAGAIN) {
                snd_HandleAlsaError(pcm, r);
            }
            ++writes;
        }
        if (ch->firstOutput) {
            checkStampClock(ch, status);
            os_GetMonotonicClock(&ch->started);
            if (snd_EndEventWanted(TMSG_SAMPLELOOP))
                evt_PostThreadMessage(TMSG_SAMPLELOOP, &ch->owner, ch->loopMillis, static_cast<uint32_t>(ch->loop),
                                      ch->finalMillis, 1);
            ch->firstOutput = 0;
        }
        if (ch->position < passFrames) {
            // A short write means a full stream; the next pass of the mixer goes on from position.
            if (r < static_cast<long>(rest))
                return;
        } else if (ch->loop == ch->loops) {
            // mixerBody skips the channel once this is set, so nothing is written behind the last
            // frame.
            std::atomic_ref<uint32_t>(ch->ended).store(1, std::memory_order_release);
            snd_StartDrain(ch);
            return;
        } else {
            ch->position = 0;
            ch->loop += 1;
            // Loop n is heard (n - 1) * loopMillis after the trigger, and the time already played
            // is taken off. Entering loop 3 of 2000 ms loops, 3700 ms after the trigger, arms the
            // timer for 4000 - 3700 = 300 ms.
            if (snd_EndEventWanted(TMSG_SAMPLELOOP))
                armLoopTimer(ch, static_cast<int64_t>(ch->loop - 1) * ch->loopMillis - millisSinceTrigger(ch, status));
        }
        if (writes >= kPassWrites || frames >= kPassFrames)
            return;
    }
}

}  // namespace

// Plays from a ring of 48000 stereo 16-bit frames. A write goes at most to the ring's end, and
// only when all of that was taken does the loop try again. Nothing here moves position:
// snd_FeedModuleFrames is handed the number of frames taken instead.
void snd_FeedModuleChannel(AudioChannel *ch, void *statusWord, void *scratch)
{
    auto *pcm = static_cast<snd_pcm_t *>(ch->pcm);
    auto *status = static_cast<snd_pcm_status_t *>(statusWord);
    if (!pcm || !ch->ring || !ch->renderModule || !ch->module)
        return;
    snd_FollowModuleJump(ch);
    constexpr uint32_t kRingFrames = 48000;
    for (uint32_t writes = 0; writes < kPassWrites; ++writes) {
        const uint32_t rest = kRingFrames - static_cast<uint32_t>(ch->position);
        const auto *src = static_cast<const uint8_t *>(ch->ring) + static_cast<size_t>(ch->position) * 4;
        // At a volume other than 64 the block is converted and cut to the scratch size, so the
        // count can fall short of rest and end the pass although the stream has room.
        long r = snd_WriteChannelBlock(pcm, src, rest, snd_ChannelVolume(ch), 128, 0, SAMPLEFMT_STEREO16,
                                       SAMPLEFLAGS_NATIVE16, scratch);
        if (r < 0 && r != -EAGAIN)
            snd_HandleAlsaError(pcm, r);
        if (r <= 0)
            return;
        if (ch->firstOutput) {
            checkStampClock(ch, status);
            ch->firstOutput = 0;
        }
        const int64_t ms = millisSinceTrigger(ch, status);
        // At 48000 frames a second a millisecond is 48 frames: 250 ms are 12000. A negative time
        // counts as 0.
        snd_FeedModuleFrames(ch, static_cast<uint32_t>(r), ms > 0 ? ms * 48 : 0);
        if (static_cast<uint32_t>(r) < rest)
            return;
    }
}

namespace {

// Allocates everything before it reports the start, so a lack of memory ends the thread with
// ERR_MEM as its result. One scratch buffer and one status record serve all channels, which are
// fed one after the other.
void *mixerBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    void *scratch = os_Alloc(SND_SCRATCH_BYTES, 0);
    snd_pcm_status_t *status = nullptr;
    if (!scratch || snd_Alsa()->status_malloc(&status) < 0) {
        os_Free(scratch);
        os_SetThreadResult(t, 1, ERR_MEM);
        return nullptr;
    }
    os_ThreadStarted(t);
    Mutex *lock = snd_AlsaMutex();
    while (!g_quit.load(std::memory_order_acquire)) {
        // Held for the whole pass over the channels, which is why the feed functions must not
        // block and limit their writes.
        os_LockMutex(lock);
        int32_t count = snd_GetChannelCount();
        for (int32_t i = 0; i < count; ++i) {
            AudioChannel *ch = snd_GetChannel(i);
            if (!ch)
                break;
            // The state first: the record of a channel in no playing state is the main thread's.
            uint32_t state = snd_ChannelState(ch);
            // An ended channel keeps its playing state but has nothing left to write.
            if ((state != CHANNEL_SAMPLE && state != CHANNEL_MUSIC && state != CHANNEL_EXTERNAL &&
                 state != CHANNEL_MODULE) ||
                std::atomic_ref<uint32_t>(ch->ended).load())
                continue;
            switch (state) {
            case CHANNEL_SAMPLE: feedSample(ch, status, scratch); break;
            case CHANNEL_MUSIC: snd_FeedMusicChannel(ch, scratch); break;
            case CHANNEL_EXTERNAL: snd_FeedExternalChannel(ch, scratch); break;
            case CHANNEL_MODULE: snd_FeedModuleChannel(ch, status, scratch); break;
            default: break;
            }
        }
        os_UnlockMutex(lock);
        // Sleeps half a millisecond without the mutex, which gives other threads their chance to
        // take it; when quitting, the sleep is left out.
        if (!g_quit.load(std::memory_order_acquire))
            usleep(500);
    }
    snd_Alsa()->status_free(status);
    os_Free(scratch);
    os_WaitThreadRelease(t);
    return nullptr;
}

}  // namespace

// The handler of the loop timers' signal: only async-signal-safe work.
void snd_LoopTimerSignal(int, siginfo_t *info, void *)
{
    // write may change errno, and the interrupted code may be about to read its own.
    int saved = errno;
    int fd = g_noticeWrite.load();
    if (fd >= 0 && info) {
        uint32_t serial = static_cast<uint32_t>(info->si_value.sival_int);
        if (serial != kNoticeQuit && write(fd, &serial, sizeof serial) < 0) {
            // Nothing can be done about a full pipe inside a signal handler.
        }
    }
    errno = saved;
}

// Returns the frames converted, which can be fewer than asked because out is taken to hold
// SND_SCRATCH_FRAMES frames; the caller goes on from there. An unknown format gives 0. Volume 64
// is gain 1.
uint32_t snd_ConvertBlock(void *out, const void *source, uint32_t frames, int32_t volume, int32_t pan,
                          uint32_t expandMono, int32_t format, uint32_t flags)
{
    if (frames > SND_SCRATCH_FRAMES)
        frames = SND_SCRATCH_FRAMES;
    float gain = static_cast<float>(volume) / 64.0f;
    uint32_t stereoIn = format == SAMPLEFMT_STEREO8U || format == SAMPLEFMT_STEREO8S || format == SAMPLEFMT_STEREO16;
    bool swap = ((flags & SAMPLEFLAG_BIGENDIAN) != 0) != kHostBigEndian;
    // Centred, the layout stays as it is: mono remains one sample per frame. On the other path the
    // output has two samples per frame, whatever the source has.
    if (pan == 128 && !expandMono) {
        uint32_t samples = frames * (stereoIn ? 2 : 1);
        switch (format) {
        case SAMPLEFMT_MONO8U:
        case SAMPLEFMT_STEREO8U:
            scale8(static_cast<uint8_t *>(out), static_cast<const uint8_t *>(source), samples, gain);
            break;
        case SAMPLEFMT_MONO8S:
        case SAMPLEFMT_STEREO8S:
            scale8(static_cast<int8_t *>(out), static_cast<const int8_t *>(source), samples, gain);
            break;
        case SAMPLEFMT_MONO16:
        case SAMPLEFMT_STEREO16:
            if (swap)
                scale16<true>(static_cast<uint16_t *>(out), static_cast<const uint16_t *>(source), samples, gain);
            else
                scale16<false>(static_cast<uint16_t *>(out), static_cast<const uint16_t *>(source), samples, gain);
            break;
        default:
            return 0;
        }
        return frames;
    }
    // The angle runs from 0 (left) to pi/2 (right); 255 is taken as fully right.
    double theta = pan >= 255 ? M_PI / 2 : static_cast<double>(pan) * M_PI / 512.0;
    // Cosine and sine keep the summed power constant: pan 0 gives 1 and 0, pan 64 about 0.92 and
    // 0.38, and pan 128, reached here with expandMono, about 0.71 on both sides, each times gain.
    float left = static_cast<float>(static_cast<double>(gain) * std::cos(theta));
    float right = static_cast<float>(static_cast<double>(gain) * std::sin(theta));
    switch (format) {
    case SAMPLEFMT_MONO8U:
    case SAMPLEFMT_STEREO8U:
        pan8(static_cast<uint8_t *>(out), static_cast<const uint8_t *>(source), frames, stereoIn, left, right);
        break;
    case SAMPLEFMT_MONO8S:
    case SAMPLEFMT_STEREO8S:
        pan8(static_cast<int8_t *>(out), static_cast<const int8_t *>(source), frames, stereoIn, left, right);
        break;
    case SAMPLEFMT_MONO16:
    case SAMPLEFMT_STEREO16:
        if (swap)
            pan16<true>(static_cast<uint16_t *>(out), static_cast<const uint16_t *>(source), frames, stereoIn, left,
                        right);
        else
            pan16<false>(static_cast<uint16_t *>(out), static_cast<const uint16_t *>(source), frames, stereoIn, left,
                         right);
        break;
    default:
        return 0;
    }
    return frames;
}

// At full volume and centre the source goes to the stream directly and uncut. Otherwise it passes
// through scratch, which must hold a converted block of SND_SCRATCH_FRAMES frames. Conversion
// keeps the number of frames, so a positive result is also the count of source frames used; a
// negative one is ALSA's error.
long snd_WriteChannelBlock(snd_pcm_t *pcm, const void *source, uint32_t frames, int32_t volume, int32_t pan,
                           uint32_t expandMono, int32_t format, uint32_t flags, void *scratch)
{
    AlsaSymbols &a = *snd_Alsa();
    if (volume == 64 && pan == 128 && !expandMono)
        return a.pcm_writei(pcm, source, frames);
    uint32_t n = snd_ConvertBlock(scratch, source, frames, volume, pan, expandMono, format, flags);
    return a.pcm_writei(pcm, scratch, n);
}

int32_t snd_StartMixer()
{
    if (g_mixer)
        return 0;
    if (!snd_AlsaLoaded())
        return ERR_OPENAUDIO;
    // The notice thread comes first because the mixer may arm a timer in its first pass; if the
    // mixer cannot start, it is stopped again.
    if (!startNotices())
        return ERR_THREAD;
    g_quit.store(0);
    int32_t code = ERR_THREAD;
    g_mixer = os_StartThread("mixer", mixerBody, nullptr, 0, 0, 25, 0, &code);
    if (!g_mixer) {
        stopNotices();
        return code;
    }
    return 0;
}

void snd_StopMixer()
{
    if (!g_mixer)
        return;
    g_quit.store(1, std::memory_order_release);
    // Only the mixer thread arms loop timers, so it has to be gone before stopNotices clears the
    // list and closes the pipe.
    os_FreeThread(g_mixer);
    g_mixer = nullptr;
    stopNotices();
}

uint32_t snd_MixerRunning()
{
    return g_mixer ? 1 : 0;
}
