// Offscreen selections: beginning, preparing before the first drawing, and ending with the
// write-back.
#include "gfx/gfx_select.h"

#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/os_pixmap.h"
#include "gfx/palette/pal.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"
#include "vm/err/err_codes.h"

namespace {

// The planes of a selected object and the slots its mask and alpha channel live in.
struct Selected {
    // The brush, picture, anim or layer the planes belong to. It goes into the render target as
    // its owner node, which the write-back casts back by owner kind.
    void *node = nullptr;
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t width = 0, height = 0, depth = 0;
    // Non-zero only for a hardware brush. Its mask and alpha selections then draw through the
    // pixels instead of separate planes.
    uint32_t video = 0;
    // Pointers into the object itself, so that the prepare step can swap in a newly made mask or
    // alpha channel. They may stay NULL and are tested before each write.
    EngineBitmap **maskSlot = nullptr, **alphaSlot = nullptr;
    // Planes a layer rendered for the selection; they become the layer's own.
    bool rendered = false;
};

// One entry of a display's layers to rebuild when a background-picture selection ends.
struct CollectedLayer {
    // Must stay the first member: list nodes are cast straight to CollectedLayer and freed through
    // the node pointer.
    ListNode node;
    mvLayer *layer;
};

// The output a display has when no selection is in force, or NULL without a display or picture.
// The cast relies on the render target lying at the very start of the picture node.
RenderTarget *ownTarget(DisplayRecord *display)
{
    return display ? reinterpret_cast<RenderTarget *>(display->bgpic) : nullptr;
}

bool sameId(const ObjectId &a, const ObjectId &b)
{
    return a.id == b.id && a.handle == b.handle;
}

// The checks an anim passes before one of its frames is selected.
int32_t checkAnimFrame(const AnimNode *anim, int32_t frame)
{
    if (anim->diskBased)
        return ERR_ANIMDISK;
    if (anim->animType == ANIMTYPE_VECTOR)
        return ERR_VECTORANIM;
    // Frames count from 1 here, so 0 is refused as well; an anim of 10 frames takes 1 to 10.
    if (frame < 1 || frame > anim->frameCount)
        return ERR_ANIMFRAME;
    return 0;
}

// Call only after checkAnimFrame has passed, because the frame number indexes the array unchecked.
// Frame 1 reads frames[0].
void fromFrame(Selected *s, AnimNode *anim, int32_t frame)
{
    AnimFrame &f = anim->frames[frame - 1];
    s->node = anim;
    s->pixels = f.pixels;
    s->mask = f.mask;
    s->alpha = f.alpha;
    s->pens = f.pens;
    s->palette = f.palette;
    s->depth = f.depth;
    // A frame size of its own wins; zero means the frame is as large as the anim.
    s->width = anim->frameWidth ? anim->frameWidth : anim->width;
    s->height = anim->frameHeight ? anim->frameHeight : anim->height;
    // The slots point into the frame array, so a mask made by the prepare step lands in this one
    // frame only.
    s->maskSlot = &f.mask;
    s->alphaSlot = &f.alpha;
}

// Finds the object and reads its planes. forPrepare: the lookup of the prepare step, which
// modifies the object.
int32_t findSelected(VMState *vm, int32_t ownerKind, const ObjectId *id, int32_t targetType, int32_t frame,
                     uint32_t hardware, bool forPrepare, RenderTarget *current, Selected *s)
{
    switch (ownerKind) {
    case OBJ_BRUSH: {
        BrushNode *b;
        // The prepare step accepts a hardware brush only if the selection was begun on one, while
        // beginning a selection takes either kind and checks the adapter below.
        const uint32_t flags = forPrepare ? (LOOKUP_MODIFY | (hardware ? uint32_t(LOOKUP_ALLOWHARDWARE) : 0u))
                                          : uint32_t(LOOKUP_ALLOWHARDWARE | LOOKUP_NOVECTOR);
        if (int32_t e = brush_FindBrush(vm, id, &b, flags))
            return e;
        if (b->hardware && !forPrepare) {
            // Drawing into the mask or alpha of a hardware brush asks the adapter for a different
            // capability than drawing into its pixels. Without it the selection is refused before
            // any state changes.
            const uint32_t cap = (targetType == MASK || targetType == ALPHACHANNEL) ? ADAPTERCAPS_DRAWINTOPLANES
                                                                                   : ADAPTERCAPS_DRAWINTO;
            if (!(os_QueryAdapterCaps(cap) & cap))
                return ERR_HWBRUSH;
        }
        s->node = b;
        s->pixels = b->bitmaps.pixels;
        s->mask = b->bitmaps.mask;
        s->alpha = b->bitmaps.alpha;
        s->pens = b->bitmaps.pens;
        s->palette = b->bitmaps.palette;
        s->width = b->width;
        s->height = b->height;
        s->depth = b->depth;
        s->video = b->hardware;
        s->maskSlot = &b->bitmaps.mask;
        s->alphaSlot = &b->bitmaps.alpha;
        return 0;
    }
    case OBJ_BGPIC: {
        BGPicNode *p;
        if (int32_t e = bgpic_FindBGPic(vm, id, &p, 0))
            return e;
        if (!forPrepare) {
            if (p->imageType == IMAGETYPE_VECTOR)
                return ERR_BGPICTYPE;
            // A picture on show cannot be selected this way; gfx_BeginLayersSelection is the path
            // for the picture of the current display.
            if (bgpic_IsShownOnDisplay(p))
                return ERR_SELECTBGPIC2;
            // Drawn into, the picture is more than its fill: display fill options leave it alone.
            p->fill.fillOnly = 0;
        }
        RenderTarget &t = p->target;
        s->node = p;
        s->pixels = t.source.pixels;
        s->mask = t.source.mask;
        s->alpha = t.source.alpha;
        s->pens = t.source.pens;
        s->palette = t.palette;
        s->width = t.sourceWidth;
        s->height = t.sourceHeight;
        s->depth = t.depth;
        s->maskSlot = &t.source.mask;
        s->alphaSlot = &t.source.alpha;
        return 0;
    }
    case OBJ_ANIM: {
        AnimNode *a;
        if (int32_t e = anim_FindAnim(vm, id, &a, forPrepare ? uint32_t(LOOKUP_MODIFY) : 0u))
            return e;
        if (int32_t e = checkAnimFrame(a, frame))
            return e;
        fromFrame(s, a, frame);
        return 0;
    }
    case OBJ_LAYER: {
        // The layer number is looked up in the given target, so callers must pass the display's
        // own picture and not the offscreen target of a running selection.
        mvLayer *layer = layer_GetNthLayer(current, id->id);
        if (!layer)
            return ERR_LAYERRANGE;
        void *object;
        const int32_t shows = layer_GetShownObject(layer, &object);
        // A frame number and an anim layer need each other: a frame on any other layer is refused,
        // and so is an anim layer with frame 0.
        if (frame) {
            if (shows != OBJ_ANIM || !object)
                return ERR_NOANMLAYER;
            if (int32_t e = checkAnimFrame(static_cast<AnimNode *>(object), frame))
                return e;
        } else if (shows == OBJ_ANIM) {
            return ERR_MISSINGPARAMTR;
        }
        s->node = layer;
        if (forPrepare) {
            // Only the slots are fetched here; gfx_PrepareSelection takes the planes from the
            // render target. The frame is passed counting from 0, so a layer without frames passes
            // -1.
            layer_GetSourceMaskAlpha(vm, layer, frame - 1, &s->maskSlot, &s->alphaSlot);
            return 0;
        }
        if (int32_t e = layer_RenderLayerImage(vm, layer, frame, &s->pixels, &s->mask, &s->alpha, &s->pens,
                                               &s->palette, &s->width, &s->height, &s->depth))
            return e;
        s->rendered = true;
        return 0;
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

// The selection render target of a display, made on first use.
RenderTarget *selectionTargetOf(DisplayRecord *display)
{
    if (!display->selectionTarget)
        display->selectionTarget = static_cast<RenderTarget *>(os_Alloc(sizeof(RenderTarget), 1));
    return display->selectionTarget;
}

// Begins with the cursor and layers saved and the display's state pointed at the selection.
void enterSelection(DisplayRecord *display, int32_t width)
{
    // Passing 0 switches the display's layers off for the length of the selection; leaveSelection
    // puts them back from savedCursor.
    gfx_SaveCursorState(display, &display->savedCursor, 0, width);
    // A selection of the display library is only suspended, not ended. gfx_EndSelection sees
    // innerSuspended and hands control back to it.
    if (display->innerSelection) {
        display->innerSuspended = 1;
        display->innerSuspendedValue = display->innerSaved1;
        display->innerSelection = 0;
    }
}

void leaveSelection(DisplayRecord *display)
{
    // Shared last step of ending a selection. Whatever needs the current output, the selection
    // state or the collected layers must be done before, since all three are gone afterwards.
    gfx_ResetSelection(display, nullptr);
    disp_SetCurrentOutput(ownTarget(display));
    gfx_FreeCollectedLayers(display);
    gfx_RestoreCursorState(display, &display->savedCursor);
    // The spare display was made current only to host a selection without a display, so no display
    // is current again afterwards.
    if (display == gfx_SpareDisplay() && disp_GetCurrentDisplay() == display)
        disp_SetCurrentDisplay(nullptr);
}

}  // namespace

// Notes a layer once for rebuilding at the end of a background-picture selection. A repeated layer
// returns 0 without a second entry; the only error is ERR_MEM.
int32_t gfx_CollectLayer(DisplayRecord *display, mvLayer *layer)
{
    ListHeader &list = display->collectedLayers;
    if (!list.head)
        util_NewList(&list);
    // A node without a successor is the end mark of the list and not an entry, so the walk stops
    // before casting it.
    for (ListNode *n = list.head; n && util_NodeNext(n); n = util_NodeNext(n))
        if (reinterpret_cast<CollectedLayer *>(n)->layer == layer)
            return 0;
    auto *entry = static_cast<CollectedLayer *>(os_Alloc(sizeof(CollectedLayer), 1));
    if (!entry)
        return ERR_MEM;
    entry->layer = layer;
    util_AddTail(&list, &entry->node);
    return 0;
}

// Frees the entries, not the layers they point to. It also works on a list never used, and leaves
// an empty, initialised one.
void gfx_FreeCollectedLayers(DisplayRecord *display)
{
    ListHeader &list = display->collectedLayers;
    ListNode *n = list.head;
    while (n && util_NodeNext(n)) {
        // Read before the free, because the link lies inside the memory being released.
        ListNode *next = util_NodeNext(n);
        os_Free(n);
        n = next;
    }
    util_NewList(&list);
}

// Ends the selection state without any write-back. With a non-NULL saved the old state is copied
// out first, for gfx_RestoreSelection.
void gfx_ResetSelection(DisplayRecord *display, SelectionState *saved)
{
    if (saved)
        *saved = display->selection;
    display->selection = SelectionState{};
    // SELTARGET_DISPLAY is the sign tested throughout that no selection is in force.
    display->selection.targetType = SELTARGET_DISPLAY;
}

void gfx_RestoreSelection(DisplayRecord *display, const SelectionState *saved)
{
    display->selection = *saved;
}

// Saves the cursor, margins and layer switch, then starts the cursor at 0,0 with margins spanning
// the new output. A width of 320 gives margins 0 and 319. Only a keepLayers of exactly 1 leaves
// the layers on.
void gfx_SaveCursorState(DisplayRecord *display, CursorState *state, uint32_t keepLayers, int32_t width)
{
    state->cursorX = display->cursorX;
    state->cursorY = display->cursorY;
    state->marginLeft = display->textMarginLeft;
    state->marginRight = display->textMarginRight;
    state->layersEnabled = display->layersOn;
    if (keepLayers != 1)
        display->layersOn = 0;
    display->cursorX = 0;
    display->cursorY = 0;
    display->textMarginLeft = 0;
    display->textMarginRight = width - 1;
}

void gfx_RestoreCursorState(DisplayRecord *display, const CursorState *state)
{
    display->cursorX = state->cursorX;
    display->cursorY = state->cursorY;
    display->textMarginLeft = state->marginLeft;
    display->textMarginRight = state->marginRight;
    display->layersOn = state->layersEnabled;
}

int32_t gfx_BeginSelection(VMState *vm, int32_t ownerKind, const ObjectId *id, int32_t targetType, int32_t frame,
                           int32_t mode, int32_t comboAlphaMode)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    // Selecting again what is already selected returns at once, which keeps the cursor position
    // and the prepared state of the running selection.
    if (display && display->selection.targetType != SELTARGET_DISPLAY && display->selectionTarget &&
        disp_GetCurrentOutput() == display->selectionTarget) {
        const RenderTarget *t = display->selectionTarget;
        const SelectionState &s = display->selection;
        // A palette image selected for its pixels draws into its pens (type 30).
        const bool sameType = s.targetType == targetType ||
                              (targetType == SELTARGET_PIXELS && s.targetType == ALPHACHANNEL && s.pens && !s.alpha);
        if (sameType && t->ownerKind == ownerKind && t->frame == frame && sameId(t->owner, *id))
            return 0;
    }
    // The object is found and checked before anything changes, so that a refused one leaves the
    // selection in force as it was.
    Selected sel;
    RenderTarget *current = disp_GetCurrentOutput();
    // During a selection the current output is the offscreen target, which would be the wrong
    // place to look up a layer number; the display's own picture is used instead.
    if (display && display->selection.targetType != SELTARGET_DISPLAY && display->selectionTarget == current)
        current = ownTarget(display);
    if (int32_t e = findSelected(vm, ownerKind, id, targetType, frame, 0, false, current, &sel))
        return e;
    // A palette image has no mask or alpha to select. Its pixel selection is turned into type
    // ALPHACHANNEL with pens set, and the mode is forced to normal.
    if (sel.pens) {
        if (targetType == MASK || targetType == ALPHACHANNEL)
            return ERR_NOPALETTEIMAGE;
        targetType = ALPHACHANNEL;
        mode = SELMODE_NORMAL;
        comboAlphaMode = 0;
    }
    DisplayRecord *host = display ? display : gfx_SpareDisplay();
    // Obtained before the old selection is ended, so that running out of memory still leaves that
    // one in force.
    RenderTarget *target = selectionTargetOf(host);
    if (!target)
        return ERR_MEM;
    // The old selection shares the same render target, so its write-back must run before the
    // target is filled anew. If it had suspended a display library selection, ending it revives
    // that one and enterSelection suspends it again.
    if (display && display->selection.targetType != SELTARGET_DISPLAY && !display->innerSelection) {
        if (int32_t e = gfx_EndSelection(vm, display, 0))
            return e;
    }
    if (!display)
        disp_SetCurrentDisplay(host);

    gfx_InitRenderTarget(target, ownerKind, sel.node, frame, id, sel.pixels, sel.mask, sel.alpha, sel.pens,
                         sel.width, sel.height, sel.depth, 1);
    // Set after the initialisation, which is not given the palette.
    target->palette = sel.palette;
    // Cleared so that gfx_PrepareSelection does its work once for this selection. If it never
    // runs, gfx_EndSelection writes nothing back.
    target->prepared = 0;
    disp_SetCurrentOutput(target);
    enterSelection(host, sel.width);

    SelectionState &s = host->selection;
    s = SelectionState{};
    s.video = sel.video;
    s.prepare = gfx_PrepareSelection;
    s.end = gfx_EndSelection;
    s.mode = mode;
    s.depth = sel.depth;
    s.targetType = targetType;
    s.palette = sel.palette;
    switch (targetType) {
    case SELTARGET_PIXELS:
        s.pixels = sel.pixels;
        // Only combo mode gives the drawing functions the mask and alpha along with the pixels;
        // otherwise both stay unset in the selection state.
        if (mode == SELMODE_COMBO) {
            s.comboAlphaMode = comboAlphaMode;
            s.alpha = sel.alpha;
            s.mask = sel.mask;
        }
        break;
    case ALPHACHANNEL:
        if (sel.video)
            s.pixels = sel.pixels;
        else if (sel.pens)
            s.pens = sel.pens;
        else
            s.alpha = sel.alpha;
        break;
    case MASK:
        if (sel.video)
            s.pixels = sel.pixels;
        else
            s.mask = sel.mask;
        break;
    default:
        break;
    }
    return 0;
}

// Makes the picture's own render target the current output instead of an offscreen one, with
// layers left on. No prepare step is set; the end rebuilds the collected layers and redraws the
// dirty rectangles.
int32_t gfx_BeginLayersSelection(VMState *vm, const ObjectId *id)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    BGPicNode *pic;
    if (int32_t e = bgpic_FindBGPic(vm, id, &pic, 0))
        return e;
    if (display && display->selection.targetType == SELTARGET_BGPIC && disp_GetCurrentOutput() == &pic->target)
        return 0;
    // While another selection lasts the display's layers are off; their real value is the saved one.
    const bool active = display && display->selection.targetType != SELTARGET_DISPLAY;
    // Example: with layers on and a brush selected, layersOn is 0 but savedCursor.layersEnabled
    // still holds 1, so the call is accepted. Without a display the value is 0 and the function
    // returns before display is used.
    const uint32_t layersOn = display ? (active ? display->savedCursor.layersEnabled : display->layersOn) : 0;
    if (!layersOn)
        return ERR_NOLAYERS;
    // The picture may be shown on this display, but not on another one.
    if (display->bgpic != pic && bgpic_IsShownOnDisplay(pic))
        return ERR_SELECTBGPIC;
    DirtyRectList &list = display->dirty;
    if (!list.entries) {
        list.entries = static_cast<DirtyRect *>(os_Alloc(DISP_MAXDIRTYRECTS * sizeof(DirtyRect), 1));
        if (!list.entries)
            return ERR_MEM;
        list.capacity = DISP_MAXDIRTYRECTS;
    }
    // Must come before the cursor is saved: ending restores from savedCursor, and saving first
    // would overwrite the real values with those of the old selection.
    if (active && !display->innerSelection) {
        if (int32_t e = gfx_EndSelection(vm, display, 0))
            return e;
    }
    // Starts empty so that the redraw at the end covers only what this selection touched.
    list.count = 0;
    gfx_SaveCursorState(display, &display->savedCursor, 1, pic->target.sourceWidth);
    SelectionState &s = display->selection;
    s = SelectionState{};
    s.end = gfx_EndSelection;
    s.targetType = SELTARGET_BGPIC;
    disp_SetCurrentOutput(&pic->target);
    return 0;
}

// Makes the missing mask or alpha channel of the selected object. Returns 0 without work unless
// the current output is the display's offscreen target and not yet prepared, so it can be called
// before each drawing.
int32_t gfx_PrepareSelection(VMState *vm)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return 0;
    RenderTarget *target = disp_GetCurrentOutput();
    if (!target || (display->innerSelectionTarget && target == display->innerSelectionTarget) ||
        target != display->selectionTarget || target->prepared)
        return 0;
    SelectionState &s = display->selection;
    Selected sel;
    // The object is looked up again by its id, this time for modification, to get fresh planes and
    // the slots to write into.
    if (int32_t e = findSelected(vm, target->ownerKind, &target->owner, s.targetType, target->frame, s.video, true,
                                 ownTarget(display), &sel))
        return e;
    if (target->ownerKind == OBJ_LAYER) {
        // The layer's planes are the ones it rendered for the selection.
        sel.pixels = target->source.pixels;
        sel.mask = target->source.mask;
        sel.alpha = target->source.alpha;
        sel.pens = target->source.pens;
        sel.width = target->sourceWidth;
        sel.height = target->sourceHeight;
    }
    // Puts the new planes into the object and into all three bitmap sets of the target together,
    // so that none of them keeps a pointer to a freed plane.
    auto setSlots = [&](EngineBitmap *mask, EngineBitmap *alpha) {
        if (sel.maskSlot)
            *sel.maskSlot = mask;
        if (sel.alphaSlot)
            *sel.alphaSlot = alpha;
        target->shown.mask = target->scaled.mask = target->source.mask = mask;
        target->shown.alpha = target->scaled.alpha = target->source.alpha = alpha;
    };
    if (s.targetType == MASK) {
        if (s.video) {
            gfx_EnableBitmapAlpha(sel.pixels);
        } else if (!sel.mask) {
            EngineBitmap *mask = gfx_AllocMask(sel.pixels, sel.width, sel.height, 0, nullptr, 0);
            if (!mask)
                return ERR_ALLOCMASK;
            // A new mask starts fully visible, so the object looks as before until something is
            // drawn into it.
            if (int32_t rc = gfx_FillMaskRect(mask, 0, 0, sel.width, sel.height, MASKVISIBLE)) {
                gfx_FreeMask(mask);
                return rc;
            }
            // An object keeps a mask or an alpha channel, not both.
            if (sel.alpha)
                gfx_FreeAlpha(sel.alpha);
            setSlots(mask, nullptr);
            s.mask = mask;
            s.alpha = nullptr;
        }
    } else if (s.targetType == ALPHACHANNEL && sel.pens) {
        // The draw pen must exist in the image: depth 4 allows pens 0 to 15. Depths from 31 are
        // refused before the shift, which would overflow a signed 32-bit value.
        if (pal_PaletteMode == PALETTEMODE_PEN && (sel.depth < 0 || sel.depth >= 31 || gfx_DrawPen < 0 ||
                                                   gfx_DrawPen >= (int32_t(1) << sel.depth)))
            return ERR_PENRANGE;
    } else if (s.targetType == ALPHACHANNEL) {
        if (s.video) {
            gfx_EnableBitmapAlpha(sel.pixels);
        } else if (!sel.alpha) {
            EngineBitmap *alpha = gfx_AllocAlpha(sel.width, sel.height, 0, nullptr, 0);
            if (!alpha)
                return ERR_ALLOCALPHA;
            // 255 is fully opaque, so adding the channel does not change how the object looks.
            if (int32_t rc = gfx_FillPlaneRect(alpha, 0, 0, sel.width, sel.height, 255)) {
                gfx_FreeAlpha(alpha);
                return rc;
            }
            if (sel.mask)
                gfx_FreeMask(sel.mask);
            setSlots(nullptr, alpha);
            s.alpha = alpha;
            s.mask = nullptr;
        }
    }
    // Reached only on success, so after an error the next call tries again. The mark also tells
    // gfx_EndSelection that a write-back is due.
    target->prepared = 1;
    return 0;
}

