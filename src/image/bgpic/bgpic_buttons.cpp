// Buttons of background pictures: the records, the order they are tried in, the hit test, and
// what a click or the pointer's motion makes of them.
#include "image/bgpic/bgpic_buttons.h"

#include <cstring>

#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_button.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

// Keeps the buttons of a background picture in a linked list and turns mouse input into queued
// callbacks. Clicks and pointer motion both walk the buttons with evt_StartButtons and
// evt_NextButton, ask evt_HitTestButton which one is hit, change its pressed or over state and
// then queue its handler through queueButton. The pressed states left by a click decide which
// button the next hover pass listens to. A layer button can also be reached from its layer's slot,
// so adding and freeing keep list and slot in step. Handler arrays are indexed by ButtonHandler
// and must keep its order.
const char *const evt_ButtonHandlerKeys[BH_COUNT] = {
    "onmouseover", "onmouseout", "onmousedown", "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
};

namespace {

// Action names of the handler slots.
constexpr const char *kActions[BH_COUNT] = {
    "OnMouseOver", "OnMouseOut", "OnMouseDown", "OnMouseUp",
    "OnRightMouseDown", "OnRightMouseUp", "OnMidMouseDown", "OnMidMouseUp",
};

// The cast holds only while a RenderTarget lies at the very start of a BGPicNode;
// evt_ButtonPicture relies on the same layout in the other direction.
RenderTarget *targetOf(BGPicNode *bgpic)
{
    return reinterpret_cast<RenderTarget *>(bgpic);
}

bool isButtonType(const mvBGPicButton *b)
{
    return b->type == SIMPLEBUTTON || b->type == LAYERBUTTON;
}

// A layer button can be hit while its layer shows, or always with noautohide.
bool layerShows(const mvBGPicButton *b)
{
    return b->noAutoHide || !b->layer || !layer_IsHidden(b->layer);
}

// A simple button only has to be enabled. A layer button without a layer passes here, but hitLayer
// then refuses it.
bool hittable(const mvBGPicButton *b)
{
    if (!b->enabled)
        return false;
    return b->type != LAYERBUTTON || layerShows(b);
}

// Sets the reference to -1 afterwards, so a second release of the same field does nothing. Without
// a script host the reference is just forgotten.
void release(VMState *vm, int32_t *ref)
{
    if (*ref == -1)
        return;
    const EvtScriptHost *h = evt_GetScriptHost();
    if (h && h->unref)
        h->unref(vm, *ref);
    *ref = -1;
}

// The handle decides the error, since an automatic id has no number that the message could show.
int32_t notFound(const ObjectId *id)
{
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDBUTTON;
}

BGPicNode *bgpicOfDisplay(DisplayRecord *display)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    return display && l->backgroundPicture ? l->backgroundPicture(display) : nullptr;
}

// Fills the template with a button callback for the handler slot and queues it.
int32_t queueButton(PendingCallback *t, DisplayRecord *display, BGPicNode *bgpic, mvBGPicButton *b, uint32_t slot,
                    const InputEventInfo *ev)
{
    // Callers change pressed or over before they get here, so the states stay right for buttons
    // that have no handler in this slot.
    if (b->functions[slot] == -1)
        return 0;
    // One hover pass can queue several callbacks from the same template, so what the last one left
    // must go first.
    evt_ClearTemplate(t);
    t->kind = CBK_BUTTON;
    t->function = b->functions[slot];
    t->userdata = b->userdata;
    util_StrCopy(t->action, sizeof t->action, kActions[slot]);
    t->display = display;
    t->object = b;
    // evt_FillButtonMessageInfo needs the picture again to look up the layer's index.
    t->object2 = bgpic;
    if (ev) {
        // A click keeps the time of its event and tells where it happened.
        t->a = ev->a;
        t->b = ev->b;
        t->c = ev->c;
        t->time = ev->time;
        t->hasPosition = 1;
        return evt_QueueCallback(t, 0);
    }
    return evt_QueueCallback(t, 1);
}

// Bit of the mask row at dx: the leftmost pixel is the high bit of the first byte.
bool maskBit(EngineBitmap *mask, int32_t dx, int32_t dy)
{
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    uintptr_t token = gfx_LockBitmap(mask, &pixels, &bytesPerRow, 0);
    // A mask that can't be locked counts as not hit.
    if (!token || !pixels)
        return false;
    // For dx = 10 this reads byte 1 of the row and shifts it by 7 - 2 = 5, which brings the third
    // pixel of that byte down to bit 0.
    bool set = (pixels[static_cast<intptr_t>(dy) * bytesPerRow + dx / 8] >> (7 - (dx & 7))) & 1;
    gfx_UnlockBitmap(token);
    return set;
}

