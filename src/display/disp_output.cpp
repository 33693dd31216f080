// Whole-display refreshes, the display's buffers, direct fills of the window, video frames from
// other threads, and the refresh commands' engine: batching, RefreshDisplay and Cls.
#include <algorithm>

#include "core/events/evt_queue.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "display/x11/x11_image.h"
#include "display/disp_adapter.h"
#include "display/disp_satellite.h"
#include "fx/fx.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_redraw.h"
#include "gfx/palette/pal.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_display.h"
#include "video/vid_display.h"
#include "vm/err/err_codes.h"

namespace {

// Has to stay equal to the x1 that disp_MergeRects writes into an entry it has taken in;
// disp_ShowBuffers recognises such entries by this value and skips them.
constexpr int32_t kMergedRect = 100000;

// Gives null both for no display and for a display without a picture, so callers can cover the two
// cases with one test.
RenderTarget *pictureOf(DisplayRecord *d)
{
    return d && d->bgpic ? &d->bgpic->target : nullptr;
}


// While the inner state is suspended, drawing goes elsewhere, so the display does not count as
// double buffering even though its flag is still set.
bool doubleBufferActive(const DisplayRecord *d)
{
    return d->doubleBuffering && !d->innerSuspended;
}


// The picture's shown image copied into a buffer of its size.
void copyShown(RenderTarget *t, DisplayBuffer *b)
{
    // There is no size check here: the buffer must be at least shownWidth by shownHeight and of
    // the same kind, pens or pixels, as the shown image.
    gfx_CopyBitmapRect(t->shown.pixels, t->shown.pens, 0, 0, b->pixels, b->pens, 0, 0, t->shownWidth,
                       t->shownHeight);
}



// Frees the frame along with the node, so whoever keeps a frame must clear p->frame before the
// node gets here.
void freePending(PendingRefresh *p)
{
    if (p->frame)
        gfx_FreePixelBitmap(p->frame);
    os_Free(p);
}

}  // namespace

// Keeps at most one waiting frame per video. If a video delivers frames 1, 2 and 3 before the main
// thread looks, only frame 3 is left, at the position frame 1 had, so a slow main thread skips
// frames and the queue does not grow.
void disp_QueuePendingRefresh(DisplayRecord *d, PendingRefresh *node)
{
    if (!d || !node)
        return;
    PendingRefresh *older = nullptr;
    // Decoding threads and disp_ProcessPendingRefresh both change this list, so the search and the
    // exchange have to happen under one hold of the lock.
    os_LockMutex(&d->pendingRefreshLock);
    for (ListNode *n = util_FirstNode(&d->pendingRefresh); n; n = util_NextNode(n)) {
        auto *p = reinterpret_cast<PendingRefresh *>(n);
        if (p->video == node->video) {
            older = p;
            break;
        }
    }
    if (older) {
        // The newer frame takes the older one's place in the queue.
        ListNode *pred = older->node.prev;
        // The first node's predecessor is the list header itself, not a real node; null asks for
        // insertion at the head instead.
        if (pred == reinterpret_cast<ListNode *>(&d->pendingRefresh))
            pred = nullptr;
        // The new node goes in while the older one is still linked, because the position is taken
        // from the older node's predecessor.
        util_Insert(&d->pendingRefresh, &node->node, pred);
        util_Remove(&older->node);
    } else {
        util_AddTail(&d->pendingRefresh, &node->node);
    }
    os_UnlockMutex(&d->pendingRefreshLock);
    // The older node is already unlinked, so no other thread can reach it and its bitmap can be
    // freed without holding up the queue.
    if (older)
        freePending(older);
    // Posted after the lock is released, so a thread woken by it finds the node queued and the
    // lock free.
    os_PostWakeMessage(WAKE_NOTHING, 0);
}

