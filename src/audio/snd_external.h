// Video soundtracks: the video engine's audio thread decodes 16-bit PCM (the host's byte order)
// into a ring that a channel plays, pulled by an adapter or written by the mixer.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/snd_channel.h"

struct ExternalStream;

constexpr uint32_t SND_EXTERNAL_RING_BYTES = 384000;

// The video engine's words that the engine reads, and its audio read.
struct SndVideoAudio {
    uint32_t channels;
    uint32_t rate;
    int32_t volume;
    uint32_t chunkFrames;    // frames of one decode chunk
    uint32_t bytesPerFrame;  // of the decoded PCM
    ObjectId owner;
    int32_t channelChoice;  // -1: any free channel
    int32_t channelIndex;   // the claimed channel, -1 before the claim
    AudioChannel *channel;
    ExternalStream *ring;
    // Fills bytes bytes of PCM at buffer: 0 or an error; *stop becomes 1 when the calling thread
    // was asked to stop. It may take its time: no lock of the engine is held meanwhile.
    int32_t (*readAudio)(SndVideoAudio *video, void *buffer, uint32_t bytes, uint32_t *stop);
    void *engine;  // the video engine's own state, for readAudio
};

struct ExternalStream {
    uint32_t started;
    uint32_t stopped;  // set by the main thread, read by the feeding thread: atomic accesses
    Mutex *ringLock;
    WorkerThread *feederThread;
    uint8_t bytes[SND_EXTERNAL_RING_BYTES];
    int32_t fill;
    int32_t capacity;
    SndVideoAudio *audio;
    uint8_t *decode;  // where a chunk is decoded before it joins the ring under ringLock
};

// NULL when memory or the mutex is missing.
ExternalStream *snd_CreateExternalStream(SndVideoAudio *video, WorkerThread *thread);
// Claims the video's channel in state 7; with ALSA opens and prepares its stream. 0 or the code
// (the record is then cleared).
int32_t snd_ClaimVideoChannel(SndVideoAudio *video);
// One step of the video engine's audio thread: 0, an error, or -1 when the thread was asked to stop.
int32_t snd_FeedExternalStream(WorkerThread *thread, ExternalStream *ring, SndVideoAudio *video);
void snd_StopExternalStream(SndVideoAudio *video, uint32_t);
void snd_FreeExternalStream(ExternalStream *ring);
// Ends the soundtrack on a channel that is taken for something else (the table's stop of a
// channel number): its output stops and the record is cleared; the ring stays the video's.
void snd_ReleaseVideoChannel(AudioChannel *ch);
inline uint32_t snd_ExternalStopped(ExternalStream *ring)
{
    return std::atomic_ref<uint32_t>(ring->stopped).load(std::memory_order_acquire);
}

// Moves up to frames whole frames from the ring's front to out; the frames moved.
uint32_t snd_TakeRingFrames(ExternalStream *ring, void *out, uint32_t frames, uint32_t bytesPerFrame);
