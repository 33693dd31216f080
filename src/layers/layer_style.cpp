// Changes to one layer's look: its colour, a pen swap in its pen plane, its style fields, the
// shape-style keys of an option table, and the palette mode a new layer takes.
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_gradient.h"
#include "gfx/palette/pal.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm.h"

namespace {

// A true answer lets layer_ApplyColor treat the layer's records as ShapeDrawData, so a kind may be
// listed here only if its records have that layout.
bool isShapeKind(int32_t kind)
{
    switch (kind) {
    case OBJ_BOX:
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE:
    case OBJ_LINE:
    case OBJ_POLYGON:
    case OBJ_ARC:
        return true;
    default:
        return false;
    }
}

// The pen of a one-bit source image that draws the layer's colour.
constexpr int32_t kColorPen = 1;

}  // namespace

// A top byte of 0 leaves the layer's transparency alone: 0x80FF0000 stores transparency 128 and
// colour 0xFF0000, while 0x00FF0000 changes the colour only. No picture is drawn here.
void layer_ApplyColor(mvLayer *layer, uint32_t color)
{
    // Script colours carry the transparency in the top byte.
    if (const uint32_t t = color >> 24)
        layer->transparency = t;
    const uint32_t rgb = color & 0xFFFFFFu;
    const LayerImage *screen = layer->data[LAYERDATA_SCREEN];
    // A picture held as an alpha plane alone has no pixels or pens to recolour, so its colour goes
    // into the layer's transparentPen field.
    if (screen && screen->source.alpha && !screen->source.pixels && !screen->source.pens)
        layer->paletteOverride.transparentPen = static_cast<int32_t>(rgb);
    for (int32_t i = 0; i < LAYERDATA_COUNT; ++i) {
        LayerImage *rec = layer->data[i];
        // Slots may share one record. Slot 1 is compared with slot 0, later slots with slots 0 and
        // 1, so a shared record is handled once.
        if (!rec || (i > 0 && rec == layer->data[0]) || (i > 1 && rec == layer->data[1]))
            continue;
        if (rec->sourcePalette)
            rec->sourcePalette[kColorPen] = rgb;
        // The layer's type alone tells which structure lies behind the LayerImage pointer; writing
        // through the wrong one would overwrite unrelated fields.
        if (layer->type == OBJ_TEXTOUT || layer->type == OBJ_PRINT)
            reinterpret_cast<TextDrawData *>(rec)->style.color = rgb;
        else if (isShapeKind(layer->type))
            reinterpret_cast<ShapeDrawData *>(rec)->color = rgb;
    }
}

// Works in place on the source pen plane only. With oldPen 3, newPen 0 and transparentPen 0, the
// 3s become 0 and the 0s become 3; with transparentPen 5, the 3s become 0 and the old 0s stay.
void layer_ReplacePen(LayerImage *image, int32_t oldPen, int32_t newPen, int32_t transparentPen)
{
    EngineBitmap *pens = image ? image->source.pens : nullptr;
    if (!pens)
        return;
    uint8_t *rows = nullptr;
    int32_t bytesPerRow = 0;
    // A token of 0 means there is no lock, so that way out must not reach the unlock at the end.
    const uintptr_t token = gfx_LockBitmap(pens, &rows, &bytesPerRow, 1);
    if (!token)
        return;
    const bool swap = newPen == transparentPen;
    for (int32_t y = 0; y < pens->height; ++y) {
        // Rows are bytesPerRow apart, which need not equal the width. The product is widened first
        // so that a large plane cannot overflow 32 bits.
        uint8_t *p = rows + static_cast<intptr_t>(y) * bytesPerRow;
        for (int32_t x = 0; x < pens->width; ++x) {
            // One test chain per pixel: a pixel just changed to newPen is not looked at again,
            // otherwise the swap would undo itself.
            if (p[x] == oldPen)
                p[x] = static_cast<uint8_t>(newPen);
            else if (swap && p[x] == newPen)
                p[x] = static_cast<uint8_t>(oldPen);
        }
    }
    gfx_UnlockBitmap(token);
}

// Only forgets the pointers and frees nothing. It suits a record whose images belong to another
// record; on their sole owner they would be lost.
void layer_ClearImageSlots(LayerImage *image)
{
    image->source = TargetBitmaps{};
    image->transformed = TargetBitmaps{};
    image->filtered = TargetBitmaps{};
    image->borderPixels = image->borderAlpha = nullptr;
    image->shadowMask = image->shadowAlpha = nullptr;
    image->image = nullptr;
    image->sourcePalette = image->transformedPalette = image->filteredPalette = image->borderPalette = nullptr;
    image->clipRegion = nullptr;
}

// Copies settings, not pictures: the target's transform, paletteOverride and data records stay its
// own, and nothing is redrawn here.
void layer_CopyStyleFields(mvLayer *target, const mvLayer *source)
{
    target->hidden = source->hidden;
    target->transparency = source->transparency;
    target->shadow = source->shadow;
    target->shadowOpacity = source->shadowOpacity;
    target->border = source->border;
    target->borderOpacity = source->borderOpacity;
    for (int32_t i = 0; i < FILTER_COUNT; ++i)
        target->filters[i] = source->filters[i];
    target->geometricFilter = source->geometricFilter;
    target->paletteMode = source->paletteMode;
    target->drawPen = source->drawPen;
    target->ditherMode = source->ditherMode;
}

