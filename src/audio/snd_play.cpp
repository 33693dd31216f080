// Starting, pausing and stopping samples and musics, for both back ends, and the channel table's
// services that end whatever plays on a channel.
#include "audio/snd_play.h"

#include <cstring>

#include "audio/snd.h"
#include "audio/snd_alsa.h"
#include "audio/snd_external.h"
#include "audio/snd_module.h"
#include "audio/snd_stream.h"
#include "core/events/evt_dispatch.h"
#include "vm/err/err_codes.h"

namespace {

// Holds the channel table's mutex for a scope, so that early returns release it too. A missing
// mutex is tolerated, and copying is forbidden because a copy would unlock twice.
struct TableLock {
    Mutex *m;
    TableLock() : m(snd_GetTableMutex()) { if (m) os_LockMutex(m); }
    ~TableLock() { if (m) os_UnlockMutex(m); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

// Fractions of a millisecond are dropped, and the 32-bit result wraps after about 49 days.
uint32_t millisOf(const TimeVal &t)
{
    return t.sec * 1000u + t.usec / 1000u;
}

void freeQueue(SoundStream *s)
{
    if (s->queueLock)
        os_LockMutex(s->queueLock);
    SoundQueueBuffer *b = s->queueHead;
    // The list is detached under the lock and freed outside it, so the lock is held briefly and
    // others see an empty queue.
    s->queueHead = s->queueTail = nullptr;
    if (s->queueLock)
        os_UnlockMutex(s->queueLock);
    while (b) {
        SoundQueueBuffer *next = b->next;
        os_Free(b->frames);
        os_Free(b);
        b = next;
    }
}

// The state is checked as well as the pointer, because a finished or empty record does not count
// as playing even if it still names the module.
int32_t findModuleChannel(const ModulePlayer *module)
{
    for (int32_t i = 0; i < snd_GetChannelCount(); ++i) {
        AudioChannel *ch = snd_GetChannel(i);
        if (!ch)
            break;
        uint32_t state = snd_ChannelState(ch);
        if (ch->module == module && state != CHANNEL_FINISHED && state != CHANNEL_EMPTY)
            return i;
    }
    return -1;
}

// Fills the claimed record before either back end starts, since both start from the record. Any
// failure after the claim clears the record again, so the channel is not left occupied.
int32_t playModule(VMState *vm, ModulePlayer *module, const ObjectId *owner, int32_t volume, int32_t channel,
                   void *musicObject)
{
    int32_t index = channel;
    AudioChannel *ch = nullptr;
    if (int32_t code = snd_ClaimChannel(vm, CHANNEL_CLAIMEDMUSIC, owner, &index, &ch))
        return code;
    ch->firstOutput = 1;
    snd_SetChannelVolumeWord(ch, volume);
    ch->musicObject = musicObject;
    ch->module = module;
    int32_t code = 0;
    if (snd_GetActiveAudioAdapter()) {
        // The state is set before the allocation, because the adapter pulls frames from its own
        // threads and may do so at once.
        snd_SetChannelState(ch, CHANNEL_MODULE);
        if (!snd_AllocAdapterChannel(ch, SAMPLEFMT_STEREO16, 48000, volume))
            code = ERR_ALLOCCHANNEL;
    } else {
        code = snd_StartModuleChannel(index);
    }
    if (code)
        snd_ClearChannel(ch);
    return code;
}

// Works as findModuleChannel does, but matches the stream; -1 means that no live channel plays it.
int32_t findMusicChannel(const SoundStream *stream)
{
    for (int32_t i = 0; i < snd_GetChannelCount(); ++i) {
        AudioChannel *ch = snd_GetChannel(i);
        if (!ch)
            break;
        uint32_t state = snd_ChannelState(ch);
        if (ch->music == stream && state != CHANNEL_FINISHED && state != CHANNEL_EMPTY)
            return i;
    }
    return -1;
}

// Either back end: the adapter's channel goes (its callbacks with it), or the ALSA stream.
void stopModuleChannel(ModulePlayer *module, int32_t index)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch)
        return;
    if (snd_GetActiveAudioAdapter()) {
        snd_FreeAdapterChannel(ch);
        // The record is cleared here only for an adapter; snd_StopModuleChannel clears it itself.
        snd_ClearChannel(ch);
    } else {
        snd_StopModuleChannel(module, index);
    }
}

}  // namespace

