// Transformed and display-scaled layers: the unscaled transformed record and the on-screen record
// a layer gets when its matrix is not the identity or the display scales its layers, drawn again
// by the drawing code of the layer's kind; and rebuilding a layer after its source changed.
#include <cmath>

#include "display/disp.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "gfx/graphics_lib.h"
#include "gfx/transform/gfx_transform.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_button.h"
#include "layers/layer_model.h"
#include "layers/layer_transform.h"
#include "vm/err/err_codes.h"

namespace {

constexpr double kFactorTolerance = 0.0001;

bool isIdentity(const double *m)
{
    return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0;
}

bool sameSign(double a, double b)
{
    return std::signbit(a) == std::signbit(b);
}

// The angle of a rotation step of the graphics core's tables.
double stepAngle(int32_t step)
{
    return step <= 360 ? double(step) : -90.0 * (step - 360);
}

// The kinds whose picture is an object's image: drawn again through the object renderer.
bool isImageKind(int32_t kind)
{
    switch (kind) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART:
    case OBJ_BGPICPART:
    case OBJ_VIDEO:
    case OBJ_ANIM:
        return true;
    default:
        return false;
    }
}

// The display's scaling engine scales the picture it shows by factors other than 1.
bool displayScalesLayers(const DisplayRecord *d)
{
    return d && d->input.layerScale && d->scaledWidth > 0 && d->scaledHeight > 0 &&
           (d->input.scaleX != 1.0 || d->input.scaleY != 1.0);
}

bool usedElsewhere(const mvLayer *layer, const LayerImage *rec)
{
    for (const LayerImage *slot : layer->data)
        if (slot == rec)
            return true;
    return false;
}

// What the new record takes over from the old on-screen record: its image handle and its
// transformed planes, which the drawing code renders into.
struct TakenOver {
    LayerImage *from = nullptr;
    ImageHandle *image = nullptr;
    EngineBitmap *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;

    void take(LayerImage *old, LayerImage *rec)
    {
        if (!old->image && !old->transformed.pens)
            return;
        from = old;
        image = old->image;
        mask = old->transformed.mask;
        alpha = old->transformed.alpha;
        pens = old->transformed.pens;
        palette = old->transformedPalette;
        rec->image = image;
        rec->transformed.mask = mask;
        rec->transformed.alpha = alpha;
        rec->transformed.pens = pens;
        rec->transformedPalette = palette;
        old->image = nullptr;
        old->transformed.mask = old->transformed.alpha = old->transformed.pens = nullptr;
        old->transformedPalette = nullptr;
    }

    // A failed build hands them back; the new record must not free them.
    void giveBack(LayerImage *rec)
    {
        if (!from)
            return;
        if (rec->image == image)
            rec->image = nullptr;
        if (rec->transformed.mask == mask)
            rec->transformed.mask = nullptr;
        if (rec->transformed.alpha == alpha)
            rec->transformed.alpha = nullptr;
        if (rec->transformed.pens == pens)
            rec->transformed.pens = nullptr;
        if (rec->transformedPalette == palette)
            rec->transformedPalette = nullptr;
        from->image = image;
        from->transformed.mask = mask;
        from->transformed.alpha = alpha;
        from->transformed.pens = pens;
        from->transformedPalette = palette;
    }
};

