// The software double buffer (BeginDoubleBuffer, Flip, EndDoubleBuffer) and frame pacing: VWait
// keeps to a frame-rate limit, since this platform has no vertical blank to wait for.
#include "display/disp_dbuf.h"

#include <algorithm>

#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_refresh.h"
#include "display/disp_satellite.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_rect.h"
#include "gfx/transform/gfx_scale.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_display.h"
#include "video/vid_display.h"
#include "vm/err/err_codes.h"

namespace {

// A pending entry with this value in x1 after disp_MergeRects is passed over by Flip, which
// neither copies it nor rewrites it as x, y, width, height.
constexpr int32_t kMergedRect = 100000;

// Holds 0 or 1. Only disp_VWait looks at it; a direct call of disp_WaitFrame still waits.
uint32_t g_vwaitOff = 0;
int32_t g_fpsLimit = 60;

void realNow(TimeVal *out)
{
    // Pacing measures intervals: a wall clock that is set back must not stall the frames.
    os_GetMonotonicClock(out);
}

void realSleep(int32_t ms)
{
    os_Delay(ms);
}

// paceFrame takes both the time and the sleep from here, so replacing the clock replaces the two
// together and they stay consistent.
DisplayFrameClock g_clock{realNow, realSleep};



// The fill goes to the pixel bitmap if there is one, otherwise to the pens. If the fill fails, its
// error is returned while b still holds the bitmap.
int32_t allocBuffer(DisplayBuffer *b, int32_t width, int32_t height, uint32_t pens)
{
    if (int32_t err = gfx_AllocPixelsOrPens(width, height, pens, &b->pixels, &b->pens))
        return err;
    // A new buffer shows black, not what the memory held.
    return b->pixels ? gfx_FillBitmapRect(b->pixels, 0, 0, width, height, 0)
                     : gfx_FillPlaneRect(b->pens, 0, 0, width, height, 0);
}

// The pending list of a new double buffering.
int32_t newPendingList(DisplayRecord *d)
{
    // The new list is allocated before the old one is freed, so running out of memory leaves
    // d->dirty as it was.
    auto *entries = static_cast<DirtyRect *>(os_Alloc(DISP_MAXDIRTYRECTS * sizeof(DirtyRect), 1));
    if (!entries)
        return ERR_MEM;
    os_Free(d->dirty.entries);
    d->dirty = DirtyRectList{entries, 0, DISP_MAXDIRTYRECTS};
    return 0;
}

// The render target is allocated once per display and initialised again for each double buffering,
// so its address stays the same. It borrows the given bitmaps and shares the picture's palette
// pointer.
int32_t initTarget(DisplayRecord *d, RenderTarget *picture, EngineBitmap *pixels, EngineBitmap *pens)
{
    if (!d->doubleBufferTarget) {
        d->doubleBufferTarget = static_cast<RenderTarget *>(os_Alloc(sizeof(RenderTarget), 1));
        if (!d->doubleBufferTarget)
            return ERR_MEM;
    }
    RenderTarget *t = d->doubleBufferTarget;
    const ObjectId owner{0, t};
    gfx_InitRenderTarget(t, OBJ_BRUSH, nullptr, 0, &owner, pixels, nullptr, nullptr, pens, picture->shownWidth,
                         picture->shownHeight, picture->depth, 1);
    t->palette = picture->palette;
    return 0;
}

// All refusals, including the adapter's own, come before the display's buffers are released. The
// adapter keeps the frames itself, so no software buffers are made and the target is set up over
// the picture's own bitmaps.
int32_t beginAdapterDoubleBuffer(DisplayRecord *d, const DisplayAdapter *adapter, RenderTarget *picture,
                                 uint32_t pens)
{
    if (pens)
        return ERR_DBPALETTE;
    if (disp_HasSatellites(d))
        return ERR_SATELLITE;
    if (!d->input.platformHandle)
        return ERR_CLOSEDDISPLAY;
    if (adapter->BeginDoubleBuffer) {
        if (int32_t err = adapter->BeginDoubleBuffer(disp_AdapterHandle(d), 0))
            return err;
    }
    disp_FreeBuffer(&d->frontBuffer);
    disp_FreeBuffer(&d->doubleBuffer);
    if (int32_t err = initTarget(d, picture, picture->shown.pixels, picture->shown.pens))
        return err;
    if (int32_t err = newPendingList(d))
        return err;
    disp_SelectDoubleBuffer(d, 1, 1);
    return 0;
}

}  // namespace

void disp_SetFrameClock(const DisplayFrameClock *clock)
{
    // The structure is copied, so the caller need not keep it. Null brings back the real clock.
    g_clock = clock ? *clock : DisplayFrameClock{realNow, realSleep};
}

