// Showing one layer after it changed, the command refresh list,
// and the end of the selection-pending state of layers drawn under SelectBGPic.
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/graphics_lib.h"
#include "gfx/clip/gfx_clipregion.h"
#include "layers/layer.h"
#include "layers/layer_cmd.h"
#include "layers/layer_model.h"

// Brings changed layers to the output. layer_DrawLayer tries quicker routes for the record in the
// screen slot and falls back to gfx_RefreshOutputRect on the layer's rectangle when none applies.
// The refresh list works as a bracket: layer_BeginRefreshList empties the shared
// gfx_LayerRectList, layer_AddRefreshRect fills it, and layer_EndRefreshList redraws what was
// collected in one call and empties it again. As there is one list, brackets must not nest: an
// inner begin would drop the outer one's rectangles.
int32_t layer_DrawLayer(VMState *vm, mvLayer *layer, uint32_t direct)
{
    if (!layer)
        return 0;
    LayerImage *rec = layer->data[LAYERDATA_SCREEN];
    // This route comes before the hidden test, so a layer that has just been hidden still gets its
    // area refreshed.
    if (!direct || !rec) {
        int32_t x, y, w, h;
        layer_GetLayerBounds(vm, layer, nullptr, 0, &x, &y, &w, &h);
        return gfx_RefreshOutputRect(vm, x, y, w, h);
    }
    if (layer->hidden)
        return 0;
    DisplayRecord *display = disp_GetCurrentDisplay();
    // The cast is valid only while the render target is the first member of BGPicNode.
    RenderTarget *shown = display ? reinterpret_cast<RenderTarget *>(display->bgpic) : nullptr;
    if (!shown || display->selection.targetType != SELTARGET_DISPLAY)
        return gfx_RefreshOutputRect(vm, rec->screenX, rec->screenY, rec->screenWidth, rec->screenHeight);

    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t depth, key, imageWidth, imageHeight;
    ImageHandle *image;
    const int32_t rc = layer_GetLayerImage(vm, layer, rec, -1, 3, &pixels, &mask, &alpha, &pens, &palette, &depth,
                                           &key, &imageWidth, &imageHeight, &image);
    // Comparing the returned planes with the record's filtered set tells which image was chosen.
    // At least one plane must be set, or an empty answer would equal an empty filtered set.
    const bool filtered = rc == 0 && (pixels || alpha || pens) &&
                          (pixels == rec->filtered.pixels && pens == rec->filtered.pens && alpha == rec->filtered.alpha);
    // A filtered image begins at the part shown, while other images are read from the part's
    // corner: with partX 40 the first column read is 0 or 40.
    int32_t sx = filtered ? 0 : rec->partX, sy = filtered ? 0 : rec->partY;
    int32_t dx = rec->screenX, dy = rec->screenY, w = rec->screenWidth, h = rec->screenHeight;
    // A part of a video frame reads from the frame's own size.
    const int32_t sourceWidth = rc == 0 && imageWidth > 0 ? imageWidth : sx + w;
    // Without a reported size the source is taken to end where the part ends: partY 20 and height
    // 50 give 70.
    const int32_t sourceHeight = rc == 0 && imageHeight > 0 ? imageHeight : sy + h;
    gfx_ClipBlitRect(rec->clipRegion, &sx, &sy, &dx, &dy, &w, &h, sourceWidth, sourceHeight, shown->shownWidth,
                     shown->shownHeight, 1);
    if (w <= 0 || h <= 0)
        return 0;
    // A failed image lookup is handled only here, after clipping, so that the fallback refreshes
    // just the visible rectangle.
    if ((rec->clipRegion && rec->clipRegion->shape) || rc != 0)
        return gfx_RefreshOutputRect(vm, dx, dy, w, h);
    // Translucent or covered layers depend on what lies below or above them, so a plain copy of
    // their own pixels would show a wrong picture.
    if (alpha || layer->transparency || !layer_IsUncovered(shown, layer) || display->backgroundCopy.pens)
        return gfx_RefreshOutputRect(vm, dx, dy, w, h);
    const bool scaled = display->input.autoScale && display->scaledWidth && display->scaledHeight;
    if (!mask && !scaled && (pixels || pens)) {
        // Straight from the layer's bitmap into the window: the back buffer keeps what it had.
        disp_RefreshRect(pixels, sx, sy, display, dx, dy, w, h, pixels ? nullptr : pens, palette, 0);
        return 0;
    }
    DisplayBuffer &back = display->backBuffer;
    // Masked or scaled output goes through the back buffer in two steps. An error here returns
    // before anything is shown.
    if (int32_t e = gfx_Blit(vm, pixels, sx, sy, back.pixels, back.pens, shown->palette, shown->depth, dx, dy, w, h,
                             sourceWidth, sourceHeight, shown->shownWidth, shown->shownHeight,
                             BLIT_NOSPRITES | BLIT_EXPLICIT, mask, nullptr, pens, palette, key, layer->paletteMode,
                             layer->drawPen, layer->ditherMode, nullptr, nullptr))
        return e;
    // The second step reads the rectangle just written, so source and destination corners are both
    // dx, dy.
    return gfx_Blit(vm, back.pixels, dx, dy, nullptr, nullptr, shown->palette, shown->depth, dx, dy, w, h,
                    shown->shownWidth, shown->shownHeight, shown->shownWidth, shown->shownHeight,
                    BLIT_NOREGION | BLIT_NOSPRITES, nullptr, nullptr, back.pens, shown->palette, -1, -1, -1, -1,
                    nullptr, nullptr);
}

void layer_BeginRefreshList()
{
    gfx_LayerRectList.count = 0;
}

void layer_AddRefreshRect(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return;
    // Into a selected picture every rectangle goes at once: its refresh only collects the
    // rectangle for the end of the selection.
    if (display->selection.targetType != SELTARGET_DISPLAY) {
        gfx_RefreshOutputRect(vm, x, y, width, height);
        return;
    }
    disp_AddRectToList(&gfx_LayerRectList, x, y, width, height, 1);
}

void layer_EndRefreshList(VMState *vm)
{
    if (gfx_LayerRectList.count > 0) {
        // Counts redraws, not rectangles: three collected rectangles raise it by one.
        ++layer_RefreshListRedraws;
        disp_RedrawRectList(vm, &gfx_LayerRectList);
    }
    gfx_LayerRectList.count = 0;
}

void layer_EndSelectionPending(RenderTarget *bgpic)
{
    if (!bgpic)
        return;
    for (ListNode *n = util_FirstNode(&bgpic->layers); n; n = util_NextNode(n))
        reinterpret_cast<mvLayer *>(n)->selectionPending = 0;
}
