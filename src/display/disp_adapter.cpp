// The display-adapter seam of the display library: installation and what an adapter is told
// about a display's window.
#include "display/disp_adapter.h"

#include <vector>

#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/disp_satellite.h"
#include "display/menu/menu.h"
#include "gfx/os_pixmap.h"
#include "image/bgpic/bgpic.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/err/err_codes.h"

namespace {

// Installs, replaces and removes the display adapter, and opens an adapter's window for a display
// record. Entry tables are registered first and kept in g_entries; installation looks the plug-in
// up there, completes a copy of its table from the flags and tags, mirrors the settings into the
// plug-in's words and hands the table to the graphics core. g_plugin names the plug-in behind the
// installed table and must change together with gfx_SetDisplayAdapter; it may be null while an
// adapter is installed. Opening a window reads the table back from the graphics core and stores
// the returned handle in the record.
PluginBase *g_plugin = nullptr;
// Entry tables handed over before installation, one per plug-in.
std::vector<std::pair<PluginBase *, DisplayAdapter>> g_entries;

// Words of the plug-in's record that installation writes beside the flags.
constexpr uint32_t kWordPixelFormat = 17;
constexpr uint32_t kWordBlitFlags = 20;
constexpr uint32_t kWordFeatureFlags = 16;

}  // namespace

int32_t disp_SetDisplayAdapter(PluginBase *plugin, const DisplayAdapter *entries, uint32_t flags,
                               const AdapterTag *tags)
{
    const DisplayAdapter *installed = gfx_GetDisplayAdapter();
    // An adapter made inside the player has no plug-in record; it still holds the place.
    static PluginBase placeholder{};
    const PluginBase *holder = installed ? (g_plugin ? g_plugin : &placeholder) : nullptr;
    // The check comes before any write, so a refused plug-in leaves the pixel format, its own
    // words and the serving adapter unchanged.
    if (int32_t err = plr_CheckAdapterInstall(plugin, PLUGINCAPS_DISPLAYADAPTER, holder,
                                              installed ? installed->flags : 0))
        return err;
    DisplayAdapter table = entries ? *entries : DisplayAdapter{};
    // These settings replace whatever the handed-over table held in the same fields; only the tags
    // below can move the last three from their defaults.
    table.flags = flags;
    table.format = PIXFMT_ARGB32;
    table.blitFlags = 0;
    table.featureFlags = 0;
    // A null list counts as empty, tag 0 ends it and unknown tags are skipped. The last of a
    // repeated tag wins: {2, 5}, {2, 9}, {0, 0} leaves blitFlags at 9.
    for (const AdapterTag *t = tags; t && t->tag; t++) {
        switch (t->tag) {
        case DISPADAPTERTAG_PIXELFORMAT: table.format = int32_t(t->value); break;
        case DISPADAPTERTAG_BLITFLAGS: table.blitFlags = uint32_t(t->value); break;
        case DISPADAPTERTAG_FEATUREFLAGS: table.featureFlags = uint32_t(t->value); break;
        default: break;
        }
    }
    table.plugin = plugin;
    plugin->words[PLUGWORD_DISPLAYADAPTERFLAGS] = flags;
    plugin->words[kWordPixelFormat] = uintptr_t(table.format);
    plugin->words[kWordBlitFlags] = table.blitFlags;
    plugin->words[kWordFeatureFlags] = table.featureFlags;
    os_SetDisplayFormat(table.format);
    gfx_SetDisplayAdapter(&table);
    g_plugin = plugin;
    return 0;
}

void disp_RegisterAdapterEntries(PluginBase *plugin, const DisplayAdapter *entries)
{
    // Dropping the old entry first keeps at most one table per plug-in. The loop must stop after
    // erase, which invalidates the iterator.
    for (auto it = g_entries.begin(); it != g_entries.end(); ++it) {
        if (it->first == plugin) {
            g_entries.erase(it);
            break;
        }
    }
    if (plugin && entries)
        g_entries.emplace_back(plugin, *entries);
}

int32_t disp_SetDisplayAdapter(PluginBase *plugin, uint32_t flags, const AdapterTag *tags)
{
    for (const auto &e : g_entries)
        if (e.first == plugin)
            return disp_SetDisplayAdapter(plugin, &e.second, flags, tags);
    return disp_SetDisplayAdapter(plugin, nullptr, flags, tags);
}

PluginBase *disp_GetDisplayAdapterPlugin()
{
    return gfx_GetDisplayAdapter() ? g_plugin : nullptr;
}

void disp_RemoveDisplayAdapter()
{
    gfx_SetDisplayAdapter(nullptr);
    g_plugin = nullptr;
}

void disp_RestoreDisplayAdapter(PluginBase *failed, PluginBase *plugin, const DisplayAdapter *table)
{
    // The entries go even when the failed plug-in never took the place; in that case the serving
    // adapter is left alone.
    disp_RegisterAdapterEntries(failed, nullptr);
    if (g_plugin != failed)
        return;
    if (!table) {
        disp_RemoveDisplayAdapter();
        return;
    }
    // The failed plug-in's installation set its own pixel format, so the earlier one has to return
    // with the table.
    os_SetDisplayFormat(table->format);
    gfx_SetDisplayAdapter(table);
    g_plugin = plugin;
}

void *disp_AdapterHandle(const DisplayRecord *d)
{
    return d ? reinterpret_cast<void *>(d->input.platformHandle) : nullptr;
}