// The right and bottom edges are exclusive: left 10 and width 5 take x from 10 to 14. A width or
// height of 0 or less contains no point.
bool inside(int32_t x, int32_t y, int32_t left, int32_t top, int32_t width, int32_t height)
{
    return x >= left && y >= top && x - left < width && y - top < height;
}

// Narrows down in steps, cheapest first: the layer's rectangle, then its clip region, then the
// layer's image if the button is pixelExact.
bool hitLayer(VMState *vm, DisplayRecord *display, int32_t wx, int32_t wy, mvBGPicButton *b)
{
    if (!b->layer)
        return false;
    const EvtDisplayInput *in = evt_DisplayInput(display);
    double x = wx, y = wy;
    if (in) {
        x -= in->offsetX;
        y -= in->offsetY;
        // Layers of a display that scales itself lie in picture pixels; other scaled displays
        // scale the layers themselves.
        if (in->autoScale) {
            // With offset 20 and scale 2, window x 120 becomes (120 - 20) / 2 = 50. A scale of 0
            // or less is skipped, which also avoids a division by zero.
            if (in->scaleX > 0)
                x /= in->scaleX;
            if (in->scaleY > 0)
                y /= in->scaleY;
        }
    }
    const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    LayerScreenRect r;
    layer_GetScreenRect(b->layer, &r);
    if (!inside(px, py, r.x, r.y, r.width, r.height))
        return false;
    int32_t cx, cy, cw, ch;
    EngineBitmap *mask = nullptr;
    if (layer_GetClipShape(b->layer, &cx, &cy, &cw, &ch, &mask)) {
        if (!inside(px, py, cx, cy, cw, ch))
            return false;
        // The mask is addressed from the corner of the clip region. The test before keeps both
        // differences from being negative, as maskBit needs.
        if (mask && !maskBit(mask, px - cx, py - cy))
            return false;
    }
    if (!b->pixelExact)
        return true;
    EngineBitmap *pixels = nullptr, *imask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t depth = 0, pen = -1, width = 0, height = 0;
    ImageHandle *image = nullptr;
    // A nonzero result counts as a miss and isn't reported to the caller.
    if (layer_GetLayerImage(vm, b->layer, nullptr, -1, 0, &pixels, &imask, &alpha, &pens, &palette, &depth, &pen,
                            &width, &height, &image))
        return false;
    int32_t type = 0, tx = 0, ty = 0;
    double ax = 0, ay = 0;
    layer_GetLayerPlacement(b->layer, &type, &ax, &ay, &tx, &ty);
    int32_t sx = 0, sy = 0;
    // For other layer types the offsets stay 0; these three pass on the offset of the screen
    // rectangle.
    if (type == 12 || type == 13 || type == 50) {
        sx = r.offsetX;
        sy = r.offsetY;
    }
    // The second shape is a single pixel at the pointer with no image of its own, so the collision
    // test tells whether the layer's image covers that point.
    return gfx_ImagesCollide(r.x, r.y, r.width, r.height, imask, alpha, pens, pen, sx, sy, px, py, 1, 1, nullptr,
                             nullptr, nullptr, -1, 0, 0, nullptr, nullptr) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

int32_t evt_ButtonPicture(uint32_t making, BGPicNode **out)
{
    *out = nullptr;
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return ERR_BGPICBUTTON;
    if (making && d->doubleBuffering) {
        *out = d->bgpic;
    } else {
        // Another kind of output leaves *out null, which ends in the same error as a display
        // without a picture.
        const int32_t kind = d->selection.targetType;
        if (kind == SELTARGET_BGPIC)
            *out = reinterpret_cast<BGPicNode *>(disp_GetCurrentOutput());
        else if (kind == SELTARGET_DISPLAY || kind == 0)
            *out = d->bgpic;
    }
    return *out ? 0 : ERR_BGPICBUTTON;
}

// The fields are copied as they are, so the button takes over the references in them. pressed and
// over aren't assigned here: they start as os_Alloc with a second argument of 1 leaves the memory.
int32_t evt_AddButton(BGPicNode *bgpic, ObjectId *id, const ButtonFields *fields, mvBGPicButton **out)
{
    auto *b = static_cast<mvBGPicButton *>(os_Alloc(sizeof(mvBGPicButton), 1));
    if (!b)
        return ERR_MEM;
    // The incoming handle only has to be non-null. The record's own address replaces it, which no
    // other live button can share.
    if (id->handle) {
        id->id = 0;
        id->handle = b;
    }
    b->id = id->id;
    b->handle = id->handle;
    b->type = fields->type;
    b->x1 = fields->x1;
    b->y1 = fields->y1;
    b->x2 = fields->x2;
    b->y2 = fields->y2;
    b->enabled = 1;
    std::memcpy(b->functions, fields->functions, sizeof b->functions);
    b->layer = fields->layer;
    b->pixelExact = fields->pixelExact;
    b->noAutoHide = fields->noAutoHide;
    b->zOrder = fields->zOrder;
    b->userdata = fields->userdata;
    // The slot is how evt_NextButton finds z-ordered buttons. An entry already there would be
    // overwritten, so cmdMakeButton refuses a layer whose slot is taken.
    if (b->layer)
        if (mvBGPicButton **slot = layer_ButtonSlot(b->layer))
            *slot = b;
    // The list is tried from its head, so of two overlapping simple buttons the one made later
    // gets the click.
    b->next = bgpic->buttons;
    bgpic->buttons = b;
    if (out)
        *out = b;
    return 0;
}

int32_t evt_FindButton(BGPicNode *bgpic, const ObjectId *id, mvBGPicButton **out)
{
    *out = nullptr;
    for (mvBGPicButton *b = bgpic ? bgpic->buttons : nullptr; b; b = b->next) {
        // Automatic buttons all carry id 0, so a search by number must pass over records with a
        // handle; otherwise number 0 would find one of them.
        bool match = id->handle ? b->handle == id->handle : (!b->handle && b->id == id->id);
        if (match) {
            *out = b;
            return 0;
        }
    }
    return notFound(id);
}

// The button must still be a live record, because its id is read even when it isn't in this list.
int32_t evt_FreeButton(VMState *vm, BGPicNode *bgpic, mvBGPicButton *button)
{
    // link points at the pointer that leads to the button, so unlinking the head needs no special
    // case.
    mvBGPicButton **link = bgpic ? &bgpic->buttons : nullptr;
    while (link && *link && *link != button)
        link = &(*link)->next;
    if (!link || !*link) {
        ObjectId id{button->id, button->handle};
        return notFound(&id);
    }
    if (isButtonType(button))
        for (int32_t &f : button->functions)
            release(vm, &f);
    // The slot is cleared only if it still names this button, so another button's entry survives.
    if (button->layer)
        if (mvBGPicButton **slot = layer_ButtonSlot(button->layer); slot && *slot == button)
            *slot = nullptr;
    release(vm, &button->userdata);
    // Pending callbacks hold the raw button pointer, which evt_FillButtonMessageInfo reads later,
    // so they must be gone before the record is freed.
    evt_PurgePendingCallbacks(vm, CBK_BUTTON, button);
    *link = button->next;
    os_Free(button);
    return 0;
}

int32_t evt_DeleteButton(VMState *vm, BGPicNode *bgpic, const ObjectId *id)
{
    mvBGPicButton *b;
    if (int32_t err = evt_FindButton(bgpic, id, &b))
        return err;
    return evt_FreeButton(vm, bgpic, b);
}

int32_t evt_SetButtonEnabled(BGPicNode *bgpic, const ObjectId *id, uint32_t flag)
{
    mvBGPicButton *b;
    if (int32_t err = evt_FindButton(bgpic, id, &b))
        return err;
    b->enabled = flag ? 1 : 0;
    // Forgetting the presses keeps a later release from counting as the end of a click begun
    // before the change. over is left alone.
    std::memset(b->pressed, 0, sizeof b->pressed);
    return 0;
}

void evt_ResetButtonStates(BGPicNode *bgpic)
{
    for (mvBGPicButton *b = bgpic ? bgpic->buttons : nullptr; b; b = b->next)
        if (isButtonType(b))
            std::memset(b->pressed, 0, sizeof b->pressed);
}

void evt_FreeAllButtons(VMState *vm, BGPicNode *bgpic)
{
    // Freeing the head each time lets evt_FreeButton find the button at its first step and
    // shortens the list until it is empty.
    while (bgpic && bgpic->buttons)
        evt_FreeButton(vm, bgpic, bgpic->buttons);
}

// Needs a picture, unlike the other list functions, which take null as an empty list. Number 1 in
// the output is the newest button.
void evt_DumpButtons(BGPicNode *bgpic)
{
    int32_t count = 0;
    for (mvBGPicButton *b = bgpic->buttons; b; b = b->next)
        ++count;
    util_Print("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(mvBGPicButton): %d\nButtons: %d\n", bgpic->header.id,
               static_cast<void *>(bgpic), static_cast<int32_t>(sizeof(mvBGPicButton)), count);
    int32_t n = 1;
    for (mvBGPicButton *b = bgpic->buttons; b; b = b->next, ++n)
        util_Print("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", n, static_cast<int32_t>(b->type), b->x1,
                   b->y1, b->x2, b->y2);
}

// ---------------------------------------------------------------------------------------------
// Order and hit test

void evt_StartButtons(ButtonIterator *it, BGPicNode *bgpic)
{
    it->bgpic = bgpic;
    it->next = bgpic ? bgpic->buttons : nullptr;
    it->layer = nullptr;
    it->inLayers = 0;
}

// Runs in two phases kept in the iterator: inLayers is 0 while the list is walked and 1 once the
// layers are. After the last layer it->layer is null, so further calls keep returning null.
mvBGPicButton *evt_NextButton(ButtonIterator *it, uint32_t hitTest)
{
    if (!it->bgpic)
        return nullptr;
    // Layer buttons with zorder are tried where their layer lies, after the list.
    while (!it->inLayers && it->next) {
        mvBGPicButton *b = it->next;
        // Advances before any skip or return, so the next call goes on behind this button.
        it->next = b->next;
        if (b->type == LAYERBUTTON && b->zOrder)
            continue;
        if (b->type != SIMPLEBUTTON && b->type != LAYERBUTTON)
            continue;
        if (hitTest && !hittable(b))
            continue;
        return b;
    }
    if (!it->inLayers) {
        it->inLayers = 1;
        // Only the first step into this phase starts at the top. Later calls go below the layer
        // whose button was returned last.
        it->layer = layer_TopLayer(targetOf(it->bgpic));
    } else if (it->layer) {
        it->layer = layer_LayerBelow(it->layer);
    }
    for (; it->layer; it->layer = layer_LayerBelow(it->layer)) {
        mvBGPicButton **slot = layer_ButtonSlot(it->layer);
        mvBGPicButton *b = slot ? *slot : nullptr;
        // Layer buttons without zorder were already tried in the list and would otherwise come up
        // twice.
        if (!b || !b->zOrder)
            continue;
        if (hitTest && !hittable(b))
            continue;
        return b;
    }
    return nullptr;
}

bool evt_HitTestButton(VMState *vm, DisplayRecord *display, int32_t x, int32_t y, mvBGPicButton *button)
{
    if (button->type == LAYERBUTTON)
        return hitLayer(vm, display, x, y, button);
    if (button->type != SIMPLEBUTTON)
        return false;
    const EvtDisplayInput *in = evt_DisplayInput(display);
    int32_t dx = x, dy = y;
    if (in)
        evt_WindowToDisplay(in, x, y, &dx, &dy);
    // Both corners belong to the button: x1 = 10 and x2 = 14 take five columns. Without input data
    // the window point is used unchanged.
    return dx >= button->x1 && dx <= button->x2 && dy >= button->y1 && dy <= button->y2;
}

// ---------------------------------------------------------------------------------------------
// Clicks and hovering

int32_t evt_ClickButtons(VMState *vm, PendingCallback *t, const InputEventInfo &ev)
{
    uint32_t mb;
    switch (ev.kind) {
    case IEV_LEFTMOUSE: mb = 0; break;
    case IEV_RIGHTMOUSE: mb = 1; break;
    case IEV_MIDMOUSE: mb = 2; break;
    default: return 0;
    }
    BGPicNode *bgpic = bgpicOfDisplay(ev.display);
    if (!bgpic || !bgpic->buttons)
        return 0;
    const bool press = ev.c != 0;
    ButtonIterator it;
    evt_StartButtons(&it, bgpic);
    // A press ends at the first button hit, even one without a handler, so nothing beneath it
    // hears the press. A release looks further down until it meets a hit button that was pressed.
    while (mvBGPicButton *b = evt_NextButton(&it, 1)) {
        if (!evt_HitTestButton(vm, ev.display, ev.a, ev.b, b))
            continue;
        if (press) {
            b->pressed[mb] = 1;
            // Down and up slots alternate per mouse button: the right one has mb = 1 and gives 2 +
            // 2 = 4, BH_ONRIGHTMOUSEDOWN; its release gives 3 + 2 = 5.
            return queueButton(t, ev.display, bgpic, b, BH_ONMOUSEDOWN + 2 * mb, &ev);
        }
        if (!b->pressed[mb])
            continue;
        b->pressed[mb] = 0;
        return queueButton(t, ev.display, bgpic, b, BH_ONMOUSEUP + 2 * mb, &ev);
    }
    // The release met no pressed button, as after dragging off one. The plain list is walked so
    // that buttons on hidden layers are cleared too; otherwise they would still count as held when
    // hovering.
    if (!press)
        for (mvBGPicButton *b = bgpic->buttons; b; b = b->next)
            if (b->enabled && isButtonType(b))
                b->pressed[mb] = 0;
    return 0;
}

namespace {

bool anyPressed(const mvBGPicButton *b)
{
    return b->pressed[0] || b->pressed[1] || b->pressed[2];
}

// The first pass finds the held button and the topmost hit one, the second sends the changes. over
// flips before each callback is queued, so a pointer that rests causes no repeats.
int32_t hoverDisplay(VMState *vm, PendingCallback *t, DisplayRecord *d, BGPicNode *bgpic)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    int32_t px = 0, py = 0;
    if (l->getPointerPos)
        l->getPointerPos(d, &px, &py);
    mvBGPicButton *held = nullptr, *hit = nullptr;
    ButtonIterator it;
    evt_StartButtons(&it, bgpic);
    while (mvBGPicButton *b = evt_NextButton(&it, 1)) {
        if (!held && anyPressed(b))
            held = b;
        if (!hit && evt_HitTestButton(vm, d, px, py, b))
            hit = b;
        if (held && hit)
            break;
    }
restart:
    evt_StartButtons(&it, bgpic);
    while (mvBGPicButton *b = evt_NextButton(&it, 1)) {
        // While a mouse button is held on one, the others do not hear the pointer.
        if (held && b != held)
            continue;
        if (b == hit) {
            if (b->over)
                continue;
            if (!held) {
                ButtonIterator all;
                evt_StartButtons(&all, bgpic);
                // The button left behind may come later in the order than the one entered, so it
                // is looked for here to queue its out before the new over. Passing 0 includes
                // disabled and hidden buttons, whose over is cleared without a callback.
                while (mvBGPicButton *o = evt_NextButton(&all, 0)) {
                    if (o == hit || !o->over)
                        continue;
                    o->over = 0;
                    if (o->functions[BH_ONMOUSEOUT] != -1 && hittable(o)) {
                        if (int32_t err = queueButton(t, d, bgpic, o, BH_ONMOUSEOUT, nullptr))
                            return err;
                        // Every restart has cleared one over flag, so the jumps come to an end.
                        goto restart;
                    }
                }
            }
            b->over = 1;
            if (int32_t err = queueButton(t, d, bgpic, b, BH_ONMOUSEOVER, nullptr))
                return err;
            continue;
        }
        // Reached when the pointer is on no button, on another one further along, or off the held
        // one.
        if (b->over) {
            b->over = 0;
            if (int32_t err = queueButton(t, d, bgpic, b, BH_ONMOUSEOUT, nullptr))
                return err;
        }
    }
    return 0;
}

}  // namespace

