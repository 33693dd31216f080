// The display list: creation order, one mutex for every change, lookups by identifier, and
// freeing a display or all of them.
#include <cstring>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_queue.h"
#include "core/time/time_timer.h"
#include "display/desktop/clip.h"
#include "display/disp.h"
#include "display/disp_dbuf.h"
#include "display/disp_declared.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/disp_refresh.h"
#include "display/disp_open.h"
#include "display/input/joy.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_display.h"
#include "video/vid_display.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The nodes are the headers inside the display records, and plain casts turn a node back into its
// DisplayRecord, so header has to stay the record's first member.
ObjectNode *g_displays = nullptr;
// Null before disp_StartList and again after disp_FreeAll; ListLock then does nothing.
Mutex *g_listMutex = nullptr;
bool g_shuttingDown = false;
void (*g_freeAllTrace)(const char *) = nullptr;
EvtDisplayLayer g_layer{};

void trace(const char *step)
{
    if (g_freeAllTrace)
        g_freeAllTrace(step);
}

// Holds the list mutex for one scope. The destructor tests the pointer again, so the mutex must be
// neither created nor freed while a ListLock is alive; disp_FreeAll therefore frees it after its
// locked block has ended.
struct ListLock {
    ListLock()
    {
        if (g_listMutex)
            os_LockMutex(g_listMutex);
    }
    ~ListLock()
    {
        if (g_listMutex)
            os_UnlockMutex(g_listMutex);
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
};

EvtDisplayInput *layerInput(DisplayRecord *display)
{
    return &display->input;
}

DisplayRecord *layerFirst()
{
    return reinterpret_cast<DisplayRecord *>(g_displays);
}

DisplayRecord *layerNext(DisplayRecord *display)
{
    return reinterpret_cast<DisplayRecord *>(display->header.next);
}

ObjectId layerObjectId(DisplayRecord *display)
{
    return ObjectId{display->header.id, display->header.handle};
}

void refreshWhole(VMState *vm, DisplayRecord *display)
{
    disp_RefreshAll(vm, display, 0);
}

// A size that a display adapter's window reports: the window's new inner size, the position kept.
int32_t sizeFromAdapter(VMState *vm, DisplayRecord *display, int32_t width, int32_t height)
{
    return disp_SetDisplayGeometry(vm, display, DISP_KEEPPOSITION, DISP_KEEPPOSITION, width, height,
                                   display->smoothScale, 0, 0, DISPGEO_SYSTEMSCALE);
}


// Walks with a pointer to the link rather than to the node, so removing the head needs no case of
// its own: with A, B, C and B removed, the link inside A is set to C. A display that is not in the
// list leaves the chain as it was.
void unlinkDisplay(DisplayRecord *display)
{
    ListLock lock;
    ObjectNode **link = &g_displays;
    while (*link && *link != &display->header)
        link = &(*link)->next;
    if (*link)
        *link = display->header.next;
    display->header.next = nullptr;
}

}  // namespace

// Gives the address of the head, so that callers outside this file read the head as it is at that
// moment. They take no lock by calling this.
ObjectNode **disp_DisplayListHead()
{
    return &g_displays;
}

Mutex *disp_DisplayListMutex()
{
    return g_listMutex;
}

