// The images a layer's style adds around and over its picture: the border plane, the shadow
// plane and the filtered copy, where they lie on the picture, and the dropping of these caches
// when the style changes. They are built once, on first use, and reused by every redraw.
#include <cmath>

#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_geometry.h"
#include "gfx/gfx_rect.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/pixel/gfx_filters.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

// Counts of images really built. Each builder adds one at its successful end, so a redraw served
// from the caches leaves the numbers unchanged.
LayerDecorCounts layer_DecorBuilds;

namespace {

bool showsPart(int32_t type)
{
    return type == OBJ_BRUSHPART || type == OBJ_BGPICPART || type == OBJ_VIDEO;
}

// A mask alone does not count as an image, since it has nothing to show.
bool hasImage(const TargetBitmaps &set)
{
    return set.pixels || set.alpha || set.pens;
}

// Border and shadow slots can hold different kinds of plane, so the kind stored in the plane picks
// the matching free function. The slot is passed by reference and ends up NULL, which is what
// marks the image as not built.
void freePlane(EngineBitmap *&plane)
{
    if (!plane)
        return;
    if (plane->kind == BITMAP_ALPHA)
        gfx_FreeAlpha(plane);
    else if (plane->kind == BITMAP_PIXELS)
        gfx_FreePixelBitmap(plane);
    else if (plane->kind == BITMAP_MASK)
        gfx_FreeMask(plane);
    else
        gfx_FreePenPlane(plane);
    plane = nullptr;
}

void freeShadow(LayerImage *rec)
{
    freePlane(rec->shadowMask);
    freePlane(rec->shadowAlpha);
}

// The current display's horizontal and vertical scale of the picture it shows (1, 1 unscaled).
void displayFactors(double *fx, double *fy)
{
    *fx = *fy = 1.0;
    // Without a display, a scaled size or a picture both factors stay 1, so callers can multiply
    // without testing.
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->scaledWidth || !d->scaledHeight || !d->bgpic)
        return;
    const RenderTarget *shown = reinterpret_cast<const RenderTarget *>(d->bgpic);
    // Guards the division. A picture 640 wide shown 1280 wide gives a horizontal factor of 2.0.
    if (shown->sourceWidth > 0 && shown->sourceHeight > 0) {
        *fx = double(d->scaledWidth) / double(shown->sourceWidth);
        *fy = double(d->scaledHeight) / double(shown->sourceHeight);
    }
}

bool isIdentity(const DrawTransform &t)
{
    // The comparison is exact: a matrix that is off by a rounding error counts as a
    // transformation.
    return t.m0 == 1.0 && t.m1 == 0.0 && t.m2 == 0.0 && t.m3 == 1.0;
}

// The palette the layer's pens are drawn into: the shown picture's.
const uint32_t *targetPalette()
{
    BGPicNode *pic = layer_CurrentBGPic();
    return pic ? pic->target.palette : nullptr;
}

// Every distinct record of the layer, each once.
template <typename F>
void eachRecord(mvLayer *layer, F f)
{
    // Several slots may point to one record. A slot is handled only if no earlier slot holds the
    // same pointer, so f runs once per record and not once per slot.
    for (int32_t i = 0; i < LAYERDATA_COUNT; ++i) {
        LayerImage *rec = layer->data[i];
        bool seen = false;
        for (int32_t j = 0; j < i; ++j)
            seen = seen || layer->data[j] == rec;
        if (rec && !seen)
            f(rec);
    }
}

// What a silhouette is read from: planes, key, origin and size.
struct Silhouette {
    EngineBitmap *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    // A key of -1 means that no pen is transparent. The offset stays 0 unless the planes belong to
    // a larger image.
    int32_t key = -1, sx = 0, sy = 0, width = 0, height = 0;
};

int32_t layerSilhouette(VMState *vm, mvLayer *layer, LayerImage *rec, Silhouette *s)
{
    EngineBitmap *pixels;
    uint32_t *palette;
    int32_t depth, w, h;
    ImageHandle *image;
    // Asks for the filtered and transformed image if there is one, so the outline is that of the
    // picture as drawn.
    if (int32_t rc = layer_GetLayerImage(vm, layer, rec, -1, 3, &pixels, &s->mask, &s->alpha, &s->pens, &palette,
                                         &depth, &s->key, &w, &h, &image))
        return rc;
    // A filtered copy already begins at the part's corner; any other image of these types needs
    // the part offset.
    const bool filtered = hasImage(rec->filtered) && pixels == rec->filtered.pixels &&
                          s->alpha == rec->filtered.alpha && s->pens == rec->filtered.pens;
    if (showsPart(layer->type) && !filtered) {
        s->sx = rec->partX;
        s->sy = rec->partY;
    }
    // The size is the layer's shown size, not the size w, h of the image, which may be larger when
    // only a part is shown.
    s->width = rec->screenWidth;
    s->height = rec->screenHeight;
    if (!pixels && !s->pens && !s->alpha)
        return ERR_WRONGUSAGE;
    return 0;
}

