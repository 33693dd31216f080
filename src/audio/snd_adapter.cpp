// Playback through an audio-adapter plug-in: the fill callback that the adapter's threads pull
// frames through, and the server thread that refills a music's halves. The callback never waits
// for the server: a half that is not filled yet is played as silence, and the music goes on once
// the server catches up.
#include <atomic>
#include <cstring>

#include "audio/snd_external.h"
#include "audio/snd_module.h"
#include "audio/snd_play.h"
#include "audio/snd_stream.h"
#include "core/events/evt_queue.h"
#include "plugins/mvp_plugin.h"
#include "vm/err/err_codes.h"

namespace {

// Plays a channel by handing snd_FillCallback to the adapter, which pulls frames from it; the
// channel's state picks the sample, music, external or module source. Starting a music fills the
// first half of a two-half buffer, starts the server thread and then allocates the adapter
// channel. From there the callback plays one half while the server fills the other, and the
// halfReady words pass the halves between them. A sample or music that reaches its end sets ended,
// after which the callback returns 0.
constexpr int32_t kServerPriority = 100;

// The words are plain integers in the channel record, so atomic_ref supplies the atomic access.
// Acquire order makes visible what the other thread wrote before its release store.
uint32_t loadAcquire(uint32_t &word)
{
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}

void storeRelease(uint32_t &word, uint32_t value)
{
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

// The release time, one second from now, is written before ended is stored, so a thread that sees
// ended set through loadAcquire also sees the time.
void markEnded(AudioChannel *ch)
{
    os_GetMonotonicClock(&ch->releaseAt);
    TimeVal second{1, 0};
    os_TimeValAdd(&ch->releaseAt, &second);
    storeRelease(ch->ended, 1);
}

void postSampleNotice(AudioChannel *ch, uint32_t type)
{
    if (snd_EndEventWanted(type))
        evt_PostThreadMessage(type, &ch->owner, ch->loopMillis, static_cast<uint32_t>(ch->loop), ch->finalMillis, 1);
}

// Returns fewer frames than asked only when the last pass has ended; an earlier pass wraps to
// position 0 and goes on in the same buffer.
uint32_t fillSample(AudioChannel *ch, uint8_t *out, uint32_t frames)
{
    SampleData *s = ch->sample;
    if (ch->firstOutput) {
        ch->firstOutput = 0;
        os_GetMonotonicClock(&ch->started);
        postSampleNotice(ch, TMSG_SAMPLELOOP);
    }
    const uint32_t bpf = s->bytesPerFrame;
    uint32_t done = 0;
    while (done < frames) {
        // A time limit ends inside its last pass.
        uint32_t passFrames = s->frames;
        // With 1000 sample frames and finalFrames 300, earlier passes play 1000 frames and the
        // last one stops at 300. A finalFrames of 0 leaves the last pass whole.
        if (ch->loop >= ch->loops && ch->finalFrames > 0 && static_cast<uint32_t>(ch->finalFrames) < passFrames)
            passFrames = static_cast<uint32_t>(ch->finalFrames);
        uint32_t position = static_cast<uint32_t>(ch->position);
        // The subtraction is unsigned, so a position past the end of the pass has to give 0 here
        // instead of wrapping to a huge count.
        uint32_t n = passFrames > position ? passFrames - position : 0;
        if (n > frames - done)
            n = frames - done;
        std::memcpy(out + static_cast<size_t>(done) * bpf, static_cast<const uint8_t *>(s->data) + static_cast<size_t>(position) * bpf,
                    static_cast<size_t>(n) * bpf);
        done += n;
        ch->position = static_cast<int32_t>(position + n);
        if (position + n < passFrames)
            continue;
        if (ch->loop >= ch->loops) {
            postSampleNotice(ch, TMSG_SAMPLEEND);
            markEnded(ch);
            break;
        }
        ch->position = 0;
        // The count rises before the notice is posted, so the notice carries the number of the
        // pass that is about to start.
        ch->loop += 1;
        postSampleNotice(ch, TMSG_SAMPLELOOP);
    }
    return done;
}

uint32_t fillMusic(AudioChannel *ch, uint8_t *out, uint32_t frames)
{
    SoundStream *s = ch->music;
    const uint32_t bpf = s->bytesPerFrame;
    const uint32_t rate = s->rate;
    if (ch->firstOutput) {
        ch->firstOutput = 0;
        os_GetMonotonicClock(&s->playStart);
    }
    uint32_t done = 0;
    while (done < frames) {
        if (ch->halfFrames > 0) {
            uint32_t size = ch->lastHalf ? static_cast<uint32_t>(ch->finalHalfFrames) : rate;
            uint32_t n = static_cast<uint32_t>(ch->halfFrames);
            if (n > frames - done)
                n = frames - done;
            const uint8_t *half = static_cast<const uint8_t *>(ch->buffer) + static_cast<size_t>(ch->half) * rate * bpf;
            // With size 44100 and 43076 frames left, copying starts at frame 1024 of the half. A
            // last half counts from its own shorter size, so it also begins at frame 0.
            std::memcpy(out + static_cast<size_t>(done) * bpf, half + static_cast<size_t>(size - ch->halfFrames) * bpf,
                        static_cast<size_t>(n) * bpf);
            ch->halfFrames -= static_cast<int32_t>(n);
            done += n;
            continue;
        }
        if (ch->lastHalf) {
            if (snd_EndEventWanted(TMSG_MUSICEND))
                evt_PostThreadMessage(TMSG_MUSICEND, &ch->owner, 0, 0, 0, 1);
            markEnded(ch);
            return done;
        }
        int32_t next = ch->half ^ 1;
        if (!loadAcquire(ch->halfReady[next])) {
            std::memset(out + static_cast<size_t>(done) * bpf, 0, static_cast<size_t>(frames - done) * bpf);
            return frames;
        }
        // The played half is marked empty before the server is signalled: the server sets the same
        // word after refilling it, and a later clear would wipe out that mark.
        storeRelease(ch->halfReady[ch->half], 0);
        ch->half = next;
        // The server stores this count before it marks the half ready, so a nonzero value read
        // here belongs to the half just taken.
        if (int32_t last = std::atomic_ref<int32_t>(ch->finalHalfFrames).load(std::memory_order_acquire)) {
            ch->halfFrames = last;
            ch->lastHalf = 1;
        } else {
            ch->halfFrames = static_cast<int32_t>(rate);
            snd_SignalServer(ch, 0);
        }
    }
    return done;
}

uint32_t fillExternal(AudioChannel *ch, uint8_t *out, uint32_t frames)
{
    auto *ring = static_cast<ExternalStream *>(ch->external);
    uint32_t bpf = ring && ring->audio ? ring->audio->bytesPerFrame : 0;
    if (!bpf)
        return frames;
    // The ring may hold fewer frames than asked; the rest of the buffer is silenced and the full
    // count returned, so a starved stream does not look ended.
    uint32_t n = snd_TakeRingFrames(ring, out, frames, bpf);
    std::memset(out + static_cast<size_t>(n) * bpf, 0, static_cast<size_t>(frames - n) * bpf);
    return frames;
}

// One wake-up fills one half, then the thread sleeps until the callback has switched halves and
// signals again.
void *serverBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    auto *ch = static_cast<AudioChannel *>(os_GetThreadUserData(t));
    ch->serverSignal = os_CreateSignal();
    if (!ch->serverSignal) {
        os_SetThreadResult(t, 1, ERR_SIGNAL);
        return nullptr;
    }
    // Reported only after the signal exists and its creation can no longer fail.
    os_ThreadStarted(t);
    SoundStream *s = ch->music;
    const uint32_t rate = s->rate;
    const uint32_t bpf = s->bytesPerFrame;
    for (;;) {
        os_LockMutex(ch->serverMutex);
        os_WaitSignal(ch->serverSignal, ch->serverMutex, t);
        os_UnlockMutex(ch->serverMutex);
        if (os_ThreadStopRequested(t))
            break;
        // The final half is already filled, so a further signal has nothing to read and only a
        // stop request matters.
        if (std::atomic_ref<int32_t>(ch->finalHalfFrames).load(std::memory_order_relaxed))
            continue;
        uint32_t fillHalf = ch->fillHalf;
        auto *dst = static_cast<uint8_t *>(ch->buffer) + static_cast<size_t>(fillHalf) * rate * bpf;
        uint32_t final = 0;
        uint32_t n = snd_FillMusicHalf(ch, dst, rate, &final);
        if (final) {
            // The callback's last half is never empty: one silent frame ends it.
            if (n == 0) {
                std::memset(dst, 0, bpf);
                n = 1;
            }
            std::atomic_ref<int32_t>(ch->finalHalfFrames).store(static_cast<int32_t>(n), std::memory_order_release);
        }
        // The final count and the samples are in place before the ready mark, since the callback
        // may take the half as soon as it sees the mark.
        ch->fillHalf = fillHalf ^ 1;
        storeRelease(ch->halfReady[fillHalf], 1);
    }
    os_WaitThreadRelease(t);
    os_FreeSignal(ch->serverSignal);
    ch->serverSignal = nullptr;
    return nullptr;
}

// Gives the adapter's function in the given word cast to Fn, or null when no adapter is active;
// callers test the result before they call it.
template <typename Fn>
Fn adapterEntry(uint32_t word)
{
    PluginBase *a = snd_GetActiveAudioAdapter();
    return a ? reinterpret_cast<Fn>(a->words[word]) : nullptr;
}

}  // namespace

