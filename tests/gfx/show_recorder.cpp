/*
 * Stands in for the display, layer, sprite, picture and image effect functions that drawing code
 * calls, and logs their arguments instead of doing the work. Each call adds its details to a list
 * or a counter of the one global recorder and a name to a shared order list, so a test can check
 * both what was passed and in which sequence. Window blits and compositions also run a test's
 * callback if one is set, after the call has been logged. The entries keep bitmap pointers and not
 * pixels, so a bitmap read through them later shows its state at that time.
 */
#include "show_recorder.h"

#include "display/disp_refresh.h"
#include "image/bgpic/bgpic.h"
#include "image/img_fx.h"
#include "image/img_quant.h"
#include "layers/layer.h"
#include "layers/sprite.h"

// All functions below write to this one object, so entries pile up across draws until they are
// cleared.
gfxtest::ShowRecorder gfxtest::shows;

using gfxtest::shows;

void disp_RefreshRect(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *display, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, EngineBitmap *pens, const uint32_t *palette, uint32_t flags)
{
    shows.refreshes.push_back({pixels, sx, sy, display, dx, dy, width, height, pens, palette, flags});
    shows.order.push_back("refresh");
}

void disp_BlitToWindow(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *display, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags,
                       EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                       int32_t transparentPen, void *clipShape)
{
    shows.windowBlits.push_back({pixels, sx, sy, display, dx, dy, width, height, scaledWidth, scaledHeight, flags,
                                 mask, alpha, pens, palette, transparentPen, clipShape});
    shows.order.push_back("window");
    // The callback runs inside the call, while whatever the pointers refer to is still alive. That
    // is the moment for a test to copy data such as the record behind clipShape.
    if (shows.onWindowBlit)
        shows.onWindowBlit(shows.windowBlits.back());
}

int32_t sprite_BlitBeneathSprites(const BlitArgs *args)
{
    // The argument block is copied, so the entry outlasts the caller's struct, though the pointers
    // in it are copied as they are.
    shows.spriteBlits.push_back(*args);
    shows.order.push_back("beneathSprites");
    // The answer is set by the test and decides which way the caller goes on; the blit itself is
    // not done in either case.
    return shows.spritesTake;
}

void layer_ComposeLayers(VMState *, DisplayRecord *, RenderTarget *target, int32_t x, int32_t y, int32_t width,
                         int32_t height, const LayerComposeTarget *planes, int32_t outputX, int32_t outputY,
                         int32_t boundsWidth, int32_t boundsHeight, uint32_t flags)
{
    // The values fill ComposeCall by position, so their order must follow its fields. The output
    // planes are read without a null check, so a caller has to pass them.
    gfxtest::ComposeCall c{"layers",      target,       x,      y,        width,           height,
                           planes->pixels, outputX,     outputY, boundsWidth, boundsHeight, planes->pens,
                           planes->alpha,  planes->palette, planes->depth, flags};
    shows.composes.push_back(c);
    shows.order.push_back("layers");
    // The callback gets the local copy and not the list's element, so it stays valid even if the
    // callback causes further compositions and the list grows.
    if (shows.onCompose)
        shows.onCompose(c);
}

void sprite_DrawOnScreen(VMState *, RenderTarget *target, int32_t x, int32_t y, int32_t width, int32_t height,
                          EngineBitmap *outputPixels, int32_t outputX, int32_t outputY, int32_t boundsWidth,
                          int32_t boundsHeight, EngineBitmap *outputPens, uint32_t *palette, int32_t depth,
                          uint32_t flags)
{
    // Sprite drawing has no alpha plane among its parameters, so that field is null. Apart from
    // this the entry has the same form as a layer composition, and both kinds share one list in
    // call order.
    gfxtest::ComposeCall c{"sprites", target, x, y, width, height, outputPixels, outputX, outputY, boundsWidth,
                           boundsHeight, outputPens, nullptr, palette, depth, flags};
    shows.composes.push_back(c);
    shows.order.push_back("sprites");
    if (shows.onCompose)
        shows.onCompose(c);
}

