// Showing an object with the current draw style. The renderer keeps no state: it borrows the
// object's bitmaps from the owning library, makes private copies only where the style changes
// pixels, and holds every temporary in an owner that frees it on whatever path the draw leaves by.
#include "gfx/gfx_render.h"

#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_filters.h"
#include "gfx/gfx_fill.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_scoped.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/transform/gfx_transform.h"
#include "gfx/palette/pal.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "layers/layer.h"
#include "libs/sys.h"
#include "text/txt.h"
#include "text/txt_textlayer.h"
#include "video/vid.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// The refusal of a transformed vector text object as a layer; the message table gives it no name.
constexpr int32_t kTransformedVectorTextLayer = 1671;

bool isIdentity(const double *m)
{
    return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0;
}

bool isTextType(int32_t type)
{
    return type == OBJ_TEXTOBJECT || type == OBJ_TEXTOUT || type == OBJ_PRINT;
}

// The bitmaps carried through a draw. Borrowed from the owning library unless `owned`; a palette
// is freed only when the set made it.
struct WorkSet {
    // Whether these four are freed depends on `owned` alone, so a set is either wholly borrowed or
    // wholly private; a mix of both cannot be expressed.
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t depth = 32;
    // Has a meaning only while there are pens; read it through key() when passing it to a blit or
    // a transform.
    int32_t transparentPen = -1;
    ImageHandle *image = nullptr;
    bool releaseImage = false;  // a frame's or a text's handle: released when the draw ends
    uint32_t vector = 0;
    int32_t fullWidth = 0, fullHeight = 0;
    // The origin of the drawn part inside the bitmaps. It goes back to 0, 0 when replace() puts in
    // bitmaps that hold just the part.
    int32_t sx = 0, sy = 0;
    bool owned = false;
    // Kept apart from `owned` because the palette outlives a change of bitmaps: replace() frees
    // the old pens but leaves the palette in use for the new ones.
    bool ownsPalette = false;

    WorkSet() = default;
    WorkSet(const WorkSet &) = delete;
    WorkSet &operator=(const WorkSet &) = delete;
    // Runs on every way out of a draw, early error returns included. Code that hands bitmaps,
    // palette or image to someone else must clear the matching flag first, or they are freed
    // twice.
    ~WorkSet()
    {
        freeBitmaps();
        if (ownsPalette)
            os_Free(palette);
        dropImage();
    }
    // Clearing the flag makes a second call harmless, so replace() and the destructor can both use
    // it.
    void freeBitmaps()
    {
        if (owned)
            gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
        owned = false;
    }
    void dropImage()
    {
        if (releaseImage && image)
            img_Release(image);
        releaseImage = false;
    }
    // New bitmaps of this draw take the place of the current ones, from 0, 0.
    void replace(EngineBitmap *p, EngineBitmap *m, EngineBitmap *a, EngineBitmap *pe, int32_t w, int32_t h)
    {
        // The old set goes before the pointers are overwritten, as nothing else remembers it.
        // Callers must therefore have finished reading the old bitmaps by the time they call
        // replace().
        freeBitmaps();
        dropImage();
        pixels = p;
        mask = m;
        alpha = a;
        pens = pe;
        owned = true;
        sx = sy = 0;
        fullWidth = w;
        fullHeight = h;
    }
    // Gives -1, no transparent pen, for images without pens, even when the source object carries a
    // pen number.
    int32_t key() const { return pens ? transparentPen : -1; }
};

// New bitmaps of a transform held until someone takes them.
struct NewBitmaps {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    NewBitmaps() = default;
    NewBitmaps(const NewBitmaps &) = delete;
    NewBitmaps &operator=(const NewBitmaps &) = delete;
    // Frees whatever is still held, so each return between a transform and the hand-over cleans up
    // by itself.
    ~NewBitmaps() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette); }
    // To be called right after the pointers have been given away; without it the destructor would
    // free bitmaps that now belong to the new holder.
    void release() { pixels = mask = alpha = pens = nullptr, palette = nullptr; }
};

// Holds the alpha channel that fadeIntoNewAlpha() makes. It must live until the blit is over,
// which is why the Renderer keeps it as a member and not as a local of the style step.
struct AlphaOwner {
    EngineBitmap *alpha = nullptr;
    AlphaOwner() = default;
    AlphaOwner(const AlphaOwner &) = delete;
    AlphaOwner &operator=(const AlphaOwner &) = delete;
    ~AlphaOwner()
    {
        if (alpha)
            gfx_FreeAlpha(alpha);
    }
};

// The BGPICPART output copies, freed unless the draw succeeds.
struct OutputCopies {
    const RenderObjectArgs &a;
    // Set at the end of Renderer::run(). Until then each error return frees the copies and clears
    // the caller's slots, so the caller never sees a pointer to a freed bitmap.
    bool done = false;
    explicit OutputCopies(const RenderObjectArgs &args) : a(args) {}
    ~OutputCopies()
    {
        if (done)
            return;
        // Only bitmaps marked as new are freed. When the whole picture was asked for, the slot
        // holds the picture's own bitmap and its flag stays 0.
        if (a.outPixels && a.outPixelsNew && *a.outPixelsNew && *a.outPixels) {
            gfx_FreePixelBitmap(*a.outPixels);
            *a.outPixels = nullptr;
            *a.outPixelsNew = 0;
        }
        if (a.outPens && a.outPensNew && *a.outPensNew && *a.outPens) {
            gfx_FreePenPlane(*a.outPens);
            *a.outPens = nullptr;
            *a.outPensNew = 0;
        }
    }
};

// The text's render flag set for one call.
struct TextRenderFlag {
    TextDrawData *text;
    uint32_t saved = 0;
    // A null text makes the guard do nothing, which lets callers decide with a conditional
    // argument whether the flag is needed.
    TextRenderFlag(TextDrawData *t, uint32_t value) : text(t)
    {
        if (text) {
            saved = text->renderFlag;
            text->renderFlag = value;
        }
    }
    ~TextRenderFlag()
    {
        // The old value is put back, not 0, so a flag that was already set survives the call.
        if (text)
            text->renderFlag = saved;
    }
    TextRenderFlag(const TextRenderFlag &) = delete;
    TextRenderFlag &operator=(const TextRenderFlag &) = delete;
};

// What drawing goes to: the selection's target, else the display's own picture.
RenderTarget *currentOutput(DisplayRecord *display)
{
    RenderTarget *output = disp_GetCurrentOutput();
    return output ? output : reinterpret_cast<RenderTarget *>(display->bgpic);
}