// The kind of output is decided by the current display's picture, not by the display passed in.
// For a picture with pens the frame is first turned into a temporary pen plane; otherwise its
// pixels go straight to disp_RefreshRect. Both ways set REFRESH_SKIPCLIP, so no video mask is
// built for a frame that is itself video.
void disp_RefreshRectAlpha(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *d, int32_t dx, int32_t dy,
                           int32_t width, int32_t height)
{
    if (!d || !pixels || width <= 0 || height <= 0)
        return;
    DisplayRecord *current = disp_GetCurrentDisplay();
    RenderTarget *picture = pictureOf(current);
    if (picture && picture->shown.pens) {
        EngineBitmap *plane = gfx_AllocPenPlane(width, height, 0);
        // Without memory for the plane this frame is simply not shown; the caller gets no error.
        if (!plane)
            return;
        // Reduces just the wanted rectangle to the picture's palette and depth. It lands at 0, 0
        // of the plane, which is why the refresh below no longer uses sx and sy.
        gfx_WritePlaneRect(pixels, sx, sy, plane, 0, 0, width, height, picture->palette, picture->depth, 1, 0, -1, -1,
                           -1);
        disp_RefreshRect(nullptr, 0, 0, d, dx, dy, width, height, plane, picture->palette,
                         REFRESH_SKIPCLIP | REFRESH_ALPHA);
        gfx_FreePenPlane(plane);
        return;
    }
    disp_RefreshRect(pixels, sx, sy, d, dx, dy, width, height, nullptr, nullptr, REFRESH_SKIPCLIP | REFRESH_ALPHA);
}

// Works in two steps for each display: empty its queue under the lock, then show the frames
// without it. Frames queued during the second step wait for the next call. The first error ends
// the whole pass, and displays further down the list keep their queues untouched.
int32_t disp_ProcessPendingRefresh(VMState *vm)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        ListHeader taken;
        util_NewList(&taken);
        os_LockMutex(&d->pendingRefreshLock);
        // Moving the nodes to a local list keeps the lock short. Showing a frame can take long,
        // and decoding threads would otherwise wait in disp_QueuePendingRefresh.
        while (ListNode *node = util_RemHead(&d->pendingRefresh))
            util_AddTail(&taken, node);
        os_UnlockMutex(&d->pendingRefreshLock);
        int32_t err = 0;
        while (ListNode *node = util_RemHead(&taken)) {
            auto *p = reinterpret_cast<PendingRefresh *>(node);
            if (!err) {
                // A non-zero first word means the video is shown through a layer, so the layers
                // engine composes the frame instead of it being put directly into the window.
                if (p->layerData && p->layerData[0]) {
                    err = layer_ShowVideoFrame(vm, d, p);
                } else {
                    // Only the picture area of the window shows frames.
                    int32_t x = p->x, y = p->y, w = p->width, h = p->height, sx = 0, sy = 0;
                    // Frame positions count from the corner of the picture, so the margins are
                    // taken off the window size to get the limits for x and y.
                    const int32_t areaWidth = d->input.width - d->marginLeft - d->marginRight;
                    const int32_t areaHeight = d->input.height - d->marginTop - d->marginBottom;
                    // Clipping on the left moves the start in the frame by the same amount: x =
                    // -10 with w = 100 becomes sx = 10, w = 90, x = 0.
                    if (x < 0) {
                        sx = -x;
                        w += x;
                        x = 0;
                    }
                    if (y < 0) {
                        sy = -y;
                        h += y;
                        y = 0;
                    }
                    // On the right and bottom only the size shrinks: with x = 50, w = 90 and an
                    // area 120 wide, w becomes 70.
                    w = std::min(w, areaWidth - x);
                    h = std::min(h, areaHeight - y);
                    // A frame that lies wholly outside the area ends up with a zero or negative
                    // size and is skipped.
                    if (w > 0 && h > 0)
                        disp_RefreshRectAlpha(p->frame, sx, sy, d, x, y, w, h);
                }
            }
            // Frames left over after an error are dropped with their nodes.
            freePending(p);
        }
        // Checked only after the local list is empty, so returning here leaks no nodes.
        if (err)
            return err;
    }
    return 0;
}