namespace {

// Common end of the image effects: parameters of different types are turned into doubles so that
// one entry type fits them all. The answer is 0 and the pixels stay as they were, so the caller
// goes on as after a success.
int32_t effect(const char *name, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width,
               int32_t height, std::vector<double> args)
{
    shows.effects.push_back({name, pixels, mask, plane, width, height, std::move(args)});
    shows.order.push_back(name);
    return 0;
}

}  // namespace

int32_t img_InvertImage(EngineBitmap *p, int32_t w, int32_t h, PixelAccess *)
{
    return effect("invert", p, nullptr, nullptr, w, h, {});
}

int32_t img_MonochromeImage(EngineBitmap *p, int32_t w, int32_t h, int32_t dither)
{
    return effect("monochrome", p, nullptr, nullptr, w, h, {double(dither)});
}

int32_t img_SepiaToneImage(EngineBitmap *p, int32_t w, int32_t h, int32_t threshold)
{
    return effect("sepiatone", p, nullptr, nullptr, w, h, {double(threshold)});
}

int32_t img_CharcoalImage(EngineBitmap *p, EngineBitmap *alpha, int32_t w, int32_t h, double radius, double sigma)
{
    // The alpha channel goes into the entry's general plane field, the same one that the pixelate,
    // ripple and swirl effects use for their third bitmap.
    return effect("charcoal", p, nullptr, alpha, w, h, {radius, sigma});
}

int32_t img_OilPaintImage(EngineBitmap *p, int32_t w, int32_t h, double radius)
{
    return effect("oilpaint", p, nullptr, nullptr, w, h, {radius});
}

int32_t img_PixelateImage(EngineBitmap *p, EngineBitmap *m, EngineBitmap *plane, int32_t w, int32_t h, int32_t size)
{
    return effect("pixelate", p, m, plane, w, h, {double(size)});
}

int32_t img_WaterRippleImage(EngineBitmap *p, EngineBitmap *m, EngineBitmap *plane, int32_t w, int32_t h,
                             int32_t wavelength, int32_t amplitude, int32_t phase, double cx, double cy)
{
    return effect("waterripple", p, m, plane, w, h, {double(wavelength), double(amplitude), double(phase), cx, cy});
}

int32_t img_SwirlImage(EngineBitmap *p, EngineBitmap *m, EngineBitmap *plane, int32_t w, int32_t h, int32_t degrees)
{
    return effect("swirl", p, m, plane, w, h, {double(degrees)});
}

int32_t img_QuantizeImage(EngineBitmap *pixels, EngineBitmap *, const uint32_t *, int32_t, void *, int32_t,
                          int32_t width, int32_t height, int32_t colors, int32_t dither, int32_t, const uint32_t *,
                          int32_t, EngineBitmap *, EngineBitmap *, int32_t, int32_t, EngineBitmap **penPlaneOut,
                          uint32_t **, int32_t *, int32_t)
{
    // The name tells the two uses apart: with a slot for a pen plane the call is logged as
    // quantize-out, without one as quantize. The slot itself is not written, so the caller finds
    // in it what it put there.
    return effect(penPlaneOut ? "quantize-out" : "quantize", pixels, nullptr, nullptr, width, height,
                  {double(colors), double(dither)});
}

int32_t bgpic_UpdateBitmapSets(BGPicNode *bgpic, EngineBitmap *pixels, EngineBitmap *, EngineBitmap *, EngineBitmap *,
                               uint32_t fullSize)
{
    // The mask, alpha and pen bitmaps are dropped from the entry; the picture itself is not
    // changed.
    shows.pictureUpdates.push_back({bgpic, pixels, fullSize});
    shows.order.push_back("updatePicture");
    return 0;
}

void disp_RestoreSelection(uintptr_t, uintptr_t)
{
    // The two handles are ignored. The counter tells how often the selection was restored, and the
    // order list tells when.
    shows.innerRestores++;
    shows.order.push_back("restoreInner");
}