// Ends the selection in one of three ways: back to a suspended display library selection, a
// background picture with its layers, or an offscreen object. noRedraw matters only for the shown
// picture.
int32_t gfx_EndSelection(VMState *vm, DisplayRecord *display, uint32_t noRedraw)
{
    if (!display)
        return 0;
    if (display->innerSuspended) {
        // The display library's own selection takes over again; nothing is written back.
        display->innerSuspended = 0;
        gfx_ResetSelection(display, nullptr);
        disp_SetCurrentOutput(ownTarget(display));
        display->innerSelection = 1;
        disp_RestoreSelection(display->innerSaved1, display->innerSaved2);
        gfx_RestoreCursorState(display, &display->savedCursor);
        return 0;
    }
    RenderTarget *target = disp_GetCurrentOutput();
    const int32_t type = display->selection.targetType;
    if (type == SELTARGET_BGPIC) {
        // The layers collected during the selection are rebuilt by the layers library.
        for (ListNode *n = display->collectedLayers.head; n && util_NodeNext(n); n = util_NodeNext(n))
            layer_RebuildLayer(vm, reinterpret_cast<CollectedLayer *>(n)->layer, 0);
        if (target)
            target->modified = 1;
        gfx_ResetSelection(display, nullptr);
        // Worked out while target is still the current output and kept for the redraw decision
        // after leaveSelection.
        const bool own = target && target == ownTarget(display);
        // What was drawn into the shown picture during the selection is shown from now on.
        if (own)
            layer_EndSelectionPending(target);
        leaveSelection(display);
        // Redrawn last, when the display's output, cursor and layer switch are back to normal.
        if (own && !noRedraw)
            disp_RedrawRectList(vm, &display->dirty);
        return 0;
    }
    // A failed write-back is remembered and not returned at once, so that the selection is left in
    // any case.
    int32_t err = 0;
    if (target && target == display->selectionTarget && target->prepared) {
        const uint32_t planeSelected = type == MASK || type == ALPHACHANNEL;
        // Only pictures and layers need this. Brushes and anim frames were drawn in place, and new
        // planes already went into them through their slots.
        if (target->ownerKind == OBJ_BGPIC) {
            auto *pic = static_cast<BGPicNode *>(target->ownerNode);
            const TargetBitmaps &b = target->source;
            err = bgpic_UpdateBitmapSets(pic, b.pixels, b.mask, b.alpha, b.pens, 1);
        } else if (target->ownerKind == OBJ_LAYER) {
            err = layer_RebuildLayer(vm, static_cast<mvLayer *>(target->ownerNode), planeSelected);
            if (RenderTarget *own = ownTarget(display))
                own->modified = 1;
        }
    }
    leaveSelection(display);
    return err;
}
