// Resolving the image a pen or palette operation names: its lookup, the outputs and displays that
// forbid the change, and the fields of its palette.
#include "gfx/palette/pal_source.h"

#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal_ops.h"
#include "gfx/palette/pal_standard.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"
#include "layers/sprite.h"
#include "vm/err/err_codes.h"

namespace {

// The object type a merged layer shows.
constexpr int32_t LAYER_MERGED = 63;

// A handle decides alone when the first identifier has one. Numbers are compared only when neither
// side has a handle, so a handle object never matches a numbered one that happens to carry the
// same id.
bool sameObject(const ObjectId &a, const ObjectId &b)
{
    return a.handle ? a.handle == b.handle : !b.handle && a.id == b.id;
}

// The selection render target while the current display draws into the pixels, mask or alpha
// channel of an object of that kind; NULL otherwise (the double buffer's target is no object).
const RenderTarget *selectedObjectOf(int32_t kind)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return nullptr;
    const int32_t t = d->selection.targetType;
    if (t != SELTARGET_PIXELS && t != MASK && t != ALPHACHANNEL)
        return nullptr;
    const RenderTarget *out = disp_GetCurrentOutput();
    // The selection target counts only while it is also the output in use; when drawing goes
    // elsewhere, the object is not treated as selected.
    if (!out || out != d->selectionTarget || out->ownerKind != kind)
        return nullptr;
    return out;
}

bool isSelected(int32_t kind, const ObjectId &id)
{
    const RenderTarget *t = selectedObjectOf(kind);
    return t && sameObject(t->owner, id);
}

// The error of a pen command on the current display while another output is selected.
int32_t selectionError(const DisplayRecord *d)
{
    const SelectionState &s = d->selection;
    const RenderTarget *out = d->selectionTarget;
    // With no selection target the owner is 0, which the default case reports as a brush
    // selection.
    const int32_t owner = out ? out->ownerKind : 0;
    switch (s.targetType) {
    case SELTARGET_DISPLAY:
        return 0;
    case SELTARGET_BGPIC:
        return ERR_SELECTBG;
    case MASK:
        return ERR_SELECTMASK;
    case ALPHACHANNEL:
        // A palette image selected for its pixels draws into its pens: that is still a
        // selection of the object, not of its alpha channel.
        if (!s.pens || s.alpha)
            return ERR_SELECTALPHACHANNEL;
        // Here the target has pens and no alpha plane, so the owner's kind picks the error as for
        // a pixel selection.
        [[fallthrough]];
    default:
        return owner == OBJ_ANIM ? ERR_SELECTANIM : owner == OBJ_BGPIC ? ERR_SELECTBG : ERR_SELECTBRUSH;
    }
}

// A background picture found by whatever named it.
int32_t fromBGPic(BGPicNode *pic, int32_t change, bool write, PaletteFields *f)
{
    // The picture can be the output in two ways. Selected directly, it is refused even for reads;
    // selected through its pixels, mask or alpha channel, it is refused only for writes.
    if (DisplayRecord *d = disp_GetCurrentDisplay()) {
        const RenderTarget *out = disp_GetCurrentOutput();
        if (d->selection.targetType == SELTARGET_BGPIC && out == &pic->target)
            return ERR_MODIFYABGPIC;
        const RenderTarget *sel = selectedObjectOf(OBJ_BGPIC);
        if (write && sel && sel->ownerNode == pic)
            return ERR_MODIFYABGPIC;
    }
    // A picture that some display shows can have its colours changed but not its pixels replaced.
    // This comes before any field is filled, so a refusal leaves *f cleared.
    const bool shown = bgpic_IsShownOnDisplay(pic) != 0;
    if (shown && change == PALCHANGE_PIXELS)
        return ERR_SELECTBGPIC2;
    RenderTarget &t = pic->target;
    f->kind = OBJ_BGPIC;
    f->pens = &t.source.pens;
    f->palette = t.palette;
    // palette is the array as it stands now, while paletteSlot is the place that holds it. Whoever
    // swaps the array must store the new one through the slot, as f->palette does not follow.
    f->paletteSlot = &t.palette;
    f->depth = &t.depth;
    // A shown picture's transparent pen belongs to the display's output.
    f->transparentPen = shown ? nullptr : &pic->transparentColor;
    f->cycles = &pic->colourRanges;
    f->cycleCount = &pic->colourRangeCount;
    f->width = t.sourceWidth;
    f->height = t.sourceHeight;
    f->bgpic = pic;
    return 0;
}

