// Moving a layer on its picture: the new requested and on-screen positions of its records and the
// area the move uncovers and covers, which goes to the caller's rectangle, list or the display.
#include <algorithm>
#include <cmath>

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "layers/layer.h"
#include "layers/layer_model.h"

namespace {

// Moves a layer by rewriting the positions in its image records, then passes on the box spanning
// its old and new places. layer_MoveLayerTo turns special and anchored coordinates into plain ones
// for layer_RedrawLayerArea, which shifts the records and redraws or reports the area. Flag 1
// drops the redraw, 2 and 4 make x and y distances, 8 sets the on-screen position alone, and 16
// adds the anchor's share of the size.
constexpr int32_t kUseLayerPosition = 100000;

bool inLayerBand(int32_t v)
{
    return v >= kUseLayerPosition - GFX_POSITIONOFFSET && v <= kUseLayerPosition + GFX_POSITIONOFFSET;
}

bool isSpecial(int32_t v)
{
    return v >= CENTER - GFX_POSITIONOFFSET && v <= BOTTOMOUT + GFX_POSITIONOFFSET;
}

int32_t resolveCoordinate(int32_t value, int32_t current, bool relative)
{
    // Relative is tested before the band, so a distance that falls within the band is added
    // unchanged.
    if (relative)
        return current + value;
    if (inLayerBand(value))
        return current + (value - kUseLayerPosition);
    return value;
}

void displayFactors(double *fx, double *fy)
{
    *fx = *fy = 1.0;
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->scaledWidth || !d->scaledHeight || !d->bgpic)
        return;
    // The cast needs the render target at the start of the picture node. A scaled width of 1280
    // over a source width of 640 gives 2.
    const RenderTarget *shown = reinterpret_cast<const RenderTarget *>(d->bgpic);
    if (shown->sourceWidth > 0 && shown->sourceHeight > 0) {
        *fx = double(d->scaledWidth) / double(shown->sourceWidth);
        *fy = double(d->scaledHeight) / double(shown->sourceHeight);
    }
}

void addToRect(Rect *out, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return;
    // An empty rectangle is replaced, not joined, so its leftover x and y cannot stretch the
    // result.
    if (out->width <= 0 || out->height <= 0) {
        *out = Rect{x, y, w, h};
        return;
    }
    gfx_UnionRect(&out->x, &out->y, &out->width, &out->height, x, y, w, h);
}

}  // namespace