// Fills the table through which the event system reaches the displays. The table starts as a copy
// of the one in force, so entries not set below keep their earlier functions. A repeated call
// keeps the mutex it finds.
int32_t disp_StartList()
{
    if (!g_listMutex) {
        g_listMutex = os_CreateMutex();
        if (!g_listMutex)
            return ERR_MEM;
    }
    g_shuttingDown = false;
    // The event system keeps serving waits and the pump as before; it reads the displays here.
    g_layer = *evt_GetDisplayLayer();
    g_layer.input = layerInput;
    g_layer.firstDisplay = layerFirst;
    g_layer.nextDisplay = layerNext;
    g_layer.currentDisplay = disp_GetCurrentDisplay;
    g_layer.objectId = layerObjectId;
    g_layer.backgroundPicture = [](DisplayRecord *d) { return d->bgpic; };
    g_layer.getPointerPos = disp_GetPointerPos;
    g_layer.getQualifiers = disp_GetQualifiers;
    g_layer.resetInputState = [](VMState *, DisplayRecord *d) { disp_ResetInputState(d); };
    g_layer.addWaitFds = x11_AddServerFds;
    g_layer.notePointerPoll = x11_NotePointerPoll;
    g_layer.pollJoysticks = joy_PollDevices;
    g_layer.waitEvents = disp_WaitEvents;
    g_layer.handleEvents = disp_HandleEvents;
    g_layer.refreshAll = refreshWhole;
    g_layer.setDisplayGeometry = sizeFromAdapter;
    g_layer.mayToggleFullscreen = disp_MayToggleFullscreen;
    g_layer.forceEventLoopIteration = disp_ForceEventLoopIteration;
    // The X11 back end's parts of handler changes: a window takes drops whenever it has a
    // handler (XdndAware is set when it opens), and clipboard watching is switched on.
    g_layer.acceptDrops = [](VMState *, DisplayRecord *d, uint32_t) { return x11_UpdateEventMask(d); };
    g_layer.watchClipboard = [](VMState *, DisplayRecord *d, uint32_t on) { return on ? clip_SetChangeWatch(d) : 0; };
    g_layer.adapterInstalled = [] { return uint32_t(gfx_GetDisplayAdapter() != nullptr); };
    evt_SetDisplayLayer(&g_layer);
    tmr_SetSleepFunction(disp_Sleep);
    return 0;
}

// Returns a record with its defaults that is not yet in the list; disp_LinkDisplay appends it.
// Null means that the allocation failed.
DisplayRecord *disp_NewDisplayRecord(const ObjectId *id)
{
    auto *d = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
    if (!d)
        return nullptr;
    d->header.type = OBJ_DISPLAY;
    d->header.id = id ? id->id : 0;
    // A handle in the given id is not copied: it only asks for one, and the record's own address
    // is used. An id of 5 without a handle gives 5 and null.
    d->header.handle = id && id->handle ? d : nullptr;
    d->selection.targetType = SELTARGET_DISPLAY;
    d->input.x = -100000;
    d->input.y = -100000;
    d->input.width = 640;
    d->input.height = 480;
    d->input.scaleX = 1.0;
    d->input.scaleY = 1.0;
    d->input.systemScaleFactor = 1.0;
    // The value -1 stands for no reference. disp_FreeDisplayContents releases every other value,
    // so a zero left here would be released as if it were a registry reference.
    for (HandlerPair &h : d->input.handlers)
        h = HandlerPair{-1, -1};
    std::strcpy(d->title, "Marivelle");
    d->xdpi = 72;
    d->ydpi = 72;
    d->effectiveScale = 1.0;
    d->scriptScale = 1.0;
    // Guards pendingRefresh; disp_FreeDisplayContents destroys it after emptying that list.
    os_InitRecursiveMutex(&d->pendingRefreshLock);
    util_NewList(&d->satellites);
    util_NewList(&d->pendingRefresh);
    util_NewList(&d->collectedLayers);
    return d;
}

// Appends at the tail, which is what keeps the list in creation order. The display must not be
// linked already, since clearing its next pointer would cut off the displays behind it.
void disp_LinkDisplay(DisplayRecord *display)
{
    ListLock lock;
    display->header.next = nullptr;
    ObjectNode **link = &g_displays;
    while (*link)
        link = &(*link)->next;
    *link = &display->header;
}

// Takes no lock itself. On failure the result is null, and the error depends on the kind of
// identifier: one with a handle gives ERR_FINDARRAY, a plain number is recorded for the message of
// ERR_FINDDISPLAY.
int32_t disp_FindDisplay(const ObjectId *id, DisplayRecord **out)
{
    for (ObjectNode *n = g_displays; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<DisplayRecord *>(n);
            return 0;
        }
    }
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDDISPLAY;
}

