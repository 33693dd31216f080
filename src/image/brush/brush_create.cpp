// Brushes made from nothing: a size and a colour or pen, optionally on a video bitmap, or a
// script function that draws the brush on demand at any size and transformation.
#include <cstring>

#include "core/os/os.h"
#include "core/player/plr_runtags.h"
#include "display/disp.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_select.h"
#include "gfx/transform/gfx_transform.h"
#include "gfx/os_pixmap.h"
#include "gfx/palette/pal_standard.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// Nonzero while a script's drawing function runs. brush_RenderScriptBrush saves the old value and
// puts it back, so a rendering started inside another callback does not clear it too early.
uint32_t brush_ScriptCallbackActive = 0;

namespace {

// The colour key a mask brush reports: a real colour, never used to rebuild the mask.
constexpr int32_t kMaskKey = 0xAFC0DE;
// "Error allocating image!", a code without a constant name.
constexpr int32_t kErrAllocImage = 1675;

// What a script-drawn brush needs to draw itself again; the loader handle of its picture.
struct ScriptBrush {
    VMState *vm;
    int32_t callback, userdata;  // registry references, -1 none
    uint32_t mask, alpha, clear;
    int32_t depth;
    uint32_t colour;
    int32_t transparentPen;
    // A copy held in the record itself: the allocated palette goes to the brush node, while the
    // record needs the colours for each later drawing.
    uint32_t palette[256];
    uint32_t hasPalette;
    int32_t width, height;       // the natural size
    // A plain back pointer, not a counted reference: the picture owns this record, so counting one
    // here would keep both alive for good. It is NULL during the first rendering, which runs
    // before the picture exists.
    ImageHandle *handle;         // the picture it belongs to, once made
};

// Given to img_CreateImage as the function that ends the record. The registry references go first,
// because their numbers are stored in the memory freed last.
void closeScriptBrush(void *loaderHandle)
{
    auto *r = static_cast<ScriptBrush *>(loaderHandle);
    if (!r)
        return;
    aux_ReleaseRef(r->vm, VM_REGISTRYINDEX, r->callback);
    aux_ReleaseRef(r->vm, VM_REGISTRYINDEX, r->userdata);
    os_Free(r);
}

// Holds what brush_CreateBrushObject has made so far, so that its early returns free it. Once
// brush_AllocNode has taken the parts over, the fields must be emptied, or the destructor would
// free what the node uses.
struct Made {
    BitmapSet set{};
    ImageHandle *image = nullptr;
    CycleRange *ranges = nullptr;
    ~Made()
    {
        gfx_FreeBitmapSetSlots(&set);
        img_Release(image);
        os_Free(ranges);
    }
};

// The pixels, mask and alpha channel of a true-colour brush.
int32_t makeTrueColour(int32_t width, int32_t height, uint32_t colour, uint32_t mask, uint32_t alpha, uint32_t clear,
                       uint32_t noFill, BitmapSet *set)
{
    // Each bitmap goes into the caller's set as soon as it is made, so after a failure half way
    // the caller frees the finished ones.
    set->pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
    if (!set->pixels)
        return ERR_BITMAP;
    if (!noFill)
        if (int32_t e = gfx_FillBitmapRect(set->pixels, 0, 0, width, height, colour))
            return e;
    if (mask) {
        set->mask = gfx_AllocMask(set->pixels, width, height, 1, nullptr, 0);
        if (!set->mask)
            return ERR_ALLOCMASK;
        // Without clear the brush starts out opaque: the mask visible everywhere, the alpha
        // channel filled with 255 below. With clear both stay as they were allocated.
        if (!clear)
            if (int32_t e = gfx_FillMaskRect(set->mask, 0, 0, width, height, MASKVISIBLE))
                return e;
    }
    if (alpha) {
        set->alpha = gfx_AllocAlpha(width, height, 1, nullptr, 0);
        if (!set->alpha)
            return ERR_ALLOCALPHA;
        if (!clear)
            if (int32_t e = gfx_FillPlaneRect(set->alpha, 0, 0, width, height, 255))
                return e;
    }
    return 0;
}

// The video bitmap of a hardware brush, or NULL where the adapter falls back to a normal one.
int32_t makeVideo(int32_t width, int32_t height, uint32_t colour, uint32_t withAlpha, uint32_t clear, uint32_t smooth,
                  DisplayRecord *display, EngineBitmap **out)
{
    *out = nullptr;
    // Multiplied in 64 bits so that the product cannot wrap; the byte count must then fit in 32
    // bits. The limit is 1073741823 pixels: 32768 x 32767 passes, 32768 x 32768 gives ERR_MEM.
    const uint64_t count = uint64_t(width) * uint64_t(height);
    if (count > UINT32_MAX / 4)
        return ERR_MEM;
    auto *argb = static_cast<uint32_t *>(os_Alloc(uint32_t(count * 4), 0));
    if (!argb)
        return ERR_MEM;
    // The colour 0xFF8040 becomes 0xFFFF8040, or 0x00FF8040 with clear, where the colour is kept
    // under an alpha of 0.
    const uint32_t word = (colour & 0xFFFFFF) | (clear ? 0u : 0xFF000000u);
    for (uint64_t i = 0; i < count; i++)
        argb[i] = word;
    // Not passed on: the caller recognises the fallback by the bitmap being NULL.
    uint32_t fellBack = 0;
    // Mode 2 keeps the alpha bytes, mode 1 makes an opaque bitmap.
    const int32_t e = gfx_CreateVideoBitmapFromARGB(argb, -1, width, height, width, (withAlpha ? 2u : 1u) |
                                                    (smooth ? 16u : 0u), display, out, nullptr, &fellBack);
    os_Free(argb);
    return e;
}

}  // namespace

