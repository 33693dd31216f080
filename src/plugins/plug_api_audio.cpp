// The audio table of the plug-in interface. The audio adapter is installed here over the
// playback engine's channel table; the sample slots belong to the sound library's sample list,
// which is not in the player yet: until it is, they find no sample and make none.
#include "audio/snd_channel.h"
#include "core/player/plr_context.h"
#include "core/player/plr_startup.h"
#include "plugins/plug_api.h"
#include "plugins/plug_api_tables.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uintptr_t kTagChannels = 2;
constexpr uint32_t kFlagReinstall = 2;

// The tags' value of the tag, or fallback when it is not given.
uintptr_t tagValue(const PluginTag *tags, uintptr_t tag, uintptr_t fallback)
{
    for (const PluginTag *t = tags; t && t->tag; t++)
        if (t->tag == tag)
            fallback = t->value;
    return fallback;
}

int32_t setAudioAdapter(PluginBase *base, uint32_t flags, const PluginTag *tags)
{
    if (!base)
        return ERR_WRONGUSAGE;
    PluginBase *active = snd_GetActiveAudioAdapter();
    // A second call of the active adapter may only change its buffer size, which the engine leaves
    // to the adapter: nothing of the engine's changes.
    if ((flags & kFlagReinstall) && active == base)
        return 0;
    if (int32_t err = plr_CheckAdapterInstall(base, PLUGINCAPS_AUDIOADAPTER, active,
                                              active ? uint32_t(active->words[AUDIOWORD_FLAGS]) : 0))
        return err;
    // The channel count the applet asked for, else the engine's, unless the adapter names one.
    uintptr_t channels = uintptr_t(snd_GetChannelCount());
    if (PlayerContext *ctx = aux_GetPlayerContext(nullptr); ctx && ctx->numChannels)
        channels = ctx->numChannels;
    channels = tagValue(tags, kTagChannels, channels);
    if (!channels) {
        snd_SetActiveAudioAdapter(nullptr);
        return ERR_SETADAPTER;
    }
    base->words[AUDIOWORD_FLAGS] = flags;
    base->words[AUDIOWORD_CHANNELS] = channels;
    snd_SetActiveAudioAdapter(base);
    return 0;
}

void *getSampleData(const ObjectId *, uint32_t, uintptr_t, void *)
{
    return nullptr;
}

void releaseSampleData(void *)
{
}

int32_t addSample(VMState *, ObjectId *, const void *)
{
    return ERR_UNSUPPORTEDFEAT;
}

int32_t freeSample(VMState *, const ObjectId *)
{
    return ERR_FINDSAMPLE;
}

}  // namespace

void plug_FillAudioTable(PluginSlot *t)
{
    t[0] = plug_Slot(getSampleData);
    t[1] = plug_Slot(releaseSampleData);
    t[2] = plug_Slot(setAudioAdapter);
    t[3] = plug_Slot(addSample);
    t[4] = plug_Slot(freeSample);
}
