// The graphics table of the plug-in interface: image files read into pixels, brushes locked,
// copied, made and freed, display satellites and the display adapter, the pixel services of the
// graphics engine, line and polygon drawing into raw buffers, icon images, colour packing with
// the alpha byte kept, scaling, position resolution and the release of what the table allocated.
#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_satellite.h"
#include "draw/draw_plugin.h"
#include "gfx/gfx_plugin.h"
#include "gfx/gfx_position.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/transform/gfx_scale.h"
#include "image/brush/brush.h"
#include "image/brush/brush_plugin.h"
#include "image/icon.h"
#include "image/img.h"
#include "plugins/plug_api.h"
#include "plugins/plug_api_tables.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

DisplaySatellite *attachSatellite(int32_t displayId, SatelliteCallback callback, void *userData,
                                  const AdapterTag *tags)
{
    return disp_AttachSatellite(displayId, callback, userData, tags, 0);
}

void detachSatellite(DisplaySatellite *satellite)
{
    if (satellite)
        disp_DetachSatellite(satellite);
}

// Plug-ins refresh and resize from their own callbacks, without a VM state of their own: the
// redraw runs on the state of the script that is running.
void refreshSatellite(DisplaySatellite *satellite)
{
    disp_RefreshSatellite(vm_Words().currentState, satellite);
}

int32_t resizeSatelliteDisplay(DisplaySatellite *satellite, int32_t width, int32_t height, const AdapterTag *tags)
{
    return disp_ResizeSatelliteDisplay(vm_Words().currentState, satellite, width, height, tags);
}

int32_t refreshByHandle(uintptr_t handle)
{
    return disp_RefreshByHandle(vm_Words().currentState, handle);
}

int32_t setDisplayAdapter(PluginBase *plugin, uint32_t flags, const AdapterTag *tags)
{
    return disp_SetDisplayAdapter(plugin, flags, tags);
}

// Slot 20: the two directions between a display's identifier and its adapter handle. The list
// is walked under its mutex, since plug-ins may ask from their own threads.
uintptr_t displayHandle(ObjectId *id, uintptr_t handle)
{
    Mutex *mutex = disp_DisplayListMutex();
    if (mutex)
        os_LockMutex(mutex);
    uintptr_t answer = 0;
    if (!handle) {
        DisplayRecord *d = nullptr;
        if (id && disp_FindDisplay(id, &d) == 0 && d)
            answer = d->input.platformHandle;
    } else {
        for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
            auto *d = reinterpret_cast<DisplayRecord *>(n);
            if (d->input.platformHandle == handle) {
                if (id)
                    *id = ObjectId{d->header.id, d->header.handle};
                answer = handle;
                break;
            }
        }
    }
    if (mutex)
        os_UnlockMutex(mutex);
    return answer;
}

int32_t freeBrush(VMState *vm, const ObjectId *id)
{
    return brush_FreeBrush(vm, id, 1);
}

int32_t scalePixels(const void *source, const PluginScaleRequest *r, void *destination, uint32_t flags)
{
    if (!source || !r || !destination)
        return 0;
    return gfx_ScalePixelBuffer(source, int32_t(r->sx), int32_t(r->sy), int32_t(r->sourceWidth),
                                int32_t(r->sourceHeight), destination, int32_t(r->dx), int32_t(r->dy),
                                int32_t(r->destinationWidth), int32_t(r->destinationHeight),
                                int32_t(r->sourcePerRow), int32_t(r->destinationPerRow), int32_t(r->format),
                                flags & 1u) != nullptr;
}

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
    auto *table = reinterpret_cast<PluginGfxTable *>(t);
    t[0] = plug_Slot(img_ProbeBuiltinImage);
    t[1] = plug_Slot(img_LoadImagePixels);
    t[2] = plug_Slot(img_GetPixels);
    t[3] = plug_Slot(img_Release);
    t[4] = plug_Slot(brush_LockBrushForPlugin);
    t[5] = plug_Slot(brush_UnlockBrushForPlugin);
    t[6] = plug_Slot(brush_GetBrushPixelsCopy);
    t[7] = plug_Slot(os_Free);
    t[8] = plug_Slot(attachSatellite);
    t[9] = plug_Slot(detachSatellite);
    t[10] = plug_Slot(refreshSatellite);
    t[11] = plug_Slot(resizeSatelliteDisplay);
    t[12] = plug_Slot(brush_CreateBrushFromPlugin);
    t[13] = plug_Slot(setDisplayAdapter);
    icon_FillPluginGfxSlots(table);
    gfx_FillPluginGfxSlots(table);
    t[18] = plug_Slot(disp_QueryDisplayTags);
    t[19] = plug_Slot(refreshByHandle);
    t[20] = plug_Slot(displayHandle);
    draw_FillPluginGfxSlots(table);
    t[27] = plug_Slot(packColor);
    t[28] = plug_Slot(unpackColor);
    t[29] = plug_Slot(freeBrush);
    t[30] = plug_Slot(brush_GetHardwareBitmap);
    t[35] = plug_Slot(scalePixels);
    t[38] = plug_Slot(resolvePosition);
}
