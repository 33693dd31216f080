// The graphics table of the plug-in interface over what the engine offers so far: the pixel
// services of the graphics engine, colour packing with the alpha byte kept, position resolution
// and the release of what the table allocated.
#include "core/os/os.h"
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

// The drawing slots until shapes can be rasterised into raw buffers: whatever a plug-in passes,
// it gets an error code instead of a crash through a NULL slot.
int32_t drawingNotBuilt()
{
    return ERR_UNSUPPORTEDFEAT;
}

}  // namespace

void plug_FillGfxTable(PluginSlot *t)
{
    gfx_FillPluginGfxSlots(reinterpret_cast<PluginGfxTable *>(t));
    t[7] = plug_Slot(os_Free);
    t[24] = plug_Slot(drawingNotBuilt);
    t[27] = plug_Slot(packColor);
    t[28] = plug_Slot(unpackColor);
    t[31] = plug_Slot(drawingNotBuilt);
    t[38] = plug_Slot(resolvePosition);
}
