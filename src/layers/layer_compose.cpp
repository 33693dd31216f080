// The layer pass of the display redraw: for one rectangle of a picture every visible layer that
// meets it is drawn into the target, backmost first, and the one blit each layer part takes.
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_mix.h"
#include "layers/layer.h"
#include "layers/layer_model.h"

namespace {

// For these types the layer shows a cut of a larger image, so its record carries an offset, partX
// and partY, that must be added to the source position before blitting.
bool showsPart(int32_t type)
{
    return type == OBJ_BRUSHPART || type == OBJ_BGPICPART || type == OBJ_VIDEO;
}

// The composition blit: no sprites, the given planes only. A target alpha plane is composited
// with the source's coverage, so that an offscreen composition keeps it.
int32_t blitOpaque(VMState *vm, EngineBitmap *source, int32_t sx, int32_t sy, const LayerComposeTarget *t, int32_t dx,
                   int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                   int32_t targetWidth, int32_t targetHeight, EngineBitmap *mask, EngineBitmap *alpha,
                   EngineBitmap *pens, uint32_t *palette, int32_t key, int32_t paletteMode, int32_t drawPen,
                   int32_t ditherMode, ClipRegion *region)
{
    SelectionState planes{};
    // The planes record is what carries the target's alpha plane to the blit; without one the mode
    // stays 0 and the blit gets pixels or pens alone.
    planes.targetType = SELTARGET_PIXELS;
    planes.alpha = t->alpha;
    planes.comboAlphaMode = t->alpha ? 2 : 0;
    return gfx_Blit(vm, source, sx, sy, t->pixels, t->pens, t->palette, t->depth, dx, dy, width, height, sourceWidth,
                    sourceHeight, targetWidth, targetHeight, BLIT_NOSPRITES | BLIT_EXPLICIT, mask, alpha, pens,
                    palette, key, paletteMode, drawPen, ditherMode, region, &planes);
}

}  // namespace

// Draws one plane set of a layer (shadow, border or picture) by one of three ways: a plain blit
// when nothing shows through, a mix straight into the target, or a mix in a scratch copy when the
// region has a shape. Transparency runs from 0, opaque, to 255, and higher values count as 255.
void layer_BlitLayerPart(VMState *vm, EngineBitmap *source, int32_t sx, int32_t sy, const LayerComposeTarget *target,
                         int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sourceWidth,
                         int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, EngineBitmap *mask,
                         EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette, int32_t transparentPen,
                         int32_t transparency, int32_t paletteMode, int32_t drawPen, int32_t ditherMode,
                         ClipRegion *region)
{
    // A negative source origin is refused as a whole, not clipped, so the caller has to intersect
    // its rectangle with the source first.
    if (sx < 0 || sy < 0)
        return;
    // The opaque blit gets the rectangle unclipped, together with the region and both bitmap
    // sizes; the clipping below is for the mix alone.
    if (transparency <= 0) {
        blitOpaque(vm, source, sx, sy, target, dx, dy, width, height, sourceWidth, sourceHeight, targetWidth,
                   targetHeight, mask, alpha, pens, palette, transparentPen, paletteMode, drawPen, ditherMode,
                   region);
        return;
    }
    // The mix works on a rectangle already inside both bitmaps and the region's edges.
    gfx_ClipBlitRect(region, &sx, &sy, &dx, &dy, &width, &height, sourceWidth, sourceHeight, targetWidth,
                     targetHeight, 1);
    if (width <= 0 || height <= 0)
        return;
    // The mix wants opacity, the inverse of the layer's value: a transparency of 64 gives 191, and
    // 300 is first cut to 255 and gives 0.
    const int32_t opacity = 255 - (transparency > 255 ? 255 : transparency);
    const uint32_t ownPalette = palette != nullptr;
    // Without a shape the clip above has already cut everything there is to cut, so the mix can
    // write to the target directly. A target with an alpha plane also leaves here, which is why
    // the scratch target below can do without one.
    if (!region || !region->shape || target->alpha) {
        gfx_MixBitmaps(target->pixels, target->alpha, target->pens, target->palette, target->depth, source, mask,
                       alpha, pens, palette, transparentPen, dx, dy, sx, sy, width, height, opacity, ownPalette,
                       ditherMode);
        return;
    }
    // A shaped region cuts the mix: it goes into a copy of the target area, and the copy goes
    // back opaque through the region's shape.
    EngineBitmap *scratchPixels = nullptr, *scratchPens = nullptr;
    // Exactly one scratch plane is made, and pens win when the target has both, so the copy, the
    // mix and the blit back all work on the same kind.
    if (target->pens)
        scratchPens = gfx_AllocPenPlane(width, height, 0);
    else
        scratchPixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
    // Without memory the part is left out and the target stays as it was.
    if (!scratchPixels && !scratchPens)
        return;
    // The scratch borrows the target's palette and depth, so mixed values mean the same in both
    // bitmaps and can go back unchanged. It does not own the palette; only the planes are freed
    // below.
    const LayerComposeTarget scratch{scratchPixels, nullptr, scratchPens, target->palette, target->depth, -1};
    // The order matters: the target's present content must be in the scratch before the mix, or
    // the layer would blend with an empty bitmap. The final blit runs only if both steps return 0,
    // so a failure leaves the target untouched.
    if (gfx_CopyBitmapRect(target->pixels, target->pens, dx, dy, scratchPixels, scratchPens, 0, 0, width, height) ==
            0 &&
        gfx_MixBitmaps(scratch.pixels, nullptr, scratch.pens, scratch.palette, scratch.depth, source, mask, alpha, pens,
                       palette, transparentPen, 0, 0, sx, sy, width, height, opacity, ownPalette, ditherMode) == 0)
        blitOpaque(vm, scratchPixels, 0, 0, target, dx, dy, width, height, width, height, targetWidth, targetHeight,
                   nullptr, nullptr, scratchPens, target->palette, -1, PALETTEMODE_PEN, drawPen, ditherMode, region);
    // Reached after success and failure alike, so the scratch plane is released on both ways out.
    if (scratchPixels)
        gfx_FreePixelBitmap(scratchPixels);
    if (scratchPens)
        gfx_FreePenPlane(scratchPens);
}

