// Changing a display's attributes after it was made: the option table is read into a working
// copy beside the old state, and the differences decide what has to happen to the picture, the
// buffers and the window.
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_dbuf.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/menu/menu.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_gradient.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_style.h"
#include "image/bgpic/bgpic.h"
#include "layers/async.h"
#include "layers/layer_display.h"
#include "layers/layer_scale.h"
#include "video/vid_display.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Set for the whole command, cleared on every way out.
struct BusyGuard {
    DisplayRecord *d;
    explicit BusyGuard(DisplayRecord *display) : d(display) { d->attributesBusy = 1; }
    ~BusyGuard() { d->attributesBusy = 0; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
};

// A bitwise snapshot of the record. Its lists and mutex are never used: only the fields the
// option table can change are read from it or written back.
struct RecordCopy {
    // Owned by this object and freed with it, so the early returns of disp_ApplyDisplayAttributes
    // need no cleanup for the snapshot. Pointers inside the record are copied as addresses; what
    // they point at still belongs to the display.
    DisplayRecord *r = nullptr;
    ~RecordCopy() { os_Free(r); }
    bool make(const DisplayRecord *from)
    {
        r = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 0));
        if (r)
            std::memcpy(static_cast<void *>(r), from, sizeof(DisplayRecord));
        return r != nullptr;
    }
    RecordCopy() = default;
    RecordCopy(const RecordCopy &) = delete;
    RecordCopy &operator=(const RecordCopy &) = delete;
};

// The fields the option table reads, from the working copy into the display.
void takeOver(DisplayRecord *d, const DisplayRecord *w)
{
    // Not copied here are the picture, its ownership, the size, the position and the menu:
    // disp_ApplyDisplayAttributes settles those in steps of their own. A new option in
    // disp_ParseDisplayOptions has to be added here as well, or a change would read it and then
    // lose it.
    std::memcpy(d->dragRegions, w->dragRegions, sizeof d->dragRegions);
    std::memcpy(d->unscaledDragRegions, w->unscaledDragRegions, sizeof d->unscaledDragRegions);
    std::memcpy(d->sizeRegions, w->sizeRegions, sizeof d->sizeRegions);
    std::memcpy(d->unscaledSizeRegions, w->unscaledSizeRegions, sizeof d->unscaledSizeRegions);
    d->dragCount = w->dragCount;
    d->sizeCount = w->sizeCount;
    d->dragGiven = w->dragGiven;
    d->sizeGiven = w->sizeGiven;
    d->flags = w->flags;
    d->extraFlags = w->extraFlags;
    d->monitor = w->monitor;
    d->monitorRelativeX = w->monitorRelativeX;
    d->monitorRelativeY = w->monitorRelativeY;
    d->scaledWidth = w->scaledWidth;
    d->scaledHeight = w->scaledHeight;
    d->marginLeft = w->marginLeft;
    d->marginTop = w->marginTop;
    d->marginRight = w->marginRight;
    d->marginBottom = w->marginBottom;
    d->input.autoScale = w->input.autoScale;
    d->input.layerScale = w->input.layerScale;
    d->input.systemScale = w->input.systemScale;
    d->input.orientation = w->input.orientation;
    d->smoothScale = w->smoothScale;
    d->immersiveMode = w->immersiveMode;
    d->fillStyle = w->fillStyle;
    d->fillColor = w->fillColor;
    d->gradient = w->gradient;
    d->textureBrush = w->textureBrush;
    d->textureX = w->textureX;
    d->textureY = w->textureY;
    d->fullscreenScale = w->fullscreenScale;
    std::memcpy(d->title, w->title, sizeof d->title);
    std::memcpy(d->xServer, w->xServer, sizeof d->xServer);
}

bool sameId(const ObjectId &a, const ObjectId &b)
{
    return a.id == b.id && a.handle == b.handle;
}

