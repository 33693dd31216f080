// The active display adapter and the capabilities it grants.
#include "gfx/gfx_adapter.h"

namespace {

// The active record, held by value and shared by the functions below. Each query tests g_installed
// first, so an adapter with no flags set still differs from having none.
DisplayAdapter g_adapter;
bool g_installed = false;

}  // namespace

void gfx_SetDisplayAdapter(const DisplayAdapter *adapter)
{
    if (adapter) {
        g_adapter = *adapter;
        g_installed = true;
    } else {
        g_adapter = DisplayAdapter{};
        g_installed = false;
    }
}

const DisplayAdapter *gfx_GetDisplayAdapter()
{
    // The address is the same for each adapter installed, so a pointer kept across a change reads
    // the newer record.
    return g_installed ? &g_adapter : nullptr;
}

uint32_t gfx_AdapterFlags()
{
    return g_installed ? g_adapter.flags : 0;
}

bool gfx_AdapterOwnsBitmaps()
{
    return g_installed && (g_adapter.flags & DISPADAPTER_OWNSBITMAPS);
}

bool gfx_AdapterHasVideoBitmaps()
{
    return g_installed && (g_adapter.flags & DISPADAPTER_VIDEOBITMAPS);
}

uint32_t gfx_QueryAdapterCaps(uint32_t requested)
{
    if (!g_installed)
        return 0;
    uint32_t granted = 0;
    if (g_adapter.flags & DISPADAPTER_VIDEOBITMAPS)
        granted |= ADAPTERCAPS_VIDEO;
    if (g_adapter.flags & DISPADAPTER_CAPS32)
        granted |= ADAPTERCAPS_32;
    // Indexed by feature bit: featureFlags 0x5 has bits 0 and 2 set and so grants 4 | 64 = 68.
    static constexpr uint32_t featureCaps[6] = {4, 16, 64, 128, 0x200, 0x400};
    for (int32_t bit = 0; bit < 6; bit++)
        if (g_adapter.featureFlags & (1u << bit))
            granted |= featureCaps[bit];
    return requested & granted;
}
