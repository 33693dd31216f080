// Display satellites: attaching, the passes that tell them, the lookups plug-ins make and the
// input they post from their own threads.
#include "display/disp_satellite.h"

#include <atomic>
#include <cstring>

#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_geometry.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pens.h"
#include "image/bgpic/bgpic.h"
#include "video/vid_display.h"
#include "vm/err/err_codes.h"

namespace {

// The handler slot of "ondropfile" in a display's handler array.
constexpr int32_t kDropFileHandler = 17;

DisplaySatellite *first(const DisplayRecord *d)
{
    // The cast relies on node being the first member of DisplaySatellite, so the list node and the
    // satellite share one address. Moving node inside the struct would break this walk and the one
    // in next.
    return reinterpret_cast<DisplaySatellite *>(util_FirstNode(&d->satellites));
}

DisplaySatellite *next(const DisplaySatellite *s)
{
    return reinterpret_cast<DisplaySatellite *>(util_NextNode(&s->node));
}

// Holds the display list mutex for the length of a scope, so that every return path lets it go.
// Without a mutex it does nothing.
struct ListLock {
    Mutex *m;
    // The mutex is looked up once and kept, so the destructor unlocks exactly what was locked
    // here.
    ListLock() : m(disp_DisplayListMutex())
    {
        if (m)
            os_LockMutex(m);
    }
    ~ListLock()
    {
        if (m)
            os_UnlockMutex(m);
    }
};

DisplayRecord *firstDisplay()
{
    return reinterpret_cast<DisplayRecord *>(*disp_DisplayListHead());
}

DisplayRecord *nextDisplay(DisplayRecord *d)
{
    return reinterpret_cast<DisplayRecord *>(d->header.next);
}

// Compares addresses only and reads nothing through sat, so a pointer that is on no list just
// gives false.
bool holds(const DisplayRecord *d, const DisplaySatellite *sat)
{
    for (DisplaySatellite *s = first(d); s; s = next(s))
        if (s == sat)
            return true;
    return false;
}

// The display that holds the satellite; the caller holds the list mutex.
DisplayRecord *holderOf(const DisplaySatellite *sat)
{
    for (DisplayRecord *d = firstDisplay(); d; d = nextDisplay(d))
        if (holds(d, sat))
            return d;
    return nullptr;
}

// Takes the mutex for the search alone. The callers go on to refresh or resize the display, and
// that work runs without the list being held.
DisplayRecord *holderLocked(const DisplaySatellite *sat)
{
    ListLock lock;
    // The result is worked out before lock is destroyed, so the whole search runs under the mutex.
    return holderOf(sat);
}

// One of three things is enough: a window with alpha, a background picture whose shown bitmaps
// have a mask or alpha, or a picture with a transparent colour, where -1 stands for none. Without
// a picture only the window counts.
bool transparent(const DisplayRecord *d)
{
    const RenderTarget *p = d->bgpic ? &d->bgpic->target : nullptr;
    return d->windowHasAlpha || (p && (p->shown.mask || p->shown.alpha)) ||
           (d->bgpic && d->bgpic->transparentColor != -1);
}

// The picture's size comes first, the display's own size serves only when there is no picture.
int32_t shownWidth(const DisplayRecord *d)
{
    return d->bgpic ? d->bgpic->target.shownWidth : d->input.width;
}

int32_t shownHeight(const DisplayRecord *d)
{
    return d->bgpic ? d->bgpic->target.shownHeight : d->input.height;
}

// Both sides must be positive: 1280 by 0 counts as not scaled.
bool scaledSize(const DisplayRecord *d)
{
    return d->scaledWidth > 0 && d->scaledHeight > 0;
}


}  // namespace

