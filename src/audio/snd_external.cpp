// Video soundtracks. The ring is filled from the front; the channel's consumer (the adapter's
// pull or the mixer's pass) takes whole frames from the front under ringLock. A chunk is decoded
// outside the lock, so a slow decoder never holds up the consumer: it plays silence (adapter) or
// waits (ALSA), and the soundtrack never ends by itself.
#include "audio/snd_external.h"

#include <cstring>

#include "audio/snd_alsa.h"
#include "audio/snd_play.h"
#include "vm/err/err_codes.h"

namespace {

// Decodes into the side buffer, then appends to the ring under the lock. -1 means stop and wins
// over a decode error; the thread is asked again here because a stop can be requested while
// readAudio runs.
int32_t decodeInto(ExternalStream *ring, SndVideoAudio *video, uint32_t bytes, WorkerThread *thread)
{
    uint32_t stop = 0;
    int32_t code = video->readAudio ? video->readAudio(video, ring->decode, bytes, &stop) : ERR_READ;
    if (stop || (thread && os_ThreadStopRequested(thread)))
        return -1;
    if (code)
        return code;
    os_LockMutex(ring->ringLock);
    // What does not fit is cut off: with capacity 8192 and fill 6144, a chunk of 4096 bytes is
    // stored as 2048.
    uint32_t room = static_cast<uint32_t>(ring->capacity - ring->fill);
    if (bytes > room)
        bytes = room;
    std::memcpy(ring->bytes + ring->fill, ring->decode, bytes);
    ring->fill += static_cast<int32_t>(bytes);
    os_UnlockMutex(ring->ringLock);
    return 0;
}

uint32_t chunkBytes(const SndVideoAudio *video)
{
    return video->chunkFrames * video->bytesPerFrame;
}

}  // namespace

ExternalStream *snd_CreateExternalStream(SndVideoAudio *video, WorkerThread *thread)
{
    auto *ring = static_cast<ExternalStream *>(os_Alloc(sizeof(ExternalStream), 1));
    if (!ring)
        return nullptr;
    // Room for two chunks, up to the fixed limit: 1024 frames of 4 bytes ask for 8192. The value
    // is widened first so that the doubling cannot wrap at 32 bits.
    uint64_t capacity = static_cast<uint64_t>(chunkBytes(video)) * 2;
    ring->capacity = static_cast<int32_t>(capacity > SND_EXTERNAL_RING_BYTES ? SND_EXTERNAL_RING_BYTES : capacity);
    ring->ringLock = os_CreateMutex();
    ring->decode = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(ring->capacity) + 1, 0));
    if (!ring->ringLock || !ring->decode) {
        if (ring->ringLock)
            os_FreeMutex(ring->ringLock);
        os_Free(ring->decode);
        os_Free(ring);
        return nullptr;
    }
    ring->feederThread = thread;
    ring->audio = video;
    video->ring = ring;
    return ring;
}

int32_t snd_ClaimVideoChannel(SndVideoAudio *video)
{
    int32_t index = video->channelChoice;
    AudioChannel *ch = nullptr;
    if (int32_t code = snd_ClaimChannel(nullptr, CHANNEL_RESERVEDVIDEO, &video->owner, &index, &ch))
        return code;
    // Set after the claim, which clears the record. State 7 keeps the consumers away until the
    // first chunk is decoded; an adapter's channel is allocated only then, so that branch is done
    // here.
    snd_SetChannelVolumeWord(ch, video->volume);
    ch->external = video->ring;
    video->channelIndex = index;
    video->channel = ch;
    if (snd_GetActiveAudioAdapter())
        return 0;
    int32_t code = ERR_OPENAUDIO;
    snd_pcm_t *pcm = nullptr;
    AlsaSymbols &a = *snd_Alsa();
    if (snd_AlsaLoaded() && a.pcm_open(&pcm, snd_AlsaDeviceName(), ALSA_STREAM_PLAYBACK, ALSA_NONBLOCK) >= 0 && pcm) {
        // The decoder's PCM is the host's own 16-bit words.
        AlsaFormat format{16, video->bytesPerFrame, video->channels, SAMPLEFLAGS_NATIVE16};
        code = snd_ConfigurePcm(pcm, 0, &format, video->rate, &ch->bufferFrames, &ch->monotonic);
        if (code == 0) {
            a.pcm_prepare(pcm);
            ch->pcm = pcm;
            ch->stereoOutput = video->channels == 2 ? 1 : 0;
            snd_SetChannelPanWord(ch, 128);
        } else {
            // ch->pcm is set only on success, so clearing the record below would not close this
            // stream.
            a.pcm_close(pcm);
        }
    }
    if (code) {
        snd_ClearChannel(ch);
        video->channel = nullptr;
        video->channelIndex = -1;
    }
    return code;
}