void disp_FrameClockNow(TimeVal *out)
{
    g_clock.now(out);
}

// Makes the double buffer the current output and the selection. d->doubleBufferTarget must be set
// up by initTarget first, because it is passed on as it stands.
void disp_SelectDoubleBuffer(DisplayRecord *d, uint32_t adapterFlag, uint32_t manualFlag)
{
    RenderTarget *picture = d->bgpic ? &d->bgpic->target : nullptr;
    disp_SetCurrentOutput(d->doubleBufferTarget);
    d->doubleBuffering = 1;
    d->doubleBufferSuspended = 0;
    d->adapterDoubleBuffer = adapterFlag;
    d->manualDoubleBuffer = manualFlag;
    // The graphics core suspends and restores this selection around the script's own ones.
    d->innerSelection = 1;
    d->innerSaved1 = adapterFlag;
    d->innerSaved2 = manualFlag;
    SelectionState &s = d->selection;
    // The prepare hook must outlive the reset of the selection, so it is saved and put back;
    // everything else starts from the defaults.
    const SelectionPrepareHook prepare = s.prepare;
    s = SelectionState{};
    s.prepare = prepare;
    // An adapter that double buffers itself keeps the frames: drawing goes on into the picture.
    const DisplayBuffer drawn = adapterFlag && picture ? DisplayBuffer{picture->shown.pixels, picture->shown.pens}
                                                       : d->doubleBuffer;
    s.pixels = drawn.pixels;
    s.pens = drawn.pens;
    s.palette = picture ? picture->palette : nullptr;
    s.depth = picture ? picture->depth : 0;
    // Only a buffer with pens and no pixels gives ALPHACHANNEL. With no bitmap at all the type is
    // still SELTARGET_PIXELS.
    s.targetType = drawn.pixels || !drawn.pens ? SELTARGET_PIXELS : ALPHACHANNEL;
}

// Without a display or a background picture this returns 0 and starts nothing. The state checks
// run before the old buffers are released, so none of these refusals frees them.
int32_t disp_BeginDoubleBuffer(VMState *, uint32_t manual)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->bgpic)
        return 0;
    if (int32_t err = disp_CheckOutput(d))
        return err;
    RenderTarget *picture = &d->bgpic->target;
    if (d->layersOn || layer_CountLayers(d->bgpic) > 0)
        return ERR_LAYERSOFF;
    if (d->refreshBatched)
        return ERR_BEGINREFRESH;
    if (sprite_CountOnScreen(d->bgpic) > 0)
        return ERR_NOSPRITES;
    if (picture->shown.mask || picture->shown.alpha || d->windowHasAlpha)
        return ERR_DBTRANSWIN;
    if (vid_IsVideoOnDisplay(d, 0, 0))
        return ERR_VIDATTACHED;

    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    const uint32_t pens = picture->shown.pens != nullptr;
    // The adapter's double buffering is used only on a manual request; an automatic one gets
    // software buffers even when an adapter is present.
    if (manual && adapter && (adapter->flags & DISPADAPTER_DOUBLEBUFFERS))
        return beginAdapterDoubleBuffer(d, adapter, picture, pens);
    disp_FreeBuffer(&d->frontBuffer);
    disp_FreeBuffer(&d->doubleBuffer);
    // The front buffer has the scaled size only where Flip scales in software, that is, without an
    // adapter. A 320x240 picture scaled to 640x480 then gets a 640x480 front buffer and a 320x240
    // double buffer.
    const bool frontScaled = disp_AutoscaledWithSize(d) && !adapter;
    const int32_t width = picture->shownWidth, height = picture->shownHeight;
    // A manual double buffer needs the adapter's video bitmaps; it then holds pixels even for a
    // palette display.
    const bool videoBitmaps = manual && (gfx_QueryAdapterCaps(ADAPTERCAPS_VIDEO) & ADAPTERCAPS_VIDEO);
    // The request is dropped here so that manualDoubleBuffer records what was really set up.
    if (!videoBitmaps)
        manual = 0;
    const uint32_t bufferPens = pens && !videoBitmaps;
    if (int32_t err = allocBuffer(&d->frontBuffer, frontScaled ? d->scaledWidth : width,
                                  frontScaled ? d->scaledHeight : height, bufferPens))
        return err;
    if (int32_t err = allocBuffer(&d->doubleBuffer, width, height, bufferPens))
        return err;

    if (int32_t err = initTarget(d, picture, d->doubleBuffer.pixels, d->doubleBuffer.pens))
        return err;
    // Every double buffering starts with a new list.
    if (int32_t err = newPendingList(d))
        return err;

    disp_SelectDoubleBuffer(d, 0, manual);
    return 0;
}