// The tag list works both ways: some tags set fields of the new satellite, others hand sizes back
// to the caller. It ends at the first zero tag, and a null list leaves the fields as allocated.
DisplaySatellite *disp_AttachSatellite(int32_t displayId, SatelliteCallback callback, void *userData,
                                       const AdapterTag *tags, uint32_t flags)
{
    const ObjectId id{displayId, nullptr};
    DisplayRecord *d = nullptr;
    if (disp_FindDisplay(&id, &d) || !d)
        return nullptr;
    if (transparent(d) || d->adapterDoubleBuffer || vid_IsVideoOnDisplay(d, 0, 0))
        return nullptr;
    auto *s = static_cast<DisplaySatellite *>(os_Alloc(sizeof(DisplaySatellite), 1));
    if (!s)
        return nullptr;
    s->callback = callback;
    s->userData = userData;
    s->flags = flags;
    s->display = d;
    const bool scaled = scaledSize(d);
    for (const AdapterTag *t = tags; t && t->tag; t++) {
        // Only the out tags may use this pointer. For the other tags the same word is a plain
        // number or switch.
        auto out = reinterpret_cast<intptr_t *>(t->value);
        switch (t->tag) {
        // With a picture shown at 640 by 480 and scaled to 1280 by 960, this tag answers 1280
        // while the shown width tag answers 640. Without scaling both answer 640.
        case SATTAG_SCALEDWIDTH: if (out) *out = scaled ? d->scaledWidth : shownWidth(d); break;
        case SATTAG_SCALEDHEIGHT: if (out) *out = scaled ? d->scaledHeight : shownHeight(d); break;
        case SATTAG_VERTICALBLANK: s->verticalBlank = t->value ? 1 : 0; break;
        case SATTAG_BATCHING: s->batching = t->value ? 1 : 0; break;
        case SATTAG_UNSCALED: s->unscaled = t->value ? 1 : 0; break;
        case SATTAG_SHOWNWIDTH: if (out) *out = shownWidth(d); break;
        case SATTAG_SHOWNHEIGHT: if (out) *out = shownHeight(d); break;
        case SATTAG_KEEPPENS: s->keepPens = t->value ? 1 : 0; break;
        case SATTAG_VALUE: s->value = uint32_t(t->value); break;
        default: break;
        }
    }
    // Locked only now, when all fields are filled in, so a search under the mutex meets a finished
    // satellite. Adding at the tail keeps the calling order the same as the order of attaching.
    ListLock lock;
    util_AddTail(&d->satellites, &s->node);
    return s;
}

// Finds the holder by address first, so a pointer that no display lists is neither unlinked nor
// freed.
void disp_DetachSatellite(DisplaySatellite *sat)
{
    if (!sat)
        return;
    ListLock lock;
    if (DisplayRecord *d = holderOf(sat)) {
        // A stale value here would make tellPass skip every satellite of the display, since none
        // would match it.
        if (d->refreshingSatellite == sat)
            d->refreshingSatellite = nullptr;
        util_Remove(&sat->node);
        os_Free(sat);
    }
}

bool disp_HasSatellites(const DisplayRecord *d)
{
    return d && first(d) != nullptr;
}

bool disp_SatelliteWantsBatching(const DisplayRecord *d)
{
    for (DisplaySatellite *s = d ? first(d) : nullptr; s; s = next(s))
        if (s->batching)
            return true;
    return false;
}

// Scaled is the default: a satellite counts here unless it attached with the unscaled tag. A null
// display or an empty list gives false.
bool disp_SatelliteWantsScaled(const DisplayRecord *d)
{
    for (DisplaySatellite *s = d ? first(d) : nullptr; s; s = next(s))
        if (!s->unscaled)
            return true;
    return false;
}