int32_t snd_SetEventHandler(const char *name, uint32_t installed)
{
    if (!name || (std::strcmp(name, "onsampleloop") && std::strcmp(name, "onsampleend") &&
                  std::strcmp(name, "onmusicend")))
        return 1;
    snd_SetEndEventWanted(name, installed);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Samples

SampleTiming snd_SampleTiming(uint32_t frames, uint32_t rate, int32_t time, int32_t times)
{
    SampleTiming t{};
    // A zero rate becomes 1, which keeps the divisions below defined.
    if (!rate)
        rate = 1;
    t.loopMillis = static_cast<int32_t>(static_cast<uint64_t>(frames) * 1000 / rate);
    if (time == -1) {
        t.finalFrames = static_cast<int32_t>(frames);
        t.loops = times;
        t.finalMillis = t.loopMillis;
    } else if (t.loopMillis == 0) {
        // A pass shorter than a millisecond: the limit counts whole passes, at least one.
        uint64_t limitFrames = static_cast<uint64_t>(time < 0 ? 0 : time) * rate / 1000;
        // For 20 frames at 44100 Hz and a limit of 100 ms, limitFrames is 4410 and 220 whole
        // passes fit. An empty sample counts as one pass.
        uint64_t passes = frames ? limitFrames / frames : 1;
        t.loops = static_cast<int32_t>(passes < 1 ? 1 : passes > 0x7fffffff ? 0x7fffffff : passes);
        t.finalFrames = static_cast<int32_t>(frames);
        t.finalMillis = 0;
    } else {
        // A sample of 44100 frames at 44100 Hz limited to 2500 ms has a loopMillis of 1000, so
        // finalMillis is 500, loops is 3 and finalFrames is 22050. A limit of exactly 2000 also
        // gives 3 loops, the last with 0 frames.
        t.finalMillis = time % t.loopMillis;
        t.loops = time / t.loopMillis + 1;
        t.finalFrames = static_cast<int32_t>(static_cast<int64_t>(t.finalMillis) * rate / 1000);
    }
    return t;
}

int32_t snd_PlaySample(VMState *vm, SampleData *sample, const ObjectId *owner, uintptr_t, uintptr_t, uint32_t rate,
                       int32_t volume, int32_t pan, int32_t time, int32_t times, int32_t channel)
{
    int32_t index = channel;
    AudioChannel *ch = nullptr;
    // A failed claim returns before anything is written to a record, so there is nothing to undo.
    if (int32_t code = snd_ClaimChannel(vm, CHANNEL_PREPARED, owner, &index, &ch))
        return code;
    SampleTiming t = snd_SampleTiming(sample->frames, rate, time, times);
    ch->loop = 1;
    ch->sample = sample;
    ch->loopMillis = t.loopMillis;
    ch->loops = t.loops;
    ch->finalMillis = t.finalMillis;
    ch->finalFrames = t.finalFrames;
    snd_SetChannelVolumeWord(ch, volume);
    ch->firstOutput = 1;
    // The clock is read before the back end starts, so the start time is already in the record
    // when the first frames are taken.
    os_GetMonotonicClock(&ch->started);
    int32_t code = 0;
    if (snd_GetActiveAudioAdapter()) {
        snd_SetChannelState(ch, CHANNEL_SAMPLE);
        if (!snd_AllocAdapterChannel(ch, static_cast<int32_t>(sample->format), rate, volume))
            code = ERR_ALLOCCHANNEL;
    } else {
        code = snd_StartSampleChannel(sample, index, rate, pan);
    }
    if (code)
        snd_ClearChannel(ch);
    return code;
}

// ---------------------------------------------------------------------------------------------
// Musics

uint32_t snd_FillMusicHalf(AudioChannel *ch, void *dst, uint32_t frames, uint32_t *final)
{
    SoundStream *s = ch->music;
    auto *out = static_cast<uint8_t *>(dst);
    const uint32_t bpf = s->bytesPerFrame;
    uint32_t got = 0;
    // A pass that gives nothing at all would rewind forever.
    uint32_t passFrames = 0;
    *final = 0;
    // One call can span several passes. With a pass of 1000 frames, no loop limit and 2400 frames
    // wanted, it reads 1000, 1000 and 400, and loop grows by 2.
    while (got < frames) {
        uint32_t want = frames - got;
        // A negative lengthFrames means no known length; the pass then ends only by a short read
        // or the stream's end flag.
        if (s->lengthFrames >= 0) {
            int64_t left = s->lengthFrames - static_cast<int64_t>(s->frame);
            if (left < want)
                want = left > 0 ? static_cast<uint32_t>(left) : 0;
        }
        uint32_t end = 0;
        uint32_t n = want ? snd_ReadStream(s, out + static_cast<size_t>(got) * bpf, want, &end) : 0;
        got += n;
        passFrames += n;
        bool atEnd = n < want || end ||
                     (s->lengthFrames >= 0 && static_cast<int64_t>(s->frame) >= s->lengthFrames);
        if (!atEnd)
            continue;
        // A loops value of 0 or less repeats without limit. A custom stream is never rewound, so
        // its end is final whatever the loop count.
        if ((ch->loops > 0 && ch->loop >= ch->loops) || passFrames == 0 || s->kind == SNDSTREAM_CUSTOM) {
            *final = 1;
            break;
        }
        // This also runs when the pass ends exactly at the end of the half, so the next call
        // starts on a rewound stream.
        ch->loop += 1;
        passFrames = 0;
        snd_SeekStreamFrames(s, 0);
    }
    return got;
}

// For 132300 frames at 44100 Hz a pass lasts 3000 ms. From zero totals, 7.5 s of play leave an
// offset of 1.5 s and return pass 3, as 7500 / 3000 + 1. Passes count from 1.
int32_t snd_PausePosition(uint32_t totalFrames, uint32_t rate, uint32_t *playedMillis, TimeVal *offset,
                          const TimeVal *elapsed)
{
    uint32_t d = rate ? static_cast<uint32_t>(static_cast<uint64_t>(totalFrames) * 1000 / rate) : 0;
    *playedMillis += millisOf(*elapsed);
    os_TimeValAdd(offset, elapsed);
    // A sound without length or rate has no pass to fold into, and the modulo below would divide
    // by zero; both totals have grown by then.
    if (!d)
        return 0;
    uint64_t us = static_cast<uint64_t>(offset->sec) * 1000000 + offset->usec;
    us %= static_cast<uint64_t>(d) * 1000;
    offset->sec = static_cast<uint32_t>(us / 1000000);
    offset->usec = static_cast<uint32_t>(us % 1000000);
    return static_cast<int32_t>(*playedMillis / d + 1);
}

int32_t snd_PlayMusic(VMState *vm, uint32_t playerKind, void *player, const ObjectId *owner, int32_t loops,
                      int32_t firstLoop, int32_t volume, int32_t channel, void *musicObject)
{
    if (playerKind == MUSICPLAYER_MODULE)
        return playModule(vm, static_cast<ModulePlayer *>(player), owner, volume, channel, musicObject);
    if (playerKind != MUSICPLAYER_STREAM)
        return ERR_UNSUPPORTEDFEAT;
    auto *stream = static_cast<SoundStream *>(player);
    // A custom stream that was stopped, not paused, drops its old queue and has the script
    // callback fill it anew. This happens before the claim, so a callback error leaves no channel
    // to release.
    if (stream->kind == SNDSTREAM_CUSTOM && stream->restart) {
        freeQueue(stream);
        stream->restart = 0;
        ObjectId music = owner ? *owner : ObjectId{};
        if (int32_t code = evt_RunFillMusicBuffer(vm, nullptr, &music, static_cast<int32_t>(stream->queueRate * 2), 0))
            return code;
    }
    int32_t index = channel;
    AudioChannel *ch = nullptr;
    if (int32_t code = snd_ClaimChannel(vm, CHANNEL_CLAIMEDMUSIC, owner, &index, &ch))
        return code;
    snd_SetChannelVolumeWord(ch, volume);
    ch->loops = loops;
    // The pass count starts at the caller's value, so a resumed music can go on counting towards
    // loops.
    ch->loop = firstLoop;
    ch->musicObject = musicObject;
    ch->music = stream;
    ch->firstOutput = 1;
    int32_t code = snd_GetActiveAudioAdapter() ? snd_StartMusicChannelAdapter(ch) : snd_StartMusicChannelAlsa(ch);
    if (code)
        snd_ClearChannel(ch);
    return code;
}

// Does not take the table lock itself; snd_StopMusic holds it around the call. A null stream is
// accepted: the channel is ended and cleared, and no position is kept.
void snd_StopMusicChannel(SoundStream *stream, int32_t index, uint32_t pause, uint32_t, int32_t *loops,
                          uint32_t *frame)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch)
        return;
    // The worker threads end first: they count the passes and fill what is freed below.
    if (snd_GetActiveAudioAdapter()) {
        snd_FreeAdapterChannel(ch);
        snd_StopServer(ch);
    } else {
        snd_ClosePcm(ch);
        snd_StopFeeder(ch);
    }
    if (loops)
        *loops = ch->loop;
    // A zero playStart means that no play time is running, so nothing is added to the offset.
    if (stream && (stream->playStart.sec || stream->playStart.usec) && pause) {
        TimeVal elapsed;
        os_GetMonotonicClock(&elapsed);
        os_TimeValSub(&elapsed, &stream->playStart);
        int32_t pass = snd_PausePosition(stream->totalFrames, stream->rate, &stream->playedMillis, &stream->offset,
                                         &elapsed);
        // The pass worked out from the clock replaces ch->loop, which counts passes as they are
        // filled and so can run ahead of what was heard.
        if (loops)
            *loops = pass;
    }
    os_Free(ch->halves);
    os_Free(ch->buffer);
    ch->halves = ch->buffer = nullptr;
    if (ch->serverMutex)
        os_FreeMutex(ch->serverMutex);
    ch->serverMutex = nullptr;
    if (stream) {
        if (pause) {
            // The stream goes back from the frames read ahead to the position heard: an offset of
            // 1.5 s at 44100 Hz gives frame 66150.
            stream->frame = static_cast<uint32_t>(static_cast<uint64_t>(stream->offset.sec) * stream->rate +
                                                  static_cast<uint64_t>(stream->offset.usec) * stream->rate / 1000000);
            if (frame)
                *frame = stream->frame;
        } else {
            stream->offset = TimeVal{};
            stream->frame = 0;
        }
        // Cleared in both cases, so that a second pause cannot add the same stretch of time again.
        stream->playStart = TimeVal{};
    }
    // The record is cleared last, because the steps above still take the loop count, buffers and
    // mutex from it.
    snd_ClearChannel(ch);
}