// A hard shadow of pens needs all of this: pen mode, a silhouette in pens, a target with pens and
// a layer that can be drawn with them. Otherwise the shadow becomes a soft alpha plane.
bool canUsePenShadow(VMState *vm, mvLayer *layer, const EngineBitmap *silhouettePens, uint32_t penTarget)
{
    return layer->paletteMode == PALETTEMODE_PEN && silhouettePens && penTarget &&
           layer_CanDrawWithPens(vm, layer, 0);
}

}  // namespace

// Makes the border as an alpha plane that is larger than the picture by b on each side and keeps
// its colour next to it in the record. The plane also covers the picture's own area, which the
// picture is drawn over later.
int32_t layer_BuildBorderImage(VMState *vm, mvLayer *layer, LayerImage *rec, uint32_t color, int32_t pen,
                               int32_t size, uint32_t flags)
{
    // The colour's top byte is transparency, so 0x40 there gives an opacity of 191.
    int32_t opacity = 255 - int32_t(color >> 24);
    uint32_t rgb = color & 0xFFFFFF;
    // In pen mode the colour comes from the shown picture's palette and the border is opaque; with
    // no picture to ask, the given colour stays in use.
    if (layer->paletteMode == PALETTEMODE_PEN)
        if (const uint32_t *pal = targetPalette()) {
            opacity = 255;
            rgb = pal[pen & 0xFF] & 0xFFFFFF;
        }
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t depth, key, iw, ih;
    ImageHandle *image;
    if (int32_t rc = layer_GetLayerImage(vm, layer, rec, -1, 3, &pixels, &mask, &alpha, &pens, &palette, &depth,
                                         &key, &iw, &ih, &image))
        return rc;
    const int32_t w = rec->screenWidth, h = rec->screenHeight;
    int32_t b = size;
    // A scaled or rotated layer has its border scaled with it. The display's scale is added to the
    // matrix unless flag 8 asks for the layer's transformation alone.
    if (!isIdentity(layer->transform)) {
        double fx = 1.0, fy = 1.0;
        if (!(flags & 8))
            displayFactors(&fx, &fy);
        const double m[4] = {layer->transform.m0 * fx, layer->transform.m1 * fy, layer->transform.m2 * fx,
                             layer->transform.m3 * fy};
        b = gfx_TransformedBorderShift(m, w, h, size);
    }
    if (b < 0 || w <= 0 || h <= 0)
        return ERR_WRONGUSAGE;
    // Without mask, alpha or a transparent pen the outline is a rectangle, so filling a plane is
    // enough: a picture of 100 x 50 with a border of 4 gives 108 x 58.
    const bool plain = !mask && !alpha && !(pens && key >= 0);
    EngineBitmap *plane = nullptr;
    if (plain) {
        plane = gfx_AllocAlpha(w + 2 * b, h + 2 * b, 0, nullptr, 0);
        // If filling fails the plane is given up and left NULL, and the test below reports it
        // together with a failed allocation.
        if (plane && gfx_FillPlaneRect(plane, 0, 0, w + 2 * b, h + 2 * b, 255)) {
            gfx_FreeAlpha(plane);
            plane = nullptr;
        }
    } else {
        const bool filtered = hasImage(rec->filtered) && pixels == rec->filtered.pixels &&
                              alpha == rec->filtered.alpha && pens == rec->filtered.pens;
        // The part offset applies only while the planes come from the whole image; the filtered
        // copy starts at 0.
        const int32_t sx = showsPart(layer->type) && !filtered ? rec->partX : 0;
        const int32_t sy = showsPart(layer->type) && !filtered ? rec->partY : 0;
        // Hardened, so that the blur only grows the silhouette; an alpha edge is smoothed again.
        plane = gfx_BuildSoftMask(alpha, mask, pens, pens ? key : -1, sx, sy, w, h, 255, 1, b >= 4 && alpha, b,
                                  b / 3.0);
    }
    if (!plane)
        return ERR_MEM;
    // The opacity is worked into the plane in place, and full opacity needs no pass at all.
    if (opacity < 255 && gfx_ScaleAlphaPlane(plane, plane, h + 2 * b, opacity)) {
        gfx_FreeAlpha(plane);
        return ERR_LOCKBMAP;
    }
    // The old border goes only now that the new plane is finished, so each error return above
    // leaves the record as it was.
    layer_FreeBorderImage(rec);
    rec->borderAlpha = plane;
    // No pen is transparent here: the alpha plane alone carries the shape, and borderColor is what
    // the compositor paints through it.
    rec->borderTransparentPen = -1;
    rec->borderColor = rgb;
    // The distance from the border's corner to the picture's corner; layer_GetBorderRect subtracts
    // it from the screen position.
    rec->borderX = b;
    rec->borderY = b;
    rec->borderWidth = w + 2 * b;
    rec->borderHeight = h + 2 * b;
    layer_DecorBuilds.borders++;
    return 0;
}