namespace {

// The pass itself; pick chooses the data of each satellite (code 0 differs by its unscaled field).
template <typename Pick>
intptr_t tellPass(DisplayRecord *d, uint32_t code, Pick pick)
{
    if (!d)
        return 0;
    // The marks stay in the satellites after a pass, so each pass has to clear them before it
    // looks for the first one to call.
    for (DisplaySatellite *s = first(d); s; s = next(s))
        s->told = 0;
    intptr_t result = 0;
    for (;;) {
        // Each round starts at the head again, because a callback may detach satellites and a
        // remembered next pointer could then be freed memory. With A, B and C attached, if A
        // removes B, the next round skips A by its mark and finds C.
        DisplaySatellite *found = nullptr;
        for (DisplaySatellite *s = first(d); s; s = next(s)) {
            if (s->told)
                continue;
            if (d->refreshingSatellite && s != d->refreshingSatellite)
                continue;
            if (code == SATCODE_VWAIT && !s->verticalBlank)
                continue;
            found = s;
            break;
        }
        if (!found)
            return result;
        // Marked before the call because the satellite may be gone after it. One without a
        // callback is marked too, otherwise the loop would find it again for ever.
        found->told = 1;
        // The callback may detach itself: read nothing of it afterwards.
        if (found->callback)
            result = found->callback(found, code, pick(found), found->userData);
    }
}

}  // namespace

intptr_t disp_TellSatellites(DisplayRecord *d, uint32_t code, void *data)
{
    return tellPass(d, code, [data](DisplaySatellite *) { return data; });
}

namespace {

// One description of a source with what it locked or converted; made when a satellite first
// needs it.
struct OutputView {
    // The source is borrowed from the caller of disp_TellSatellitesOutput and must outlive the
    // view.
    const SatelliteSource *source = nullptr;
    bool asPens = false;
    // Means that make has run, not that it succeeded. A source that failed once is not tried again
    // for the next satellite in the same pass.
    bool made = false;
    bool usable = false;
    SatellitePixels desc{};
    PixelAccess access{};
    uintptr_t penToken = 0;
    // Owned by the view and freed in release, unlike the bitmaps of the source.
    EngineBitmap *converted = nullptr;

    // Fills in the rectangle, picks the bitmap to show, then describes how its data can be
    // reached. Each early return leaves usable false, and whatever was locked or allocated by then
    // stays in the fields for release.
    void make(uintptr_t videoMask)
    {
        made = true;
        const SatelliteSource &s = *source;
        desc = SatellitePixels{};
        desc.sx = s.sx;
        desc.sy = s.sy;
        desc.dx = s.dx;
        desc.dy = s.dy;
        desc.width = s.width;
        desc.height = s.height;
        desc.palette = uintptr_t(s.palette);
        desc.videoMask = videoMask;
        EngineBitmap *bitmap = s.pixels;
        // Pixels win when the source has them, even for a satellite that keeps pens. The
        // conversion is only for a source that has nothing but a pen plane.
        if (!bitmap && s.pens && !asPens) {
            // The satellite wants pixels: the rectangle through the palette, at the same place.
            const int32_t w = disp_BitmapWidth(s.pens), h = disp_BitmapHeight(s.pens);
            // As large as the whole pen plane although only the rectangle is filled, so that sx
            // and sy hold for both bitmaps. A rectangle at 16, 8 of a 320 by 200 plane lands at
            // 16, 8 of a 320 by 200 pixel bitmap.
            converted = gfx_AllocPixelBitmap(w, h, 0, nullptr);
            if (!converted || !gfx_BlitPensToPixels(s.pens, s.sx, s.sy, converted, s.sx, s.sy, s.width, s.height,
                                                    s.palette, -1, nullptr, nullptr, nullptr, 0))
                return;
            bitmap = converted;
        }
        if (!bitmap)
            bitmap = s.pens;
        if (!bitmap)
            return;
        desc.bitmapWidth = disp_BitmapWidth(bitmap);
        desc.bitmapHeight = disp_BitmapHeight(bitmap);
        // Asked first, since bitmaps owned by the adapter are handed over as its inner object and
        // are not locked here. Row length and format stay 0 for them.
        if (gfx_AdapterOwnsBitmaps()) {
            desc.kind = SATPIX_NATIVE;
            desc.data = uintptr_t(gfx_GetBitmapInner(bitmap));
        } else if (bitmap == s.pens) {
            uint8_t *pixels = nullptr;
            int32_t bpr = 0;
            // The token is kept before the pixels are checked, so release unlocks the plane even
            // when no pixel pointer came back.
            penToken = gfx_LockBitmap(bitmap, &pixels, &bpr, 0);
            if (!pixels)
                return;
            desc.kind = SATPIX_PENS;
            desc.data = uintptr_t(pixels);
            desc.bytesPerRow = bpr;
        } else if (gfx_BeginPixelAccess(bitmap, PIXACCESS_READONLY, &access)) {
            desc.kind = SATPIX_LOCKED;
            desc.data = uintptr_t(access.pixels);
            // The access counts a row in pixels, the satellite gets bytes: 640 pixels of 4 bytes
            // make 2560. The cast comes first so that the product is formed in pointer width.
            desc.bytesPerRow = intptr_t(access.pixelsPerRow) * access.bytesPerPixel;
            desc.format = access.format;
        } else {
            // When the pixels cannot be accessed directly, the satellite gets the bitmap itself.
            // This still counts as usable.
            desc.kind = SATPIX_BITMAP;
            desc.data = uintptr_t(bitmap);
        }
        usable = true;
    }