// One record, the unscaled transformed one or (screen) the on-screen one, made and drawn anew.
int32_t buildRecord(VMState *vm, mvLayer *layer, uint32_t screen, uint32_t mode)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    LayerImage *current = layer->data[LAYERDATA_CURRENT];
    const LayerDataSlot slot = screen ? LAYERDATA_SCREEN : LAYERDATA_TRANSFORMED;
    LayerImage *old = layer->data[slot];

    DrawTransform work = layer->transform;
    if (screen) {
        gfx_ScaleMatrixByDisplay(&work.m0, display);
        if (display) {
            work.scaleX *= display->input.scaleX;
            work.scaleY *= display->input.scaleY;
            work.smoothScale = display->smoothScale;
        }
    }

    // The renderer reads the picture from the record it draws into: the part offsets stay with
    // the current data, and a picture the record holds itself (a video frame, a picture part
    // with its layers) goes along as a copy.
    LayerImage *rec = layer_CopyLayerData(vm, layer->type, current, 1, 0);
    if (!rec)
        return ERR_MEM;
    if (int32_t rc = layer_CopySourceImage(current, rec)) {
        layer_FreeLayerData(vm, layer->type, rec);
        return rc;
    }
    TakenOver taken;
    LayerImage *oldScreen = layer->data[LAYERDATA_SCREEN];
    if (oldScreen != current)
        taken.take(oldScreen, rec);
    auto fail = [&](int32_t rc) {
        taken.giveBack(rec);
        layer_FreeLayerData(vm, layer->type, rec);
        return rc;
    };
    if (current->clipRegion && !layer->noClipTransform) {
        rec->clipRegion = gfx_TransformClipRegion(current->clipRegion, &work.m0, &layer->transform.m0, screen, 0,
                                                  layer->anchorX, layer->anchorY);
        if (!rec->clipRegion)
            return fail(ERR_MEM);
    } else {
        rec->clipRegion = current->clipRegion;
    }

    // Where the anchor point lies in the record's coordinates.
    const double fx = screen && display ? display->input.scaleX : 1.0;
    const double fy = screen && display ? display->input.scaleY : 1.0;
    if (layer->type == OBJ_LINE) {
        const LayerImage *unscaled = layer->data[LAYERDATA_TRANSFORMED];
        rec->screenX = int32_t(std::trunc(double(unscaled->screenX) * fx));
        rec->screenY = int32_t(std::trunc(double(unscaled->screenY) * fy));
    } else {
        rec->x = gfx_DoubleToInt32(std::trunc(double(current->x) * fx));
        rec->y = gfx_DoubleToInt32(std::trunc(double(current->y) * fy));
    }
    uint32_t flags = LAYERINS_INTORECORDS | (screen ? LAYERINS_SCREENREDRAW : 0u);
    if (mode & 8)
        flags |= LAYERINS_GEOMETRIC;
    // No old area: the record is not the layer's yet, so the caller shows it once it is.
    if (int32_t rc = layer_ReinsertLayer(vm, layer, 0, nullptr, rec, nullptr, &work, flags))
        return fail(rc);

    // The new record in the place of the old; an unscaled record also stands for the on-screen
    // one until the display scales.
    layer->data[slot] = rec;
    if (!screen && layer->data[LAYERDATA_SCREEN] == old)
        layer->data[LAYERDATA_SCREEN] = rec;
    if (old != current && !usedElsewhere(layer, old))
        layer_FreeLayerData(vm, layer->type, old);
    return 0;
}

// Shows the area the old picture covered together with the new one.
int32_t refreshAreas(VMState *vm, mvLayer *layer, const LayerOldArea &old)
{
    if (layer->hidden || layer->selectionPending)
        return 0;
    const LayerImage *rec = layer->data[LAYERDATA_SCREEN];
    int32_t x = rec->screenX, y = rec->screenY, w = rec->screenWidth, h = rec->screenHeight;
    if (old.width > 0 && old.height > 0)
        gfx_UnionRect(&x, &y, &w, &h, old.x, old.y, old.width, old.height);
    return gfx_RefreshOutputRect(vm, x, y, w, h);
}

}  // namespace

uint32_t layer_DecomposeRotation(DrawTransform *t)
{
    const double m0 = t->m0, m1 = t->m1, m2 = t->m2, m3 = t->m3;
    if (m1 == 0.0 && m2 == 0.0)
        return 0;
    for (int32_t step = 0; step < GFX_TRIGTABLE_SIZE; ++step) {
        const double c = gfx_CosTable[step], s = gfx_SinTable[step];
        // The graphics core's matrix of the step is (c s, -s c) times the factors. At a quarter
        // turn the cosine is all but 0: the factors come from the sine terms there and the
        // cosine terms are checked, so nothing is ever divided by (near) zero.
        const double unit[4] = {c, s, -s, c};
        int32_t full = 0, half = 0, quarter = 0;
        gfx_DetectRightAngle(unit, &full, &half, &quarter);
        double x, y;
        bool match;
        if (quarter) {
            if (!sameSign(s, m1) || !sameSign(-s, m2))
                continue;
            x = m1 / s;
            y = -m2 / s;
            match = std::fabs(m0 - c * x) <= kFactorTolerance * std::fabs(c) &&
                    std::fabs(m3 - c * y) <= kFactorTolerance * std::fabs(c);
        } else {
            if (!sameSign(c, m0) || !sameSign(c, m3))
                continue;
            x = m0 / c;
            y = m3 / c;
            // The sine terms give the same factors within the tolerance (multiplied out, so that
            // a sine of 0 matches only exact zeros).
            match = std::fabs(m1 - s * x) <= kFactorTolerance * std::fabs(s) &&
                    std::fabs(m2 + s * y) <= kFactorTolerance * std::fabs(s);
        }
        if (!match)
            continue;
        if (step == 0 || (x == 1.0 && y == 1.0))
            return 0;
        t->scaleX = x;
        t->scaleY = y;
        t->rotation = stepAngle(step);
        return 1;
    }
    return 0;
}