// In software mode the drawn buffer is brought into the front buffer, by scaling, by pending
// rectangles or as a whole, and then shown. The adapter and X11 paths return early and never reach
// disp_VWait here; the adapter is given sync in its tags instead.
int32_t disp_Flip(VMState *vm, uint32_t sync)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->doubleBuffering || d->innerSuspended)
        return ERR_NODOUBLEBUFFER;
    if (d->adapterDoubleBuffer) {
        const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
        if (!adapter)
            return x11_Flip(d);
        const AdapterTag tags[2] = {{1, sync}, {0, 0}};
        return adapter->Flip ? adapter->Flip(disp_AdapterHandle(d), tags) : 0;
    }
    const DisplayBuffer &drawn = d->doubleBuffer, &front = d->frontBuffer;
    EngineBitmap *drawnSource = drawn.pixels ? drawn.pixels : drawn.pens;
    const int32_t width = disp_BitmapWidth(drawnSource), height = disp_BitmapHeight(drawnSource);
    DirtyRectList &list = d->dirty;
    // A count at capacity cannot be told from one that ran over, so the list is then ignored and
    // the whole buffer is copied.
    const bool listFull = !list.entries || list.count >= list.capacity;
    int32_t copied = 0;
    // Scaling always takes the whole picture, whatever the list holds. With an adapter nothing is
    // scaled here, and disp_ShowBuffers follows directly.
    if (disp_AutoscaledWithSize(d)) {
        if (!gfx_GetDisplayAdapter())
            gfx_ScaleBitmapSet(drawn.pixels, nullptr, nullptr, drawn.pens, 0, 0, front.pixels, front.pens, width,
                               height, d->scaledWidth, d->scaledHeight, d->smoothScale, d, nullptr, nullptr, nullptr,
                               nullptr);
    } else if (!listFull) {
        disp_MergeRects(&list);
        for (int32_t i = 0; i < list.count; i++) {
            DirtyRect &r = list.entries[i];
            if (r.x1 == kMergedRect)
                continue;
            // From here on the entry is x, y, width, height: the front buffer is shown by it.
            int32_t x = r.x1, y = r.y1;
            // The right and bottom edges are inclusive: x1 = 10 and x2 = 19 give a width of 10.
            // The 64-bit step keeps the subtraction from overflowing on extreme coordinates.
            int32_t w = int32_t(int64_t(r.x2) - r.x1 + 1), h = int32_t(int64_t(r.y2) - r.y1 + 1);
            gfx_ClipRectToBounds(0, 0, width, height, &x, &y, &w, &h);
            r = DirtyRect{x, y, w, h};
            if (w > 0 && h > 0) {
                const int32_t e =
                    gfx_CopyBitmapRect(drawn.pixels, drawn.pens, x, y, front.pixels, front.pens, x, y, w, h);
                // The first error is kept and the remaining rectangles are still copied; the frame
                // is shown before the error is returned.
                copied = copied ? copied : e;
            }
        }
    } else {
        copied = gfx_CopyBitmapRect(drawn.pixels, drawn.pens, 0, 0, front.pixels, front.pens, 0, 0, width, height);
    }
    // The wait comes before showing, so that the limit spaces out the moments at which frames
    // appear.
    if (sync)
        disp_VWait(vm, 1);
    disp_ShowBuffers(d, 0, 0);
    // Emptied only after disp_ShowBuffers, since the front buffer is shown by these entries.
    list.count = 0;
    return copied;
}