// The fill keys of a change: "fillstyle", "color" (or "fillpen"), the gradient and texture keys.
int32_t readFill(VMState *L, int32_t t, DisplayRecord *w, uint32_t *changed)
{
    int32_t v = 0;
    uint32_t found = 0;
    *changed = 0;
    aux_GetIntegerField(L, t, "fillstyle", &v, &found);
    if (found) {
        if (v < FILLCOLOR || v > FILLTEXTURE)
            return ERR_WRONGUSAGE;
        w->fillStyle = v;
        *changed = 1;
    }
    uint32_t colour = 0;
    // The || stops at the first key found, so with both keys in the table "color" wins and
    // "fillpen" is not read. On a palette picture applyFill takes the same number as a pen.
    if (aux_GetUnsignedField(L, t, "color", &colour, nullptr) ||
        aux_GetUnsignedField(L, t, "fillpen", &colour, nullptr)) {
        w->fillColor = colour;
        *changed = 1;
    }
    // Gradient keys are read only together with "fillstyle"; a table that gives just a gradient
    // key leaves the existing gradient as it was.
    if (w->fillStyle == FILLGRADIENT && found)
        if (int32_t e = gfx_ParseGradientTags(L, t, &w->gradient, 0, 0))
            return e;
    // Texture keys count without "fillstyle" too, as long as the fill in force is a texture;
    // moving "texturex" alone is then enough to mark the fill as changed.
    if (w->fillStyle == FILLTEXTURE) {
        ObjectId tb{};
        if (aux_GetObjectIdField(L, t, "texturebrush", &tb, nullptr)) {
            w->textureBrush = tb;
            *changed = 1;
        }
        if (aux_GetIntegerField(L, t, "texturex", &w->textureX, nullptr))
            *changed = 1;
        if (aux_GetIntegerField(L, t, "texturey", &w->textureY, nullptr))
            *changed = 1;
    }
    return 0;
}

// The working copy: the display with its picture's current size, the table read as a change.
int32_t readWorkingCopy(VMState *L, int32_t t, DisplayRecord *d, DisplayRecord *w, uint32_t *fillChanged)
{
    std::memcpy(static_cast<void *>(w), d, sizeof(DisplayRecord));
    if (d->bgpic) {
        // The size fields start from the picture, not from the window, which may be scaled.
        // Without a width, height or picture in the table they still equal the picture's size and
        // no size change is seen. Percentages for scaled sizes refer to them as well.
        w->input.width = d->bgpic->target.scaledWidth;
        w->input.height = d->bgpic->target.scaledHeight;
    }
    int32_t v = 0;
    if (aux_GetIntegerField(L, t, "__fullscreenscale", &v, nullptr))
        w->fullscreenScale = uint32_t(v > 0 ? v : 0);
    if (int32_t e = disp_ParseDisplayOptions(L, w, t, 0))
        return e;
    return readFill(L, t, w, fillChanged);
}

