// Displays that scale their layers: the picture shown at the display's scaled size, every layer
// given an on-screen record at the display's factors, and the return to one record per layer
// when the display no longer scales.
#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "image/bgpic/bgpic.h"
#include "image/img.h"
#include "layers/async.h"
#include "layers/layer_model.h"
#include "layers/layer_scale.h"
#include "layers/layer_transform.h"
#include "vm/err/err_codes.h"

namespace {

bool hasPlanes(const TargetBitmaps &t)
{
    return t.pixels || t.mask || t.alpha || t.pens;
}

// Fresh, uncleared planes of the record's on-screen size in the kinds the freed record had, for
// the drawing code to render into.
int32_t freshTransformedPlanes(LayerImage *rec, const TargetBitmaps &had)
{
    TargetBitmaps &t = rec->transformed;
    gfx_FreeBitmapSet(&t.pixels, &t.mask, &t.alpha, &t.pens, nullptr);
    const int32_t w = rec->screenWidth, h = rec->screenHeight;
    if (had.pens) {
        if (!(t.pens = gfx_AllocPenPlane(w, h, 0)))
            return ERR_MEM;
    } else if (!(t.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr))) {
        return ERR_BITMAP;
    }
    if (had.mask && !(t.mask = gfx_AllocMask(t.pixels, w, h, 0, nullptr, 0)))
        return ERR_ALLOCMASK;
    if (had.alpha && !(t.alpha = gfx_AllocAlpha(w, h, 0, nullptr, 0)))
        return ERR_ALLOCALPHA;
    return 0;
}

}  // namespace

int32_t layer_RescaleBGPicLayers(VMState *vm, DisplayRecord *display, BGPicNode *bgpic)
{
    if (!bgpic)
        return 0;
    DisplayRecord *savedDisplay = disp_GetCurrentDisplay();
    RenderTarget *savedOutput = disp_GetCurrentOutput();
    disp_SetCurrentDisplay(display);
    disp_SetCurrentOutput(&bgpic->target);
    int32_t rc = 0;
    // The merged layers compose their members: those are rescaled first.
    for (const bool merged : {false, true}) {
        for (ListNode *n = util_FirstNode(&bgpic->target.layers); n && !rc; n = util_NextNode(n)) {
            auto *layer = reinterpret_cast<mvLayer *>(n);
            if ((layer->type == OBJ_MERGED) == merged && layer->type != OBJ_NOOBJECT)
                rc = layer_RescaleLayer(vm, layer);
        }
    }
    disp_SetCurrentDisplay(savedDisplay);
    disp_SetCurrentOutput(savedOutput);
    return rc;
}

int32_t layer_ScaleBGPicForDisplay(VMState *vm, DisplayRecord *display, BGPicNode *bgpic, uint32_t rescaleLayers,
                                   ImgRebuildFn rebuild)
{
    if (!display || !bgpic || display->scaledWidth < 1 || display->scaledHeight < 1)
        return 0;
    RenderTarget &t = bgpic->target;
    const int32_t w = display->scaledWidth, h = display->scaledHeight;
    if (t.shownWidth != w || t.shownHeight != h) {
        const BitmapSet current{t.scaled.pixels, t.scaled.mask, t.scaled.alpha, t.scaled.pens, t.palette};
        BitmapSet out{};
        if (int32_t rc = img_RescaleImage(vm, int32_t(bgpic->imageType), &current, t.scaledWidth, t.scaledHeight,
                                          bgpic->image, &bgpic->fill, w, h, display->smoothScale, rebuild, &out))
            return rc;
        // The palette stays the picture's own.
        os_Free(out.palette);
        bgpic_FreeBitmapSets(bgpic, BGPICSET_SHOWN);
        t.shown = TargetBitmaps{out.pixels, out.mask, out.alpha, out.pens};
        t.shownWidth = w;
        t.shownHeight = h;
    }
    display->input.scaleX = double(w) / double(t.scaledWidth);
    display->input.scaleY = double(h) / double(t.scaledHeight);
    if (!rescaleLayers) {
        // An effect holds the picture: it composes the picture again when it looks next.
        bgpic->layersChanged = 1;
        return 0;
    }
    if (int32_t rc = disp_AllocBuffers(display, bgpic))
        return rc;
    return layer_RescaleBGPicLayers(vm, display, bgpic);
}

int32_t layer_ResetScaledImages(VMState *vm, DisplayRecord *display, BGPicNode *bgpic, uint32_t rebuild)
{
    if (!bgpic)
        return 0;
    RenderTarget &t = bgpic->target;
    if (bgpic_IsSeparateSet(bgpic, BGPICSET_SHOWN) || t.shownWidth != t.scaledWidth ||
        t.shownHeight != t.scaledHeight) {
        bgpic_FreeBitmapSets(bgpic, BGPICSET_SHOWN);
        t.shown = t.scaled;
        t.shownWidth = t.scaledWidth;
        t.shownHeight = t.scaledHeight;
    }
    if (rebuild && display)
        if (int32_t rc = disp_AllocBuffers(display, bgpic))
            return rc;
    for (ListNode *n = util_FirstNode(&t.layers); n; n = util_NextNode(n)) {
        auto *layer = reinterpret_cast<mvLayer *>(n);
        LayerImage *screen = layer->data[LAYERDATA_SCREEN], *unscaled = layer->data[LAYERDATA_TRANSFORMED];
        if (screen == unscaled || !screen)
            continue;
        const TargetBitmaps had = screen->transformed;
        const bool hadTransformed = hasPlanes(had);
        layer->data[LAYERDATA_SCREEN] = unscaled;
        if (screen != layer->data[LAYERDATA_CURRENT])
            layer_FreeLayerData(vm, layer->type, screen);
        if (!hadTransformed && !layer->rescale)
            continue;
        if (async_IsDrawTarget(layer))
            async_BroadcastLayerEvent(ADEV_LAYERCHANGED, layer);
        else if (unscaled)
            // Without planes the drawing code falls back to the layer's image: nothing is lost.
            freshTransformedPlanes(unscaled, had);
    }
    return 0;
}