// Coordinates count from the picture's corner, so negative ones reach into the margins. The fill
// goes to the adapter if there is one, else to X11, and satellites are told in either case.
int32_t disp_RectFill(DisplayRecord *d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                      uint32_t)
{
    if (!d)
        return 0;
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        // The adapter gets the colour in its own form, while X11 and the satellites below get the
        // engine colour unchanged.
        const uint32_t c = gfx_ColorForAdapter(color, 0);
        const bool open = d->input.state == DISPSTATE_OPEN;
        // A closed window is filled only by an adapter that says it draws closed ones, and then
        // only if the window still has a platform handle to draw into.
        if (a->RectFill && (open || ((a->flags & DISPADAPTER_DRAWSCLOSED) && d->input.platformHandle)))
            a->RectFill(reinterpret_cast<void *>(d->input.platformHandle), x, y, width, height, c, 0, 0);
    } else if (!d->adapterDoubleBuffer) {
        x11_FillRect(d, x, y, width, height, color);
    }
    // Not tied to the window having been drawn: satellites also hear of fills that the conditions
    // above held back.
    if (disp_HasSatellites(d)) {
        SatelliteRect r{x, y, width, height, color};
        disp_TellSatellites(d, SATCODE_RECTFILL, &r);
    }
    return 0;
}

// Does nothing with a display adapter installed. Example for a window of 800 by 600 with 100 on
// the left and right: the left bar starts at x = -100, the right bar at 800 - 100 - 100 = 600,
// just past the picture's last column, 599.
void disp_ClearMargins(DisplayRecord *d)
{
    if (!d || gfx_GetDisplayAdapter())
        return;
    const int32_t left = d->marginLeft, top = d->marginTop, right = d->marginRight, bottom = d->marginBottom;
    const int32_t width = d->input.width, height = d->input.height;
    // The side bars run the full window height and the top and bottom bars the full width, so
    // corners are painted twice, which does no harm with one colour.
    if (left)
        disp_RectFill(d, -left, -top, left, height, 0, 0);
    if (top)
        disp_RectFill(d, -left, -top, width, top, 0, 0);
    if (right)
        disp_RectFill(d, width - left - right, -top, right, height, 0, 0);
    if (bottom)
        disp_RectFill(d, -left, height - top - bottom, width, bottom, 0, 0);
}

// Chooses between three ways: just the listed rectangles, the undrawn-scaled double buffer for an
// adapter on a scaled display, or the whole front buffer. With an adapter double buffer it does
// nothing.
void disp_ShowBuffers(DisplayRecord *d, uint32_t full, uint32_t flags)
{
    RenderTarget *picture = pictureOf(d);
    if (!d || !picture || d->adapterDoubleBuffer)
        return;
    const DisplayBuffer &front = d->frontBuffer, &drawn = d->doubleBuffer;
    EngineBitmap *frontSource = front.pixels ? front.pixels : front.pens;
    EngineBitmap *drawnSource = drawn.pixels ? drawn.pixels : drawn.pens;
    if (!frontSource)
        return;
    const int32_t drawnWidth = disp_BitmapWidth(drawnSource), drawnHeight = disp_BitmapHeight(drawnSource);
    int32_t areaWidth, areaHeight;
    // For an autoscaled display the front buffer is read at the scaled size; otherwise the area is
    // cut to what both the double buffer and the picture cover.
    if (disp_AutoscaledWithSize(d)) {
        areaWidth = d->scaledWidth;
        areaHeight = d->scaledHeight;
    } else {
        areaWidth = std::min(drawnWidth, picture->shownWidth);
        areaHeight = std::min(drawnHeight, picture->shownHeight);
    }
    const bool scaled = d->scaledWidth > 0 && d->scaledHeight > 0;
    const DirtyRectList &list = d->dirty;
    // A full list means that rectangles may have been lost, or that everything was marked on
    // purpose by setting count to capacity. Either way the entries cannot be relied on alone.
    const bool listFull = list.entries && list.count >= list.capacity;
    const uint32_t *palette = picture->palette;
    if (!full && !d->adapterFullRefresh && !listFull && !scaled) {
        for (int32_t i = 0; i < list.count; i++) {
            // Flip turned the entries into x, y, width, height.
            const DirtyRect &r = list.entries[i];
            // Entries taken in by another box and those clipped to nothing are passed over; x2 and
            // y2 hold a width and a height at this point, not corners.
            if (r.x1 == kMergedRect || r.x2 <= 0 || r.y2 <= 0)
                continue;
            disp_RefreshRect(front.pixels, r.x1, r.y1, d, r.x1, r.y1, r.x2, r.y2, front.pens, palette, flags);
        }
        return;
    }
    // REFRESH_SCALED lets disp_RefreshRect add the scaled size itself, so the double buffer is
    // handed over at its own size.
    if (gfx_GetDisplayAdapter() && scaled && drawnSource)
        disp_RefreshRect(drawn.pixels, 0, 0, d, 0, 0, drawnWidth, drawnHeight, drawn.pens, palette,
                         flags | REFRESH_SCALED);
    else
        disp_RefreshRect(front.pixels, 0, 0, d, 0, 0, areaWidth, areaHeight, front.pens, palette, flags);
    if (full && !scaled) {
        // A picture larger than the double buffer shows its own strips beside it.
        const DisplayBuffer &bg = d->backgroundCopy;
        // With a picture of 640 by 480 and a double buffer of 320 by 240, this strip is 320 wide
        // at x = 320 and takes the full height of 480. The one below is 320 wide and 240 high at y
        // = 240, so the two do not overlap.
        if (picture->shownWidth > drawnWidth)
            disp_RefreshRect(bg.pixels, drawnWidth, 0, d, drawnWidth, 0, picture->shownWidth - drawnWidth,
                             picture->shownHeight, bg.pens, palette, flags);
        if (picture->shownHeight > drawnHeight)
            disp_RefreshRect(bg.pixels, 0, drawnHeight, d, 0, drawnHeight, std::min(drawnWidth, picture->shownWidth),
                             picture->shownHeight - drawnHeight, bg.pens, palette, flags);
    }
}