    // The locks go before the converted bitmap, because the access may be a lock on that very
    // bitmap. A view that was never made has nothing set, so this does nothing for it.
    void release()
    {
        if (access.token)
            gfx_EndPixelAccess(&access);
        if (penToken)
            gfx_UnlockBitmap(penToken);
        if (converted)
            gfx_FreePixelBitmap(converted);
    }
};

}  // namespace

void disp_TellSatellitesOutput(DisplayRecord *d, const SatelliteSource &scaled, const SatelliteSource &unscaled,
                               EngineBitmap *videoMask)
{
    if (!disp_HasSatellites(d))
        return;
    // Locked once and shared by all four views. Without a mask the pointer stays null and the
    // satellites read 0.
    uintptr_t maskToken = 0;
    uint8_t *maskPixels = nullptr;
    if (videoMask)
        maskToken = gfx_LockBitmap(videoMask, &maskPixels, nullptr, 0);
    // [unscaled][keeps pens]
    OutputView views[2][2];
    // Only sets up the four combinations. Locking and converting wait until a satellite asks for
    // that combination, so unused ones cost nothing.
    for (int32_t u = 0; u < 2; u++)
        for (int32_t p = 0; p < 2; p++) {
            views[u][p].source = u ? &unscaled : &scaled;
            views[u][p].asPens = p != 0;
        }
    // An all-zero description, for satellites whose view could not be made. They still hear about
    // the refresh, with kind 0 and no data.
    SatellitePixels none{};
    tellPass(d, SATCODE_REFRESH, [&](DisplaySatellite *s) -> void * {
        OutputView &v = views[s->unscaled ? 1 : 0][s->keepPens ? 1 : 0];
        if (!v.made)
            v.make(uintptr_t(maskPixels));
        return v.usable ? &v.desc : &none;
    });
    // Several satellites may share a view, so nothing is released before the pass has ended. After
    // this the data pointers are no longer valid, so a callback must not keep them.
    for (auto &row : views)
        for (OutputView &v : row)
            v.release();
    if (maskToken)
        gfx_UnlockBitmap(maskToken);
}