// A new picture for the display: what belonged to the old one ends, the new one is set up.
int32_t takeNewBGPic(VMState *L, DisplayRecord *d, BGPicNode *old, BGPicNode *b)
{
    // Videos, double buffering and a running selection are ended while d->bgpic is still the old
    // picture; only after that is the pointer switched.
    vid_StopVideosOnDisplay(L, d);
    if (d->doubleBuffering)
        if (int32_t e = disp_EndDoubleBuffer(L, d))
            return e;
    if (d->selection.targetType != SELTARGET_DISPLAY && d->selection.end)
        if (int32_t e = d->selection.end(L, d, 1))
            return e;
    if (old)
        sprite_FreeOnScreenList(old);
    d->cursorX = d->cursorY = 0;
    d->tabCount = 0;
    d->textMarginLeft = 0;
    d->textMarginRight = b->target.scaledWidth - 1;
    if (d->shapeMask)
        gfx_FreeMask(d->shapeMask);
    if (d->shapeAlpha)
        gfx_FreeAlpha(d->shapeAlpha);
    // Cleared at once, as both were just freed and the calls below may still fail and leave d in
    // use.
    d->shapeMask = d->shapeAlpha = nullptr;
    d->bgpic = b;
    // This runs before takeOver, so the scale mode and scaled size here are those the display had
    // until now; a change of them in the same table is handled later by the caller.
    if ((d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0 && d->scaledHeight > 0) {
        d->input.scaleX = double(d->scaledWidth) / b->target.scaledWidth;
        d->input.scaleY = double(d->scaledHeight) / b->target.scaledHeight;
        if (d->input.layerScale) {
            const uint32_t rescaleLayers = async_IsFxBusy() == nullptr;
            if (int32_t e = layer_ScaleBGPicForDisplay(L, d, b, rescaleLayers, bgpic_BuildBitmapsWithFill))
                return e;
        } else if (int32_t e = bgpic_ScaleShapeToDisplay(b, d)) {
            return e;
        }
    } else {
        d->input.scaleX = d->input.scaleY = 1.0;
    }
    if (int32_t e = disp_AllocBuffers(d, b))
        return e;
    // If output currently goes to this display it must follow to the new target, because the old
    // picture may be freed at the end of the change.
    if (disp_GetCurrentDisplay() == d)
        disp_SetCurrentOutput(&b->target);
    if (d->input.layerScale && old)
        if (int32_t e = layer_ResetScaledImages(L, d, old, 0))
            return e;
    return 0;
}

// A fill-only picture takes the display's new fill in every set and in the background copy.
int32_t applyFill(VMState *L, DisplayRecord *d)
{
    BGPicNode *b = d->bgpic;
    // A picture that is more than a fill keeps its content; the new settings then stay in the
    // record only.
    if (!b || !b->fill.fillOnly)
        return 0;
    // The work is done on a copy, and b->fill is replaced only after the sets were rendered, so an
    // error leaves the old description in place.
    BackgroundFill fill = b->fill;
    fill.kind = uint32_t(d->fillStyle);
    fill.colour = d->fillColor;
    fill.gradient = d->gradient;
    fill.textureBrush = d->textureBrush;
    fill.textureX = d->textureX;
    fill.textureY = d->textureY;
    // The gradient is compared byte by byte; a difference that cannot be seen would at worst cost
    // one more rendering.
    const bool same = fill.kind == b->fill.kind && fill.colour == b->fill.colour &&
                      std::memcmp(&fill.gradient, &b->fill.gradient, sizeof fill.gradient) == 0 &&
                      sameId(fill.textureBrush, b->fill.textureBrush) && fill.textureX == b->fill.textureX &&
                      fill.textureY == b->fill.textureY;
    if (same)
        return 0;
    RenderTarget &t = b->target;
    const bool palette = t.shown.pens != nullptr || t.source.pens != nullptr;
    if (palette) {
        if (fill.kind != FILLCOLOR)
            return ERR_PALETTEFILL;
        // A depth of 4 allows pens 0 to 15. The depth is tested first, which keeps the shift
        // between 1 and 8.
        if (t.depth < 1 || t.depth > 8 || fill.colour >= (1u << t.depth))
            return ERR_PENRANGE;
    }
    if (fill.kind != b->fill.kind || !sameId(fill.textureBrush, b->fill.textureBrush)) {
        // The texture copy belongs to the old fill.
        fill.texturePixels = fill.texturePens = nullptr;
        fill.texturePalette = nullptr;
    }
    struct Set {
        EngineBitmap *pixels, *pens;
        int32_t w, h;
    };
    const Set sets[] = {
        {t.source.pixels, t.source.pens, t.sourceWidth, t.sourceHeight},
        {t.scaled.pixels, t.scaled.pens, t.scaledWidth, t.scaledHeight},
        {t.shown.pixels, t.shown.pens, t.shownWidth, t.shownHeight},
        {d->backgroundCopy.pixels, d->backgroundCopy.pens, t.shownWidth, t.shownHeight},
    };
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; i++) {
        const Set &s = sets[i];
        bool seen = false;
        // The sets can share bitmaps, for instance when source and shown are the same. A pair
        // already met earlier in the list is skipped, so it is rendered once, at the size of its
        // first entry.
        for (size_t k = 0; k < i; k++)
            seen = seen || (sets[k].pixels == s.pixels && sets[k].pens == s.pens);
        if (seen || (!s.pixels && !s.pens))
            continue;
        if (int32_t e = bgpic_RenderBackgroundFill(L, &fill, s.pixels, s.w, s.h, s.pens, nullptr, 0))
            return e;
    }
    // If the texture copy was kept, both descriptions point at the same memory and it must not be
    // freed. Different pointers mean the old copy has no further use, and it goes before b->fill
    // is overwritten.
    if (fill.texturePixels != b->fill.texturePixels || fill.texturePens != b->fill.texturePens)
        bgpic_FreeFillTexture(&b->fill);
    b->fill = fill;
    b->fill.fillOnly = 1;
    return 0;
}

bool flagChanged(uint32_t a, uint32_t b, uint32_t bit)
{
    return (a & bit) != (b & bit);
}

// Keys whose change needs a new window.
constexpr uint32_t kRecreateFlags = DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOHIDE | DISPF_USEQUARTZ | DISPF_NOCLOSE |
                                    DISPF_KEEPPROPORTIONS | DISPF_FITSCALE | DISPF_KEEPSCREENON |
                                    DISPF_HIDEFROMTASKBAR | DISPF_HIDEOPTIONSMENU | DISPF_NOHARDWARESCALE |
                                    DISPF_MAXIMIZED;