uint32_t layer_GetBorderRect(VMState *vm, mvLayer *layer, LayerImage *rec, int32_t *x, int32_t *y, int32_t *w,
                             int32_t *h)
{
    // Builds the border on first use, as its size is known only afterwards. If that fails the
    // result is 0 and the outputs are not set, so callers must test it.
    if (!rec->borderPixels && !rec->borderAlpha &&
        layer_BuildBorderImage(vm, layer, rec, layer->border.color, layer->border.pen, layer->border.size, 0))
        return 0;
    *x = rec->screenX - rec->borderX;
    *y = rec->screenY - rec->borderY;
    *w = rec->borderWidth;
    *h = rec->borderHeight;
    return 1;
}

void layer_GetShadowRect(VMState *vm, mvLayer *layer, LayerImage *rec, uint32_t flags, int32_t *x, int32_t *y,
                         int32_t *w, int32_t *h)
{
    // The shadow starts from the border's rectangle, or from the picture's if there is no border
    // or it cannot be built.
    if (!(layer->border.enabled && layer_GetBorderRect(vm, layer, rec, x, y, w, h))) {
        *x = rec->screenX;
        *y = rec->screenY;
        *w = rec->screenWidth;
        *h = rec->screenHeight;
    }
    // The blur spreads the shadow by its radius on all four sides, so a radius of 6 makes the
    // rectangle 12 wider and 12 higher.
    int32_t g = int32_t(layer->shadow.radius);
    DisplayRecord *d = disp_GetCurrentDisplay();
    // This has to reach the same choice as layer_BuildShadowImage: a pen shadow is built without a
    // blur margin, and the rectangle's size is handed to the blit as the plane's size.
    if (layer->paletteMode == PALETTEMODE_PEN && d && d->backBuffer.pens) {
        // pixels and pens start as NULL because the fetch may be skipped and its result is not
        // tested.
        EngineBitmap *pixels = nullptr, *mask, *alpha, *pens = nullptr;
        uint32_t *palette;
        int32_t depth, key, iw, ih;
        ImageHandle *image;
        const bool borderPens = layer->border.enabled && rec->borderPixels && gfx_IsPenPlane(rec->borderPixels);
        if (!borderPens)
            layer_GetLayerImage(vm, layer, rec, -1, 3, &pixels, &mask, &alpha, &pens, &palette, &depth, &key, &iw,
                                &ih, &image);
        if ((borderPens || (pens && !pixels)) && layer_CanDrawWithPens(vm, layer, 0))
            g = 0;  // a hard pen silhouette
    }
    *x -= g;
    *y -= g;
    *w += 2 * g;
    *h += 2 * g;
    double fx = 1.0, fy = 1.0;
    if (!(flags & 8))
        displayFactors(&fx, &fy);
    // The distance follows the display's scale and is cut to whole pixels: 5 at a scale of 1.5
    // becomes 7.
    const int32_t sxOff = int32_t(double(layer->shadow.size) * fx);
    const int32_t syOff = int32_t(double(layer->shadow.size) * fy);
    // Directions go round in eighths from 0, which moves the shadow up, through 2 right, 4 down
    // and 6 left. Odd values move by the full distance on both axes, and any other number leaves
    // the shadow unshifted.
    switch (layer->shadow.direction) {
    case 0: *y -= syOff; break;
    case 1: *y -= syOff; *x += sxOff; break;
    case 2: *x += sxOff; break;
    case 3: *y += syOff; *x += sxOff; break;
    case 4: *y += syOff; break;
    case 5: *y += syOff; *x -= sxOff; break;
    case 6: *x -= sxOff; break;
    case 7: *y -= syOff; *x -= sxOff; break;
    default: break;
    }
}

