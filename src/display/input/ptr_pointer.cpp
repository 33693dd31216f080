// Pointer images: making, showing, freeing while shown, and moving the pointer.
#include "display/input/ptr_pointer.h"

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_satellite.h"
#include "display/x11/x11_cursor.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_position.h"
#include "image/bgpic/bgpic.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Keeps the list of pointer images and drives the pointer of each display. An image pairs a
// platform cursor with its size and kind, and displays refer to it by plain address. Freeing an
// image that a display still uses only marks it, and ptr_SetPointer removes it once no display
// refers to it. Window work goes to the display adapter if there is one and to X11 otherwise, and
// is skipped for closed displays, while satellites are told in either case.
ObjectNode *g_list = nullptr;

// The platform's pointer size.
constexpr int32_t kPlatformPointerSize = 16;

// Looks at each display whatever its state, so a closed display also keeps its image alive.
bool shownAnywhere(const PointerNode *p)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next)
        if (reinterpret_cast<DisplayRecord *>(n)->pointer == p)
            return true;
    return false;
}

// Walks the links rather than the nodes, so an empty list needs no special case and images stay in
// order of creation.
void append(PointerNode *p)
{
    ObjectNode **at = &g_list;
    while (*at)
        at = &(*at)->next;
    *at = &p->header;
}

// Makes a node without linking it; the callers append it once it is filled in. A non-null handle
// in the id only asks for an automatic id, and the node's own address takes its place.
PointerNode *newNode(const ObjectId *id)
{
    auto *p = static_cast<PointerNode *>(os_Alloc(sizeof(PointerNode), 1));
    if (!p)
        return nullptr;
    p->header.type = OBJ_POINTER;
    p->header.id = id->id;
    p->header.handle = id->handle ? p : nullptr;
    return p;
}

void tellSatellites(DisplayRecord *d, uint32_t code, intptr_t a, intptr_t b)
{
    if (!disp_HasSatellites(d))
        return;
    SatelliteRect data{a, b, 0, 0, 0};
    disp_TellSatellites(d, code, &data);
}

}  // namespace

ObjectNode **ptr_ListHead()
{
    return &g_list;
}

int32_t ptr_FindPointer(const ObjectId *id, PointerNode **out)
{
    *out = nullptr;
    for (ObjectNode *n = g_list; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<PointerNode *>(n);
            return 0;
        }
    }
    // A handle has no number to show in a message, so only numeric ids set the error argument.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDPOINTER;
}

void ptr_FreePointerData(VMState *vm, PointerNode *p)
{
    // The cursor must go back to the side that made it, adapter or X11. Standard pointers have
    // none and skip this.
    if (p->platformCursor) {
        const DisplayAdapter *a = gfx_GetDisplayAdapter();
        if (a) {
            if (a->FreePointer)
                a->FreePointer(p->platformCursor);
        } else {
            x11_FreeCursorImage(static_cast<CursorImageRecord *>(p->platformCursor));
        }
        // Cleared so that a second call can't free the same cursor twice.
        p->platformCursor = nullptr;
    }
    obj_FreeDataList(vm, p->header.data);
    p->header.data = nullptr;
}

// Takes the node out of the list before freeing it. No display may refer to the image any more,
// which the callers check with shownAnywhere.
void ptr_RemovePointer(VMState *vm, PointerNode *p)
{
    for (ObjectNode **at = &g_list; *at; at = &(*at)->next) {
        if (*at == &p->header) {
            *at = p->header.next;
            break;
        }
    }
    ptr_FreePointerData(vm, p);
    os_Free(p);
}

int32_t ptr_FreePointer(VMState *vm, const ObjectId *id, uint32_t report)
{
    PointerNode *p;
    if (int32_t err = ptr_FindPointer(id, &p))
        return report ? err : 0;
    if (shownAnywhere(p)) {
        // The cursor stays on screen; the script's number is free again at once.
        p->pendingFree = 1;
        // With number 0 and its own address as handle, the node no longer holds the script's
        // number, so a new image can take it while this one waits.
        p->header.id = 0;
        p->header.handle = p;
        return 0;
    }
    ptr_RemovePointer(vm, p);
    return 0;
}

// For a size of 32, -1 gives 16, 5 stays 5 and 40 becomes 31.
int32_t ptr_ClampHotSpot(int32_t value, int32_t size)
{
    if (value < 0)
        return size / 2;
    if (value >= size)
        return size - 1;
    return value;
}

int32_t ptr_CreateCustom(const ObjectId *id, const uint32_t *argb, int32_t width, int32_t height, int32_t hotX,
                         int32_t hotY, PointerNode **out)
{
    *out = nullptr;
    void *cursor = nullptr;
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        int32_t w = width, h = height;
        cursor = a->CreatePointer ? a->CreatePointer(argb, hotX, hotY, &w, &h, 0) : nullptr;
        if (!cursor)
            return ERR_POINTERIMG;
        // The adapter may change the size through w and h. The node has to record the result,
        // since positions are resolved against it.
        width = w;
        height = h;
    } else {
        CursorImageRecord *chain = nullptr;
        if (int32_t err = x11_CreateCursorImage(argb, width, height, hotX, hotY, &chain))
            return err;
        cursor = chain;
    }
    PointerNode *p = newNode(id);
    // No node owns the cursor yet, so it is given back here by the route that made it.
    if (!p) {
        const DisplayAdapter *a = gfx_GetDisplayAdapter();
        if (a && a->FreePointer)
            a->FreePointer(cursor);
        else if (!a)
            x11_FreeCursorImage(static_cast<CursorImageRecord *>(cursor));
        return ERR_MEM;
    }
    p->width = width;
    p->height = height;
    p->platformCursor = cursor;
    p->kind = STDPTR_CUSTOM;
    append(p);
    *out = p;
    return 0;
}