int32_t layer_ChoosePaletteMode()
{
    // The pen mode needs two things: a global mode other than PALETTEMODE_REMAP and a current
    // background picture with a palette.
    if (pal_PaletteMode == PALETTEMODE_REMAP)
        return PALETTEMODE_REMAP;
    BGPicNode *b = layer_CurrentBGPic();
    return b && b->target.palette ? PALETTEMODE_PEN : PALETTEMODE_REMAP;
}

int32_t layer_ReadShapeStyleFields(VMState *vm, mvLayer *layer, int32_t index, ShapeStyle *style, uint32_t,
                                   uint32_t *changed)
{
    // Made absolute because the texturebrush lookup pushes onto the stack, which would shift a
    // relative index: with 5 values on the stack, -1 becomes 5.
    const int32_t t = index < 0 ? vm_GetTop(vm) + index + 1 : index;
    uint32_t bits;
    if (aux_GetUnsignedField(vm, t, "formstyle", &bits, nullptr)) {
        // NORMAL alone starts the style afresh; with other bits it is one more bit to keep.
        if (bits == NORMAL) {
            // Only formStyle is reset; a shadow or border already enabled on the layer stays on.
            style->formStyle = NORMAL;
        } else {
            // SHADOW and EDGE live on the layer, not in formStyle. Only they raise changed, which
            // is never set to 0 here, so the caller must initialise it.
            if (bits & SHADOW) {
                layer->shadow.enabled = 1;
                *changed = 1;
            }
            if (bits & EDGE) {
                layer->border.enabled = 1;
                *changed = 1;
            }
            style->formStyle |= bits & ~(SHADOW | EDGE);
        }
    }
    // Read after formstyle, so a bit named in both keys ends up cleared.
    if (aux_GetUnsignedField(vm, t, "formstyleclear", &bits, nullptr)) {
        if (bits & SHADOW) {
            layer->shadow.enabled = 0;
            *changed = 1;
        }
        if (bits & EDGE) {
            layer->border.enabled = 0;
            *changed = 1;
        }
        // SHADOW and EDGE are taken out of the mask first: clearing SHADOW together with one other
        // bit removes just that other bit from formStyle.
        style->formStyle &= ~(bits & ~(SHADOW | EDGE));
    }
    aux_GetIntegerField(vm, t, "fillstyle", &style->fillStyle, nullptr);
    aux_GetUnsignedField(vm, t, "gradientstyle", &style->gradient.style, nullptr);
    aux_GetIntegerField(vm, t, "gradientangle", &style->gradient.angle, nullptr);
    // A new start or end colour replaces the colour table of an extended gradient.
    if (aux_GetUnsignedField(vm, t, "gradientstartcolor", &style->gradient.startColor, nullptr))
        style->gradient.stopCount = 0;
    if (aux_GetUnsignedField(vm, t, "gradientendcolor", &style->gradient.endColor, nullptr))
        style->gradient.stopCount = 0;
    // Depends on the fill style read above, and comes after the two colours so that their reset of
    // stopCount cannot undo a colour table given in the same options. An error leaves the fields
    // stored so far changed.
    if (style->fillStyle == FILLGRADIENT) {
        if (int32_t err = gfx_ReadGradientFields(vm, t, &style->gradient, "gradientcenterx", "gradientcentery",
                                                 "gradientbalance", "gradientborder", "gradientcolors", nullptr))
            return err;
    }
    // The lookup replaces the pushed key with its value; nil keeps the present brush, and the
    // single pop restores the stack in both cases.
    vm_PushCString(vm, "texturebrush");
    vm_GetTable(vm, t);
    if (vm_Type(vm, -1) != VT_NIL)
        aux_CheckObjectId(&style->textureBrush, vm, vm_GetTop(vm));
    vm_Pop(vm, 1);
    aux_GetIntegerField(vm, t, "texturex", &style->textureX, nullptr);
    aux_GetIntegerField(vm, t, "texturey", &style->textureY, nullptr);
    return 0;
}

// Uses the keys layer_ReadShapeStyleFields reads. Shadow and border are not reported through
// formstyle, since that reader keeps them on the layer, and the gradient's centre, balance, border
// and colour table are not written.
void layer_PushShapeStyle(VMState *vm, const ShapeStyle *style)
{
    aux_SetUnsignedField(vm, "formstyle", style->formStyle);
    aux_SetIntegerField(vm, "fillstyle", style->fillStyle);
    aux_SetUnsignedField(vm, "gradientstyle", style->gradient.style);
    aux_SetIntegerField(vm, "gradientangle", style->gradient.angle);
    aux_SetUnsignedField(vm, "gradientstartcolor", style->gradient.startColor);
    aux_SetUnsignedField(vm, "gradientendcolor", style->gradient.endColor);
    aux_SetObjectIdField(vm, "texturebrush", &style->textureBrush);
    aux_SetIntegerField(vm, "texturex", style->textureX);
    aux_SetIntegerField(vm, "texturey", style->textureY);
}