// The order matters: margins, then the picture, then the videos, whose frames would be painted
// over if they came earlier. While refreshes are batched, disp_RefreshRect still drops the picture
// unless flags hold REFRESH_FORCE.
void disp_RefreshAll(VMState *vm, DisplayRecord *d, uint32_t flags)
{
    RenderTarget *picture = pictureOf(d);
    if (!d || !picture)
        return;
    disp_ClearMargins(d);
    // The picture is composed afresh into the back buffer only if the display neither double
    // buffers nor is suspended.
    if (!d->doubleBuffering && !d->innerSuspended) {
        // While a background transition runs, its new picture's layers wait for the transition to show them.
        gfx_RedrawDisplayRect(vm, d, picture, nullptr, 0, 0, picture->shownWidth, picture->shownHeight,
                              fxBackgroundRunning ? uint32_t(REDRAW_BACKGROUNDONLY) : 0u);
        // The back buffer has the picture's size, so REFRESH_SCALED is needed for a scaled display
        // to show it at the right size.
        disp_RefreshRect(d->backBuffer.pixels, 0, 0, d, 0, 0, picture->shownWidth, picture->shownHeight,
                         d->backBuffer.pens, picture->palette, flags | REFRESH_FULL | REFRESH_FULLPASS | REFRESH_SCALED);
    } else {
        // Passing full as 1 leaves the list of dirty rectangles out of the decision.
        disp_ShowBuffers(d, 1, flags | REFRESH_FULL);
    }
    vid_RedrawVideosOnDisplay(d);
}

// The bitmaps returned are the display's own buffers: the caller must not free them, and they are
// gone once disp_AllocBuffers replaces them. After an error, or without a display or picture, the
// three results stay null.
int32_t disp_GetBGPicOutput(VMState *vm, DisplayRecord *d, BGPicNode *bgpic, EngineBitmap **pixels,
                            EngineBitmap **pens, uint32_t **palette)
{
    *pixels = nullptr;
    *pens = nullptr;
    *palette = nullptr;
    if (!d || !bgpic)
        return 0;
    RenderTarget *t = &bgpic->target;
    const DisplayBuffer *b = &d->backgroundCopy;
    // Without layers or sprites the background copy already shows the picture, so nothing needs
    // composing. Otherwise the whole picture is redrawn first and read from the back buffer.
    if (layer_CountLayers(bgpic) > 0 || sprite_CountOnScreen(bgpic) > 0) {
        if (int32_t e =
                gfx_RedrawDisplayRect(vm, d, t, nullptr, 0, 0, t->shownWidth, t->shownHeight, REDRAW_DRAWBUFFER))
            return e;
        b = &d->backBuffer;
    }
    *pixels = b->pixels;
    *pens = b->pens;
    if (b->pens)
        *palette = t->palette;
    return 0;
}