int32_t evt_HoverButtons(VMState *vm, PendingCallback *t, DisplayRecord *display)
{
    BGPicNode *bgpic = bgpicOfDisplay(display);
    // Finding a picture also proves that the display layer exists, which hoverDisplay uses without
    // a check.
    if (!bgpic || !bgpic->buttons)
        return 0;
    return hoverDisplay(vm, t, display, bgpic);
}

void evt_FillButtonMessageInfo(const PendingCallback *cb, ButtonMessageInfo *out)
{
    std::memset(out, 0, sizeof *out);
    // Zeroed memory would read as layer index 0 and a null name, so both get values that mean no
    // layer.
    out->layerIndex = -1;
    out->layerName = "";
    const auto *b = static_cast<const mvBGPicButton *>(cb->object);
    if (!b)
        return;
    out->id = ObjectId{b->id, b->handle};
    out->x = b->x1;
    out->y = b->y1;
    // Corners are inclusive, so 10 to 14 gives 5. A layer button's 0 to -1 gives 0.
    out->width = b->x2 - b->x1 + 1;
    out->height = b->y2 - b->y1 + 1;
    std::memcpy(out->pressed, b->pressed, sizeof out->pressed);
    if (b->type == LAYERBUTTON) {
        out->isLayer = 1;
        if (b->layer) {
            out->layerIndex = layer_GetLayerIndex(targetOf(static_cast<BGPicNode *>(cb->object2)), b->layer);
            out->layerName = layer_GetName(b->layer);
        }
    }
}