int32_t fromDisplay(VMState *vm, const PaletteOptions *o, int32_t op, int32_t change, bool write, PaletteFields *f)
{
    (void)vm;
    // Any identifier but plain 0 names a particular display, and its picture is used directly:
    // neither that display's double buffer nor its selection is looked at. Only the checks in
    // fromBGPic apply.
    if (o->id.handle || o->id.id != 0) {
        DisplayRecord *d;
        if (int32_t e = disp_FindDisplay(&o->id, &d))
            return e;
        if (!d->bgpic)
            return ERR_NEEDPALETTEIMAGE;
        return fromBGPic(d->bgpic, change, write, f);
    }
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_OUTPUTDEVICE;
    if (d->doubleBuffering) {
        if (!d->doubleBuffer.pens || !d->bgpic)
            return ERR_BGPICPALETTE;
        // The depth is shared with the picture, and neither a palette slot nor a transparent pen
        // is filled in for a double buffer, so operations that replace these are refused before *f
        // is touched.
        if (op == PALOP_SETTRANSPARENTPEN || op == PALOP_SETDEPTH || (op == PALOP_SETPALETTE && o->remap))
            return ERR_WRONGUSAGE;
        // The double buffer draws with the picture's palette and depth, at the picture's size.
        RenderTarget &t = d->bgpic->target;
        f->kind = PALSRC_DOUBLEBUFFER;
        f->pens = &d->doubleBuffer.pens;
        f->palette = t.palette;
        f->depth = &t.depth;
        // The scaled size is used here, where fromBGPic takes the source size, because the buffer
        // is as large as the picture appears on the display.
        f->width = t.scaledWidth;
        f->height = t.scaledHeight;
        return 0;
    }
    // This comes before the output is examined, so a selected brush or mask gives its own error
    // instead of the general ERR_BGPICPALETTE.
    if (int32_t e = selectionError(d))
        return e;
    const RenderTarget *out = disp_GetCurrentOutput();
    if (!out || !out->palette || !d->bgpic)
        return ERR_BGPICPALETTE;
    return fromBGPic(d->bgpic, change, write, f);
}