// Nothing of the display is changed until both new buffers exist; the old ones are freed after the
// last step that can fail.
int32_t disp_AllocBuffers(DisplayRecord *d, BGPicNode *bgpic, DisplayBuffer *reserved)
{
    RenderTarget *t = &bgpic->target;
    const uint32_t pens = t->shown.pens != nullptr;
    // The new buffers first: a display that cannot have them keeps the ones it has.
    DisplayBuffer made[2]{};
    if (reserved) {
        made[0] = reserved[0];
        made[1] = reserved[1];
        // Clearing the caller's entries hands over ownership, so cleaning up the reserved pair
        // later cannot free bitmaps that the display now uses.
        reserved[0] = reserved[1] = DisplayBuffer{};
    } else {
        for (DisplayBuffer &b : made) {
            if (int32_t err = gfx_AllocPixelsOrPens(t->shownWidth, t->shownHeight, pens, &b.pixels, &b.pens)) {
                // Both are released whichever one failed; the array starts zeroed, so a buffer not
                // yet reached holds no bitmaps.
                disp_FreeBuffer(&made[0]);
                disp_FreeBuffer(&made[1]);
                return err;
            }
        }
    }
    disp_FreeBuffer(&d->backgroundCopy);
    disp_FreeBuffer(&d->backBuffer);
    d->backgroundCopy = made[0];
    d->backBuffer = made[1];
    copyShown(t, &d->backgroundCopy);
    // On other displays the back buffer is left unfilled here and gets its content when the
    // picture is next composed.
    if (disp_AutoscaledWithSize(d))
        copyShown(t, &d->backBuffer);
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    if (a && a->ChangeBufferSize && d->input.platformHandle) {
        const AdapterTag tags[2] = {{1, uintptr_t(intptr_t(t->depth))}, {0, 0}};
        a->ChangeBufferSize(disp_AdapterHandle(d), t->shownWidth, t->shownHeight, 0, tags);
    }
    return 0;
}

// The order of the checks matters: an active double buffer is also selected as pixels or as an
// alpha channel, so it has to be told apart before those kinds get their own errors.
int32_t disp_CheckOutput(DisplayRecord *d)
{
    if (!d)
        return 0;
    const int32_t kind = d->selection.targetType;
    // The double buffer is the output while double buffering, whether of pixels or of pens.
    if ((kind == SELTARGET_PIXELS || kind == ALPHACHANNEL) && doubleBufferActive(d))
        return ERR_ENDDOUBLEBUFFER;
    switch (kind) {
    case SELTARGET_BGPIC: return ERR_SELECTBG;
    case MASK: return ERR_SELECTMASK;
    case ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    case SELTARGET_PIXELS: {
        // Animations and brushes share one target kind, and only the owner of the output tells
        // them apart; with no output the brush error is given.
        const RenderTarget *output = disp_GetCurrentOutput();
        return output && output->ownerKind == OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    default: return 0;
    }
}

// Returns 0 without starting a batch where batching has no use, and disp_EndRefresh then does
// nothing, so scripts can call the pair on any display. A second start before the end gives
// ERR_WRONGUSAGE, as the flag does not count nesting.
int32_t disp_BeginRefresh(VMState *, uint32_t force)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return 0;
    // Batching pays only where every refresh would scale the whole picture.
    if (!disp_AutoscaledWithSize(d) && !force && !d->adapterFullRefresh && !disp_SatelliteWantsBatching(d))
        return 0;
    if (int32_t err = disp_CheckOutput(d))
        return err;
    if (d->refreshBatched)
        return ERR_WRONGUSAGE;
    // From here on disp_RefreshRect drops refreshes without REFRESH_FORCE, until disp_EndRefresh
    // runs with this same display current.
    d->refreshBatched = 1;
    return 0;
}