int32_t snd_FeedExternalStream(WorkerThread *thread, ExternalStream *ring, SndVideoAudio *video)
{
    if (thread && os_ThreadStopRequested(thread))
        return -1;
    AudioChannel *ch = video->channel;
    if (!ring->started) {
        // The first chunk is in the ring before the channel becomes active, so the consumer does
        // not start on an empty ring. Without a channel, started stays 0 and the next call comes
        // here again.
        if (int32_t code = decodeInto(ring, video, chunkBytes(video), thread))
            return code;
        if (!ch)
            return 0;
        if (snd_GetActiveAudioAdapter()) {
            // Set before the allocation, so a pull that follows it at once finds the channel in an
            // active state.
            snd_SetChannelState(ch, CHANNEL_EXTERNAL);
            int32_t format = video->channels == 2 ? SAMPLEFMT_STEREO16 : SAMPLEFMT_MONO16;
            if (!snd_AllocAdapterChannel(ch, format, video->rate, video->volume))
                return ERR_ALLOCCHANNEL;
        } else {
            snd_SetChannelState(ch, CHANNEL_EXTERNAL);
        }
        ring->started = 1;
        return 0;
    }
    if (snd_ExternalStopped(ring)) {
        // The pause keeps a feeder that calls in a loop from spinning.
        os_Delay(1);
        return 0;
    }
    os_LockMutex(ring->ringLock);
    int32_t fill = ring->fill;
    os_UnlockMutex(ring->ringLock);
    if (!snd_GetActiveAudioAdapter()) {
        // ALSA is refilled a chunk at a time once half the ring is free. The adapter's ring is
        // topped up as soon as a whole frame is missing: 10 missing bytes with 4-byte frames ask
        // for 8.
        if (fill <= ring->capacity / 2)
            return decodeInto(ring, video, chunkBytes(video), thread);
    } else if (fill < ring->capacity) {
        // Whole frames only: the consumer takes frames.
        uint32_t missing = static_cast<uint32_t>(ring->capacity - fill);
        if (video->bytesPerFrame)
            missing -= missing % video->bytesPerFrame;
        if (missing)
            return decodeInto(ring, video, missing, thread);
    }
    os_Delay(1);
    return 0;
}

uint32_t snd_TakeRingFrames(ExternalStream *ring, void *out, uint32_t frames, uint32_t bytesPerFrame)
{
    if (!bytesPerFrame)
        return 0;
    os_LockMutex(ring->ringLock);
    // With fill 10, 4-byte frames and 3 asked for, have is 2: 8 bytes are copied out, the last 2
    // move to the front and fill becomes 2. The caller gets 2 and deals with the missing frame
    // itself.
    uint32_t have = static_cast<uint32_t>(ring->fill) / bytesPerFrame;
    uint32_t n = have < frames ? have : frames;
    uint32_t bytes = n * bytesPerFrame;
    std::memcpy(out, ring->bytes, bytes);
    std::memmove(ring->bytes, ring->bytes + bytes, static_cast<size_t>(ring->fill) - bytes);
    ring->fill -= static_cast<int32_t>(bytes);
    os_UnlockMutex(ring->ringLock);
    return n;
}

void snd_StopExternalStream(SndVideoAudio *video, uint32_t)
{
    ExternalStream *ring = video->ring;
    if (AudioChannel *ch = video->channel) {
        if (snd_GetActiveAudioAdapter())
            snd_FreeAdapterChannel(ch);
        else
            snd_ClosePcm(ch);
    }
    // Marked after the channel has been released. video->channel stays set; snd_FreeExternalStream
    // cuts that link.
    if (ring)
        std::atomic_ref<uint32_t>(ring->stopped).store(1, std::memory_order_release);
}

void snd_ReleaseVideoChannel(AudioChannel *ch)
{
    auto *ring = static_cast<ExternalStream *>(ch->external);
    if (snd_GetActiveAudioAdapter())
        snd_FreeAdapterChannel(ch);
    else
        snd_ClosePcm(ch);
    if (ring) {
        std::atomic_ref<uint32_t>(ring->stopped).store(1, std::memory_order_release);
        // The link is cut only while it still points to this channel, so a video that has since
        // moved to another one keeps it.
        if (ring->audio && ring->audio->channel == ch) {
            ring->audio->channel = nullptr;
            ring->audio->channelIndex = -1;
        }
    }
    snd_ClearChannel(ch);
}

void snd_FreeExternalStream(ExternalStream *ring)
{
    if (!ring)
        return;
    SndVideoAudio *video = ring->audio;
    // A stream that is still running is stopped first, so that its channel is released before the
    // ring's memory goes.
    if (video && !snd_ExternalStopped(ring))
        snd_StopExternalStream(video, 0);
    if (video) {
        // The slot may hold another sound by now; it is cleared only if external still names this
        // ring.
        if (AudioChannel *ch = video->channel; ch && ch->external == ring)
            snd_ClearChannel(ch);
        video->channel = nullptr;
        video->channelIndex = -1;
        video->ring = nullptr;
    }
    // The feeder and the consumer must both be done with the ring here, since its lock goes too.
    os_FreeMutex(ring->ringLock);
    os_Free(ring->decode);
    os_Free(ring);
}
