// Finding the saver plug-in of a format among the loaded plug-ins: each saver capability keeps its
// own format list in the plug-in's record.
#include <cstring>

#include "plugins/plug.h"
#include "plugins/plug_api.h"

namespace {

// The word of a capability's format list, or 0 for capabilities that save nothing.
uint32_t formatListWord(uint32_t capability)
{
    switch (capability) {
    case PLUGINCAPS_SAVEIMAGE: return PLUGWORD_IMAGESAVERFORMATS;
    case PLUGINCAPS_SAVEANIM: return PLUGWORD_ANIMSAVERFORMATS;
    case PLUGINCAPS_SAVESAMPLE: return PLUGWORD_SAMPLESAVERFORMATS;
    case PLUGINCAPS_SAVEICON: return PLUGWORD_ICONSAVERFORMATS;
    default: return 0;
    }
}

const SaverFormat *formatList(const PluginBase *base, uint32_t word)
{
    return reinterpret_cast<const SaverFormat *>(base->words[word]);
}

}  // namespace

PluginBase *plug_FindSaverPlugin(uint32_t format, uint32_t capability, int32_t *index)
{
    const uint32_t word = formatListWord(capability);
    if (!word)
        return nullptr;
    for (PluginNode *node = plug_PluginList; node; node = node->next) {
        PluginBase *base = node->handle ? node->handle->base : nullptr;
        if (!base || base->words[PLUGWORD_DISABLED] || !(base->words[PLUGWORD_CAPABILITIES] & capability))
            continue;
        const SaverFormat *list = formatList(base, word);
        for (int32_t i = 0; list && list[i].id != 0; ++i) {
            if (list[i].id == format) {
                if (index)
                    *index = i;
                return base;
            }
        }
    }
    return nullptr;
}

const SaverFormat *plug_GetSaverFormat(const PluginBase *base, uint32_t capability, int32_t index)
{
    const uint32_t word = formatListWord(capability);
    if (!base || !word || index < 0)
        return nullptr;
    const SaverFormat *list = formatList(base, word);
    return list ? &list[index] : nullptr;
}