int32_t layer_ReinsertLayer(VMState *vm, mvLayer *layer, int32_t insertPos, EngineBitmap *frame, LayerImage *data,
                            const LayerOldArea *oldArea, DrawTransform *transform, uint32_t flags)
{
    if (!layer || !data || transform == &layer->transform)
        return 0;
    if (layer->geometricFilter)
        flags |= LAYERINS_GEOMETRIC;
    // The text, shape, path and merged kinds are drawn again by their own drawing code.
    if (!isImageKind(layer->type))
        return 0;
    const LayerImage *current = layer->data[LAYERDATA_CURRENT];
    const int32_t anchoredX = data->x - int32_t(std::trunc(double(data->sourceWidth) * layer->anchorX));
    const int32_t anchoredY = data->y - int32_t(std::trunc(double(data->sourceHeight) * layer->anchorY));
    // The layer's object as its drawing command shows it: the current frame, the part of the
    // object and the size it was drawn at.
    RenderObjectArgs a{};
    a.vm = vm;
    a.type = layer->type;
    a.id = layer->sourceId;
    a.frame = -1;
    a.width = data->sourceWidth;
    a.height = data->sourceHeight;
    a.transform = transform;
    if (flags & LAYERINS_INTORECORDS) {
        // Into the record: the transformed picture replaces its image; with an old area the
        // record is the layer's already and both areas are shown.
        a.layer = reinterpret_cast<intptr_t>(layer);
        a.layerRecord = data;
        // A record may hold the part alone (a picture part drawn with its layers): its picture
        // starts at the part's corner then.
        const EngineBitmap *own = current->source.pixels ? current->source.pixels : current->source.pens;
        const bool partAlone = own && (int64_t(current->partX) + data->sourceWidth > own->width ||
                                       int64_t(current->partY) + data->sourceHeight > own->height);
        a.sx = partAlone ? 0 : current->partX;
        a.sy = partAlone ? 0 : current->partY;
        a.x = anchoredX;
        a.y = anchoredY;
        a.flags = RENDER_TRANSFORMONLY | LAYERUPDATE_NOREFRESH;
        if (int32_t rc = gfx_RenderStyledObjectArgs(&a))
            return rc;
        if (oldArea && oldArea->refresh)
            return refreshAreas(vm, layer, *oldArea);
        return 0;
    }
    // A new layer at the position, drawn by the renderer as the drawing command would.
    if (layer->type == OBJ_VIDEO && frame) {
        for (LayerImage *rec : layer->data)
            if (rec && rec->source.pixels == frame)
                rec->source.pixels = nullptr;
    }
    a.layer = insertPos;
    a.videoFrame = frame;
    a.sx = data->partX;
    a.sy = data->partY;
    a.x = data->x;
    a.y = data->y;
    a.flags = RENDER_LAYERCALLER | (flags & ~uint32_t(LAYERINS_INTORECORDS | LAYERINS_SCREENREDRAW));
    return gfx_RenderStyledObjectArgs(&a);
}

int32_t layer_BuildTransformedRecords(VMState *vm, mvLayer *layer, uint32_t mode)
{
    if (!layer || !layer->data[LAYERDATA_CURRENT] || !isImageKind(layer->type))
        return 0;
    DisplayRecord *display = disp_GetCurrentDisplay();
    const LayerImage *before = layer->data[LAYERDATA_SCREEN];
    const LayerOldArea old{before->screenX, before->screenY, before->screenWidth, before->screenHeight, 1};
    // Each step either installs its record or leaves the layer as it was.
    if (mode & 1) {
        if (int32_t rc = buildRecord(vm, layer, 1, mode))
            return rc;
    } else {
        // An identity matrix needs no unscaled record of its own: the current data is it.
        if (!isIdentity(&layer->transform.m0))
            if (int32_t rc = buildRecord(vm, layer, 0, mode & ~2u))
                return rc;
        if (displayScalesLayers(display) && display->bgpic &&
            layer_GetLayerIndex(&display->bgpic->target, layer) > 0)
            if (int32_t rc = buildRecord(vm, layer, 1, (mode & (2 | 8)) | 1))
                return rc;
    }
    // A layer made anew is drawn by the insertion, and a rescale by the display refresh that
    // follows it (the display's buffers may not have the new size yet); a rebuilt one shows its
    // old and new area.
    if (mode & (1 | 4))
        return 0;
    return refreshAreas(vm, layer, old);
}

int32_t layer_RescaleLayer(VMState *vm, mvLayer *layer)
{
    return layer_BuildTransformedRecords(vm, layer, 3);
}

int32_t layer_RebuildLayer(VMState *vm, mvLayer *layer, uint32_t dropShadow)
{
    if (!layer)
        return 0;
    const bool scaled = layer->data[LAYERDATA_SCREEN] != layer->data[LAYERDATA_TRANSFORMED] ||
                        displayScalesLayers(disp_GetCurrentDisplay());
    if (isIdentity(&layer->transform.m0) && !scaled) {
        const uint32_t shadow = dropShadow ? uint32_t(LAYERSTYLE_SHADOW) : 0u;
        layer_RebuildStyleImages(layer, LAYERSTYLE_BORDER | LAYERSTYLE_FILTERED | shadow);
        return layer_DrawLayer(vm, layer, 0);
    }
    return layer_BuildTransformedRecords(vm, layer, 0);
}