int32_t snd_StopMusic(uint32_t playerKind, void *player, uint32_t pause, int32_t *loops, uint32_t *frame)
{
    if (playerKind == MUSICPLAYER_MODULE) {
        auto *module = static_cast<ModulePlayer *>(player);
        // The lock covers both search and stop, so the index found still belongs to this module
        // when it is used.
        TableLock lock;
        const int32_t index = findModuleChannel(module);
        if (index >= 0)
            stopModuleChannel(module, index);
        // A paused module keeps its position copy, so that it resumes from what was heard.
        if (!pause)
            snd_ModuleReset(module, 48000);
        return 0;
    }
    if (playerKind != MUSICPLAYER_STREAM)
        return 0;
    auto *stream = static_cast<SoundStream *>(player);
    TableLock lock;
    int32_t index = findMusicChannel(stream);
    if (index >= 0)
        snd_StopMusicChannel(stream, index, pause, 0, loops, frame);
    // Set even when no channel was playing the stream; snd_PlayMusic acts on it at the next start.
    // A pause leaves the queue to be continued.
    if (!pause && stream->kind == SNDSTREAM_CUSTOM)
        stream->restart = 1;
    return 0;
}

void snd_SetMusicVolume(uint32_t playerKind, void *player, int32_t volume, int32_t index)
{
    TableLock lock;
    // An index given by the caller is used as it is, without checking that this player is on that
    // channel.
    if (index == -1)
        index = playerKind == MUSICPLAYER_MODULE ? findModuleChannel(static_cast<const ModulePlayer *>(player))
                                                 : findMusicChannel(static_cast<const SoundStream *>(player));
    if (snd_GetChannel(index))
        snd_SetChannelAttributes(index, -1, volume, -1);
}

