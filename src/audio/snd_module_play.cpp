// Untimed modules on the channels: on ALSA a render copy fills a one-second ring ahead of the
// stream while the channel's own player (the position copy) is advanced by what has become
// audible; on an audio adapter the fill callback renders on demand. The script's song-position
// jumps reach both copies.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "audio/snd_alsa.h"
#include "audio/snd_module.h"
#include "audio/snd_play.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kRingFrames = 48000;
constexpr uint32_t kRingBytes = kRingFrames * 4;

// Renders frames into the ring from a frame on, wrapping at its end.
void renderRing(ModulePlayer *p, uint8_t *ring, uint32_t from, uint32_t frames)
{
    while (frames) {
        const uint32_t n = std::min(frames, kRingFrames - from);
        snd_RenderModule(p, ring + size_t(from) * 4, n);
        frames -= n;
        from = (from + n) % kRingFrames;
    }
}

}  // namespace

int32_t snd_StartModuleChannel(int32_t index)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch || !ch->module)
        return ERR_OPENAUDIO;
    ModulePlayer *copy = snd_ModuleCopy(ch->module);
    auto *ring = static_cast<uint8_t *>(os_Alloc(kRingBytes, 0));
    if (!copy || !ring) {
        os_Free(copy);
        os_Free(ring);
        return ERR_MEM;
    }
    AlsaSymbols &a = *snd_Alsa();
    snd_pcm_t *pcm = nullptr;
    if (!snd_AlsaLoaded() || a.pcm_open(&pcm, snd_AlsaDeviceName(), ALSA_STREAM_PLAYBACK, ALSA_NONBLOCK) < 0 || !pcm) {
        os_Free(copy);
        os_Free(ring);
        return ERR_OPENAUDIO;
    }
    // The engine's 16-bit PCM is native.
    AlsaFormat format{16, 4, 2, SAMPLEFLAGS_NATIVE16};
    if (int32_t code = snd_ConfigurePcm(pcm, 0, &format, 48000, &ch->bufferFrames, &ch->monotonic)) {
        a.pcm_close(pcm);
        os_Free(copy);
        os_Free(ring);
        return code;
    }
    a.pcm_prepare(pcm);
    renderRing(copy, ring, 0, kRingFrames);
    ch->renderModule = copy;
    ch->ring = ring;
    ch->ringBytes = int32_t(kRingBytes);
    ch->position = 0;
    ch->heardFrames = 0;
    ch->stereoOutput = 1;
    snd_SetChannelPanWord(ch, 128);
    ch->pcm = pcm;
    snd_SetChannelState(ch, CHANNEL_MODULE);
    return 0;
}

void snd_StopModuleChannel(ModulePlayer *, int32_t index)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (!ch)
        return;
    snd_ClosePcm(ch);
    os_Free(ch->ring);
    ch->ring = nullptr;
    // A plain block: its image and patterns are the channel's module's.
    os_Free(ch->renderModule);
    ch->renderModule = nullptr;
    snd_ClearChannel(ch);
}

void snd_FollowModuleJump(AudioChannel *ch)
{
    ModulePlayer *m = ch->module;
    if (!m || !std::atomic_ref<uint8_t>(m->jumpPending).load(std::memory_order_acquire))
        return;
    snd_RenderModule(m, nullptr, 0);
    if (!ch->renderModule || !ch->ring)
        return;
    // What the ring holds ahead was rendered before the jump: it is rendered again from the target.
    std::memcpy(ch->renderModule, m, sizeof *m);
    renderRing(ch->renderModule, static_cast<uint8_t *>(ch->ring), uint32_t(ch->position), kRingFrames);
}

void snd_FeedModuleFrames(AudioChannel *ch, uint32_t taken, int64_t heardFrames)
{
    renderRing(ch->renderModule, static_cast<uint8_t *>(ch->ring), uint32_t(ch->position), taken);
    ch->position = int32_t((uint32_t(ch->position) + taken) % kRingFrames);
    ch->writtenFrames += taken;
    // A stream whose trigger time cannot be read would count from the clock's origin.
    heardFrames = std::min(heardFrames, std::min<int64_t>(ch->writtenFrames, INT32_MAX));
    if (heardFrames > ch->heardFrames) {
        snd_ModuleMix(ch->module, nullptr, nullptr, 4, uint32_t(heardFrames - ch->heardFrames), 0, 16, 2);
        ch->heardFrames = int32_t(heardFrames);
    }
}

int32_t snd_ModulePosition(uint32_t, ModulePlayer *module, int32_t op, int32_t value)
{
    if (op == 0) {
        module->jumpPosition = uint8_t(value);
        module->jumpRow = 0;
        std::atomic_ref<uint8_t>(module->jumpPending).store(1, std::memory_order_release);
        return 0;
    }
    if (op != 1 && op != 2)
        return 0;
    for (int32_t i = 0; i < snd_GetChannelCount(); ++i) {
        AudioChannel *ch = snd_GetChannel(i);
        if (!ch)
            break;
        const uint32_t state = snd_ChannelState(ch);
        if (ch->module == module && state != CHANNEL_FINISHED && state != CHANNEL_EMPTY)
            return snd_ModuleReadPlace(module, op == 1);
    }
    return -1;
}