// Takes one of three ways to a picture: a video bitmap, plain filled bitmaps, or a drawing by the
// script function. They meet again at the brush_AllocNode call. display may be NULL; callback and
// userdata are registry references, with -1 for none.
int32_t brush_CreateBrushObject(VMState *vm, ObjectId *id, int32_t width, int32_t height, uint32_t colour,
                                int32_t transparentPen, uint32_t mask, uint32_t alpha, uint32_t clear, uint32_t noFill,
                                uint32_t hardware, uint32_t smooth, int32_t depth, const uint32_t *palette,
                                const CycleRange *colourRanges, int32_t colourRangeCount, DisplayRecord *display,
                                int32_t callback, int32_t userdata, BrushNode **out)
{
    if (out)
        *out = nullptr;
    // A depth of 0 means that the transparency decides: 32 with a mask or alpha channel, 24
    // without. A depth of 1 to 8 makes a palette brush.
    if (depth == 0)
        depth = (mask || alpha) ? 32 : 24;
    const bool pens = depth >= 1 && depth <= 8;
    Made m;
    int32_t transparent = pens ? transparentPen : -1;
    uint32_t video = 0;
    // Hardware is a wish, not a demand: a palette brush, an adapter without the capability or a
    // NULL bitmap from makeVideo carries on with the normal ways below.
    if (hardware && !pens && (os_QueryAdapterCaps(8) & 8)) {
        if (int32_t e = makeVideo(width, height, colour, mask || alpha, clear, smooth, display, &m.set.pixels))
            return e;
        video = m.set.pixels != nullptr;
    }
    if (pens) {
        m.set.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        if (!m.set.palette)
            return ERR_MEM;
        if (palette)
            std::memcpy(m.set.palette, palette, 256 * sizeof(uint32_t));
    }
    ScriptBrush *record = nullptr;
    if (video) {
        // The transparency lives in the video bitmap.
    } else if (callback == -1) {
        if (pens) {
            // Pen 0 is left to the allocation through its last argument; another colour is filled
            // in afterwards by its low byte, so 258 becomes pen 2.
            m.set.pens = gfx_AllocPenPlane(width, height, colour == 0 ? 1 : 0);
            if (!m.set.pens)
                return ERR_ALLOCCHUNKY;
            if (colour != 0)
                if (int32_t e = gfx_FillPlaneRect(m.set.pens, 0, 0, width, height, uint8_t(colour)))
                    return e;
        } else if (int32_t e = makeTrueColour(width, height, colour, mask, alpha, clear, noFill, &m.set)) {
            return e;
        }
        if (mask && !pens)
            transparent = kMaskKey;
    } else {
        record = static_cast<ScriptBrush *>(os_Alloc(sizeof(ScriptBrush), 1));
        if (!record)
            return ERR_MEM;
        *record = ScriptBrush{vm, callback, userdata, mask, alpha, clear, depth, colour, transparentPen, {}, 0,
                              width, height, nullptr};
        if (m.set.palette) {
            std::memcpy(record->palette, m.set.palette, sizeof record->palette);
            record->hasPalette = 1;
        }
        const double identity[4] = {1, 0, 0, 1};
        int32_t w = 0, h = 0;
        // The script function runs at once, with the identity matrix, so its errors end the
        // creation before a node exists. The size returned in w and h is not used: the node gets
        // width and height.
        if (int32_t e = brush_RenderScriptBrush(record, identity, &m.set.pixels, &m.set.mask, &m.set.alpha,
                                                &m.set.pens, &w, &h)) {
            // The references stay the caller's on failure.
            os_Free(record);
            return e;
        }
        // From here the picture owns the record, with one function to draw it again under another
        // matrix and one to end it.
        m.image = img_CreateImage(IMGKIND_SCRIPT, record, nullptr, nullptr, nullptr, brush_RenderScriptBrush,
                                  closeScriptBrush, width, height, nullptr, nullptr, nullptr);
        if (!m.image) {
            // Freed directly and not through closeScriptBrush, which would release references that
            // are still the caller's.
            os_Free(record);
            return kErrAllocImage;
        }
        record->handle = m.image;
        if (mask && !pens)
            transparent = kMaskKey;
    }
    int32_t rangeCount = 0;
    if (int32_t e = pal_CopyCycleTable(colourRanges, colourRangeCount, &m.ranges, &rangeCount))
        return e;
    ObjectId displayId{0, nullptr};
    if (display)
        displayId = ObjectId{display->header.id, display->header.handle};
    BrushNode *b;
    if (int32_t e = brush_AllocNode(id, m.image ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER, width, height, width, 0,
                                    m.image, m.set.pixels, transparent, m.set.mask, m.set.alpha, m.set.pens, depth,
                                    m.set.palette, display ? &displayId : nullptr, m.ranges, uint32_t(rangeCount),
                                    nullptr, &b))
        return e;
    // The node now holds these parts, so the guard is emptied before it goes out of scope.
    m.set = BitmapSet{};
    m.image = nullptr;
    m.ranges = nullptr;
    b->smoothScale = smooth;
    if (video) {
        // A video brush is drawn from its pixels alone: the drawing function is not kept.
        aux_ReleaseRef(vm, VM_REGISTRYINDEX, callback);
        aux_ReleaseRef(vm, VM_REGISTRYINDEX, userdata);
        b->hardware = 1;
        b->display = display;
        // A video brush has no separate mask or alpha bitmap, so the flags record which of them
        // was asked for.
        b->hardwareFlags = (mask ? BRUSHHW_MASK : 0u) | (alpha ? BRUSHHW_ALPHA : 0u);
    }
    if (out)
        *out = b;
    return 0;
}