// Both parts must agree, since objects found by handle may share the same id value.
bool sameObject(const ObjectId &a, const ObjectId &b)
{
    return a.id == b.id && a.handle == b.handle;
}

// Drawing an object into itself: the selection on that very object ends before the lookup.
int32_t endSelectionOnObject(VMState *vm, DisplayRecord *display, const RenderTarget *output, int32_t kind,
                             const ObjectId &id, int32_t frame)
{
    // Applies to selections of the object's pixels, mask or alpha channel. The output counts
    // frames from 1 and the draw from 0, so drawing frame 0 ends a selection whose output->frame
    // is 1.
    const int32_t t = display->selection.targetType;
    if (!output || (t != SELTARGET_PIXELS && t != MASK && t != ALPHACHANNEL) || output->ownerKind != kind ||
        !sameObject(output->owner, id) || (kind == OBJ_ANIM && output->frame != frame + 1))
        return 0;
    // An error of the selection's end is passed on and stops the draw. The caller has to fetch the
    // output again afterwards, because the ended selection no longer provides it.
    return display->selection.end ? display->selection.end(vm, display, 0) : 0;
}

// The whole rectangle of a new alpha channel filled over the part: the opacity where the set has
// neither mask nor alpha channel, the mask as opacity or 0, or the set's alpha scaled.
int32_t fadeIntoNewAlpha(WorkSet &ws, int32_t width, int32_t height, int32_t opacity, AlphaOwner &out)
{
    // A part that starts at 0, 0 needs a plane of its own size only. Otherwise the plane is as
    // large as the whole image, because the blit reads it at the same sx, sy as the pixels.
    const bool partOnly = ws.sx == 0 && ws.sy == 0;
    const int32_t aw = partOnly ? width : ws.fullWidth, ah = partOnly ? height : ws.fullHeight;
    out.alpha = gfx_AllocAlpha(aw, ah, 1, nullptr, 0);
    if (!out.alpha)
        return ERR_ALLOCALPHA;
    // The mask is looked at first, so a set with both mask and alpha channel fades by its mask.
    if (ws.mask)
        return gfx_MaskToPlane(ws.mask, ws.sx, ws.sy, out.alpha, ws.sx, ws.sy, width, height, uint8_t(opacity));
    if (ws.alpha) {
        // The lock guard is declared inside this block so that both planes are unlocked before the
        // function returns.
        gfx_scoped::PlaneLocks<2> locks;
        uint8_t *s = nullptr, *d = nullptr;
        int32_t sRow = 0, dRow = 0;
        if (!locks.lock(ws.alpha, &s, &sRow, 0) || !locks.lock(out.alpha, &d, &dRow, 1))
            return ERR_LOCKBMAP;
        const uint32_t op = uint32_t(opacity);
        for (int32_t y = ws.sy; y < ws.sy + height; y++) {
            const uint8_t *sr = s + size_t(y) * size_t(sRow);
            uint8_t *dr = d + size_t(y) * size_t(dRow);
            // Scales with truncation: an alpha of 200 at an opacity of 128 gives 25600 / 255 =
            // 100. The 32-bit product cannot overflow, as both factors are at most 255.
            for (int32_t x = ws.sx; x < ws.sx + width; x++)
                dr[x] = uint8_t(sr[x] * op / 255);
        }
        return 0;
    }
    return gfx_FillPlaneRect(out.alpha, ws.sx, ws.sy, width, height, uint8_t(opacity));
}

// Makes the transformed bitmaps without drawing them. The source is a layer's image or the
// caller's bitmap record, and the result goes back to the same place. No style beyond the
// transform is applied here.
int32_t transformOnly(const RenderObjectArgs &a)
{
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t transparentPen = -1, depth = 0, w = 0, h = 0;
    ImageHandle *image = nullptr;
    double anchor[2] = {0.0, 0.0};
    int32_t x = a.x, y = a.y;
    auto *layer = reinterpret_cast<mvLayer *>(a.layer);
    if (!(a.flags & RENDER_FROMRECORD)) {
        const int32_t rc = layer_GetLayerImage(a.vm, layer, a.layerRecord, a.frame, 0, &pixels, &mask, &alpha, &pens,
                                               &palette, &depth, &transparentPen, &w, &h, &image);
        if (rc)
            return rc;
        int32_t type = 0, tox = 0, toy = 0;
        // The anchor comes from the layer; for a record it stays at 0, 0. Layers of TEXTOUT and
        // PRINT also have an offset that is added to the position before the transform.
        layer_GetLayerPlacement(layer, &type, &anchor[0], &anchor[1], &tox, &toy);
        if (type == OBJ_TEXTOUT || type == OBJ_PRINT) {
            x += tox;
            y += toy;
        }
    } else {
        RenderBitmapRecord *r = a.bitmaps;
        if (!r)
            return ERR_WRONGUSAGE;
        image = r->image;
        // An image handle takes the place of the pixels: the transform then draws from the vector
        // source.
        pixels = image ? nullptr : r->pixels;
        mask = r->mask;
        alpha = r->alpha;
        pens = r->pens;
        palette = r->palette;
        transparentPen = int32_t(r->transparentPen);
        // The record is emptied before the transform, so after an error it holds no bitmaps, and
        // on success the fields are filled with the new set only.
        r->pixels = r->mask = r->alpha = r->pens = nullptr;
        r->image = nullptr;
        r->palette = nullptr;
    }

    DrawTransform tr;
    if (a.transform)
        tr = *a.transform;
    else
        gfx_GetDefaultDrawTransform(&tr);
    const bool vectorText = image && isTextType(a.type);
    // Stays in force until the function ends, so it covers the transform below, where a vector
    // text is drawn again.
    TextRenderFlag flag(vectorText ? a.text : nullptr, (a.flags & RENDER_COLORFILTER) ? 1u : 0u);
    // Has to come before the transform, which is where the image handle is used to draw.
    if (vectorText)
        img_SetLoaderHandle(image, a.text);
    NewBitmaps made;
    int32_t nx = 0, ny = 0, nw = 0, nh = 0;
    int32_t rc = gfx_ScaleOrTransform(a.vm, image ? XFORM_VECTOR : XFORM_BITMAPS, image, pixels, mask, alpha, pens,
                                      a.sx, a.sy, x, y, a.width, a.height, anchor, &tr.m0, tr.smoothScale,
                                      transparentPen, disp_GetCurrentDisplay(), &made.pixels, &made.mask,
                                      &made.alpha, &made.pens, &nx, &ny, &nw, &nh);
    if (rc)
        return rc;
    // The new pens need a palette that lives as long as they do, so all 256 entries are copied and
    // not shared with the source. True-colour results get none.
    if (made.pens && palette) {
        made.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0));
        if (!made.palette)
            return ERR_MEM;
        std::memcpy(made.palette, palette, 256 * sizeof(uint32_t));
    }
    if (!(a.flags & RENDER_FROMRECORD)) {
        // The differences tell the layer where the anchor point lies in the new image: an anchor
        // at x 100 and a new left edge of 80 give 20. On an error `made` still owns the bitmaps
        // and frees them.
        rc = layer_UpdateLayerImage(a.vm, layer, a.layerRecord, nx, ny, nw, nh, x - nx, y - ny, made.pixels,
                                    made.mask, made.alpha, made.pens, made.palette, transparentPen, a.flags);
        if (rc)
            return rc;
    } else {
        RenderBitmapRecord *r = a.bitmaps;
        r->pixels = made.pixels;
        r->mask = made.mask;
        r->alpha = made.alpha;
        r->pens = made.pens;
        r->palette = made.palette;
        r->transparentPen = transparentPen;
        r->width = nw;
        r->height = nh;
    }
    // The layer or the record holds the bitmaps from here on, so the guard must let go of them.
    made.release();
    return 0;
}

