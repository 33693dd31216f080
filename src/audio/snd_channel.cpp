// The channel table, the sample formats, the device and the dispatch of capture. Claims, the
// start of prepared channels and the release of finished ones run on the main thread without the
// table lock: the mixer and the adapters act only on channels in states 2 to 5, and the thread
// that ends a sound writes state 8 last.
#include "audio/snd_channel.h"

#include <cstddef>
#include <cstring>

#include "audio/snd.h"
#include "audio/snd_alsa.h"
#include "audio/snd_module.h"
#include "core/player/plr_context.h"
#include "plugins/mvp_plugin.h"
#include "vm/err/err_codes.h"

namespace {

// The table and its count are set together by snd_OpenAudio, but snd_CloseAudio drops only the
// table, so a positive count does not prove that a table exists. g_adapter decides in the device,
// channel and capture calls whether the plug-in or ALSA serves them; it has to stay the same while
// the device is open.
int32_t g_count = 8;
AudioChannel *g_table;
Mutex *g_tableMutex;
uint32_t g_open;
PluginBase *g_adapter;
// "onsampleloop", "onsampleend", "onmusicend": read by the mixer and the drain threads.
std::atomic<uint32_t> g_wantLoop, g_wantSampleEnd, g_wantMusicEnd;

// The table lock, taken only when the table mutex exists.
struct TableLock {
    TableLock() { if (g_tableMutex) os_LockMutex(g_tableMutex); }
    ~TableLock() { if (g_tableMutex) os_UnlockMutex(g_tableMutex); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

template <typename Fn>
Fn adapterEntry(uint32_t word)
{
    // Null without an adapter or when the word is zero, so callers test the result first. Fn has
    // to match the entry's signature, since the cast checks nothing.
    return g_adapter ? reinterpret_cast<Fn>(g_adapter->words[word]) : nullptr;
}

uintptr_t adapterDevice()
{
    return g_adapter ? g_adapter->words[AUDIOWORD_DEVICE] : 0;
}

uint32_t adapterCanRecord()
{
    return g_adapter && (g_adapter->words[AUDIOWORD_FLAGS] & AUDIOADAPTER_CANRECORD) ? 1 : 0;
}

// The first channel that plays the sample and has not finished.
int32_t findSampleChannel(const SampleData *sample)
{
    // A channel that is only prepared counts too: just the empty and finished states are excluded.
    // The callers hold the table lock.
    for (int32_t i = 0; g_table && i < g_count; ++i)
        if (g_table[i].sample == sample && snd_ChannelState(&g_table[i]) != CHANNEL_FINISHED &&
            snd_ChannelState(&g_table[i]) != CHANNEL_EMPTY)
            return i;
    return -1;
}

uint32_t releaseTimeReached(const TimeVal &at)
{
    TimeVal now;
    os_GetMonotonicClock(&now);
    return os_TimeValCompare(&at, &now) < 0 ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sample formats and records

uint32_t snd_BytesPerFrame(int32_t format)
{
    // Channels times bytes per sample: 16-bit stereo is 2 * 2 = 4. An unknown format, such as the
    // -1 of snd_MakeSampleFormat, gives 0, so check before dividing by the result.
    switch (format) {
    case SAMPLEFMT_MONO8U:
    case SAMPLEFMT_MONO8S:
        return 1;
    case SAMPLEFMT_STEREO8U:
    case SAMPLEFMT_STEREO8S:
    case SAMPLEFMT_MONO16:
        return 2;
    case SAMPLEFMT_STEREO16:
        return 4;
    default:
        return 0;
    }
}

int32_t snd_MakeSampleFormat(uint32_t channels, uint32_t bits, uint32_t flags)
{
    // Every channel count but 2 is taken as mono, and the signed flag matters only at 8 bits. Two
    // channels, 8 bits and flags 2 give SAMPLEFMT_STEREO8S; 24 bits give -1.
    bool stereo = channels == 2;
    if (bits == 8)
        return (flags & SAMPLEFLAG_SIGNED) ? (stereo ? SAMPLEFMT_STEREO8S : SAMPLEFMT_MONO8S)
                                           : (stereo ? SAMPLEFMT_STEREO8U : SAMPLEFMT_MONO8U);
    if (bits == 16)
        return stereo ? SAMPLEFMT_STEREO16 : SAMPLEFMT_MONO16;
    return -1;
}

void *snd_GetSampleBuffer(const SampleData *sample)
{
    return sample->data;
}

uint32_t snd_IsBigEndianSample(const SampleData *sample)
{
    return sample->flags & SAMPLEFLAG_BIGENDIAN;
}

void snd_FreeSampleData(SampleData *sample)
{
    if (!sample)
        return;
    os_Free(sample->data);
    os_Free(sample);
}

void snd_ReplaceSampleBuffer(SampleData *sample, void *data, uint32_t frames, uint32_t rate)
{
    // The record takes ownership of data, which must not be the buffer it already holds. Bits,
    // channels, flags and format stay as they are, so the new frames need the same layout.
    os_Free(sample->data);
    sample->data = data;
    sample->frames = frames;
    sample->rate = rate;
}

// ---------------------------------------------------------------------------------------------
// Shared words

void snd_SetChannelVolumeWord(AudioChannel *ch, int32_t volume)
{
    // Relaxed order is enough: the mixer needs a whole value, and no other field is handed over
    // with it.
    std::atomic_ref<int32_t>(ch->volume).store(volume, std::memory_order_relaxed);
}

void snd_SetChannelPanWord(AudioChannel *ch, int32_t pan)
{
    std::atomic_ref<int32_t>(ch->pan).store(pan, std::memory_order_relaxed);
}

void snd_SetActiveAudioAdapter(PluginBase *base)
{
    g_adapter = base;
}

PluginBase *snd_GetActiveAudioAdapter()
{
    return g_adapter;
}

void snd_SetEndEventWanted(const char *name, uint32_t installed)
{
    if (!name)
        return;
    // The switches hold 0 or 1 whatever nonzero value comes in. A name that matches none of the
    // three changes nothing.
    uint32_t on = installed ? 1 : 0;
    if (std::strcmp(name, "onsampleloop") == 0)
        g_wantLoop.store(on);
    else if (std::strcmp(name, "onsampleend") == 0)
        g_wantSampleEnd.store(on);
    else if (std::strcmp(name, "onmusicend") == 0)
        g_wantMusicEnd.store(on);
}

uint32_t snd_EndEventWanted(uint32_t threadMessage)
{
    switch (threadMessage) {
    case 5:
        return g_wantSampleEnd.load();
    case 6:
        return g_wantLoop.load();
    case 7:
        return g_wantMusicEnd.load();
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The device

int32_t snd_InitAudio(VMState *vm)
{
    if (!g_tableMutex) {
        g_tableMutex = os_CreateMutex();
        if (!g_tableMutex)
            return ERR_SEMAPHORE;
    }
    // Modules are one of the built-in formats the sound streams recognise.
    snd_InstallModuleLoader();
    AppletSettings *settings = aux_GetAppletSettings(vm);
    return snd_InitAlsa(settings ? settings->audioDevice : nullptr);
}

int32_t snd_OpenAudio(VMState *vm)
{
    if (g_open)
        return 0;
    // The adapter's count wins, then a nonzero count from the player context, then the present
    // g_count: 8 at the start or after snd_FreeAudio, but the last table's size after
    // snd_CloseAudio. An adapter word of 0xFFFFFFFF becomes -1 in the cast and is refused below.
    int64_t count = g_count;
    if (g_adapter) {
        count = static_cast<int32_t>(g_adapter->words[AUDIOWORD_CHANNELS]);
    } else if (PlayerContext *ctx = aux_GetPlayerContext(vm); ctx && ctx->numChannels) {
        count = ctx->numChannels;
    }
    if (count < 0)
        return ERR_OPENAUDIO;
    auto *table = static_cast<AudioChannel *>(os_Alloc(static_cast<uint32_t>(count * sizeof(AudioChannel)), 1));
    if (!table)
        return ERR_MEM;
    // The mixer walks the table from its first pass: it is in place before the mixer starts.
    int32_t previousCount = g_count;
    g_count = static_cast<int32_t>(count);
    g_table = table;
    int32_t code = 0;
    if (g_adapter) {
        auto open = adapterEntry<AudioOpenFn>(AUDIOWORD_OPENAUDIO);
        uintptr_t device = open ? open(0, 0) : 0;
        g_adapter->words[AUDIOWORD_DEVICE] = device;
        if (!device)
            code = ERR_OPENAUDIO;
    } else {
        code = snd_StartMixer();
    }
    if (code) {
        // The table leaves the global before it is freed, so snd_GetChannel cannot hand out a dead
        // record, and the old count comes back for the next attempt.
        g_table = nullptr;
        g_count = previousCount;
        os_Free(table);
        return code;
    }
    g_open = 1;
    return 0;
}

void snd_CloseAudio()
{
    if (g_adapter) {
        // The adapter closes its device before the table goes, as its threads share the channel
        // records. Clearing the word makes a second close skip the call.
        if (uintptr_t device = adapterDevice()) {
            if (auto close = adapterEntry<AudioCloseFn>(AUDIOWORD_CLOSEAUDIO))
                close(device);
            g_adapter->words[AUDIOWORD_DEVICE] = 0;
        }
    } else {
        // The mixer has to stop first: it walks the table and uses the streams that are closed
        // below.
        snd_StopMixer();
        // The table owns its streams: whatever still has one is closed with it.
        for (int32_t i = 0; g_table && i < g_count; ++i)
            if (g_table[i].pcm || g_table[i].drain)
                snd_ClosePcm(&g_table[i]);
    }
    os_Free(g_table);
    g_table = nullptr;
    g_open = 0;
}

void snd_FreeAudio()
{
    // Expects snd_CloseAudio to have run: the table is not freed here, and once g_adapter is null
    // a later close would take the ALSA path and leave the adapter's device open.
    snd_FreeAlsa();
    if (g_tableMutex)
        os_FreeMutex(g_tableMutex);
    g_tableMutex = nullptr;
    g_count = 8;
    g_adapter = nullptr;
    g_wantLoop.store(0);
    g_wantSampleEnd.store(0);
    g_wantMusicEnd.store(0);
}

uint32_t snd_IsAudioOpen()
{
    return g_open;
}

int32_t snd_GetChannelCount()
{
    return g_count;
}

AudioChannel *snd_GetChannel(int32_t index)
{
    return g_table && index >= 0 && index < g_count ? &g_table[index] : nullptr;
}

Mutex *snd_GetTableMutex()
{
    return g_tableMutex;
}

// ---------------------------------------------------------------------------------------------
// Channels

void snd_ClearChannel(AudioChannel *ch)
{
    // Everything but the state word, which other threads read, then the state itself.
    auto *bytes = reinterpret_cast<unsigned char *>(ch);
    // The record is cleared in two pieces around the state word. With 8-byte pointers three of
    // them come first, so state lies at 24 and the pieces are bytes 0 to 23 and 28 to the end. A
    // plain memset over state would race with the atomic reads. Nothing is freed: streams and
    // adapter channels have to be released before, or their pointers are lost.
    constexpr size_t at = offsetof(AudioChannel, state);
    std::memset(bytes, 0, at);
    std::memset(bytes + at + sizeof(ch->state), 0, sizeof(AudioChannel) - at - sizeof(ch->state));
    // Stored last with release order, so a thread that sees the empty state also sees the cleared
    // fields.
    snd_SetChannelState(ch, CHANNEL_EMPTY);
}

int32_t snd_ClaimChannel(VMState *, uint32_t state, const ObjectId *owner, int32_t *index, AudioChannel **record)
{
    // Ended sounds keep their slots until this pass; without it a table full of them would give
    // ERR_NOCHANNEL.
    snd_ReleaseFinishedChannels();
    int32_t i = *index;
    // -1 asks for the first empty slot; in a table of 8 with none empty, i ends at 8 and the claim
    // fails. Any other index names a slot, and what it holds is stopped for the new owner. On
    // failure *index and *record stay untouched.
    if (i == -1) {
        for (i = 0; i < g_count; ++i)
            if (g_table && snd_ChannelState(&g_table[i]) == CHANNEL_EMPTY)
                break;
        if (!g_table || i == g_count)
            return ERR_NOCHANNEL;
    } else {
        if (!g_table || i < 0 || i >= g_count)
            return ERR_CHANNELRANGE;
        if (snd_ChannelState(&g_table[i]) != CHANNEL_EMPTY)
            snd_StopChannelNumber(i);
    }
    AudioChannel *ch = &g_table[i];
    snd_ClearChannel(ch);
    if (owner)
        ch->owner = *owner;
    // This store publishes the owner, but not what the caller fills in later. A caller with more
    // to set claims a state that the other threads ignore and switches afterwards, as the video
    // path does with 7 and then 5.
    snd_SetChannelState(ch, state);
    *index = i;
    if (record)
        *record = ch;
    return 0;
}

int32_t snd_StartPreparedChannels()
{
    for (int32_t i = 0; g_table && i < g_count; ++i)
        if (snd_ChannelState(&g_table[i]) == CHANNEL_PREPARED)
            snd_SetChannelState(&g_table[i], CHANNEL_SAMPLE);
    return 0;
}

int32_t snd_GetChannelInfo(int32_t index, int32_t *kind, ObjectId *owner, Mutex **lock)
{
    *kind = CHANNELKIND_FREE;
    // Checked before the lock is taken: with ERR_CHANNELRANGE no mutex is held and *lock is not
    // written. On 0 with lock given it is held even for CHANNELKIND_FREE, so the caller unlocks
    // then too.
    if (!g_table || index < 0 || index >= g_count)
        return ERR_CHANNELRANGE;
    if (g_tableMutex)
        os_LockMutex(g_tableMutex);
    AudioChannel *ch = &g_table[index];
    switch (snd_ChannelState(ch)) {
    case CHANNEL_EXTERNAL:
    case CHANNEL_RESERVEDVIDEO:
        *kind = CHANNELKIND_VIDEO;
        break;
    case CHANNEL_MODULE:
    case CHANNEL_MUSIC:
    case CHANNEL_CLAIMEDMUSIC:
        *kind = CHANNELKIND_MUSIC;
        break;
    case CHANNEL_PREPARED:
    case CHANNEL_SAMPLE:
        *kind = CHANNELKIND_SAMPLE;
        break;
    default:
        break;
    }
    if (*kind != CHANNELKIND_FREE && owner)
        *owner = ch->owner;
    if (lock)
        *lock = g_tableMutex;
    else if (g_tableMutex)
        os_UnlockMutex(g_tableMutex);
    return 0;
}

uint32_t snd_IsSamplePlaying(const SampleData *sample)
{
    TableLock lock;
    return findSampleChannel(sample) >= 0 ? 1 : 0;
}

void snd_GetSamplePosition(const SampleData *sample, int32_t *millis, int32_t *loops)
{
    TableLock lock;
    int32_t i = findSampleChannel(sample);
    // Neither output is written when no channel is found, so the caller sets its defaults
    // beforehand.
    if (i < 0)
        return;
    AudioChannel *ch = &g_table[i];
    TimeVal now;
    os_GetMonotonicClock(&now);
    // The difference replaces now: 2 s and 345678 us since started give 2345 ms. A loop value of 3
    // is reported as 2.
    os_TimeValSub(&now, &ch->started);
    *millis = static_cast<int32_t>(now.sec * 1000 + now.usec / 1000);
    *loops = ch->loop - 1;
}

void snd_FreeChannel(int32_t index)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch)
        return;
    // With an adapter the record is cleared here as well. The ALSA branch only closes the stream,
    // so a caller that wants the slot back, such as snd_StopSample, clears the record itself.
    if (g_adapter) {
        if (auto free = adapterEntry<AudioFreeChannelFn>(AUDIOWORD_FREECHANNEL); free && ch->adapterChannel)
            free(adapterDevice(), ch->adapterChannel);
        snd_ClearChannel(ch);
    } else {
        snd_ClosePcm(ch);
    }
}

void snd_StopSample(const SampleData *sample, int32_t index)
{
    TableLock lock;
    // A given index stops that channel whatever it plays; sample counts only with -1, which stops
    // every unfinished channel of it.
    if (index != -1) {
        if (AudioChannel *ch = snd_GetChannel(index)) {
            snd_FreeChannel(index);
            snd_ClearChannel(ch);
        }
        return;
    }
    for (int32_t i = 0; g_table && i < g_count; ++i) {
        AudioChannel *ch = &g_table[i];
        uint32_t state = snd_ChannelState(ch);
        if (ch->sample == sample && state != CHANNEL_FINISHED && state != CHANNEL_EMPTY) {
            snd_FreeChannel(i);
            snd_ClearChannel(ch);
        }
    }
}

void snd_StopAllChannels(VMState *)
{
    if (!g_open)
        return;
    {
        TableLock lock;
        for (int32_t i = 0; i < g_count; ++i)
            snd_StopChannelNumber(i);
    }
    snd_ReleaseFinishedChannels();
}

void snd_ReleaseFinishedChannels()
{
    for (int32_t i = 0; g_table && i < g_count; ++i) {
        AudioChannel *ch = &g_table[i];
        uint32_t state = snd_ChannelState(ch);
        if (!g_adapter) {
            // Without an adapter, state 8 marks the end, and previousState still tells whether a
            // sample or music ended, which decides the clean-up.
            if (state != CHANNEL_FINISHED)
                continue;
            if (ch->previousState == CHANNEL_SAMPLE) {
                snd_ClosePcm(ch);
                snd_ClearChannel(ch);
            } else if (ch->previousState == CHANNEL_MUSIC) {
                snd_MusicStopped(ch->musicObject);
                snd_StopMusicChannel(i);
            }
            continue;
        }
        // With an adapter the state stays what it was during play; ended marks the end, and the
        // slot is held until releaseAt. The acquire load comes first, so releaseAt is looked at
        // only once the end has been seen.
        if (!std::atomic_ref<uint32_t>(ch->ended).load(std::memory_order_acquire) ||
            !releaseTimeReached(ch->releaseAt))
            continue;
        if (state == CHANNEL_SAMPLE) {
            snd_FreeChannel(i);
            snd_ClearChannel(ch);
        } else if (state == CHANNEL_MUSIC) {
            snd_MusicStopped(ch->musicObject);
            snd_StopMusicChannel(i);
            snd_ClearChannel(ch);
        } else {
            snd_ClearChannel(ch);
        }
    }
}

void snd_SetChannelAttributes(int32_t index, int32_t pitch, int32_t volume, int32_t pan)
{
    if (!g_adapter) {
        snd_SetChannelAttributesAlsa(index, pitch, volume, pan);
        return;
    }
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch)
        return;
    // Room for three attributes and the end tag. -1 leaves an attribute unchanged: volume 64 with
    // pan and pitch -1 gives {CHANATTR_VOLUME, 64}, {CHANATTR_END, 0}.
    ChannelAttributeTagItem tags[4];
    int n = 0;
    if (volume != -1)
        tags[n++] = {CHANATTR_VOLUME, static_cast<uint32_t>(volume)};
    if (pan != -1)
        tags[n++] = {CHANATTR_PAN, static_cast<uint32_t>(pan)};
    if (pitch != -1)
        tags[n++] = {CHANATTR_PITCH, static_cast<uint32_t>(pitch)};
    if (n == 0)
        return;
    tags[n] = {CHANATTR_END, 0};
    if (auto set = adapterEntry<AudioSetAttributesFn>(AUDIOWORD_SETATTRIBUTES))
        set(adapterDevice(), ch->adapterChannel, tags);
}

void snd_SetSampleVolume(const SampleData *sample, int32_t pitch, int32_t volume, int32_t pan, int32_t index)
{
    TableLock lock;
    // When no channel plays the sample, index stays -1 and the check below rejects it.
    if (index == -1)
        index = findSampleChannel(sample);
    if (!snd_GetChannel(index))
        return;
    snd_SetChannelAttributes(index, pitch, volume, pan);
}

// ---------------------------------------------------------------------------------------------
// Capture

int32_t snd_StartCapture(uint32_t rate, uint32_t channels, uint32_t bits, uintptr_t *handle)
{
    // An adapter that cannot record gives an error; ALSA is not tried in its place. The handle
    // does not tell who made it, and reading and stopping pick their branch from g_adapter again,
    // so the adapter must not change during a capture.
    if (g_adapter) {
        if (!adapterCanRecord())
            return ERR_UNSUPPORTEDFEAT;
        auto start = adapterEntry<AudioStartCaptureFn>(AUDIOWORD_STARTCAPTURE);
        uintptr_t capture = start ? start(rate, channels, bits, 0) : 0;
        if (!capture)
            return ERR_OPENAUDIO;
        *handle = capture;
        return 0;
    }
    AlsaCapture *capture = nullptr;
    int32_t code = snd_StartCaptureAlsa(rate, channels, bits, &capture);
    if (code == 0)
        *handle = reinterpret_cast<uintptr_t>(capture);
    return code;
}

uint32_t snd_ReadCapture(uintptr_t handle, void *buffer, uint32_t bytes, uintptr_t a, uintptr_t b, uintptr_t c)
{
    if (g_adapter) {
        // An adapter without the record flag or the entry reads as 0 bytes, the same as nothing
        // ready yet. ALSA does not get a, b and c.
        auto get = adapterCanRecord() ? adapterEntry<AudioGetCaptureFn>(AUDIOWORD_GETCAPTURE) : nullptr;
        return get ? get(handle, buffer, bytes, a, b, c) : 0;
    }
    return snd_ReadCaptureAlsa(reinterpret_cast<AlsaCapture *>(handle), buffer, bytes);
}

void snd_StopCapture(uintptr_t handle)
{
    if (g_adapter) {
        if (auto stop = adapterCanRecord() ? adapterEntry<AudioStopCaptureFn>(AUDIOWORD_STOPCAPTURE) : nullptr)
            stop(handle);
        return;
    }
    snd_StopCaptureAlsa(reinterpret_cast<AlsaCapture *>(handle));
}