// Lets the script draw into a temporary brush of the transformed size, then takes the bitmaps out
// of it. The matrix holds sx, rx, ry and sy in that order. On failure the output pointers are not
// written.
int32_t brush_RenderScriptBrush(void *loaderHandle, const double *matrix, EngineBitmap **pixelBitmap,
                                EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **penPlane, int32_t *width,
                                int32_t *height)
{
    auto *r = static_cast<ScriptBrush *>(loaderHandle);
    VMState *vm = r->vm;
    int32_t w = r->width, h = r->height;
    double corners[8];
    gfx_TransformOutputSize(matrix, r->width, r->height, &w, &h, corners);
    // The script may free the brush that shows this picture: the picture stays until the call is over.
    img_AddRef(r->handle);

    ObjectId tempId{0, reinterpret_cast<void *>(uintptr_t{1})};
    BrushNode *temp;
    // The callback of -1 makes this a plain brush; with the script's own callback, creating it
    // would call back into this function without end.
    if (int32_t e = brush_CreateBrushObject(vm, &tempId, w, h, r->colour, r->transparentPen, r->mask, r->alpha,
                                            r->clear, 0, 0, 0, r->depth, r->hasPalette ? r->palette : nullptr,
                                            nullptr, 0, nullptr, -1, -1, &temp)) {
        img_Release(r->handle);
        return e;
    }

    // The function is pushed before its single table argument, the order in which vm_PCall takes
    // them.
    vm_RawGetIndex(vm, VM_REGISTRYINDEX, r->callback);
    vm_NewTable(vm);
    aux_SetStringField(vm, "action", "Draw");
    vm_PushCString(vm, "id");
    vm_PushLightUserdata(vm, tempId.handle);
    // The key and the value lie on top of the table, which is therefore third from the top.
    vm_SetTable(vm, -3);
    aux_SetNumberField(vm, "width", w);
    aux_SetNumberField(vm, "height", h);
    aux_SetNumberField(vm, "sx", matrix[0]);
    aux_SetNumberField(vm, "rx", matrix[1]);
    aux_SetNumberField(vm, "ry", matrix[2]);
    aux_SetNumberField(vm, "sy", matrix[3]);
    if (r->userdata != -1) {
        vm_PushCString(vm, "userdata");
        vm_RawGetIndex(vm, VM_REGISTRYINDEX, r->userdata);
        vm_SetTable(vm, -3);
    }

    // The callback draws into the display itself, whatever the script had selected; what it leaves
    // selected is ended, and the script's selection comes back.
    DisplayRecord *display = disp_GetCurrentDisplay();
    RenderTarget *output = disp_GetCurrentOutput();
    SelectionState saved{};
    const bool selected = display && display->selection.targetType != SELTARGET_DISPLAY;
    if (selected) {
        // The script's selection is put aside in saved and the output pointed at the display's
        // background picture; both are undone after the call.
        gfx_ResetSelection(display, &saved);
        disp_SetCurrentOutput(reinterpret_cast<RenderTarget *>(display->bgpic));
    }
    const uint32_t wasActive = brush_ScriptCallbackActive;
    brush_ScriptCallbackActive = 1;
    plr_EnterErrorTrap();
    int32_t e = vm_PCall(vm, 1, 0, 0);
    plr_LeaveErrorTrap();
    brush_ScriptCallbackActive = wasActive;
    // Asked for again, because the callback may have changed the current display.
    DisplayRecord *now = disp_GetCurrentDisplay();
    // Has to come before the restore below, so that a selection left open by the callback is ended
    // while it is still the current one.
    if (now && now->selection.targetType != SELTARGET_DISPLAY && now->selection.end)
        gfx_EndSelection(vm, now, 1);
    if (selected) {
        gfx_RestoreSelection(display, &saved);
        disp_SetCurrentOutput(output);
    }

    // The temporary brush is looked up again: the callback may have freed it.
    if (!e && (e = brush_FindBrush(vm, &tempId, &temp, LOOKUP_KEPTALIVE | LOOKUP_ALLOWHARDWARE)) == 0) {
        *pixelBitmap = temp->bitmaps.pixels;
        *mask = temp->bitmaps.mask;
        *alpha = temp->bitmaps.alpha;
        *penPlane = temp->bitmaps.pens;
        // The bitmaps now belong to the caller; with the slots cleared, deleting the temporary
        // brush cannot free them.
        temp->bitmaps.pixels = temp->bitmaps.mask = temp->bitmaps.alpha = temp->bitmaps.pens = nullptr;
        *width = w;
        *height = h;
    }
    // Reached after success and failure alike, so the temporary brush does not outlive the
    // rendering, and the release that follows balances img_AddRef.
    brush_DeleteBrush(vm, &tempId, nullptr);
    img_Release(r->handle);
    return e;
}