// Frees what the record holds but neither unlinks nor frees the record, which is left to the
// caller. It may run only once for a record, because it destroys the refresh mutex. A nonzero
// shutdown leaves sprites and background pictures alone.
void disp_FreeDisplayContents(VMState *vm, DisplayRecord *d, uint32_t shutdown)
{
    // The sprites shown on this display go with it, wherever the picture goes.
    if (d->bgpic && !shutdown)
        sprite_FreeOnScreenList(d->bgpic);
    // A picture the display does not own is merely forgotten in the lines below.
    if (d->ownBGPic && d->bgpic && !shutdown)
        bgpic_FreeBGPic(vm, d->bgpic);
    d->bgpic = nullptr;
    disp_FreeBuffer(&d->backBuffer);
    disp_FreeBuffer(&d->backgroundCopy);
    disp_FreeBuffer(&d->frontBuffer);
    disp_FreeBuffer(&d->doubleBuffer);
    if (d->shapeMask)
        gfx_FreeMask(d->shapeMask);
    if (d->shapeAlpha)
        gfx_FreeAlpha(d->shapeAlpha);
    d->shapeMask = d->shapeAlpha = nullptr;
    os_Free(d->placementData);
    d->placementData = nullptr;
    d->placementLength = 0;
    // A display adapter owns its own window handle.
    if (d->input.platformHandle && !gfx_GetDisplayAdapter())
        x11_FreeWindowRecord(d);
    // Without a VM the references cannot be released, but the pairs are still reset to -1.
    for (HandlerPair &h : d->input.handlers) {
        if (vm && h.function != -1)
            aux_ReleaseRef(vm, VM_REGISTRYINDEX, h.function);
        if (vm && h.userdata != -1)
            aux_ReleaseRef(vm, VM_REGISTRYINDEX, h.userdata);
        h = HandlerPair{-1, -1};
    }
    os_Free(d->doubleBufferTarget);
    d->doubleBufferTarget = nullptr;
    os_Free(d->selectionTarget);
    d->selectionTarget = nullptr;
    os_Free(d->dirty.entries);
    d->dirty = DirtyRectList{};
    os_Free(d->menuSnapshot);
    d->menuSnapshot = nullptr;
    util_FreeList(d->userTags);
    d->userTags = nullptr;
    // A queued refresh may own a frame bitmap, which has to go before its node. The lock is given
    // back before it is destroyed.
    os_LockMutex(&d->pendingRefreshLock);
    while (ListNode *n = util_RemHead(&d->pendingRefresh)) {
        auto *p = reinterpret_cast<PendingRefresh *>(n);
        if (p->frame)
            gfx_FreePixelBitmap(p->frame);
        os_Free(p);
    }
    os_UnlockMutex(&d->pendingRefreshLock);
    os_DestroyMutex(&d->pendingRefreshLock);
    while (ListNode *n = util_RemHead(&d->satellites))
        os_Free(n);
    obj_FreeDataList(vm, d->header.data);
    d->header.data = nullptr;
}

// All refusals come before the first change, so a refused display stays intact. A zero report
// turns an unknown display into success, but the refusals after the lookup are returned either
// way.
int32_t disp_FreeDisplay(VMState *vm, const ObjectId *id, uint32_t report)
{
    DisplayRecord *d;
    if (int32_t err = disp_FindDisplay(id, &d))
        return report ? err : 0;
    if (d == disp_GetCurrentDisplay())
        return ERR_FREEADISPLAY;
    if (async_DisplayHasDraws(d))
        return ERR_ADFFREEDISP;
    // The head of an empty list is its end marker, which has no successor; a successor therefore
    // means at least one satellite.
    if (util_NodeNext(d->satellites.head) != nullptr)
        return ERR_SATFREEDISP;
    if (vid_IsVideoOnDisplay(d, 0, 1))
        return ERR_VIDATTACHED;
    if (d->input.state != DISPSTATE_CLOSED)
        disp_CloseDisplayWindow(vm, d, 20);
    // The backfill of a full screen lives only as long as the full screen.
    if (d->backfillDisplayRecord || d->backfillBGPic || d->backfillBrush)
        disp_FreeBackfillObjects(vm, d);
    // A backfill display freed by the script must not stay known to the full screen it served.
    if (DisplayRecord *served = d->servedDisplay; served && served->backfillDisplayRecord == d) {
        served->backfillDisplayRecord = nullptr;
        served->backfillDisplayId = ObjectId{};
    }
    // The record leaves the list before its contents go, so a later walk cannot meet it half
    // freed. Its memory goes last, because the event calls still identify it by address.
    unlinkDisplay(d);
    disp_FreeDisplayContents(vm, d, 0);
    evt_DetachDisplayEvents(d);
    evt_PurgePendingCallbacks(vm, PURGE_DISPLAY, d);
    os_Free(d);
    return 0;
}