// The channel pointer is the one snd_AllocAdapterChannel passed on. A source that is not set up
// yet reports all frames as filled, because 0 is kept for a channel that has ended.
uint32_t snd_FillCallback(uintptr_t, uintptr_t, void *buffer, uint32_t frames, void *channel)
{
    auto *ch = static_cast<AudioChannel *>(channel);
    auto *out = static_cast<uint8_t *>(buffer);
    if (!ch || loadAcquire(ch->ended))
        return 0;
    switch (snd_ChannelState(ch)) {
    case CHANNEL_SAMPLE:
        return ch->sample ? fillSample(ch, out, frames) : frames;
    case CHANNEL_MUSIC:
        return ch->music && ch->buffer ? fillMusic(ch, out, frames) : frames;
    case CHANNEL_EXTERNAL:
        return fillExternal(ch, out, frames);
    case CHANNEL_MODULE:
        return ch->module ? snd_RenderModule(ch->module, out, frames) : frames;
    default:
        return frames;
    }
}

void *snd_AllocAdapterChannel(AudioChannel *ch, int32_t format, uint32_t rate, int32_t volume)
{
    auto alloc = adapterEntry<AudioAllocChannelFn>(AUDIOWORD_ALLOCCHANNEL);
    PluginBase *a = snd_GetActiveAudioAdapter();
    // A non-null alloc means an adapter was active, so its device word is read only in that case.
    void *handle = alloc ? alloc(a->words[AUDIOWORD_DEVICE], static_cast<uint32_t>(format), rate,
                                 static_cast<uint32_t>(volume), snd_FillCallback, 0, ch, 0)
                         : nullptr;
    ch->adapterChannel = handle;
    return handle;
}