int32_t disp_QueryDisplayTags(uintptr_t selector, const AdapterTag *tags)
{
    const DisplaySatellite *bySatellite = nullptr;
    // A first walk, because the satellite tag may stand anywhere in the list and decides which
    // display answers the tags before it. When given, it takes the place of the selector.
    for (const AdapterTag *t = tags; t && t->tag; t++)
        if (t->tag == SATQUERY_SATELLITE && t->value)
            bySatellite = reinterpret_cast<const DisplaySatellite *>(t->value);
    ListLock lock;
    DisplayRecord *d = nullptr;
    if (bySatellite) {
        d = holderOf(bySatellite);
    } else {
        // A zero selector matches nothing, so displays without a platform handle are not picked by
        // accident.
        for (DisplayRecord *e = firstDisplay(); e && !d; e = nextDisplay(e))
            if (selector && e->input.platformHandle == selector)
                d = e;
    }
    if (!d)
        return -1;
    int32_t served = 0;
    for (const AdapterTag *t = tags; t && t->tag; t++) {
        if (t->tag > SATQUERY_SCALEFACTOR)
            continue;
        // Counted before the out pointer is looked at, so a null pointer and the satellite tag
        // count too. Tags 1, 10 and 99 give 2, since 99 lies above the last known tag.
        served++;
        if (t->tag == SATQUERY_SATELLITE)
            continue;
        // Handled apart because its value points at a double, while the tags below write a
        // pointer-sized integer.
        if (t->tag == SATQUERY_SCALEFACTOR) {
            if (auto out = reinterpret_cast<double *>(t->value))
                *out = d->input.systemScale ? d->input.systemScaleFactor : 1.0;
            continue;
        }
        auto out = reinterpret_cast<intptr_t *>(t->value);
        if (!out)
            continue;
        switch (t->tag) {
        case SATQUERY_WIDTH: *out = d->input.width; break;
        case SATQUERY_HEIGHT: *out = d->input.height; break;
        case SATQUERY_SHOWNWIDTH: *out = shownWidth(d); break;
        case SATQUERY_SHOWNHEIGHT: *out = shownHeight(d); break;
        case SATQUERY_WINDOWFLAGS: *out = intptr_t(disp_GetAdapterFlags(d)); break;
        case SATQUERY_SCALEDWIDTH: *out = d->scaledWidth; break;
        case SATQUERY_SCALEDHEIGHT: *out = d->scaledHeight; break;
        case SATQUERY_SMOOTH: *out = d->smoothScale; break;
        // A function of -1 means that no handler is set.
        case SATQUERY_DROPFILE: *out = d->input.handlers[kDropFileHandler].function != -1 ? 1 : 0; break;
        default: break;
        }
    }
    return served;
}

int32_t disp_RefreshByHandle(VMState *vm, uintptr_t handle)
{
    DisplayRecord *d = nullptr;
    {
        // The braces end the lock before the refresh starts.
        ListLock lock;
        for (DisplayRecord *e = firstDisplay(); e && !d; e = nextDisplay(e))
            if (handle && e->input.platformHandle == handle)
                d = e;
    }
    if (!d)
        return ERR_FINDDISPLAY;
    disp_RefreshAll(vm, d, 0x2);
    return 0;
}

// While refreshingSatellite is set, tellPass passes over the others, so the redraw reaches only
// this satellite.
void disp_RefreshSatellite(VMState *vm, DisplaySatellite *sat)
{
    DisplayRecord *d = holderLocked(sat);
    if (!d)
        return;
    // Saved because a refresh can be asked for inside another one: when the inner refresh ends,
    // the outer satellite is the chosen one again.
    void *saved = d->refreshingSatellite;
    d->refreshingSatellite = sat;
    disp_RefreshAll(vm, d, 0x2);
    // The satellite may have detached itself during the refresh.
    d->refreshingSatellite = saved == sat ? nullptr : saved;
}

int32_t disp_ResizeSatelliteDisplay(VMState *vm, DisplaySatellite *sat, int32_t width, int32_t height,
                                    const AdapterTag *tags)
{
    DisplayRecord *d = holderLocked(sat);
    if (!d)
        return ERR_FINDDISPLAY;
    int32_t scaledWidth = 0, scaledHeight = 0;
    // Tags 1 and 2 carry the new scaled size as plain numbers here, while the same tags at attach
    // time hold pointers to write to. When absent, 0 is passed on.
    for (const AdapterTag *t = tags; t && t->tag; t++) {
        if (t->tag == 1)
            scaledWidth = int32_t(intptr_t(t->value));
        else if (t->tag == 2)
            scaledHeight = int32_t(intptr_t(t->value));
    }
    uint32_t flags = DISPGEO_NOSATELLITES;
    if (d->input.systemScale)
        flags |= DISPGEO_LOGICAL;
    if (d->input.state == DISPSTATE_CLOSED)
        flags |= DISPGEO_NOWINDOW;
    if (int32_t err = disp_SetDisplayGeometry(vm, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, width, height,
                                              d->smoothScale, scaledWidth, scaledHeight, flags))
        return err;
    // Checked after the geometry has changed, so it sees the new scaling. A display scaled without
    // the system's scaling gets no size event.
    if (!scaledSize(d) || d->input.systemScale)
        evt_PostInputEvent(d, IEV_SIZEWINDOW, width, height, 0, nullptr);
    return 0;
}

