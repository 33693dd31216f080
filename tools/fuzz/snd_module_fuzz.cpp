// libFuzzer target over the module player: building a player from any image, the timed
// measurement (capped: patterns can loop forever), a second of rendering and three seeks, each
// followed by a little rendering.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "audio/snd_module.h"
#include "core/os/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < MOD_HEADERBYTES || size > (1u << 20))
        return 0;
    auto *image = static_cast<uint8_t *>(os_Alloc(uint32_t(size), 0));
    if (!image)
        return 0;
    std::memcpy(image, data, size);
    ModulePlayer *p = snd_ModuleFromImage(image, uint32_t(size), MODFLAG_FILTERALLOWED | MODFLAG_STOPATEND);
    if (!p) {
        os_Free(image);
        return 0;
    }
    // Ten minutes at the measuring rate at most.
    const uint32_t length = snd_ModuleMeasure(p, 4800 * 600);
    snd_ModuleReset(p, 48000);
    static int16_t out[48000 * 2];
    snd_RenderModule(p, out, 48000);
    const uint32_t seeks[3] = {length / 2, 961, length + 4800};
    for (uint32_t frame : seeks) {
        snd_ModuleSeek(p, frame);
        snd_RenderModule(p, out, 4800);
    }
    // Untimed: the filter effect ignored, the song looping.
    p->flags = 0;
    snd_ModuleReset(p, 44100);
    snd_RenderModule(p, out, 4410);
    snd_ModuleFree(p);
    return 0;
}
