// Sound writers over the built-in WAVE and IFF writers and the sample-saver plug-ins.
#include "audio/snd_writer.h"

#include <cstring>

#include "audio/snd_channel.h"
#include "audio/snd_file.h"
#include "core/os/os.h"
#include "plugins/plug.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

namespace {

// Puts three kinds of sound writer behind one handle: the WAVE writer, the IFF writer and the
// sample-saver plug-ins, chosen by the format id at creation. For a plug-in, creation fills a
// parameter block that stays in the writer, and each write adds the data pointer and counts before
// passing it on. Plug-in functions are fetched by index from the plug-in's word table. Callers
// create, write and close in that order, and the close frees the writer even when finishing fails.
template <typename Fn>
Fn entry(const PluginBase *base, uint32_t word)
{
    return reinterpret_cast<Fn>(base->words[word]);
}

// Leaves the handle alone, so the built-in writer or plug-in stream must be finished before this
// runs.
void freeWriter(SoundWriter *w)
{
    aux_FreeUserTags(w->block.userTags);
    os_Free(w);
}

}  // namespace

int32_t snd_CreateSoundWriter(const char *name, const char *adapterList, UserTag *userTags, uint32_t format,
                              uint32_t rate, uint32_t channels, uint32_t bits, int32_t bitRate, int32_t quality,
                              uint32_t streaming, uint32_t flags, SoundWriter **writer)
{
    *writer = nullptr;
    auto *w = static_cast<SoundWriter *>(os_Alloc(sizeof(SoundWriter), 1));
    if (!w)
        return ERR_MEM;
    w->format = format;
    if (format == SNDFMT_WAVE || format == SNDFMT_SVX) {
        int32_t err = format == SNDFMT_WAVE
                          ? fmt_CreateWaveWriter(name, adapterList, userTags, rate, channels, bits, flags,
                                                 reinterpret_cast<WaveWriter **>(&w->handle))
                          : fmt_CreateIffWriter(name, adapterList, userTags, rate, channels, bits, flags,
                                                reinterpret_cast<IffWriter **>(&w->handle));
        // fmt_CreateWaveWriter has freed its own record when it fails, and no tags are copied yet,
        // so only the outer record goes.
        if (err) {
            os_Free(w);
            return err;
        }
        *writer = w;
        return 0;
    }
    int32_t index = -1;
    PluginBase *saver = plug_FindSaverPlugin(format, PLUGINCAPS_SAVESAMPLE, &index);
    const SaverFormat *entryFormat = saver ? plug_GetSaverFormat(saver, PLUGINCAPS_SAVESAMPLE, index) : nullptr;
    // A saver marked for streams gets the stream path even if the caller asked for a single call;
    // the test below then checks the entry that will really be used.
    if (entryFormat && (entryFormat->flags & MVP_SAMPLESAVER_STREAMS))
        streaming = 1;
    if (!saver || (streaming && !saver->words[PLUGWORD_BEGINSAMPLESTREAM]) ||
        (!streaming && !saver->words[PLUGWORD_SAVESAMPLE])) {
        os_Free(w);
        return ERR_UNKNOWNSMPOUT;
    }
    w->saver = saver;
    w->streaming = streaming ? 1 : 0;
    // The record is zeroed and its last byte stays untouched, so a name cut at 1023 bytes still
    // ends in a zero.
    std::strncpy(w->name, name, sizeof w->name - 1);
    MvpSampleSaveBlock &b = w->block;
    b.channels = channels;
    b.bits = bits;
    b.rate = rate;
    b.flags = flags & (SAMPLEFLAG_BIGENDIAN | SAMPLEFLAG_SIGNED);
    b.format = format;
    b.bitRate = bitRate;
    b.quality = quality;
    if (adapterList) {
        std::strncpy(w->adapter, adapterList, sizeof w->adapter - 1);
        // Points into the writer itself, so the list lives as long as the block that refers to it.
        b.adapter = w->adapter;
    }
    if (userTags) {
        // Later writes use the block again, so it keeps its own copy instead of relying on the
        // caller's tags.
        b.userTags = util_CopyUserTags(userTags);
        if (!b.userTags) {
            freeWriter(w);
            return ERR_MEM;
        }
    }
    if (w->streaming) {
        w->handle = entry<PluginBeginSampleStreamFn>(saver, PLUGWORD_BEGINSAMPLESTREAM)(w->name, &b);
        if (!w->handle) {
            freeWriter(w);
            return ERR_SAVESAMPLE;
        }
    }
    *writer = w;
    return 0;
}

int32_t snd_WriteSound(SoundWriter *w, const void *data, uint32_t bytes)
{
    if (w->format == SNDFMT_WAVE)
        return fmt_WriteWave(static_cast<WaveWriter *>(w->handle), data, bytes);
    if (w->format == SNDFMT_SVX)
        return fmt_WriteIff(static_cast<IffWriter *>(w->handle), data, bytes);
    MvpSampleSaveBlock &b = w->block;
    const uint32_t bpf = b.channels * b.bits / 8;
    b.data = data;
    b.bytes = bytes;
    // 4096 bytes of 16-bit stereo are 1024 frames; a frame size of 0 gives 0 frames instead of a
    // division by zero.
    b.frames = bpf ? bytes / bpf : 0;
    if (w->streaming)
        return entry<PluginWriteSampleStreamFn>(w->saver, PLUGWORD_WRITESAMPLESTREAM)(w->handle, &b);
    // A one-call saver gets the file name with each call, so the whole sound belongs in a single
    // write. Its nonzero result means success, the reverse of the codes returned here.
    return entry<PluginSaveSampleFn>(w->saver, PLUGWORD_SAVESAMPLE)(w->name, &b) ? 0 : ERR_SAVESAMPLE;
}

// NULL is accepted. Creation does not require a plug-in's finish entry, so a stream without one
// closes with 0.
int32_t snd_CloseSoundWriter(SoundWriter *w)
{
    if (!w)
        return 0;
    int32_t result = 0;
    if (w->format == SNDFMT_WAVE)
        result = fmt_CompleteWave(static_cast<WaveWriter *>(w->handle));
    else if (w->format == SNDFMT_SVX)
        result = fmt_CompleteIff(static_cast<IffWriter *>(w->handle));
    else if (w->streaming)
        if (auto finish = entry<PluginFinishSampleStreamFn>(w->saver, PLUGWORD_FINISHSAMPLESTREAM))
            result = finish(w->handle);
    freeWriter(w);
    return result;
}