int32_t fromLayer(VMState *vm, const PaletteOptions *o, int32_t change, PaletteFields *f)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    RenderTarget *pic = nullptr;
    if (d)
        pic = d->selection.targetType == SELTARGET_BGPIC ? disp_GetCurrentOutput()
                                                           : reinterpret_cast<RenderTarget *>(d->bgpic);
    // Layers are looked up in the picture selected as output, or else in the one the current
    // display shows. Without a display or picture the result is the same range error as for a bad
    // layer number.
    mvLayer *layer = pic ? layer_GetNthLayer(pic, o->id.id) : nullptr;
    if (!layer)
        return ERR_LAYERRANGE;
    void *object;
    const int32_t shows = layer_GetShownObject(layer, &object);
    if (shows == LAYER_MERGED)
        return ERR_WRONGUSAGE;
    // The value -1 stands for layers that do not show an anim. For an anim it is the current frame
    // unless the options name another.
    int32_t frame = -1;
    f->layerFrameShown = true;
    if (shows == OBJ_ANIM) {
        int32_t current, count;
        layer_GetLayerFrames(layer, &current, &count);
        frame = current;
        if (o->frameGiven) {
            if (o->frame < 1 || o->frame > count)
                return ERR_ANIMFRAME;
            frame = o->frame;
            // With frame 3 showing and frame 5 requested, the operation works on frame 5 and this
            // becomes false, which tells the caller that the visible frame is not the one changed.
            f->layerFrameShown = frame == current;
        }
    }
    // Rendering has to come before layer_GetLayerImage, which then returns the layer's own planes.
    // The values received here are not used; the second call fetches them again.
    if (change == PALCHANGE_PIXELS) {
        EngineBitmap *pixels, *mask, *alpha, *pens;
        uint32_t *palette;
        int32_t w, h, depth;
        // The rendered planes become the layer's own image.
        if (int32_t e = layer_RenderLayerImage(vm, layer, frame, &pixels, &mask, &alpha, &pens, &palette, &w, &h,
                                               &depth))
            return e;
    }
    EngineBitmap *pixels, *mask, *alpha;
    uint32_t *palette;
    int32_t depth, pen;
    ImageHandle *image;
    if (int32_t e = layer_GetLayerImage(vm, layer, nullptr, frame, 0, &pixels, &mask, &alpha, &f->layerPens, &palette,
                                        &depth, &pen, &f->width, &f->height, &image))
        return e;
    LayerPalette **slot = layer_GetPaletteCopy(layer);
    if (!slot)
        return ERR_NEEDPALETTEIMAGE;
    // The first operation on a layer, even a read, gives it a private palette copy, so later
    // colour changes do not reach the object it shows. The copy stays with the layer even if a
    // later step fails.
    if (!*slot) {
        if (!palette)
            return ERR_NEEDPALETTEIMAGE;
        auto *copy = static_cast<LayerPalette *>(os_Alloc(sizeof(LayerPalette), 1));
        uint32_t *colors = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0));
        // Either allocation may have failed, so both are released. The slot is still empty at this
        // point and the layer keeps using the object's palette.
        if (!copy || !colors) {
            os_Free(copy);
            os_Free(colors);
            return ERR_MEM;
        }
        // All 256 entries are copied whatever the depth, so the source array must have that many,
        // and a later increase in depth finds its colours present.
        std::memcpy(colors, palette, 256 * sizeof(uint32_t));
        copy->colors = colors;
        copy->depth = depth;
        copy->transparentPen = pen;
        *slot = copy;
    }
    LayerPalette *copy = *slot;
    f->kind = OBJ_LAYER;
    // This points into *f itself, not into the layer. Storing another plane through it does not
    // change the layer, and a copied PaletteFields would still point at the original's layerPens.
    f->pens = &f->layerPens;
    f->palette = copy->colors;
    f->paletteSlot = &copy->colors;
    f->depth = &copy->depth;
    f->transparentPen = &copy->transparentPen;
    f->layer = layer;
    return 0;
}

}  // namespace