// One draw from start to end, with run() calling the steps in a fixed order: colour filter,
// lookup, style, then either the style applied to bitmaps or a layer, and last the blit. The steps
// pass their results on through these members, so they cannot be reordered freely.
struct Renderer {
    const RenderObjectArgs &a;
    VMState *vm;
    DisplayRecord *display = nullptr;
    // Read again by lookUp() for brushes and anims, since ending a selection changes the current
    // output.
    RenderTarget *output = nullptr;
    WorkSet ws;
    // When set, it replaces both mask and alpha channel of the working set in the blit, because it
    // already contains them.
    AlphaOwner fadeAlpha;
    // Of these four pointers at most the one for the drawn object's type is set; the others stay
    // null and serve as a type test in later steps.
    BrushNode *brush = nullptr;
    AnimNode *anim = nullptr;
    TextObject *textObject = nullptr;
    BGPicNode *bgpic = nullptr;
    int32_t frameCount = 0, frameDelay = 0;
    // Distance from the given position to the text image's top left corner; added to the position
    // once, in run().
    int32_t textOffsetX = 0, textOffsetY = 0;
    // The size before clipping and before any transform. Anchors and the style matrix are worked
    // out from it, so it must not be changed when the drawn width and height shrink.
    int32_t partWidth = 0, partHeight = 0;
    uint32_t colourFilter = 0;
    // The brush lives on the adapter, so its pixels cannot be filtered or faded here; applyStyle()
    // leaves that to the adapter or refuses it.
    bool hardware = false;
    bool outputSlots = false;
    // The adapter record keeps a pointer into this matrix, so it has to stay unchanged until the
    // blit has run.
    DrawTransform tr{};
    DrawTags tags{};
    AdapterRenderRecord adapterRecord{};
    // Set for a transform or an opacity that the adapter is to carry out; blit() then sends the
    // record in place of a mask.
    bool useAdapterRecord = false;
    // The adapter's placement already includes the anchor, so blit() must not subtract it once
    // more.
    bool adapterTransforms = false;

    explicit Renderer(const RenderObjectArgs &args) : a(args), vm(args.vm) {}

    int32_t learnColourFilter();
    int32_t lookUp();
    int32_t settleStyle();
    int32_t applyStyle(int32_t &x, int32_t &y, int32_t &width, int32_t &height);
    int32_t insertLayer(int32_t x, int32_t y, int32_t width, int32_t height, bool &blitAllowed);
    int32_t blit(int32_t x, int32_t y, int32_t width, int32_t height);
    int32_t run();
};

// Runs before the lookup, because a text image is rendered there and needs to know whether a
// filter will want its colours. Other types only take over the caller's flag.
int32_t Renderer::learnColourFilter()
{
    colourFilter = (a.flags & RENDER_COLORFILTER) ? 1 : 0;
    if (!isTextType(a.type))
        return 0;
    if (a.tags) {
        // Ready tags win over the options table, as in settleStyle(), so the answer matches the
        // style that will be used.
        colourFilter |= gfx_HasColorFilter(a.tags->filters) ? 1 : 0;
    } else if (!a.transform && a.optionsIndex) {
        DrawTransform t{};
        DrawTags trial{};
        // A trial parse just to see the filters. The sizes are placeholders, since the object's
        // real size is not known before the lookup; the results other than the filters are thrown
        // away, and settleStyle() parses again.
        const int32_t rc = gfx_ParseDrawTags(vm, a.optionsIndex, 640, 480, 640, 480, 0, &t, &trial,
                                             DTPARSE_INITDEFAULTS | DTPARSE_REQUIRETABLE);
        if (rc)
            return rc;
        colourFilter |= gfx_HasColorFilter(trial.filters) ? 1 : 0;
    }
    return 0;
}