// Takes the outline of the border if one is built, otherwise of the picture, and turns it into a
// hard pen plane or a blurred alpha plane. The shift is not part of the plane; layer_GetShadowRect
// supplies it.
int32_t layer_BuildShadowImage(VMState *vm, mvLayer *layer, LayerImage *rec, uint32_t penTarget, uint32_t flags)
{
    int32_t o = 255;
    // The top byte of the shadow colour counts as transparency in this mode only; in the others
    // the shadow starts out opaque.
    if (layer->paletteMode == PALETTEMODE_REMAP)
        o = 255 - int32_t(layer->shadow.color >> 24);
    // The opacity is stored one higher, with 0 for none set. A stored 129 on a base of 191 gives
    // 191 * 128 / 255 = 95. Flag 0x800 leaves this step out.
    if (!(flags & 0x800) && layer->shadowOpacity)
        o = o * (int32_t(layer->shadowOpacity) - 1) / 255;
    Silhouette s;
    // The border plane is cut to its own size, so the offset stays 0. Its alpha is preferred, and
    // borderPixels is read as pens only when there is no alpha.
    if (rec->borderPixels || rec->borderAlpha) {
        s.alpha = rec->borderAlpha;
        s.pens = rec->borderAlpha ? nullptr : rec->borderPixels;
        s.key = rec->borderTransparentPen;
        s.width = rec->borderWidth;
        s.height = rec->borderHeight;
    } else if (int32_t rc = layerSilhouette(vm, layer, rec, &s)) {
        return rc;
    }
    EngineBitmap *plane = nullptr;
    if (canUsePenShadow(vm, layer, s.pens, penTarget)) {
        // Outside the silhouette the plane holds a pen that is not the shadow pen, and that pen
        // is the plane's transparent pen.
        const uint8_t shadowPen = uint8_t(layer->shadow.pen);
        // layer_ComposeLayers works out this same pen from the shadow pen to use it as the key, so
        // the two rules must be changed together.
        const uint8_t outside = shadowPen == 0 ? 1 : 0;
        plane = gfx_AllocPenPlane(s.width, s.height, 0);
        if (!plane)
            return ERR_MEM;
        uint8_t *src = nullptr, *dst = nullptr;
        int32_t srcRow = 0, dstRow = 0;
        const uintptr_t st = gfx_LockBitmap(s.pens, &src, &srcRow, 0);
        // The plane is locked only if the source lock succeeded, so a zero dt covers both failures
        // and the test on st tells whether the source must be unlocked.
        const uintptr_t dt = st ? gfx_LockBitmap(plane, &dst, &dstRow, 1) : 0;
        if (!dt) {
            if (st)
                gfx_UnlockBitmap(st);
            gfx_FreePenPlane(plane);
            return ERR_LOCKBMAP;
        }
        for (int32_t yy = 0; yy < s.height; ++yy)
            for (int32_t xx = 0; xx < s.width; ++xx) {
                // The source is read from the part's offset while the plane starts at 0, and each
                // has its own row length.
                const uint8_t p = src[size_t(yy + s.sy) * size_t(srcRow) + size_t(xx + s.sx)];
                // Without a key the whole rectangle is shadow. With key 5, pixels of pen 5 become
                // the outside pen and all others the shadow pen.
                dst[size_t(yy) * size_t(dstRow) + size_t(xx)] = (s.key < 0 || p != s.key) ? shadowPen : outside;
            }
        gfx_UnlockBitmap(dt);
        gfx_UnlockBitmap(st);
    } else {
        // The key is passed only along with pens, and the opacity o goes into the plane itself, so
        // the compositor does not apply it a second time.
        plane = gfx_BuildSoftMask(s.alpha, s.mask, s.pens, s.pens ? s.key : -1, s.sx, s.sy, s.width, s.height, o, 0,
                                  0, layer->shadow.radius, layer->shadow.sigma);
        if (!plane)
            return ERR_MEM;
    }
    // The old shadow is dropped after the new one exists, so a failed build keeps it.
    freeShadow(rec);
    // Both kinds of shadow go into this slot; readers tell them apart by the plane's kind.
    rec->shadowMask = plane;
    layer_DecorBuilds.shadows++;
    return 0;
}