int32_t ptr_CreateStandard(const ObjectId *id, int32_t kind, PointerNode **out)
{
    *out = nullptr;
    if (kind != STDPTR_SYSTEM && kind != STDPTR_BUSY)
        return ERR_WRONGUSAGE;
    PointerNode *p = newNode(id);
    if (!p)
        return ERR_MEM;
    // Standard pointers have no image to measure, so this nominal size stands in for positions and
    // attributes. Their platformCursor isn't set; the kind tells the platform what to show.
    p->width = kPlatformPointerSize;
    p->height = kPlatformPointerSize;
    p->kind = kind;
    append(p);
    *out = p;
    return 0;
}

// Changes what is on screen but not d->pointerHidden, which the callers set beforehand.
void ptr_ShowHide(DisplayRecord *d, int32_t show)
{
    if (!d)
        return;
    if (d->input.state != DISPSTATE_CLOSED) {
        if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
            if (a->ShowHidePointer)
                a->ShowHidePointer(reinterpret_cast<void *>(d->input.platformHandle), show);
        } else if (show) {
            x11_ShowPointer(d);
        } else {
            x11_HidePointer(d);
        }
    }
    tellSatellites(d, SATCODE_SHOWHIDEPOINTER, show, 0);
}

void ptr_ApplyPointer(DisplayRecord *d, void *cursor, int32_t kind)
{
    if (!d)
        return;
    if (d->input.state != DISPSTATE_CLOSED) {
        if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
            if (a->SetPointer)
                a->SetPointer(reinterpret_cast<void *>(d->input.platformHandle), kind, cursor);
            // On this route the pointer is shown explicitly after it is set. That call also tells
            // the satellites, so they get the show message before the set message below.
            ptr_ShowHide(d, 1);
        } else {
            x11_SetCursor(d, static_cast<CursorImageRecord *>(cursor), kind);
        }
    }
    tellSatellites(d, SATCODE_SETPOINTER, kind, intptr_t(cursor));
}

int32_t ptr_SetPointer(VMState *vm, DisplayRecord *d, PointerNode *p)
{
    if (d) {
        // Setting an image also makes a hidden pointer visible again.
        d->pointerHidden = 0;
        // Must happen before the sweep below: only then does the previous image count as no longer
        // shown by this display.
        d->pointer = p;
        ptr_ApplyPointer(d, p->platformCursor, p->kind);
    }
    // Images freed while shown go once no display shows them any more.
    for (ObjectNode *n = g_list; n;) {
        auto *q = reinterpret_cast<PointerNode *>(n);
        // Moves on before q can be freed, as its link is gone afterwards.
        n = n->next;
        if (q->pendingFree && !shownAnywhere(q))
            ptr_RemovePointer(vm, q);
    }
    return 0;
}

void ptr_MovePointer(DisplayRecord *d, int32_t x, int32_t y)
{
    if (!d)
        return;
    const auto *p = static_cast<const PointerNode *>(d->pointer);
    // Without an image of its own, the display is taken to show one of the platform's size.
    const int32_t pw = p ? p->width : kPlatformPointerSize, ph = p ? p->height : kPlatformPointerSize;
    // Special positions are resolved against the background picture's shown size, or the display's
    // own size when it has no picture.
    const int32_t cw = d->bgpic ? d->bgpic->target.shownWidth : d->input.width;
    const int32_t ch = d->bgpic ? d->bgpic->target.shownHeight : d->input.height;
    x = gfx_ResolveXPosition(x, pw, cw, 0.0);
    y = gfx_ResolveYPosition(y, ph, ch, 0.0);
    // A scale that is zero or negative counts as 1. A resolved x of 100 with scale 1.5 and a left
    // margin of 20 ends up at 170 in the window.
    const double sx = d->input.scaleX > 0 ? d->input.scaleX : 1.0;
    const double sy = d->input.scaleY > 0 ? d->input.scaleY : 1.0;
    // The picture sits inside the bars of a kept-proportion display: the window position needs them.
    const int32_t wx = int32_t(x * sx) + d->marginLeft, wy = int32_t(y * sy) + d->marginTop;
    if (d->input.state != DISPSTATE_CLOSED) {
        if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
            if (a->MovePointer)
                a->MovePointer(reinterpret_cast<void *>(d->input.platformHandle), wx, wy);
        } else {
            x11_WarpPointer(d, wx, wy);
        }
    }
    // Satellites get the final window position, with scale and margins already applied.
    tellSatellites(d, SATCODE_MOVEPOINTER, wx, wy);
}

int32_t ptr_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    PointerNode *p;
    if (int32_t err = ptr_FindPointer(id, &p))
        return err;
    switch (attribute) {
    // The 1 is the number of values pushed, not an error code.
    case PTRATTR_WIDTH: vm_PushNumber(vm, p->width); return 1;
    case PTRATTR_HEIGHT: vm_PushNumber(vm, p->height); return 1;
    case PTRATTR_TYPE: vm_PushNumber(vm, p->kind); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

void ptr_FreeAll(VMState *vm)
{
    // Displays drop their references first, so that none is left pointing at freed memory. After
    // that, images can go without asking whether they are shown.
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next)
        reinterpret_cast<DisplayRecord *>(n)->pointer = nullptr;
    while (g_list) {
        auto *p = reinterpret_cast<PointerNode *>(g_list);
        g_list = p->header.next;
        ptr_FreePointerData(vm, p);
        os_Free(p);
    }
    // Comes last, after the loop has released the cursor images.
    x11_UnloadXcursor();
}