// Finds the object and fills the working set. Brushes, text objects and background pictures lend
// their bitmaps, while anim frames and rendered texts may bring new ones that the set has to free.
int32_t Renderer::lookUp()
{
    const uint32_t keptAlive = (a.flags & (RENDER_LAYERCALLER | RENDER_KEPTALIVE)) ? uint32_t(LOOKUP_KEPTALIVE) : 0u;
    int32_t rc = 0;
    switch (a.type) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART: {
        if ((rc = endSelectionOnObject(vm, display, output, OBJ_BRUSH, a.id, 0)))
            return rc;
        output = currentOutput(display);
        uint32_t lookup = keptAlive;
        // Brushes on the adapter are accepted only where the output can take them: a video
        // selection or a double buffer kept by the adapter.
        if (display->selection.video || (display->doubleBuffering && display->adapterDoubleBuffer))
            lookup |= LOOKUP_ALLOWHARDWARE;
        if ((rc = brush_FindBrush(vm, &a.id, &brush, lookup)))
            return rc;
        // An adapter brush is tied to the display it was made for and cannot be drawn on another.
        if (brush->hardware && brush->display != display)
            return ERR_INCOMPATBRUSH;
        if (a.type == OBJ_BRUSHPART && brush->imageType == IMAGETYPE_VECTOR)
            return ERR_BRUSHTYPE;
        hardware = brush->hardware != 0;
        ws.pixels = brush->bitmaps.pixels;
        ws.mask = brush->bitmaps.mask;
        ws.alpha = brush->bitmaps.alpha;
        ws.pens = brush->bitmaps.pens;
        ws.palette = brush->bitmaps.palette;
        ws.depth = brush->depth;
        ws.transparentPen = brush->transparentColor;
        ws.image = brush->image;
        ws.vector = brush->imageType == IMAGETYPE_VECTOR;
        ws.fullWidth = brush->width;
        ws.fullHeight = brush->height;
        return 0;
    }
    case OBJ_ANIM: {
        if ((rc = endSelectionOnObject(vm, display, output, OBJ_ANIM, a.id, a.frame)))
            return rc;
        output = currentOutput(display);
        if ((rc = anim_FindAnim(vm, &a.id, &anim, keptAlive)))
            return rc;
        // Frames count from 0 here, so the last valid one is frameCount - 1.
        if (a.frame < 0 || a.frame >= anim->frameCount)
            return ERR_ANIMFRAME;
        uint32_t isNew = 0;
        rc = anim_GetFrameImage(vm, anim, a.frame, 0, 1, &ws.pixels, &ws.mask, &ws.alpha, &ws.pens, &ws.palette,
                                &ws.depth, &ws.transparentPen, &ws.image, &isNew);
        // The ownership flags are set before the error is looked at, so whatever a failed call did
        // return is still freed by the working set.
        ws.owned = isNew != 0;
        ws.releaseImage = ws.image != nullptr;
        if (rc)
            return rc;
        frameDelay = anim_GetFrameDelay(anim, a.frame);
        frameCount = anim->frameCount;
        ws.vector = anim->animType == ANIMTYPE_VECTOR;
        // A frame size of 0 means that the frames have the size of the anim itself.
        ws.fullWidth = anim->frameWidth ? anim->frameWidth : anim->width;
        ws.fullHeight = anim->frameHeight ? anim->frameHeight : anim->height;
        return 0;
    }
    case OBJ_TEXTOBJECT:
        // With a TextDrawData the text is rendered afresh below, even for a text object; without
        // one the object's stored bitmaps are used.
        if (!a.text) {
            if ((rc = txt_FindTextObject(vm, &a.id, &textObject, keptAlive)))
                return rc;
            TextObject &t = *textObject;
            // An object with nothing but an alpha channel gets a bitmap filled with its text
            // colour. The mask drops the top byte of the colour, leaving red, green and blue.
            if (colourFilter && t.bitmaps.alpha && !t.bitmaps.pixels) {
                // A colour filter needs colours to work on; the object keeps them for next time.
                EngineBitmap *p = gfx_AllocPixelBitmap(t.width, t.height, 0, nullptr);
                if (!p)
                    return ERR_BITMAP;
                if ((rc = gfx_FillBitmapRect(p, 0, 0, t.width, t.height, t.color & 0xFFFFFF))) {
                    gfx_FreePixelBitmap(p);
                    return rc;
                }
                t.bitmaps.pixels = p;
            }
            ws.pixels = t.bitmaps.pixels;
            ws.mask = t.bitmaps.mask;
            ws.alpha = t.bitmaps.alpha;
            ws.pens = t.bitmaps.pens;
            ws.palette = t.bitmaps.palette;
            ws.depth = t.depth;
            ws.transparentPen = t.transparentPen;
            ws.image = t.image;
            ws.vector = t.vector;
            ws.fullWidth = t.width;
            ws.fullHeight = t.height;
            // A vector text is placed without an offset; only bitmap texts carry one.
            textOffsetX = t.vector ? 0 : t.offsetX;
            textOffsetY = t.vector ? 0 : t.offsetY;
            return 0;
        }
        [[fallthrough]];
    case OBJ_TEXTOUT:
    case OBJ_PRINT: {
        if (!a.text)
            return ERR_WRONGUSAGE;
        int32_t w = 0, h = 0;
        rc = txt_RenderTextImage(a.text, colourFilter, &ws.pixels, &ws.mask, &ws.alpha, &ws.pens, &ws.palette,
                                 &ws.transparentPen, &ws.vector, &ws.image, &w, &h, &ws.depth);
        // A rendered text is private to this draw, so all of it is marked before the error test
        // and is freed if the rendering fails half way.
        ws.owned = true;
        ws.ownsPalette = ws.palette != nullptr;
        ws.releaseImage = ws.image != nullptr;
        if (rc)
            return rc;
        ws.fullWidth = w;
        ws.fullHeight = h;
        textOffsetX = a.text->offsetX;
        textOffsetY = a.text->offsetY;
        return 0;
    }
    case OBJ_BGPICPART: {
        // An id of -1 without a handle stands for the picture that the display is showing. Without
        // such a picture the error carries -1 as its number argument.
        if (a.id.id == -1 && !a.id.handle) {
            if (!display->bgpic) {
                err_SetNumberArg(-1);
                return ERR_FINDBGPIC;
            }
            const ObjectId shown{display->bgpic->header.id, display->bgpic->header.handle};
            rc = bgpic_FindBGPic(vm, &shown, &bgpic, LOOKUP_KEPTALIVE);
        } else {
            rc = bgpic_FindBGPic(vm, &a.id, &bgpic, keptAlive);
        }
        if (rc)
            return rc;
        const RenderTarget &t = bgpic->target;
        ws.palette = t.palette;
        ws.depth = t.depth;
        ws.transparentPen = bgpic->transparentColor;
        ws.vector = bgpic->imageType == IMAGETYPE_VECTOR;
        // Only the size is needed here: run() gets the pixels later, once the part's origin and
        // size have been checked.
        if (outputSlots || a.bgpicLayers) {
            ws.fullWidth = t.sourceWidth;
            ws.fullHeight = t.sourceHeight;
        } else {
            // The picture as the display shows it.
            const bool scaled = t.scaled.pixels || t.scaled.pens;
            const TargetBitmaps &b = scaled ? t.scaled : t.source;
            ws.pixels = b.pixels;
            ws.mask = b.mask;
            ws.alpha = b.alpha;
            ws.pens = b.pens;
            ws.fullWidth = scaled ? t.scaledWidth : t.sourceWidth;
            ws.fullHeight = scaled ? t.scaledHeight : t.sourceHeight;
        }
        return 0;
    }
    case OBJ_VIDEO: {
        VideoRecord *video = nullptr;
        if ((rc = vid_FindVideo(&a.id, &video, keptAlive)))
            return rc;
        vid_GetVideoSize(video, &ws.fullWidth, &ws.fullHeight);
        // The frame is the caller's bitmap and stays borrowed; the video record provides only the
        // size.
        ws.pixels = a.videoFrame;
        return 0;
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

// Settles the style from the first source present: ready transform or tags, then the options
// table, then the defaults. Needs partWidth and partHeight, because sizes and anchors in the style
// refer to them.
int32_t Renderer::settleStyle()
{
    if (a.transform || a.tags) {
        if (a.transform) {
            tr = *a.transform;
            // A layer's stored transform may have been worked out for another size, so its matrix
            // is rebuilt for this part.
            if (a.flags & RENDER_LAYERCALLER)
                gfx_UpdateStyleMatrix(&tr, partWidth, partHeight);
        } else {
            gfx_GetDefaultDrawTransform(&tr);
        }
        if (a.tags)
            tags = *a.tags;
        else
            gfx_GetDefaultDrawTags(&tags);
        return 0;
    }
    if (a.optionsIndex) {
        int32_t targetW = partWidth, targetH = partHeight;
        // Where the frames are stored in a size other than the anim's, the style aims at the
        // anim's size: frames of 64 by 64 in an anim of 128 by 128 are drawn at 128 by 128.
        if (anim && (anim->frameWidth || anim->frameHeight) &&
            (anim->frameWidth != anim->width || anim->frameHeight != anim->height)) {
            targetW = anim->width;
            targetH = anim->height;
        }
        return gfx_ParseDrawTags(vm, a.optionsIndex, partWidth, partHeight, targetW, targetH,
                                 gfx_DefaultTransform.smoothScale, &tr, &tags,
                                 a.type == OBJ_BGPICPART ? uint32_t(DTPARSE_INITDEFAULTS)
                                                         : uint32_t(DTPARSE_INITDEFAULTS | DTPARSE_REQUIRETABLE));
    }
    gfx_GetDefaultDrawTransform(&tr);
    gfx_GetDefaultDrawTags(&tags);
    // The default matrix is rebuilt only if the defaults hold a size, a scale, a rotation or an
    // explicit matrix; otherwise it is used as it comes.
    if (tr.explicitMatrixSet || tr.targetWidth || tr.targetHeight || tr.scaleX != 1.0 || tr.scaleY != 1.0 ||
        tr.rotation != 0.0)
        gfx_UpdateStyleMatrix(&tr, partWidth, partHeight);
    return 0;
}

// Without layers: the transform, the filters and the transparency, each on the working set.
int32_t Renderer::applyStyle(int32_t &x, int32_t &y, int32_t &width, int32_t &height)
{
    const double anchor[2] = {tr.anchorX, tr.anchorY};
    const bool displayOutput = display->directWindowOutput != 0;
    // The transform goes first, so that filters and transparency work on the bitmaps that are
    // really drawn. It also changes x, y, width and height for the caller.
    if (!isIdentity(&tr.m0)) {
        // The adapter does the work itself; only the resulting rectangle is computed here, and the
        // matrix travels to the blit in the adapter record.
        if (hardware && displayOutput && gfx_QueryAdapterCaps(ADAPTERCAPS_200)) {
            int32_t nx = 0, ny = 0, nw = 0, nh = 0;
            gfx_TransformPlacement(x, y, 0, 0, width, height, width, height, anchor, &tr.m0, &nx, &ny, &nw, &nh,
                                   nullptr);
            adapterTransforms = useAdapterRecord = true;
            adapterRecord.transform = &tr.m0;
            // Here -1 means that no opacity was asked for; the transparency step below overwrites
            // it with 0 to 255.
            adapterRecord.opacity = -1;
            adapterRecord.anchorX = tr.anchorX;
            adapterRecord.anchorY = tr.anchorY;
            x = nx;
            y = ny;
            width = nw;
            height = nh;
        } else if (textObject) {
            // The text object borrows this draw's transform for one rendering. It is put back
            // before the error test, so the object never keeps a pointer into the Renderer.
            DrawTransform *saved = textObject->transform;
            textObject->transform = &tr;
            RenderBitmapRecord r{};
            const int32_t rc = txt_RenderTextObjectStyled(vm, textObject, colourFilter, &r);
            textObject->transform = saved;
            NewBitmaps made;
            // Moved into the guard at once, so that the error return below frees them.
            made.pixels = r.pixels;
            made.mask = r.mask;
            made.alpha = r.alpha;
            made.pens = r.pens;
            if (rc)
                return rc;
            int32_t nx = 0, ny = 0, nw = 0, nh = 0;
            gfx_TransformPlacement(x, y, 0, 0, width, height, width, height, anchor, &tr.m0, &nx, &ny, &nw, &nh,
                                   nullptr);
            x = nx;
            y = ny;
            // The size comes from the rendered bitmaps and not from the computed placement, since
            // the blit must not read beyond them.
            width = int32_t(r.width);
            height = int32_t(r.height);
            ws.replace(made.pixels, made.mask, made.alpha, made.pens, width, height);
            made.release();
            if (r.image)
                img_Release(r.image);
        } else {
            // Covers the transform call, which may render a vector text again; the flag is raised
            // only if a colour filter will follow.
            TextRenderFlag flag((a.type == OBJ_TEXTOUT || a.type == OBJ_PRINT) && colourFilter ? a.text : nullptr, 1);
            NewBitmaps made;
            int32_t nx = 0, ny = 0, nw = 0, nh = 0;
            // Only an image handle together with the vector type is drawn from its source;
            // anything else is transformed as bitmaps.
            const bool vectorImage = ws.vector && ws.image;
            const int32_t rc = gfx_ScaleOrTransform(
                vm, vectorImage ? XFORM_VECTOR : XFORM_BITMAPS, ws.image, ws.pixels, ws.mask, ws.alpha, ws.pens, ws.sx,
                ws.sy, x, y, width, height, anchor, &tr.m0, tr.smoothScale, ws.key(), display, &made.pixels,
                &made.mask, &made.alpha, &made.pens, &nx, &ny, &nw, &nh);
            if (rc)
                return rc;
            x = nx;
            y = ny;
            width = nw;
            height = nh;
            ws.replace(made.pixels, made.mask, made.alpha, made.pens, width, height);
            made.release();
        }
    }
    if (gfx_HasEnabledFilter(tags.filters)) {
        if (hardware)
            return ERR_HWBRUSHFUNC;
        // Filters write into the bitmaps they are given, so a borrowed set is copied first;
        // otherwise the owning library's object would change with each draw. Just the drawn part
        // is copied, after which the origin is 0, 0.
        if (!ws.owned) {
            NewBitmaps made;
            const int32_t rc =
                gfx_CopyBitmapSet(ws.pixels, ws.mask, ws.alpha, ws.pens, ws.pens ? ws.palette : nullptr, ws.sx, ws.sy,
                                  width, height, 0, 0, nullptr, nullptr, &made.pixels, &made.mask, &made.alpha,
                                  &made.pens, ws.pens && ws.palette ? &made.palette : nullptr);
            if (rc)
                return rc;
            // The palette is kept aside because replace() deals with bitmaps only; the set takes
            // it over by hand below.
            uint32_t *palette = made.palette;
            const bool ownedBefore = ws.ownsPalette;
            ws.replace(made.pixels, made.mask, made.alpha, made.pens, width, height);
            if (palette) {
                if (ownedBefore)
                    os_Free(ws.palette);
                ws.palette = palette;
                ws.ownsPalette = true;
            }
            made.release();
        }
        gfx_ApplyFilters(tags.filters, ws.pixels, ws.mask, ws.alpha, ws.pens, ws.palette, width, height, 0);
    }
    if (tags.transparency != 0) {
        // Opacity needs true colours to mix, so an image with pens is refused.
        if (ws.pens)
            return ERR_NOPALETTEIMAGE;
        // Transparency and opacity run in opposite directions: a transparency of 55 gives an
        // opacity of 200, and 255 gives 0.
        const int32_t opacity = 255 - tags.transparency;
        if (hardware) {
            if (!displayOutput || !gfx_QueryAdapterCaps(ADAPTERCAPS_400))
                return ERR_HWBRUSHFUNC;
            // May follow an adapter transform, in which case the matrix set above stays in the
            // record and both are done in one blit.
            useAdapterRecord = true;
            adapterRecord.opacity = opacity;
            adapterRecord.anchorX = tr.anchorX;
            adapterRecord.anchorY = tr.anchorY;
        } else if (ws.owned) {
            // Private bitmaps can be changed in place. Both pointers go in by address, since the
            // call may put an alpha channel where there was a mask.
            const int32_t rc = gfx_ApplyTransparencyToAlpha(&ws.alpha, &ws.mask, width, height, opacity);
            if (rc)
                return rc;
        } else {
            // Borrowed bitmaps stay untouched; the faded alpha channel is a separate plane that
            // the blit uses in their place.
            const int32_t rc = fadeIntoNewAlpha(ws, width, height, opacity, fadeAlpha);
            if (rc)
                return rc;
        }
    }
    return 0;
}

// Hands the draw to the layer list with its style unapplied. Who owns the private bitmaps after an
// insertion differs by type, so each case clears the working set's flags in its own way.
int32_t Renderer::insertLayer(int32_t x, int32_t y, int32_t width, int32_t height, bool &blitAllowed)
{
    const uint32_t flags = a.flags | RENDER_LAYERINSERT;
    // The layer number counts only when the call comes from the layer code; otherwise -1 is
    // passed.
    const intptr_t layer = (a.flags & RENDER_LAYERCALLER) ? a.layer : -1;
    int32_t rc = 0;
    switch (a.type) {
    case OBJ_ANIM: {
        const bool own = ws.owned;
        ImageHandle *image = ws.releaseImage ? ws.image : nullptr;
        rc = anim_AddAnimLayer(vm, &a.id, x, y, width, height, &tr, &tags, own ? ws.pixels : nullptr,
                               own ? ws.mask : nullptr, own ? ws.alpha : nullptr, own ? ws.pens : nullptr,
                               own ? ws.palette : nullptr, image, a.frame, frameCount, frameDelay, layer, flags);
        // The layer owns the handle now, or the insertion released it.
        ws.releaseImage = false;
        // A failed insertion leaves the frame's bitmaps with the working set, which frees them;
        // only a successful one takes them over.
        if (!rc && own) {
            ws.owned = false;
            ws.ownsPalette = false;
        }
        break;
    }
    case OBJ_TEXTOBJECT:
        // Receives the position twice, without and with the text offset, because run() has already
        // added the offset to x and y.
        rc = txt_InsertTextLayer(vm, &a.id, x - textOffsetX, y - textOffsetY, ws.sx, ws.sy, x, y, width, height, &tr,
                                 &tags, layer, flags);
        break;
    case OBJ_TEXTOUT:
    case OBJ_PRINT:
    {
        // The layer is built from the text record, so the offsets have to be stored there before
        // the insertion.
        a.text->imageOffsetX = textOffsetX;
        a.text->imageOffsetY = textOffsetY;
        const bool own = ws.owned;
        rc = txt_AddTextLayer(vm, a.type, x, y, width, height, &tr, &tags, own ? ws.pixels : nullptr,
                              own ? ws.mask : nullptr, own ? ws.alpha : nullptr, own ? ws.pens : nullptr,
                              own && ws.ownsPalette ? ws.palette : nullptr, a.text, layer, ws.depth,
                              ws.transparentPen, flags);
        // The layer owns the bitmaps now, or the insertion freed them.
        if (own) {
            ws.owned = false;
            ws.ownsPalette = false;
        }
        break;
    }
    case OBJ_BGPICPART:
        if (a.bgpicLayers) {
            // The layer must have bitmaps of its own, since the rendered picture lasts only as
            // long as this draw. The guard frees the copy on each error return before the
            // insertion.
            NewBitmaps made;
            if ((rc = gfx_AllocPixelsOrPens(width, height, ws.pens ? 1 : 0, &made.pixels, &made.pens)))
                return rc;
            if ((rc = gfx_CopyBitmapRect(ws.pixels, ws.pens, ws.sx, ws.sy, made.pixels, made.pens, 0, 0, width,
                                         height)))
                return rc;
            if (ws.pens && ws.palette) {
                made.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0));
                if (!made.palette)
                    return ERR_MEM;
                std::memcpy(made.palette, ws.palette, 256 * sizeof(uint32_t));
            }
            // The insertion owns the copy from here on, failing or not.
            rc = layer_AddImageLayer(vm, a.type, &a.id, ws.sx, ws.sy, x, y, width, height, &tr, &tags, made.pixels,
                                     nullptr, nullptr, made.pens, made.palette, layer, flags, a.layerExtra);
            made.release();
            break;
        }
        [[fallthrough]];
    case OBJ_BRUSH:
    case OBJ_BRUSHPART:
        // No bitmaps are passed along: the layer refers to the object by its id, with the part
        // given by origin and size.
        rc = layer_AddImageLayer(vm, a.type, &a.id, ws.sx, ws.sy, x, y, width, height, &tr, &tags, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, layer, flags, a.layerExtra);
        break;
    case OBJ_VIDEO:
        rc = layer_AddImageLayer(vm, a.type, &a.id, ws.sx, ws.sy, x, y, width, height, &tr, &tags, a.videoFrame,
                                 nullptr, nullptr, nullptr, nullptr, layer, flags, a.layerExtra);
        break;
    default:
        break;
    }
    // The insertion lowers an insert position past the list; the caller's tags learn the place.
    if (a.tags)
        a.tags->insertPos = tags.insertPos;
    if (rc)
        return rc;
    // A direct draw can stand in for the new layer only if it would look the same. With a
    // transform or effects it would not, so run() then skips the blit.
    blitAllowed = isIdentity(&tr.m0) && !(a.flags & RENDER_NOBLITAFTERLAYER) && tags.effects == 0;
    return 0;
}