uint32_t disp_GetAdapterFlags(const DisplayRecord *d)
{
    if (!d)
        return 0;
    struct Bit {
        uint32_t has;
        uint32_t flag;
    };
    // A row counts when its first value is nonzero, so masked bits and plain fields mix freely. A
    // sizeable fullscreen window gives 0x2 | 0x400 = 0x402.
    const uint32_t f = d->flags;
    const Bit bits[] = {
        {f & DISPF_BORDERLESS, DWF_BORDERLESS},
        {f & DISPF_SIZEABLE, DWF_SIZEABLE},
        {f & DISPF_FIXED, DWF_FIXED},
        {f & DISPF_NOHIDE, DWF_NOHIDE},
        {f & DISPF_NOCLOSE, DWF_NOCLOSE},
        {f & DISPF_SCALEAUTO, DWF_AUTOSCALE},
        {f & DISPF_SCALELAYER, DWF_LAYERSCALE},
        {d->layersOn, DWF_LAYERSON},
        {d->doubleBuffering, DWF_DOUBLEBUFFER},
        {d->adapterDoubleBuffer, DWF_ADAPTERDOUBLEBUFFER},
        {d->input.fullscreen, DWF_FULLSCREEN},
        {f & DISPF_DISABLEBLANKER, DWF_DISABLEBLANKER},
        {f & DISPF_ALWAYSONTOP, DWF_ALWAYSONTOP},
        {d->input.systemScale, DWF_SYSTEMSCALE},
        {f & DISPF_TRAPRMB, DWF_TRAPRMB},
        {f & DISPF_KEEPPROPORTIONS, DWF_KEEPPROPORTIONS},
        {d->extraFlags & DISPXF_BACKDROP, DWF_BACKDROP},
    };
    uint32_t out = 0;
    for (const Bit &b : bits)
        if (b.has)
            out |= b.flag;
    return out;
}

int32_t disp_AdapterOpenDisplay(VMState *vm, DisplayRecord *d, uint32_t *windowFlags)
{
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    if (!a || !a->OpenDisplay || !d)
        return ERR_WINDOW;
    // With a background picture, tags 1, 2 and 13 carry its shown size and depth; otherwise the
    // window's size and a depth of 24.
    RenderTarget *picture = d->bgpic ? &d->bgpic->target : nullptr;
    uint32_t flags = disp_GetAdapterFlags(d);
    // Local copies, because tags 17 to 19 let the adapter rewrite them; the record takes the
    // position only once a handle has come back.
    int32_t x = d->input.x, y = d->input.y;
    uintptr_t batchingOut = 0, effectsOut = 0, paletteOut = 0;
    std::vector<AdapterTag> tags;
    auto add = [&tags](uintptr_t tag, uintptr_t value) { tags.push_back(AdapterTag{tag, value}); };
    add(1, uintptr_t(intptr_t(picture ? picture->shownWidth : d->input.width)));
    add(2, uintptr_t(intptr_t(picture ? picture->shownHeight : d->input.height)));
    add(3, uintptr_t(&batchingOut));
    add(4, uintptr_t(&effectsOut));
    add(5, uintptr_t(vm));
    add(6, uintptr_t(intptr_t(d->monitor)));
    add(13, uintptr_t(intptr_t(picture ? picture->depth : 24)));
    add(17, uintptr_t(&x));
    add(18, uintptr_t(&y));
    add(19, uintptr_t(&flags));
    if (picture && picture->shown.pens) {
        add(14, uintptr_t(picture->palette));
        add(15, uintptr_t(&paletteOut));
    }
    if (d->input.fullscreen) {
        add(7, uintptr_t(intptr_t(d->mode.screenWidth)));
        add(8, uintptr_t(intptr_t(d->mode.screenHeight)));
        add(9, uintptr_t(intptr_t(d->mode.screenDepth)));
    }
    if (d->scaledWidth > 0 && d->scaledHeight > 0) {
        add(10, uintptr_t(intptr_t(d->scaledWidth)));
        add(11, uintptr_t(intptr_t(d->scaledHeight)));
    }
    add(12, d->smoothScale);
    if (a->flags & DISPADAPTER_MENUS)
        add(16, uintptr_t(menu_DisplayItems(d)));  // adapters walk the items, not the object
    add(20, uintptr_t(d->userTags));
    // Counted before the terminator goes in. A plain window without picture, scaling or menus has
    // 12 tags, and the list then holds 13 entries.
    const int32_t count = int32_t(tags.size());
    tags.push_back(AdapterTag{0, 0});
    void *handle = a->OpenDisplay(d->title, x, y, d->input.width, d->input.height, flags, tags.data(), count);
    if (!handle)
        return ERR_WINDOW;
    d->input.platformHandle = uintptr_t(handle);
    d->input.x = x;
    d->input.y = y;
    // Zero means the adapter left the tag 3 slot untouched or cleared it; any other value is
    // stored as 1.
    d->adapterFullRefresh = batchingOut ? 1 : 0;
    d->adapterNeeds = uint32_t(effectsOut);
    d->adapterPalette = paletteOut;
    if (windowFlags)
        *windowFlags = flags;
    return 0;
}

void disp_NotifySatellitesSize(DisplayRecord *d)
{
    if (!disp_HasSatellites(d))
        return;
    SatelliteRect size{0, 0, d->input.width, d->input.height, 0};
    disp_TellSatellites(d, SATCODE_SIZE, &size);
}
