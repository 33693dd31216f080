// ALSA musics: the stream opened for the channel, the feeder thread that refills the half the
// mixer is not playing, and the mixer's pass over music and video channels.
//
// The feeder holds its lock only to take a request and to hand over a filled half, never while
// it decodes: the mixer tries the lock from inside its pass (under the ALSA mutex) and must not
// wait there. The mixer moves on to the other half only once the feeder has handed it over.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "audio/snd_alsa.h"
#include "audio/snd_external.h"
#include "audio/snd_play.h"
#include "audio/snd_stream.h"
#include "vm/err/err_codes.h"

namespace {

constexpr int32_t kFeederPriority = 100;
// As for samples: a stream that never says "full" gets this much of a pass at most.
constexpr uint32_t kPassWrites = 64;

// endState (under feederLock): 0 more halves follow; 1 the feeder filled the last one (not yet
// playing); 2 the half that plays is the last. The mixer keeps its own copy of the last state in
// lastHalf, which only it reads once the channel plays.
constexpr uint32_t kEndFilled = 1;
constexpr uint32_t kEndPlaying = 2;

uint8_t *halfAt(AudioChannel *ch, uint32_t second)
{
    return static_cast<uint8_t *>(ch->halves) +
           (second ? static_cast<size_t>(ch->halfSize) * ch->music->bytesPerFrame : 0);
}

void *feederBody(void *arg)
{
    auto *ch = static_cast<AudioChannel *>(arg);
    pthread_setname_np(pthread_self(), SND_FEEDER_THREAD_NAME);
    SoundStream *s = ch->music;
    const uint32_t bpf = s->bytesPerFrame;
    pthread_mutex_lock(&ch->feederLock);
    for (;;) {
        while (!ch->fillRequest && !ch->feederQuit)
            pthread_cond_wait(&ch->feederCond, &ch->feederLock);
        if (ch->feederQuit)
            break;
        ch->fillRequest = 0;
        uint32_t first = ch->fillFirst;
        pthread_mutex_unlock(&ch->feederLock);

        uint8_t *dst = halfAt(ch, first ? 0 : 1);
        uint32_t final = 0;
        uint32_t n = snd_FillMusicHalf(ch, dst, static_cast<uint32_t>(ch->halfSize), &final);
        if (final)
            std::memset(dst + static_cast<size_t>(n) * bpf, 0, static_cast<size_t>(ch->halfSize - n) * bpf);

        pthread_mutex_lock(&ch->feederLock);
        ch->nextFrames = static_cast<int32_t>(n);
        ch->nextBytes = static_cast<int32_t>(n * bpf);
        if (final)
            ch->endState = kEndFilled;
        ch->fillFirst = first ^ 1;
        ch->fillReady = 1;
    }
    pthread_mutex_unlock(&ch->feederLock);
    return nullptr;
}

// The half the feeder handed over becomes the one that plays, and the next fill is asked for;
// 0 while the feeder is still at work (the mixer comes back in its next pass).
bool takeNextHalf(AudioChannel *ch)
{
    if (!pthread_mutex_trylock(&ch->feederLock)) {
        bool ready = ch->fillReady != 0;
        if (ready) {
            ch->fillReady = 0;
            ch->current = ch->current == ch->halves ? halfAt(ch, 1) : halfAt(ch, 0);
            ch->currentFrames = ch->nextFrames;
            ch->position = 0;
            if (ch->endState == kEndFilled) {
                ch->endState = kEndPlaying;
                ch->lastHalf = 1;
            } else {
                ch->fillRequest = 1;
                pthread_cond_signal(&ch->feederCond);
            }
        }
        pthread_mutex_unlock(&ch->feederLock);
        return ready;
    }
    return false;
}

}  // namespace

int32_t snd_RequestFill(AudioChannel *ch)
{
    if (pthread_mutex_trylock(&ch->feederLock))
        return 0;
    ch->fillRequest = 1;
    pthread_cond_signal(&ch->feederCond);
    pthread_mutex_unlock(&ch->feederLock);
    return 1;
}

void snd_StopFeeder(AudioChannel *ch)
{
    if (!ch->feederRunning)
        return;
    pthread_mutex_lock(&ch->feederLock);
    ch->fillRequest = 1;
    ch->feederQuit = 1;
    pthread_cond_signal(&ch->feederCond);
    pthread_mutex_unlock(&ch->feederLock);
    pthread_join(ch->feeder, nullptr);
    pthread_mutex_destroy(&ch->feederLock);
    pthread_cond_destroy(&ch->feederCond);
    ch->feederRunning = 0;
}