// Puts the finished image on the current output, or records the area where drawing at once is not
// wanted.
int32_t Renderer::blit(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (a.type == OBJ_PRINT && a.text && !(a.flags & RENDER_LAYERCALLER)) {
        // After a text that stayed on its line, the cursor moves on from where it was; otherwise
        // it is counted from the left margin. This comes before the early returns below, so
        // printing into a selected background picture moves the cursor too.
        if (a.text->endedOnLine)
            display->cursorX += a.text->advanceX;
        else
            display->cursorX = display->textMarginLeft + a.text->advanceX;
        display->cursorY += a.text->advanceY;
    }
    if (!adapterTransforms) {
        // From the anchor point to the top left corner, rounded toward zero: a part 101 wide with
        // an anchor of 0.5 moves left by 50. The size before the transform is used here.
        x -= int32_t(std::trunc(double(partWidth) * tr.anchorX));
        y -= int32_t(std::trunc(double(partHeight) * tr.anchorY));
    }
    SelectionState &sel = display->selection;
    if (sel.targetType == SELTARGET_BGPIC) {
        layer_AddBoundsToRects(vm, &display->dirty, output, nullptr);
        return 0;
    }
    // A display with scaled output and a factor other than 1.0 gets no direct draw at all; with
    // both factors at 1.0 the blit goes ahead without a dirty rectangle.
    if (sel.targetType == SELTARGET_DISPLAY && gfx_DisplayScaledOutput(display)) {
        if (display->input.scaleX != 1.0 || display->input.scaleY != 1.0)
            return 0;
    } else if (display->doubleBuffering && !display->adapterDoubleBuffer) {
        disp_AddDirtyRect(&display->dirty, x, y, width, height);
    }
    EngineBitmap *mask = fadeAlpha.alpha ? nullptr : ws.mask;
    EngineBitmap *alpha = fadeAlpha.alpha ? fadeAlpha.alpha : ws.alpha;
    uint32_t flags = BLIT_DRAWBUFFER | BLIT_REDRAW | BLIT_DIRECT;
    if (useAdapterRecord) {
        flags |= BLIT_NOCLIP;
        // The blit takes the adapter record through its mask argument, so an adapter draw cannot
        // carry a mask as well.
        mask = reinterpret_cast<EngineBitmap *>(&adapterRecord);
    }
    return gfx_Blit(vm, ws.pixels, ws.sx, ws.sy, sel.pixels, nullptr, nullptr, 0, x, y, width, height, ws.fullWidth,
                    ws.fullHeight, output ? output->scaledWidth : 0, output ? output->scaledHeight : 0, flags, mask,
                    alpha, ws.pens, ws.palette, ws.key(), -1, -1, -1, output ? output->clipRegion : nullptr, nullptr);
}