// The handle is cleared even when the adapter has no free function, so a second call does nothing.
void snd_FreeAdapterChannel(AudioChannel *ch)
{
    if (!ch->adapterChannel)
        return;
    if (auto free = adapterEntry<AudioFreeChannelFn>(AUDIOWORD_FREECHANNEL))
        free(snd_GetActiveAudioAdapter()->words[AUDIOWORD_DEVICE], ch->adapterChannel);
    ch->adapterChannel = nullptr;
}

// Stop request and signal are both given under the mutex the server waits with, so the server
// finds the request set when it wakes. Without a server this does nothing.
void snd_SignalServer(AudioChannel *ch, uint32_t stop)
{
    if (!ch->server || !ch->serverMutex)
        return;
    os_LockMutex(ch->serverMutex);
    if (stop)
        os_RequestThreadStop(ch->server);
    if (ch->serverSignal)
        os_PostSignal(ch->serverSignal);
    os_UnlockMutex(ch->serverMutex);
}

void snd_StopServer(AudioChannel *ch)
{
    if (!ch->server)
        return;
    snd_SignalServer(ch, 1);
    os_FreeThread(ch->server);
    ch->server = nullptr;
}

int32_t snd_StartMusicChannelAdapter(AudioChannel *ch)
{
    SoundStream *s = ch->music;
    const uint32_t rate = s->rate;
    const uint32_t bpf = s->bytesPerFrame;
    if (!rate || !bpf)
        return ERR_UNSUPPORTEDFEAT;
    // The product needs 64 bits: frame 4500000 times 1000 exceeds 32 bits, and at rate 44100 the
    // result is 102040 milliseconds.
    s->playedMillis = static_cast<uint32_t>(static_cast<uint64_t>(s->frame) * 1000 / rate);
    // Each half holds one second: at rate 44100 with 4 bytes a frame the two take 352800 bytes.
    ch->buffer = os_Alloc(2 * rate * bpf, 1);
    if (!ch->buffer)
        return ERR_MEM;
    snd_SeekStreamFrames(s, s->frame);
    uint32_t final = 0;
    // The first half is filled here, before the server exists, so playback has data at once and
    // nobody else touches the stream.
    uint32_t n = snd_FillMusicHalf(ch, ch->buffer, rate, &final);
    ch->half = 0;
    ch->fillHalf = 1;
    ch->halfReady[0] = 1;
    if (final) {
        // Everything fits the first half: it is the last one.
        if (n == 0) {
            std::memset(ch->buffer, 0, bpf);
            n = 1;
        }
        ch->finalHalfFrames = static_cast<int32_t>(n);
        ch->halfFrames = static_cast<int32_t>(n);
        ch->lastHalf = 1;
    } else {
        ch->halfFrames = static_cast<int32_t>(rate);
    }
    ch->serverMutex = os_CreateMutex();
    if (!ch->serverMutex) {
        os_Free(ch->buffer);
        ch->buffer = nullptr;
        return ERR_SEMAPHORE;
    }
    int32_t code = ERR_THREAD;
    ch->server = os_StartThread("Marivelle audio adapter server", serverBody, ch, 0, 0, kServerPriority, 0, &code);
    if (!ch->server) {
        os_FreeMutex(ch->serverMutex);
        ch->serverMutex = nullptr;
        os_Free(ch->buffer);
        ch->buffer = nullptr;
        return code;
    }
    // The state is set before the adapter gets the channel, because the callback chooses its
    // source by it.
    snd_SetChannelState(ch, CHANNEL_MUSIC);
    if (!snd_AllocAdapterChannel(ch, s->format, rate, snd_ChannelVolume(ch))) {
        // The server waits on the mutex and writes to the buffer, so it must be gone before either
        // is freed.
        snd_StopServer(ch);
        os_FreeMutex(ch->serverMutex);
        ch->serverMutex = nullptr;
        os_Free(ch->buffer);
        ch->buffer = nullptr;
        return ERR_ALLOCCHANNEL;
    }
    // Asks for the second half while the first plays; a music that fits the first half needs no
    // refill.
    if (!final)
        snd_SignalServer(ch, 0);
    return 0;
}