int32_t disp_EndDoubleBuffer(VMState *vm, DisplayRecord *d)
{
    if (!d)
        return ERR_NODOUBLEBUFFER;
    // A suspended inner selection is ended first through its hook. If that fails, double buffering
    // stays on.
    if (d->innerSuspended && d->selection.end) {
        if (int32_t err = d->selection.end(vm, d, 0))
            return err;
    }
    if (!d->doubleBuffering)
        return ERR_NODOUBLEBUFFER;
    RenderTarget *picture = d->bgpic ? &d->bgpic->target : nullptr;
    int32_t copied = 0;
    if (d->adapterDoubleBuffer) {
        const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
        if (adapter && adapter->EndDoubleBuffer) {
            // An error leaves before the state below is reset, so the display still counts as
            // double buffering.
            if (int32_t err = adapter->EndDoubleBuffer(disp_AdapterHandle(d), 0))
                return err;
        }
    } else {
        const DisplayBuffer &drawn = d->doubleBuffer;
        EngineBitmap *drawnSource = drawn.pixels ? drawn.pixels : drawn.pens;
        if (drawnSource) {
            const int32_t width = disp_BitmapWidth(drawnSource), height = disp_BitmapHeight(drawnSource);
            // The last drawn frame is kept in the background copy, even if it was never flipped.
            // This has to happen before the buffers are freed below.
            copied = gfx_CopyBitmapRect(drawn.pixels, drawn.pens, 0, 0, d->backgroundCopy.pixels,
                                        d->backgroundCopy.pens, 0, 0, width, height);
            if (disp_AutoscaledWithSize(d)) {
                const int32_t e = gfx_CopyBitmapRect(drawn.pixels, drawn.pens, 0, 0, d->backBuffer.pixels,
                                                     d->backBuffer.pens, 0, 0, width, height);
                copied = copied ? copied : e;
            }
        }
        disp_FreeBuffer(&d->frontBuffer);
        disp_FreeBuffer(&d->doubleBuffer);
    }
    const SelectionPrepareHook prepare = d->selection.prepare;
    d->selection = SelectionState{};
    d->selection.prepare = prepare;
    d->selection.targetType = SELTARGET_DISPLAY;
    // Drawing returns to the background picture, or to no output at all if the display has none.
    disp_SetCurrentOutput(picture);
    d->doubleBuffering = 0;
    d->manualDoubleBuffer = 0;
    d->adapterDoubleBuffer = 0;
    d->doubleBufferSuspended = 0;
    d->innerSelection = 0;
    return copied;
}

namespace {
void paceFrame(DisplayRecord *d);
}

// Waits through the adapter if it offers this and the display has a platform handle, otherwise
// through paceFrame. Satellites are told in both cases, and their result then replaces the
// adapter's.
int32_t disp_WaitFrame(VMState *, DisplayRecord *d, uint32_t flag)
{
    if (!d)
        return 0;
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    if (adapter && (adapter->flags & DISPADAPTER_VWAIT) && d->input.platformHandle) {
        const AdapterTag tags[2] = {{1, flag}, {0, 0}};
        intptr_t result = adapter->VWait ? adapter->VWait(disp_AdapterHandle(d), tags, flag) : 0;
        if (disp_HasSatellites(d))
            result = disp_TellSatellites(d, SATCODE_VWAIT, nullptr);
        return int32_t(result);
    }
    paceFrame(d);
    if (disp_HasSatellites(d))
        return int32_t(disp_TellSatellites(d, SATCODE_VWAIT, nullptr));
    return 0;
}

namespace {

void paceFrame(DisplayRecord *d)
{
    const int32_t limit = g_fpsLimit > 0 ? g_fpsLimit : 60;
    // The frame period in microseconds, rounded down: a limit of 60 gives 16666.
    const int64_t period = 1000000 / limit;
    TimeVal now;
    g_clock.now(&now);
    // A time of zero means that no frame has been paced yet; the first call only records the time.
    if (d->lastVWait.sec || d->lastVWait.usec) {
        // The microsecond part may be negative and is balanced by the seconds: from 5 s 900000 to
        // 6 s 10000 is 1000000 - 890000 = 110000.
        const int64_t elapsed = (int64_t(now.sec) - d->lastVWait.sec) * 1000000 +
                                (int64_t(now.usec) - d->lastVWait.usec);
        // Sleeps only for the rest of the period, in whole milliseconds: at 60 frames, 10000
        // elapsed leaves 6666, so 6 ms. A negative interval, or one of a second or more, is not
        // waited for.
        if (elapsed >= 0 && elapsed < 1000000 && elapsed < period) {
            g_clock.sleep(int32_t((period - elapsed) / 1000));
            // The time is read again because the next interval starts at the real end of the
            // sleep; a late frame is not caught up.
            g_clock.now(&now);
        }
    }
    d->lastVWait = now;
}

}  // namespace

int32_t disp_VWait(VMState *vm, uint32_t flag)
{
    // When switched off, neither the satellites are told nor lastVWait is updated.
    if (g_vwaitOff)
        return 0;
    return disp_WaitFrame(vm, disp_GetCurrentDisplay(), flag);
}

void disp_SetVWaitSwitch(uint32_t off)
{
    g_vwaitOff = off ? 1 : 0;
}

uint32_t disp_GetVWaitSwitch()
{
    return g_vwaitOff;
}

void disp_SetFPSLimit(int32_t fps)
{
    // Zero and negative limits become 60, so the limit cannot be turned off this way.
    g_fpsLimit = fps > 0 ? fps : 60;
}

int32_t disp_GetFPSLimit()
{
    return g_fpsLimit;
}