int32_t layer_BuildFilteredImage(VMState *vm, mvLayer *layer, LayerImage *rec, uint32_t fromTransformed)
{
    bool anyFilter = false;
    for (const FilterSlot &f : layer->filters)
        anyFilter = anyFilter || f.enabled;
    // No filter switched on, or a copy already there, is success with nothing done, so this can be
    // called on every redraw. A changed filter takes effect only after the old copy has been
    // freed.
    if (!anyFilter || hasImage(rec->filtered))
        return 0;
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t depth, key, w, h;
    ImageHandle *image;
    // Flag 1 is left out on purpose, as the filtered image is what is being made here; flag 2
    // allows the transformed one as the base.
    if (int32_t rc = layer_GetLayerImage(vm, layer, rec, -1, fromTransformed ? 2 : 0, &pixels, &mask, &alpha, &pens,
                                         &palette, &depth, &key, &w, &h, &image))
        return rc;
    const bool transformed = fromTransformed && (rec->transformed.pixels || rec->transformed.pens) &&
                             pixels == rec->transformed.pixels && pens == rec->transformed.pens;
    // A transformed image is read from its corner, while the untransformed image of a part layer
    // is read from the part's offset.
    const int32_t sx = showsPart(layer->type) && !transformed ? rec->partX : 0;
    const int32_t sy = showsPart(layer->type) && !transformed ? rec->partY : 0;
    TargetBitmaps out{};
    uint32_t *outPalette = nullptr;
    // The filters get a copy cut to the shown size, so the source image keeps its pixels and the
    // result starts at 0. This is why users of the filtered set must not add the part offset.
    if (int32_t rc = gfx_CopyBitmapSet(pixels, mask, alpha, pens, palette, sx, sy, rec->screenWidth,
                                       rec->screenHeight, 0, 0, nullptr, nullptr, &out.pixels, &out.mask, &out.alpha,
                                       &out.pens, &outPalette))
        return rc;
    gfx_ApplyFilters(layer->filters, out.pixels, out.mask, out.alpha, out.pens, outPalette, rec->screenWidth,
                     rec->screenHeight, 0);
    // The record owns the planes and palette from here on, and their presence is what stops the
    // next call from building again.
    rec->filtered = out;
    rec->filteredPalette = outPalette;
    layer_DecorBuilds.filtered++;
    return 0;
}

// Only frees the caches named in flags; nothing is built here, and the next draw that needs an
// image makes it from the current style.
void layer_RebuildStyleImages(mvLayer *layer, uint32_t flags)
{
    if (!layer)
        return;
    eachRecord(layer, [&](LayerImage *rec) {
        if ((flags & LAYERSTYLE_SHADOW) && layer->shadow.enabled)
            freeShadow(rec);
        if ((flags & LAYERSTYLE_BORDER) && layer->border.enabled)
            layer_FreeBorderImage(rec);
        if ((flags & LAYERSTYLE_FILTERED) && layer->geometricFilter)
            layer_FreeFilteredImage(rec);
    });
}

// The rectangle that encloses the picture with its border and shadow. Flag 0x200 leaves out the
// border and 0x100 the shadow; the flags are also passed on to layer_GetShadowRect, where 8 leaves
// out the display's scale.
void layer_GetLayerBounds(VMState *vm, mvLayer *layer, LayerImage *record, uint32_t flags, int32_t *x, int32_t *y,
                          int32_t *width, int32_t *height)
{
    LayerImage *rec = record ? record : layer->data[LAYERDATA_SCREEN];
    // A layer without a record has an empty rectangle at 0, 0, and its border and shadow are not
    // asked for.
    if (!rec) {
        *x = *y = *width = *height = 0;
        return;
    }
    *x = rec->screenX;
    *y = rec->screenY;
    *width = rec->screenWidth;
    *height = rec->screenHeight;
    int32_t bx, by, bw, bh;
    // The flag is tested before the call, because the call may build the border image. A border
    // that cannot be built adds nothing.
    if (layer->border.enabled && !(flags & 0x200) && layer_GetBorderRect(vm, layer, rec, &bx, &by, &bw, &bh))
        gfx_UnionRect(x, y, width, height, bx, by, bw, bh);
    // A shifted shadow sticks out on some sides only, so the rectangles are united: a picture of
    // 100 x 100 at 0, 0 with its shadow at 10, 10 gives 110 x 110 at 0, 0.
    if (layer->shadow.enabled && !(flags & 0x100)) {
        layer_GetShadowRect(vm, layer, rec, flags, &bx, &by, &bw, &bh);
        gfx_UnionRect(x, y, width, height, bx, by, bw, bh);
    }
}