int32_t snd_StartMusicChannelAlsa(AudioChannel *ch)
{
    SoundStream *s = ch->music;
    AlsaSymbols &a = *snd_Alsa();
    if (!snd_AlsaLoaded() || !s->rate || !s->bytesPerFrame)
        return ERR_OPENAUDIO;
    snd_pcm_t *pcm = nullptr;
    if (a.pcm_open(&pcm, snd_AlsaDeviceName(), ALSA_STREAM_PLAYBACK, ALSA_NONBLOCK) < 0 || !pcm)
        return ERR_OPENAUDIO;
    AlsaFormat format{s->bits, s->bytesPerFrame, s->channels, s->flags};
    if (int32_t code = snd_ConfigurePcm(pcm, 0, &format, s->rate, &ch->bufferFrames, &ch->monotonic)) {
        a.pcm_close(pcm);
        return code;
    }
    a.pcm_prepare(pcm);
    s->playedMillis = static_cast<uint32_t>(static_cast<uint64_t>(s->frame) * 1000 / s->rate);
    ch->halfSize = static_cast<int32_t>(s->rate);
    ch->halves = os_Alloc(2 * s->rate * s->bytesPerFrame, 1);
    if (!ch->halves) {
        a.pcm_close(pcm);
        return ERR_MEM;
    }
    snd_SeekStreamFrames(s, s->frame);
    uint32_t final = 0;
    uint32_t n = snd_FillMusicHalf(ch, ch->halves, static_cast<uint32_t>(ch->halfSize), &final);
    ch->nextFrames = static_cast<int32_t>(n);
    ch->nextBytes = static_cast<int32_t>(n * s->bytesPerFrame);
    snd_SetChannelPanWord(ch, 128);
    ch->stereoOutput = s->channels == 2 ? 1 : 0;
    if (final) {
        // One half holds the whole rest of the last pass: no feeder is needed.
        ch->singleBuffer = 1;
        ch->endState = kEndPlaying;
        ch->lastHalf = 1;
    } else {
        pthread_mutex_init(&ch->feederLock, nullptr);
        pthread_cond_init(&ch->feederCond, nullptr);
        ch->feeder = os_CreateThread(feederBody, ch, kFeederPriority);
        if (!ch->feeder) {
            pthread_mutex_destroy(&ch->feederLock);
            pthread_cond_destroy(&ch->feederCond);
            os_Free(ch->halves);
            ch->halves = nullptr;
            a.pcm_close(pcm);
            return ERR_THREAD;
        }
        ch->feederRunning = 1;
    }
    ch->current = ch->halves;
    ch->currentFrames = ch->nextFrames;
    ch->position = 0;
    ch->pcm = pcm;
    if (!final)
        while (!snd_RequestFill(ch))
            ;
    snd_SetChannelState(ch, CHANNEL_MUSIC);
    return 0;
}

void snd_FeedMusicChannel(AudioChannel *ch, void *scratch)
{
    auto *pcm = static_cast<snd_pcm_t *>(ch->pcm);
    SoundStream *s = ch->music;
    if (!pcm || !s || !ch->current)
        return;
    const uint32_t bpf = s->bytesPerFrame;
    for (uint32_t writes = 0; writes < kPassWrites; ++writes) {
        int32_t rest = ch->currentFrames - ch->position;
        if (rest > 0) {
            const uint8_t *src = static_cast<const uint8_t *>(ch->current) + static_cast<size_t>(ch->position) * bpf;
            long r = snd_WriteChannelBlock(pcm, src, static_cast<uint32_t>(rest), snd_ChannelVolume(ch),
                                           snd_ChannelPan(ch), 0, s->format, s->flags, scratch);
            if (r > 0)
                ch->position += static_cast<int32_t>(r);
            else if (r < 0 && r != -EAGAIN)
                snd_HandleAlsaError(pcm, r);
            if (ch->firstOutput && r > 0) {
                ch->firstOutput = 0;
                os_GetMonotonicClock(&s->playStart);
            }
            if (r < rest)
                return;
        }
        if (ch->lastHalf) {
            std::atomic_ref<uint32_t>(ch->ended).store(1, std::memory_order_release);
            snd_StartDrain(ch);
            return;
        }
        if (!takeNextHalf(ch))
            return;
    }
}

void snd_FeedExternalChannel(AudioChannel *ch, void *scratch)
{
    auto *pcm = static_cast<snd_pcm_t *>(ch->pcm);
    auto *ring = static_cast<ExternalStream *>(ch->external);
    if (!pcm || !ring || !ring->audio || snd_ExternalStopped(ring))
        return;
    const uint32_t bpf = ring->audio->bytesPerFrame;
    if (!bpf)
        return;
    // What the stream takes now, without waiting: the frames that fit are taken from the ring.
    os_LockMutex(ring->ringLock);
    uint32_t have = static_cast<uint32_t>(ring->fill) / bpf;
    if (have > SND_SCRATCH_FRAMES)
        have = SND_SCRATCH_FRAMES;
    long r = have ? snd_WriteChannelBlock(pcm, ring->bytes, have, snd_ChannelVolume(ch), snd_ChannelPan(ch), 0,
                                          ring->audio->channels == 2 ? SAMPLEFMT_STEREO16 : SAMPLEFMT_MONO16,
                                          SAMPLEFLAGS_NATIVE16, scratch)
                  : 0;
    if (r > 0) {
        size_t bytes = static_cast<size_t>(r) * bpf;
        std::memmove(ring->bytes, ring->bytes + bytes, static_cast<size_t>(ring->fill) - bytes);
        ring->fill -= static_cast<int32_t>(bytes);
    }
    os_UnlockMutex(ring->ringLock);
    if (r < 0 && r != -EAGAIN)
        snd_HandleAlsaError(pcm, r);
}