int32_t snd_DecodeMusic(uint32_t playerKind, void *player, void *buffer, uint32_t frames, uint32_t *framesOut,
                        uint32_t *end)
{
    if (playerKind == MUSICPLAYER_MODULE) {
        uint32_t n = snd_RenderModule(static_cast<ModulePlayer *>(player), buffer, frames);
        if (framesOut)
            *framesOut = n;
        if (end)
            *end = 0;
        return 0;
    }
    if (playerKind != MUSICPLAYER_STREAM)
        return ERR_UNSUPPORTEDFEAT;
    // The end flag goes through a local, so the stream read has a valid target even when the
    // caller passes no end pointer.
    uint32_t ended = 0;
    uint32_t n = snd_ReadStream(static_cast<SoundStream *>(player), buffer, frames, &ended);
    if (framesOut)
        *framesOut = n;
    if (end)
        *end = ended;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The channel table's services

void snd_StopChannelNumber(int32_t index)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch)
        return;
    // The pointer set in the record decides which kind is stopped. A music is stopped without
    // pause, so its stream returns to frame 0, and no outputs are asked for.
    if (ch->music)
        snd_StopMusicChannel(ch->music, index, 0, 0, nullptr, nullptr);
    else if (ch->module)
        stopModuleChannel(ch->module, index);
    else if (ch->external)
        snd_ReleaseVideoChannel(ch);
    else if (ch->sample)
        snd_StopSample(ch->sample, index);
}

void snd_StopMusicChannel(int32_t index)
{
    AudioChannel *ch = snd_GetChannel(index);
    // The record's own stream is passed on, which may be null when the channel plays no stream.
    if (ch)
        snd_StopMusicChannel(ch->music, index, 0, 0, nullptr, nullptr);
}