int32_t layer_RedrawLayerArea(VMState *vm, mvLayer *layer, Rect *output, int32_t x, int32_t y, uint32_t flags,
                              DirtyRectList *list)
{
    LayerImage *current = layer ? layer->data[LAYERDATA_CURRENT] : nullptr;
    LayerImage *screen = layer ? layer->data[LAYERDATA_SCREEN] : nullptr;
    if (!current || !screen)
        return 0;
    const bool decor = layer->shadow.enabled || layer->border.enabled;
    int32_t ox = 0, oy = 0, ow = 0, oh = 0;
    // Shadow and border count towards the bounds, so the old ones are taken before the records
    // change.
    if (decor)
        layer_GetLayerBounds(vm, layer, nullptr, 0, &ox, &oy, &ow, &oh);
    const int32_t oldX = screen->screenX, oldY = screen->screenY;

    // Both coordinates at exactly this value move nothing whatever the flags; the area is then the
    // layer's present box, which lets callers redraw it in place.
    if (x == kUseLayerPosition && y == kUseLayerPosition) {
        // Nothing moves.
    } else if (flags & 8) {
        screen->screenX = x;
        screen->screenY = y;
    } else {
        const int32_t nx = resolveCoordinate(x, current->x, flags & 2);
        const int32_t ny = resolveCoordinate(y, current->y, flags & 4);
        const int32_t dx = nx - current->x, dy = ny - current->y;
        // The on-screen position keeps its distance to the requested one (the anchor offsets, the
        // box of a transformed image), so a layer moved away and back lands where it was drawn.
        double fx, fy;
        displayFactors(&fx, &fy);
        for (int32_t i = 0; i < LAYERDATA_COUNT; ++i) {
            LayerImage *rec = layer->data[i];
            bool seen = false;
            // Slots may share one record, which must shift only once or the layer would move too
            // far.
            for (int32_t j = 0; j < i; ++j)
                seen = seen || layer->data[j] == rec;
            if (!rec || seen)
                continue;
            int32_t mx = dx, my = dy;
            if (rec == screen && screen != current && screen != layer->data[LAYERDATA_TRANSFORMED]) {
                // Subtracting truncated positions keeps rounding from building up: at factor 1.5,
                // going from 3 to 4 to 5 adds 2 and then 1, while truncating each step's 1.5 would
                // add only 1 and 1.
                mx = int32_t(std::trunc(double(nx) * fx)) - int32_t(std::trunc(double(current->x) * fx));
                my = int32_t(std::trunc(double(ny) * fy)) - int32_t(std::trunc(double(current->y) * fy));
            }
            // The current record keeps its old x and y until the loop ends, because the scaled
            // shift is computed from them.
            if (rec != current) {
                rec->x = nx;
                rec->y = ny;
            }
            rec->anchoredX += mx;
            rec->anchoredY += my;
            rec->screenX += mx;
            rec->screenY += my;
        }
        current->x = nx;
        current->y = ny;
    }

    const int32_t newX = screen->screenX, newY = screen->screenY;
    // Going from x 10 to 30 with a width of 50 gives x 10 and width 70.
    Rect area{std::min(oldX, newX), std::min(oldY, newY),
              std::max(oldX, newX) - std::min(oldX, newX) + screen->screenWidth,
              std::max(oldY, newY) - std::min(oldY, newY) + screen->screenHeight};
    if (decor) {
        addToRect(&area, ox, oy, ow, oh);
        int32_t nx, ny, nw, nh;
        layer_GetLayerBounds(vm, layer, nullptr, 0, &nx, &ny, &nw, &nh);
        addToRect(&area, nx, ny, nw, nh);
    }
    if (flags & 1)
        return 0;
    if (output) {
        addToRect(output, area.x, area.y, area.width, area.height);
        return 0;
    }
    if (list) {
        disp_AddRectToList(list, area.x, area.y, area.width, area.height, 1);
        return 0;
    }
    return gfx_RefreshOutputRect(vm, area.x, area.y, area.width, area.height);
}

int32_t layer_MoveLayerTo(VMState *vm, mvLayer *layer, LayerImage *record, int32_t x, int32_t y, uint32_t resolveX,
                          uint32_t resolveY, uint32_t flags)
{
    LayerImage *rec = record ? record : (layer ? layer->data[LAYERDATA_CURRENT] : nullptr);
    if (!rec)
        return 0;
    const bool ignoreAnchor = flags & 16;
    auto resolve = [&](int32_t v, bool relative, int32_t size, double anchor, bool horizontal) {
        // Distances and band values pass through unchanged, since layer_RedrawLayerArea adds them
        // to the current position itself.
        if (relative || inLayerBand(v))
            return v;
        if (isSpecial(v))
            return horizontal ? gfx_ResolveXPosition(v, size, 0, anchor) : gfx_ResolveYPosition(v, size, 0, anchor);
        // With size 200 and anchor 0.5, a coordinate of 10 becomes 110.
        if (ignoreAnchor)
            return v + int32_t(std::trunc(double(size) * anchor));
        return v;
    };
    if (resolveX)
        x = resolve(x, flags & 2, rec->sourceWidth, layer->anchorX, true);
    if (resolveY)
        y = resolve(y, flags & 4, rec->sourceHeight, layer->anchorY, false);
    return layer_RedrawLayerArea(vm, layer, nullptr, x, y, flags, nullptr);
}