// Checks come before changes: size, style and range errors are all found before a layer is added
// or a pixel is drawn.
int32_t Renderer::run()
{
    display = disp_GetCurrentDisplay();
    if (!display)
        return ERR_OUTPUTDEVICE;
    // Must be known before the lookup, which compares it with the object to be drawn.
    output = currentOutput(display);
    outputSlots = a.type == OBJ_BGPICPART && a.outPixels;
    int32_t rc = learnColourFilter();
    if (rc)
        return rc;
    if ((rc = lookUp()))
        return rc;
    // A TextDrawData of a text object: the rendered image goes back to the caller.
    if (a.type == OBJ_TEXTOBJECT && a.text) {
        // The caller takes over bitmaps, palette and image, so the ownership flags are cleared
        // last. Without a record to fill, they stay set and the rendering is freed.
        if (a.bitmaps) {
            RenderBitmapRecord &r = *a.bitmaps;
            r.pixels = ws.pixels;
            r.mask = ws.mask;
            r.alpha = ws.alpha;
            r.pens = ws.pens;
            r.palette = ws.palette;
            r.image = ws.image;
            r.transparentPen = ws.transparentPen;
            r.width = ws.fullWidth;
            r.height = ws.fullHeight;
            r.depth = ws.depth;
            r.textOffsetX = textOffsetX;
            r.textOffsetY = textOffsetY;
            ws.owned = ws.ownsPalette = ws.releaseImage = false;
        }
        return 0;
    }
    if (ws.pens && pal_PaletteMode == PALETTEMODE_PEN && !gfx_TargetDepthFits(1, ws.depth))
        return ERR_DEPTHMISMATCH;
    const bool part = a.type == OBJ_BRUSHPART || a.type == OBJ_BGPICPART;
    // Only parts use the requested size; other types are drawn whole, and a different size has to
    // come from the style.
    partWidth = part ? a.width : ws.fullWidth;
    partHeight = part ? a.height : ws.fullHeight;
    if (partWidth < 1 || partHeight < 1)
        return ERR_BADDIMENSIONS;
    if ((rc = settleStyle()))
        return rc;
    // These vector objects have been transformed as objects already and are refused as layers. The
    // test needs the lookup's result and must stay ahead of insertLayer().
    if (display->layersOn && brush && brush->imageType == IMAGETYPE_VECTOR && brush->vectorTransformed)
        return ERR_TFVBRUSH;
    if (display->layersOn && anim && anim->animType == ANIMTYPE_VECTOR && anim->vectorTransformed)
        return ERR_TFVANIM;
    if (display->layersOn && textObject && textObject->vector && textObject->vectorTransformed)
        return kTransformedVectorTextLayer;

    // The position of the anchor point, and the part's origin inside the object.
    int32_t x = gfx_ResolveXPosition(a.x, partWidth, 0, tr.anchorX) + textOffsetX;
    int32_t y = gfx_ResolveYPosition(a.y, partHeight, 0, tr.anchorY) + textOffsetY;
    int32_t sx = part ? gfx_ResolveXPosition(a.sx, partWidth, ws.fullWidth, 0.0) : 0;
    int32_t sy = part ? gfx_ResolveYPosition(a.sy, partHeight, ws.fullHeight, 0.0) : 0;
    // In this mode a destination of -1 means the part's own place in the picture. The raw argument
    // is tested, because x has been resolved by now.
    if (a.type == OBJ_BGPICPART && sys_GetMalibuKludge()) {
        if (a.x == -1)
            x = sx;
        if (a.y == -1)
            y = sy;
    }
    if (sx < 0 || sy < 0)
        return ERR_NEGCOORDS;
    if (sx >= ws.fullWidth || sy >= ws.fullHeight)
        return ERR_COORDSRANGE;
    int32_t width = partWidth, height = partHeight;
    // The part is cut at the image's edge, not refused: with a full width of 100 and sx 80, a
    // width of 50 becomes 20. The sum is 64-bit so that a huge width cannot wrap past the test.
    if (int64_t(sx) + width > ws.fullWidth)
        width = ws.fullWidth - sx;
    if (int64_t(sy) + height > ws.fullHeight)
        height = ws.fullHeight - sy;
    ws.sx = sx;
    ws.sy = sy;

    const int32_t selType = display->selection.targetType;
    // An output that has not been prepared yet gets its selection's prepare step first, before the
    // style work and the blit.
    if ((selType == SELTARGET_PIXELS || selType == MASK || selType == ALPHACHANNEL) && output && !output->prepared &&
        display->selection.prepare) {
        if ((rc = display->selection.prepare(vm)))
            return rc;
    }

    // Declared ahead of the output slots being filled, so that it watches over every error return
    // from there on.
    OutputCopies copies(a);
    if (a.type == OBJ_BGPICPART) {
        if (a.bgpicLayers) {
            EngineBitmap *pixels = nullptr, *pens = nullptr;
            uint32_t isPrivate = 0;
            if ((rc = bgpic_RenderBGPicImage(vm, bgpic, sx, sy, width, height, &pixels, &pens, &isPrivate)))
                return rc;
            // The part is drawn at its own place in a picture-sized bitmap.
            ws.replace(pixels, nullptr, nullptr, pens, bgpic->target.scaledWidth, bgpic->target.scaledHeight);
            ws.sx = sx;
            ws.sy = sy;
            // replace() marks the set as owned; the renderer's answer corrects that, as it may
            // have lent the picture's own bitmaps.
            ws.owned = isPrivate != 0;
        } else if (outputSlots) {
            if (!display->layersOn) {
                const TargetBitmaps &src = bgpic->target.source;
                if (a.outPalette)
                    *a.outPalette = ws.palette;
                if (a.outDepth)
                    *a.outDepth = ws.depth;
                // For the whole picture the caller is lent the source bitmaps themselves, and the
                // "new" flags stay 0 as the entry point set them. Any smaller part is a copy.
                if (sx == 0 && sy == 0 && width == ws.fullWidth && height == ws.fullHeight) {
                    *a.outPixels = src.pixels;
                    if (a.outPens)
                        *a.outPens = src.pens;
                } else {
                    EngineBitmap *pixels = nullptr, *pens = nullptr;
                    if ((rc = gfx_CopyBitmapSet(src.pixels, nullptr, nullptr, src.pens, nullptr, sx, sy, width, height,
                                                0, 0, nullptr, nullptr, &pixels, nullptr, nullptr, &pens, nullptr)))
                        return rc;
                    *a.outPixels = pixels;
                    if (a.outPixelsNew)
                        *a.outPixelsNew = pixels != nullptr;
                    // A caller without a slot for the pens could not free them, so they are
                    // dropped here.
                    if (a.outPens)
                        *a.outPens = pens;
                    else if (pens)
                        gfx_FreePenPlane(pens);
                    if (a.outPensNew)
                        *a.outPensNew = a.outPens && pens;
                }
            }
        }
    }

    bool blitAllowed = true;
    if (!display->layersOn) {
        if ((rc = applyStyle(x, y, width, height)))
            return rc;
    } else if ((rc = insertLayer(x, y, width, height, blitAllowed))) {
        return rc;
    }
    // Layer callers want the layer only, and callers with output slots already have their result;
    // neither gets a draw on the output.
    if (blitAllowed && !(a.flags & (RENDER_LAYERCALLER | RENDER_NOBLIT)) && !outputSlots)
        rc = blit(x, y, width, height);
    // From here on the copies in the slots belong to the caller.
    copies.done = true;
    return rc;
}

}  // namespace