// Takes everything down in dependency order: pending draws, windows, records, caches, the X11 back
// end, the hooks of disp_StartList and finally the mutex.
void disp_FreeAll(VMState *vm)
{
    disp_UnregisterAppletHooks();
    trace("async_FreeAllDraws");
    async_FreeAllDraws(vm);
    g_shuttingDown = true;
    {
        ListLock lock;
        trace("close windows");
        // Windows close in a pass of their own, while all records still exist.
        for (ObjectNode *n = g_displays; n; n = n->next) {
            auto *d = reinterpret_cast<DisplayRecord *>(n);
            if (d->input.state != DISPSTATE_CLOSED && !d->backfillDisplay)
                disp_CloseDisplayWindow(vm, d, 28);
        }
        trace("free records");
        while (ObjectNode *n = g_displays) {
            // The head moves on before the record is freed, so the list does not point at released
            // memory.
            g_displays = n->next;
            auto *d = reinterpret_cast<DisplayRecord *>(n);
            disp_FreeDisplayContents(vm, d, 1);
            os_Free(d);
        }
        // Both may still point at a record or picture target from the list just emptied.
        disp_SetCurrentDisplay(nullptr);
        disp_SetCurrentOutput(nullptr);
    }
    trace("free caches");
    disp_FreeScaleCaches();
    trace("x11_Shutdown");
    x11_Shutdown();
    evt_SetDisplayLayer(nullptr);
    tmr_SetSleepFunction(nullptr);
    trace("free list mutex");
    // Clearing the pointer lets disp_StartList create a new mutex later.
    if (g_listMutex) {
        os_FreeMutex(g_listMutex);
        g_listMutex = nullptr;
    }
}

void disp_SetFreeAllTrace(void (*t)(const char *))
{
    g_freeAllTrace = t;
}

// Besides the three full-screen states, a borderless window counts when its size equals its
// monitor's. On a 1920x1080 monitor 1920x1080 counts and 1920x1079 does not; the position is not
// compared.
bool disp_CountsAsFullscreen(DisplayRecord *d)
{
    if (d->fullscreenModeSwitch || d->fullscreenScale || d->fakeFullscreen)
        return true;
    if (!(d->flags & DISPF_BORDERLESS))
        return false;
    const DisplayMonitor *list;
    int32_t count = disp_GetMonitorList(d, &list);
    if (count <= 0)
        return false;
    // An index outside the list falls back to the first monitor, such as 2 when there are two.
    int32_t m = d->monitor >= 0 && d->monitor < count ? d->monitor : 0;
    return d->input.width == list[m].width && d->input.height == list[m].height;
}

// Searches the layers of every background picture by address alone; the given pointer is not
// dereferenced. The inner loop stops at the list's end marker, the node without a successor.
BGPicNode *disp_FindBGPicOfLayer(const void *layer)
{
    if (!layer)
        return nullptr;
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b)) {
        auto *t = reinterpret_cast<RenderTarget *>(b);
        for (ListNode *n = t->layers.head; n && util_NodeNext(n); n = util_NodeNext(n))
            if (n == layer)
                return b;
    }
    return nullptr;
}

// Asks the layer code which object uses the video, then looks for the display showing that object
// as its picture. A video on a picture that no display shows gives null.
DisplayRecord *disp_FindVideoDisplay(const void *videoLayer)
{
    if (!videoLayer)
        return nullptr;
    ObjectId vid = evt_NodeObjectId(videoLayer);
    void *object = nullptr;
    if (!layer_IsObjectUsed(OBJ_VIDEO, &vid, 0, &object, 0) || !object)
        return nullptr;
    for (ObjectNode *n = g_displays; n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        if (d->bgpic && static_cast<void *>(d->bgpic) == object)
            return d;
    }
    return nullptr;
}

// Success does not imply a display: without the adapter capability the result is 0 and out stays
// null, so callers test both. An identifier with neither number nor handle means the current
// display.
int32_t disp_GetVideoBitmapDisplay(const ObjectId *id, DisplayRecord **out)
{
    *out = nullptr;
    if (!(gfx_QueryAdapterCaps(32) & 32))
        return 0;
    DisplayRecord *d;
    if (!id->id && !id->handle) {
        d = disp_GetCurrentDisplay();
        if (!d) {
            err_SetNumberArg(0);
            return ERR_FINDDISPLAY;
        }
    } else if (int32_t err = disp_FindDisplay(id, &d)) {
        return err;
    }
    if (!d->input.platformHandle)
        return ERR_HWBMCLOSEDISP;
    *out = d;
    return 0;
}

void disp_PlotHook(DisplayRecord *, int32_t, int32_t, uint32_t, uint32_t) {}