// x, y, width and height are in picture coordinates, destX and destY say where that corner lands
// in the target. For each layer the shadow goes down first, then the border, then the picture, so
// each covers the one before.
void layer_ComposeLayers(VMState *vm, DisplayRecord *, RenderTarget *bgpic, int32_t x, int32_t y, int32_t width,
                         int32_t height, const LayerComposeTarget *target, int32_t destX, int32_t destY,
                         int32_t targetWidth, int32_t targetHeight, uint32_t flags)
{
    if (!bgpic || !target || (!target->pixels && !target->pens) || width <= 0 || height <= 0)
        return;
    // In this pass only layers with a transition are drawn, and their hidden and selectionPending
    // marks are not looked at; otherwise those two marks decide.
    const bool transitionPass = flags & REDRAW_LAYERSONLY;
    // A layer can have different records for the two cases, with their own positions, sizes and
    // cached images, so everything below must read from this one record.
    const LayerDataSlot slot = (flags & REDRAW_SCALED) ? LAYERDATA_TRANSFORMED : LAYERDATA_SCREEN;
    // Bit 1 lets the filtered image be used and bit 2 the transformed one; both are on unless the
    // caller's flags forbid them.
    uint32_t imageFlags = 0;
    if (!(flags & REDRAW_NOFILTERS))
        imageFlags |= 1;
    if (!(flags & REDRAW_NOTRANSFORMS))
        imageFlags |= 2;
    for (ListNode *n = util_FirstNode(&bgpic->layers); n; n = util_NextNode(n)) {
        auto *layer = reinterpret_cast<mvLayer *>(n);
        if (layer->type == OBJ_NOOBJECT)
            continue;
        if (transitionPass ? !layer->transition : (layer->hidden || layer->selectionPending))
            continue;
        LayerImage *rec = layer->data[slot];
        if (!rec)
            continue;
        // A layer wholly outside the area costs nothing more: among many layers, preparing each
        // one's images (even only to find them made) is most of a small redraw. The region only
        // narrows the area, so the test may come before it; most layers have no decoration, and
        // then their bounds are the image's own.
        int32_t lx = rec->screenX, ly = rec->screenY, lw = rec->screenWidth, lh = rec->screenHeight;
        // Asking for the bounds can already build the border image, because the border's size is
        // read from the built record.
        if (layer->border.enabled || layer->shadow.enabled)
            layer_GetLayerBounds(vm, layer, rec, 0, &lx, &ly, &lw, &lh);
        // The sums are made in 64 bits because a far position plus a size can pass the 32-bit
        // limit: 2147483000 + 1000 would wrap to a negative number and drop a layer that is
        // visible. Rectangles that only touch do not overlap.
        if (int64_t(lx) >= int64_t(x) + width || int64_t(ly) >= int64_t(y) + height ||
            int64_t(lx) + lw <= x || int64_t(ly) + lh <= y)
            continue;
        // The area in picture coordinates and where it lands in the target, cut to the region.
        int32_t ax = x, ay = y, aw = width, ah = height, tx = destX, ty = destY;
        ClipRegion *region = rec->clipRegion;
        // The target position moves along with the area's corner, so the pair (ax, ay) and (tx,
        // ty) keeps naming the same pixel. All later blits depend on that.
        gfx_ClipToRegion(region, &ax, &ay, &tx, &ty, &aw, &ah);
        if (aw <= 0 || ah <= 0)
            continue;
        // The region's shape is laid in picture coordinates; the target may sit elsewhere.
        ClipRegion moved;
        // The shift is made on a local copy, since the record's region is used again by later
        // redraws. If picture column 40 lands in target column 0, the region moves by -40, and a
        // shape at 50 is then applied at 10.
        if (region) {
            moved = *region;
            moved.x += tx - ax;
            moved.y += ty - ay;
            region = &moved;
        }
        // Tested again because the region may have shrunk the area since the first test.
        if (lx >= ax + aw || ly >= ay + ah || int64_t(lx) + lw <= ax || int64_t(ly) + lh <= ay)
            continue;
        // This must come before the image is fetched further down, which then finds the filtered
        // copy. It returns at once if no filter is on or the copy exists.
        if (imageFlags & 1)
            layer_BuildFilteredImage(vm, layer, rec, 1);
        const bool opaque = flags & REDRAW_OPAQUE;
        const int32_t T = opaque ? 0 : int32_t(layer->transparency);
        int32_t ix, iy, iw, ih;
        if (layer->shadow.enabled && !(flags & REDRAW_NOSHADOWS)) {
            // With a border on, the shadow is cast by the border's outline and its rectangle is
            // measured from the border. The border must therefore exist before the shadow plane is
            // built, even if this redraw does not draw borders.
            if (layer->border.enabled && !rec->borderPixels && !rec->borderAlpha)
                layer_BuildBorderImage(vm, layer, rec, layer->border.color, layer->border.pen, layer->border.size, 0);
            if (!rec->shadowMask)
                layer_BuildShadowImage(vm, layer, rec, target->pens != nullptr, flags);
            int32_t sx, sy, sw, sh;
            layer_GetShadowRect(vm, layer, rec, 0, &sx, &sy, &sw, &sh);
            gfx_IntersectRects(ax, ay, aw, ah, sx, sy, sw, sh, &ix, &iy, &iw, &ih);
            if (rec->shadowMask && iw > 0 && ih > 0) {
                const bool penShadow = rec->shadowMask->kind == BITMAP_PENS;
                int32_t key = int32_t(layer->shadow.color & 0xFFFFFF);
                // A pen shadow needs as its key the pen that fills the plane outside the
                // silhouette, by the rule of layer_BuildShadowImage: 1 if the shadow pen is 0,
                // otherwise 0. An alpha shadow has no colours of its own, so there the key is the
                // colour to paint with.
                if (penShadow)
                    key = layer->shadow.pen == 0 ? 1 : 0;
                else if (layer->paletteMode == PALETTEMODE_PEN && target->pens && target->palette)
                    key = int32_t(target->palette[layer->shadow.pen & 0xFF] & 0xFFFFFF);
                // A shadow opacity other than 0 is already worked into the plane when it is built,
                // so the layer's transparency is applied here only when none was set.
                const int32_t st =
                    layer->shadowFollowsTransparency && layer->shadowOpacity == 0 && !opaque ? T : 0;
                // The offset into the shadow and the offset into the target come from the same
                // intersection: with ax 10, ix 25 and tx 100 the blit starts at target column 115.
                layer_BlitLayerPart(vm, nullptr, ix - sx, iy - sy, target, tx + (ix - ax), ty + (iy - ay), iw, ih,
                                    sw, sh, targetWidth, targetHeight, nullptr, penShadow ? nullptr : rec->shadowMask,
                                    penShadow ? rec->shadowMask : nullptr, target->palette, key, st,
                                    layer->paletteMode, layer->drawPen, layer->ditherMode, region);
            }
        }
        if (layer->border.enabled && !(flags & REDRAW_NOBORDERS)) {
            int32_t bx, by, bw, bh;
            if (layer_GetBorderRect(vm, layer, rec, &bx, &by, &bw, &bh)) {
                gfx_IntersectRects(ax, ay, aw, ah, bx, by, bw, bh, &ix, &iy, &iw, &ih);
                if (iw > 0 && ih > 0 && (rec->borderAlpha || rec->borderPixels)) {
                    const int32_t v = int32_t(layer->borderOpacity);
                    // The stored opacity is one higher than its value, so that 0 can mean "as the
                    // layer". A stored 129 on a layer with transparency 55 gives 128 * 200 / 255 =
                    // 100, hence a border transparency of 155.
                    const int32_t bt = opaque ? 0 : v == 0 ? T : 255 - (v - 1) * (255 - T) / 255;
                    const bool penBorder = rec->borderPixels && rec->borderPixels->kind == BITMAP_PENS;
                    // For a border of pens, or of pixels without alpha, the key is the transparent
                    // pen; for an alpha plane it is the colour that plane is painted in.
                    const int32_t key = penBorder || (rec->borderPixels && !rec->borderAlpha)
                                            ? rec->borderTransparentPen
                                            : int32_t(rec->borderColor);
                    layer_BlitLayerPart(vm, penBorder ? nullptr : rec->borderPixels, ix - bx, iy - by, target,
                                        tx + (ix - ax), ty + (iy - ay), iw, ih, bw, bh, targetWidth, targetHeight,
                                        nullptr, rec->borderAlpha, penBorder ? rec->borderPixels : nullptr,
                                        rec->borderPalette, key, bt, layer->paletteMode, layer->drawPen,
                                        layer->ditherMode, region);
                }
            }
        }
        // Border and shadow can reach into the area where the picture itself does not, so the
        // picture is cut separately and only after both are drawn.
        gfx_IntersectRects(ax, ay, aw, ah, rec->screenX, rec->screenY, rec->screenWidth, rec->screenHeight, &ix, &iy,
                           &iw, &ih);
        if (iw <= 0 || ih <= 0)
            continue;
        EngineBitmap *pixels, *mask, *alpha, *pens;
        uint32_t *palette;
        int32_t depth, key, imageWidth, imageHeight;
        ImageHandle *image;
        if (layer_GetLayerImage(vm, layer, rec, -1, int32_t(imageFlags), &pixels, &mask, &alpha, &pens, &palette,
                                &depth, &key, &imageWidth, &imageHeight, &image))
            continue;
        // An alpha plane alone is enough to draw, but a mask alone is not.
        if (!pixels && !pens && !alpha)
            continue;
        // The fetch does not report which image it handed out, so the planes are compared with the
        // record's filtered set.
        const bool filtered = (pixels || pens || alpha) && pixels == rec->filtered.pixels &&
                              pens == rec->filtered.pens && alpha == rec->filtered.alpha;
        int32_t sx = ix - rec->screenX, sy = iy - rec->screenY;
        // The filtered copy was already cut to the part when it was made, and adding the offset
        // again would shift it twice. With partX 32, layer column 5 is column 37 of the source
        // image but column 5 of the filtered one.
        if (showsPart(layer->type) && !filtered) {
            sx += rec->partX;
            sy += rec->partY;
        }
        const int32_t transparency = T;
        const int32_t paletteMode = layer->forceRemap ? int32_t(PALETTEMODE_REMAP) : layer->paletteMode;
        layer_BlitLayerPart(vm, pixels, sx, sy, target, tx + (ix - ax), ty + (iy - ay), iw, ih, imageWidth,
                            imageHeight, targetWidth, targetHeight, mask, alpha, pens, palette, key, transparency,
                            paletteMode, layer->drawPen, layer->ditherMode, region);
    }
}