void disp_PostSatelliteEvent(DisplaySatellite *sat, uint32_t kind, const intptr_t *data)
{
    if (evt_GetShuttingDown())
        return;
    // Stands in for missing data so that three words can be read below. A caller's own array must
    // hold three words for every kind.
    static const intptr_t zero[3] = {0, 0, 0};
    if (!data)
        data = zero;
    DisplayRecord *d;
    {
        ListLock lock;
        d = sat ? holderOf(sat) : firstDisplay();
    }
    if (!d) {
        evt_Wake();
        return;
    }
    const int32_t a = int32_t(data[0]), b = int32_t(data[1]), c = int32_t(data[2]);
    // The main thread reads these fields while a plug-in's thread posts: every store is atomic.
    if (kind <= 4) {
        evt_StoreShared(d->lastPointerX, a);
        evt_StoreShared(d->lastPointerY, b);
    }
    switch (kind) {
    // A move queues no event, it only leaves the position, the time and a flag.
    case 0: {
        TimeVal now{};
        os_GetMonotonicClock(&now);
        {
            // The time is a struct rather than a single value, so it is written under the queue's
            // lock instead of by an atomic store.
            evt_LockInputQueue();
            d->input.pointerTime = now;
            evt_UnlockInputQueue();
        }
        evt_StoreShared(d->input.pointerMoved, uint32_t(1));
        break;
    }
    case 1:
        evt_StoreShared(d->input.leftButton, uint8_t(c ? 1 : 0));
        evt_PostInputEvent(d, IEV_LEFTMOUSE, a, b, c, nullptr);
        break;
    case 2:
        evt_StoreShared(d->input.rightButton, uint8_t(c ? 1 : 0));
        evt_PostInputEvent(d, IEV_RIGHTMOUSE, a, b, c, nullptr);
        break;
    case 3:
        evt_StoreShared(d->input.midButton, uint8_t(c ? 1 : 0));
        evt_PostInputEvent(d, IEV_MIDMOUSE, a, b, c, nullptr);
        break;
    case 4:
        // Any third word other than 0 means down, 0 means up.
        evt_PostInputEvent(d, c ? IEV_WHEELDOWN : IEV_WHEELUP, a, b, 0, nullptr);
        break;
    case 5:
        // The qualifiers are kept even when the key number is refused below.
        evt_StoreShared(d->lastQualifiers, uint32_t(c));
        // Key 0 and numbers beyond the state array are dropped without an event.
        if (a > 0 && a < int32_t(EVT_KEY_STATES)) {
            evt_StoreShared(d->input.keyState[a], uint8_t(b ? 1 : 0));
            evt_PostInputEvent(d, IEV_KEY, b, c, a, nullptr);
        }
        break;
    case 6:
        evt_PostInputEvent(d, IEV_VANILLAKEY, 0, 0, a, nullptr);
        break;
    case 7:
        // Takes the third word whole: c holds only 32 bits of it, too few for a pointer on a
        // 64-bit system.
        evt_PostInputEvent(d, IEV_DROPFILE, a, b, 0, reinterpret_cast<void *>(data[2]));
        break;
    case 8:
        // The range guards only the state array, and 0 is allowed here. The event goes out for any
        // key number.
        if (a >= 0 && a < int32_t(EVT_KEY_STATES))
            evt_StoreShared(d->input.rawKeyState[a], uint8_t(b ? 1 : 0));
        evt_PostInputEvent(d, IEV_RAWKEY, b, 0, a, nullptr);
        break;
    default:
        break;
    }
    // Needed for the move as well, which puts nothing into the queue.
    evt_Wake();
}