// Clears *f, lets the case for o->type fill it with pointers into the object found, then applies
// the checks common to all kinds. The pointers are borrowed, so writing through them changes the
// object, and they must not be used after it is freed. On error *f may be partly filled and must
// not be used. Fields a kind lacks stay cleared, so callers have to test optional ones such as
// transparentPen and cycles.
int32_t pal_ResolveSource(VMState *vm, PaletteOptions *o, int32_t op, int32_t change, bool write,
                          const uint32_t *colors, PaletteFields *f)
{
    *f = PaletteFields{};
    switch (o->type) {
    case OBJ_BRUSH: {
        // A brush that is the active output can still be read; only writes are refused, and only
        // they pass LOOKUP_MODIFY to the lookup.
        if (write && brush_IsActiveOutput(&o->id))
            return ERR_MODIFYABR;
        BrushNode *b;
        if (int32_t e = brush_FindBrush(vm, &o->id, &b, write ? uint32_t(LOOKUP_MODIFY) : 0u))
            return e;
        f->kind = OBJ_BRUSH;
        f->pens = &b->bitmaps.pens;
        f->palette = b->bitmaps.palette;
        f->paletteSlot = &b->bitmaps.palette;
        f->depth = &b->depth;
        f->transparentPen = &b->transparentColor;
        f->cycles = &b->colourRanges;
        f->cycleCount = &b->colourRangeCount;
        f->width = b->width;
        f->height = b->height;
        break;
    }
    case OBJ_ANIM: {
        if (write && isSelected(OBJ_ANIM, o->id))
            return ERR_MODIFYAANIM;
        AnimNode *a;
        if (int32_t e = anim_FindAnim(vm, &o->id, &a, write ? uint32_t(LOOKUP_MODIFY) : 0u))
            return e;
        // The fields below point into the frame array in memory, which is why a disk-based anim is
        // refused before its frames are looked at.
        if (a->diskBased)
            return ERR_WRONGUSAGE;
        if (o->frame < 1 || o->frame > a->frameCount || !a->frames)
            return ERR_ANIMFRAME;
        // Frames count from 1 in the options and from 0 in the array: frame 1 is frames[0]. Each
        // frame has its own palette, depth and transparent pen, so the other frames are
        // unaffected.
        AnimFrame &fr = a->frames[o->frame - 1];
        f->kind = OBJ_ANIM;
        f->pens = &fr.pens;
        f->palette = fr.palette;
        f->paletteSlot = &fr.palette;
        f->depth = &fr.depth;
        f->transparentPen = &fr.transparentPen;
        // A frame size of 0 means none is recorded, and the anim's overall size is used.
        f->width = a->frameWidth ? a->frameWidth : a->width;
        f->height = a->frameHeight ? a->frameHeight : a->height;
        break;
    }
    case OBJ_DISPLAY:
        if (int32_t e = fromDisplay(vm, o, op, change, write, f))
            return e;
        break;
    case OBJ_BGPIC: {
        BGPicNode *pic;
        // The lookup gets no modify flag even for writes; fromBGPic does the refusing.
        if (int32_t e = bgpic_FindBGPic(vm, &o->id, &pic, 0))
            return e;
        if (int32_t e = fromBGPic(pic, change, write, f))
            return e;
        break;
    }
    case OBJ_LAYER:
        if (int32_t e = fromLayer(vm, o, change, f))
            return e;
        break;
    case OBJ_SPRITE: {
        if (change == PALCHANGE_PIXELS)
            return ERR_WRONGUSAGE;
        Sprite *s;
        if (int32_t e = sprite_FindSprite(&o->id, &s, 0))
            return e;
        // The range is tested before sprite_GetFrame is called, so an out-of-range number ends in
        // the same error as a missing frame.
        AnimFrame *fr = o->frame >= 1 && o->frame <= s->frameCount ? sprite_GetFrame(s, o->frame - 1) : nullptr;
        if (!fr)
            return ERR_ANIMFRAME;
        // A sprite that is not on screen is no error. The flag records whether onScreen was found,
        // and must be tested before onScreen is used.
        f->spriteOnScreen = sprite_FindOnScreen(&o->id, &f->onScreen, 0) == 0;
        f->kind = OBJ_SPRITE;
        f->pens = &fr->pens;
        f->palette = fr->palette;
        f->paletteSlot = &fr->palette;
        f->depth = &fr->depth;
        f->transparentPen = &fr->transparentPen;
        f->width = s->width;
        f->height = s->height;
        break;
    }
    case OBJ_PALETTE: {
        // A palette object has colours but no pen plane, so operations that read, write, search or
        // remap pixels have nothing to work on.
        if (op == PALOP_READPEN || op == PALOP_WRITEPEN || op == PALOP_GETFREEPEN ||
            (op == PALOP_SETPALETTE && o->remap))
            return ERR_WRONGUSAGE;
        PaletteNode *p;
        if (int32_t e = pal_FindPalette(&o->id, &p))
            return e;
        // Source and destination would be the same array, so the object's own colours are refused.
        if (op == PALOP_SETPALETTE && colors == p->colors)
            return ERR_WRONGUSAGE;
        f->kind = OBJ_PALETTE;
        // No palette slot is given, unlike for images, so the colours can only be changed within
        // the existing array.
        f->palette = p->colors;
        f->depth = &p->depth;
        f->transparentPen = &p->transparentPen;
        f->cycles = &p->cycles;
        // The count goes into a field of its own, not cycleCount; code that handles cycle ranges
        // has to check which of the two is set.
        f->paletteCycleCount = &p->cycleCount;
        break;
    }
    default:
        return ERR_WRONGUSAGE;
    }
    // Every case that gets here has set depth, so it can be read without a test. Depths 1 to 8
    // mean 2 to 256 colours, the most a palette array holds.
    if (!f->palette || *f->depth < 1 || *f->depth > 8)
        return ERR_NEEDPALETTEIMAGE;
    // Pixels are read and written inside the plane itself, whatever size the record claims.
    if (f->pens && *f->pens) {
        // A record claiming 640 pixels over a plane 320 wide is cut to 320. Without a plane the
        // recorded size stays, so callers must test the plane before touching pixels.
        f->width = std::min(f->width, int32_t(gfx_GetBitmapAttr(*f->pens, BMATTR_WIDTH)));
        f->height = std::min(f->height, int32_t(gfx_GetBitmapAttr(*f->pens, BMATTR_HEIGHT)));
    }
    return 0;
}