int32_t disp_EndRefresh(VMState *vm)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->refreshBatched)
        return 0;
    // Must be cleared before the refresh below, or disp_RefreshRect would drop that one as well.
    d->refreshBatched = 0;
    disp_RefreshAll(vm, d, 0);
    return 0;
}

int32_t disp_RefreshDisplay(VMState *vm, uint32_t flags)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return 0;
    if (int32_t err = disp_CheckOutput(d))
        return err;
    disp_RefreshAll(vm, d, flags);
    return 0;
}

// What is cleared depends on the selected output. The display itself goes back to its bare picture
// and ignores the colour, a selected background picture is left alone, and other targets have
// their pixels, plane and mask filled.
int32_t disp_Cls(VMState *vm, uint32_t color)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return 0;
    // Drops the top byte, so just the 24 bits of colour reach the fills.
    color &= 0xFFFFFF;
    const int32_t kind = d->selection.targetType;
    RenderTarget *output = disp_GetCurrentOutput();
    const bool intoObject = kind == SELTARGET_PIXELS || kind == MASK || kind == ALPHACHANNEL;
    // Clearing changes the selected object like any drawing: its prepare step comes first, which
    // gives the layers that show the object a copy of their own.
    if (intoObject && output && !output->prepared && d->selection.prepare)
        if (int32_t e = d->selection.prepare(vm))
            return e;
    // Called only when no clip region limits the output.
    if (intoObject && d->clearHook && !(output && output->clipRegion))
        d->clearHook(vm, d);
    if (kind == SELTARGET_DISPLAY) {
        RenderTarget *picture = pictureOf(d);
        if (!picture)
            return 0;
        if (d->layersOn) {
            // Layers still used by asynchronous draws must not be freed under them, so the command
            // is refused.
            if (async_DisplayHasDraws(d))
                return ERR_REMADLAYER;
            layer_FreeAllLayers(vm, d->bgpic, 1, 1);
        } else {
            sprite_ClearOnScreen(vm, d->bgpic);
            // Wipes what was drawn into the background copy by copying the shown image over it
            // again.
            copyShown(picture, &d->backgroundCopy);
            if (disp_AutoscaledWithSize(d))
                copyShown(picture, &d->backBuffer);
        }
        disp_RefreshAll(vm, d, 0);
        return 0;
    }
    if (kind == SELTARGET_BGPIC)
        return 0;
    if (d->adapterDoubleBuffer) {
        const DisplayAdapter *a = gfx_GetDisplayAdapter();
        if (a && a->Cls)
            a->Cls(disp_AdapterHandle(d), color, 0);
        return 0;
    }
    const SelectionState &s = d->selection;
    // Without an output both sizes are 0, which leaves the fills below an empty rectangle.
    const int32_t width = output ? output->sourceWidth : 0, height = output ? output->sourceHeight : 0;
    if (s.pixels) {
        if (int32_t e = gfx_FillBitmapRect(s.pixels, 0, 0, width, height, color))
            return e;
    }
    EngineBitmap *plane = s.alpha ? s.alpha : s.pens;
    if (plane) {
        // Beside pixels the plane is filled with 255. On its own, a pen plane gets the pen nearest
        // to the colour, or 255 if there is none, and an alpha plane gets the current intensity,
        // with VANILLACOPY standing for 255.
        int32_t value = 255;
        if (!s.pixels) {
            if (plane == s.pens) {
                const int32_t pen = s.palette ? pal_FindNearestPen(color, s.palette, s.depth) : -1;
                value = pen >= 0 ? pen : 255;
            } else {
                value = gfx_AlphaIntensity == VANILLACOPY ? 255 : gfx_AlphaIntensity;
            }
        }
        if (int32_t e = gfx_FillPlaneRect(plane, 0, 0, width, height, uint8_t(value)))
            return e;
    }
    if (s.mask) {
        if (int32_t e = gfx_FillMaskRect(s.mask, 0, 0, width, height, s.pixels ? 2 : gfx_MaskMode))
            return e;
    }
    // Setting count to capacity marks the list full, so the next disp_ShowBuffers shows everything
    // and not just single rectangles.
    if (doubleBufferActive(d) && d->dirty.entries)
        d->dirty.count = d->dirty.capacity;
    return 0;
}
