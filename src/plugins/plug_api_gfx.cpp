// The graphics table of the plug-in interface over what the engine offers so far: the pixel
// services of the graphics engine, line and polygon drawing into raw buffers, colour packing with
// the alpha byte kept, position resolution and the release of what the table allocated.
#include "core/os/os.h"
#include "draw/draw_plugin.h"
#include "gfx/gfx_plugin.h"
#include "gfx/gfx_position.h"
#include "gfx/pixel/gfx_pixel.h"
#include "plugins/plug_api.h"
#include "plugins/plug_api_tables.h"
#include "vm/err/err_codes.h"

namespace {

uint32_t packColor(uint32_t color, int32_t format)
{
    return gfx_PackColor(color, format, 1);
}

uint32_t unpackColor(uint32_t pixel, int32_t format)
{
    return gfx_UnpackColor(pixel, format, 1);
}

int32_t resolvePosition(int32_t axis, int32_t value, int32_t size, int32_t containerSize, const double *anchor)
{
    const double factor = anchor ? *anchor : 0.0;
    return axis == 0 ? gfx_ResolveXPosition(value, size, containerSize, factor)
                     : gfx_ResolveYPosition(value, size, containerSize, factor);
}

}  // namespace

void plug_FillGfxTable(PluginSlot *t)
{
    gfx_FillPluginGfxSlots(reinterpret_cast<PluginGfxTable *>(t));
    draw_FillPluginGfxSlots(reinterpret_cast<PluginGfxTable *>(t));
    t[7] = plug_Slot(os_Free);
    t[27] = plug_Slot(packColor);
    t[28] = plug_Slot(unpackColor);
    t[38] = plug_Slot(resolvePosition);
}