bool regionsDiffer(const DisplayRecord *a, const DisplayRecord *b)
{
    // The counts are compared first, so by the time memcmp runs one count fits both lists; entries
    // beyond it are not in use and do not matter.
    return a->dragCount != b->dragCount || a->sizeCount != b->sizeCount ||
           std::memcmp(a->dragRegions, b->dragRegions, sizeof(DisplayRegion) * a->dragCount) != 0 ||
           std::memcmp(a->sizeRegions, b->sizeRegions, sizeof(DisplayRegion) * a->sizeCount) != 0;
}

}  // namespace

// Works in stages: read the table into a working copy, compare it with the display, then change
// picture, record, size and window in that order. The snapshot in old stays as it was at entry,
// and the window tests further down compare against it. An error after the reading stage returns
// without undoing the earlier steps.
int32_t disp_ApplyDisplayAttributes(VMState *L, int32_t t, DisplayRecord *d, uint32_t noRefresh)
{
    t = t < 0 ? vm_GetTop(L) + t + 1 : t;
    BusyGuard busy(d);
    RecordCopy old, work;
    if (!old.make(d) || !work.make(d))
        return ERR_MEM;
    DisplayRecord *w = work.r;
    uint32_t fillChanged = 0;
    // A bad option ends the call here, before d has been altered beyond its busy mark.
    if (int32_t e = readWorkingCopy(L, t, d, w, &fillChanged))
        return e;

    const bool scaledNow = (d->input.autoScale || d->input.layerScale) && d->scaledWidth > 0 && d->scaledHeight > 0;
    if (scaledNow && !w->input.autoScale && !w->input.layerScale && d->bgpic) {
        // Scaling goes off: the display returns to its picture's size first, then the table is
        // read again against that state.
        d->input.systemScale = 0;
        d->effectiveScale = 1.0;
        d->input.scaleX = d->input.scaleY = 1.0;
        d->input.autoScale = d->input.layerScale = 0;
        // Switches and flag bits are cleared together: the second reading copies d and works the
        // switches out from the flags again, so a bit left set would turn scaling back on.
        d->flags &= ~(DISPF_SCALEAUTO | DISPF_SCALELAYER);
        d->scaledWidth = d->scaledHeight = 0;
        d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
        if (int32_t e = disp_SetDisplayGeometry(L, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION,
                                                d->bgpic->target.scaledWidth, d->bgpic->target.scaledHeight,
                                                d->smoothScale, 0, 0, 0x12))
            return e;
        if (int32_t e = readWorkingCopy(L, t, d, w, &fillChanged))
            return e;
    }
    if (!w->input.autoScale && !w->input.layerScale) {
        w->scaledWidth = w->scaledHeight = 0;
        w->marginLeft = w->marginTop = w->marginRight = w->marginBottom = 0;
    }
    BGPicNode *const oldBGPic = d->bgpic;
    // Naming the picture already shown counts as no new picture, so it is neither set up again nor
    // freed at the end.
    BGPicNode *const newBGPic = w->bgpic != oldBGPic ? w->bgpic : nullptr;
    // Saved now, since ownBGPic is cleared well before the old picture is freed at the end.
    const bool wasOwn = d->ownBGPic != 0;
    const BGPicNode *sizeRef = newBGPic ? newBGPic : oldBGPic;
    int32_t newScaledW = w->scaledWidth, newScaledH = w->scaledHeight;
    // Under system scale the scaled size follows the picture and replaces the one in w: 640 by 480
    // at an effective scale of 1.5 gives 960 by 720.
    if (w->input.systemScale && (w->input.autoScale || w->input.layerScale) && sizeRef) {
        newScaledW = int32_t(sizeRef->target.scaledWidth * d->effectiveScale);
        newScaledH = int32_t(sizeRef->target.scaledHeight * d->effectiveScale);
    }
    // Scaled sizes of the table are window sizes: the bars of kept proportions belong to them.
    const bool scaledChanged =
        (w->input.autoScale || w->input.layerScale) &&
        (newScaledW != d->marginLeft + d->scaledWidth + d->marginRight ||
         newScaledH != d->marginTop + d->scaledHeight + d->marginBottom);
    const bool sizeChanged = !newBGPic && oldBGPic &&
                             (w->input.width != oldBGPic->target.scaledWidth ||
                              w->input.height != oldBGPic->target.scaledHeight);
    int32_t x = 0, y = 0;
    // Read apart from the working copy because it has to be known whether a position was given:
    // one that was not is kept or centred depending on what else changes.
    bool xGiven = disp_ReadPositionArg(L, t, "x", d, &x) != 0;
    bool yGiven = disp_ReadPositionArg(L, t, "y", d, &y) != 0;
    int32_t forceXY = 0;
    aux_GetIntegerField(L, t, "forcexy", &forceXY, nullptr);

    if (newBGPic) {
        // Comes before takeOver, while the record still describes the old state that has to be
        // ended.
        if (int32_t e = takeNewBGPic(L, d, oldBGPic, newBGPic))
            return e;
        d->ownBGPic = 0;
    }
    // The display's record now holds what the table asked for.
    const int32_t keptX = d->input.x, keptY = d->input.y;
    takeOver(d, w);
    d->input.x = keptX;
    d->input.y = keptY;
    // takeOver leaves the menu out; it is handed over here, and the result tells whether an open
    // window needs its menu bar set again.
    const bool menuChanged = menu_TakeDisplayMenu(d, w->menu);
    // Must precede the position arithmetic below, which uses the borders of both the old snapshot
    // and d.
    if (flagChanged(old.r->flags, d->flags, DISPF_BORDERLESS) && d->input.state != DISPSTATE_CLOSED)
        if (int32_t e = disp_DetermineBorders(d))
            return e;
    if (d->input.layerScale && !old.r->input.layerScale)
        if (int32_t e = layer_EnableLayers(L, d))
            return e;
    if (fillChanged)
        if (int32_t e = applyFill(L, d))
            return e;

    const bool scaled = d->input.autoScale || d->input.layerScale;
    bool resized = false;
    if (sizeChanged || (scaledChanged && !newBGPic) || (scaled && newBGPic && scaledChanged)) {
        const int32_t gx = xGiven ? x : (sizeChanged ? DISP_CENTER : DISP_KEEPPOSITION);
        const int32_t gy = yGiven ? y : (sizeChanged ? DISP_CENTER : DISP_KEEPPOSITION);
        int32_t e = 0;
        // With scaling on, both the picture size and the scaled window size go in; with it off the
        // scaled size is 0. In the other branch the scaled size is itself the window size.
        if (sizeChanged)
            e = disp_SetDisplayGeometry(L, d, gx, gy, w->input.width, w->input.height, d->smoothScale,
                                        scaled ? newScaledW : 0, scaled ? newScaledH : 0,
                                        scaledChanged ? 0x1B : 0x13);
        else
            e = disp_SetDisplayGeometry(L, d, gx, gy, newScaledW, newScaledH, d->smoothScale, 0, 0, 0x12);
        if (e)
            return e;
        resized = true;
        // A window that changed size without a position given is centred again.
        const bool windowChanged = d->input.width != old.r->input.width || d->input.height != old.r->input.height;
        if (!xGiven)
            xGiven = true, x = sizeChanged || !windowChanged ? d->input.x : DISP_CENTER;
        if (!yGiven)
            yGiven = true, y = sizeChanged || !windowChanged ? d->input.y : DISP_CENTER;
    } else if (newBGPic) {
        // An unscaled display takes the size of its new picture.
        const int32_t bw = newBGPic->target.scaledWidth, bh = newBGPic->target.scaledHeight;
        if (!scaled && (bw != d->input.width || bh != d->input.height)) {
            d->input.width = bw;
            d->input.height = bh;
            resized = true;
            if (!xGiven)
                x = DISP_CENTER, xGiven = true;
            if (!yGiven)
                y = DISP_CENTER, yGiven = true;
        }
    }
    if (!xGiven)
        x = old.r->input.x;
    if (!yGiven)
        y = old.r->input.y;

    const bool open = d->input.state != DISPSTATE_CLOSED;
    const bool borderChanged = flagChanged(old.r->flags, d->flags, DISPF_BORDERLESS);
    // A transparent picture on either side matters only if the picture or the size changes; the
    // window is then made anew instead of adjusted.
    const bool transparentInvolved =
        (newBGPic || resized) && ((newBGPic && bgpic_IsTransparent(newBGPic)) ||
                                  (oldBGPic && bgpic_IsTransparent(oldBGPic)));
    const bool serverChanged = std::strcmp(old.r->xServer, d->xServer) != 0;
    // Switching full-screen scale in or out always makes the window again, at the place and size
    // the switch's table gives, even where no window flag differs.
    const bool switchingScale = old.r->fullscreenScale != d->fullscreenScale;
    // Borderless is tested on its own because kRecreateFlags does not contain it. The XOR leaves
    // the flags that differ, and the mask picks those that need a new window.
    const bool recreate = borderChanged || ((old.r->flags ^ d->flags) & kRecreateFlags) || transparentInvolved ||
                          serverChanged || switchingScale;

    int32_t result = 0;
    if (open) {
        int32_t mx = 0, my = 0, mw = 0, mh = 0;
        if (int32_t e = disp_GetMonitorGeometry(d, d->monitor, &mx, &my, &mw, &mh))
            return e;
        const bool samePlace = x == old.r->input.x && y == old.r->input.y;
        // Positions may still be placeholders such as DISP_CENTER. They are resolved for the outer
        // size, borders included, against the monitor's origin and extent.
        auto resolve = [&](int32_t px, int32_t py) {
            d->input.x = disp_ResolveWindowPosition(d, px, 0, d->borderWidth + d->input.width, mx, mw);
            d->input.y = disp_ResolveWindowPosition(d, py, 1, d->borderHeight + d->input.height, my, mh);
        };
        if (recreate) {
            int32_t px = x, py = y;
            if (borderChanged && samePlace) {
                // The inner area stays where it was: the frame goes or comes around it.
                if (d->flags & DISPF_BORDERLESS) {
                    // Example: a frame 8 wide on the left and 30 high on top, window at 100,100.
                    // Without the frame the window goes to 108,130. The old borders are used, as d
                    // already holds the new ones.
                    px = x + old.r->borderLeft;
                    py = y + old.r->borderTop;
                } else {
                    // The other way round, a frame of 8 and 30 put around an inner area at 100,100
                    // moves the window to 92,70.
                    px = x - d->borderLeft;
                    py = y - d->borderTop;
                }
            }
            // Both are read before the close and used after it, so the reopened window gets the
            // same values whatever the close did to the record.
            const uint32_t fullscreen = d->input.fullscreen;
            const uint32_t active = d->input.active;
            disp_CloseWindow(L, d, old.r, 35);
            d->input.fullscreen = fullscreen;
            d->input.x = px;
            d->input.y = py;
            if (!(borderChanged && samePlace))
                resolve(px, py);
            disp_UpdateWindowRegions(d);
            if (int32_t e = disp_OpenWindow(L, d, active, 1))
                return e;
        } else {
            if (d->backfillDisplay && d->monitor != old.r->monitor)
                d->input.x = d->input.y = DISP_CENTER;
            resolve(x, y);
            if (resized) {
                disp_UpdateWindowRegions(d);
            } else {
                // A window that keeps its size is moved only if its resolved place differs, or if
                // "forcexy" asks for it regardless.
                if (d->input.x != old.r->input.x || d->input.y != old.r->input.y || forceXY) {
                    // A display adapter takes the place of X11: if one is present but lacks the
                    // hook, nothing is moved and the X11 call is not tried.
                    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
                        if (a->SizeMoveDisplay)
                            a->SizeMoveDisplay(disp_AdapterHandle(d), d->input.x, d->input.y, d->input.width,
                                               d->input.height, 0, 0);
                    } else {
                        x11_MoveResizeWindow(d);
                    }
                }
                if (regionsDiffer(old.r, d)) {
                    disp_UpdateWindowRegions(d);
                }
            }
            if (std::strcmp(old.r->title, d->title) != 0) {
                if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
                    if (a->SetDisplayTitle)
                        a->SetDisplayTitle(disp_AdapterHandle(d), d->title);
                } else {
                    x11_SetWindowTitle(d);
                }
            }
            if (!noRefresh)
                disp_RefreshAll(L, d, REFRESH_FORCE);
            // A window made again above got its new menu strip as it opened.
            if (menuChanged && !result)
                result = menu_SetMenuBar(d);
            d->monitorRelativeX = d->monitorRelativeY = 0;
        }
    } else {
        // Closed: the position waits for the next opening.
        d->input.x = x;
        d->input.y = y;
        if (resized || newBGPic) {
            disp_NotifySatellitesSize(d);
            if (!noRefresh)
                disp_RefreshAll(L, d, REFRESH_FORCE);
        }
    }

    if (newBGPic) {
        // Freed this late because steps above still read it, among them the transparency test. A
        // picture the display did not own is left alone.
        if (wasOwn && oldBGPic)
            bgpic_FreeBGPic(L, oldBGPic);
        bgpic_FreeUnusedKeptAlive(L);
        d->ownBGPic = 0;
    }
    return result;
}