// All output slots are cleared first, so a caller finds null and 0 in them on any error, however
// early. RENDER_TRANSFORMONLY leaves before a Renderer exists, as it needs no output.
int32_t gfx_RenderStyledObjectArgs(const RenderObjectArgs *args)
{
    if (args->outPixels)
        *args->outPixels = nullptr;
    if (args->outPens)
        *args->outPens = nullptr;
    if (args->outPalette)
        *args->outPalette = nullptr;
    if (args->outDepth)
        *args->outDepth = 0;
    if (args->outPixelsNew)
        *args->outPixelsNew = 0;
    if (args->outPensNew)
        *args->outPensNew = 0;
    if (args->flags & RENDER_TRANSFORMONLY)
        return transformOnly(*args);
    Renderer r(*args);
    return r.run();
}

int32_t gfx_RenderStyledObject(VMState *vm, intptr_t layer, void *layerRecord, int32_t type, const ObjectId *id,
                               EngineBitmap *videoFrame, int32_t frame, int32_t sx, int32_t sy, int32_t x, int32_t y,
                               int32_t width, int32_t height, uint32_t bgpicLayers, int32_t optionsIndex,
                               DrawTransform *transform, DrawTags *tags, TextDrawData *text,
                               RenderBitmapRecord *bitmaps, EngineBitmap **outPixels, EngineBitmap **outPens,
                               uint32_t **outPalette, int32_t *outDepth, uint32_t *outPixelsNew, uint32_t *outPensNew,
                               uintptr_t layerExtra, uint32_t flags)
{
    // The values are matched to the fields by position, so this list must keep the order in which
    // RenderObjectArgs declares them. A null id becomes an empty one, for objects that are not
    // looked up.
    RenderObjectArgs args{vm,          layer,     layerRecord, type,       id ? *id : ObjectId{}, videoFrame,
                          frame,       sx,        sy,          x,          y,                      width,
                          height,      bgpicLayers, optionsIndex, transform, tags,                  text,
                          bitmaps,     outPixels, outPens,     outPalette, outDepth,               outPixelsNew,
                          outPensNew,  layerExtra, flags};
    return gfx_RenderStyledObjectArgs(&args);
}
