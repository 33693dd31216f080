// The sprites a background picture shows above itself: the list in z-order, showing, moving,
// removing and restacking them on the current display, and what Cls and the display library do
// with the list.
#include <algorithm>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/palette/pal.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_display.h"
#include "layers/sprite.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Null without a current display or when it shows no picture; callers have to allow for both.
BGPicNode *currentPicture()
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    return d ? d->bgpic : nullptr;
}

void refresh(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height)
{
    gfx_RefreshDisplayRect(vm, x, y, width, height, 0);
}

void refreshEntry(VMState *vm, const OnScreenSprite *e)
{
    // Uses the entry's fields as they are now, so it must be called before the entry is freed.
    // Called after unlinking, it redraws the area without the sprite.
    refresh(vm, e->x, e->y, e->width, e->height);
}

// The checks every command on the list makes of the current display first.
int32_t checkOutput()
{
    // Having no display is no error here, so callers still have to handle a null picture after a
    // 0.
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d)
        return 0;
    if (int32_t e = disp_CheckOutput(d))
        return e;
    // Either layers being switched on or the picture still having some is enough to refuse the
    // sprite commands.
    if (d->layersOn || layer_CountLayers(d->bgpic) > 0)
        return ERR_LAYERSOFF;
    return 0;
}

int32_t notOnScreen(const ObjectId *id)
{
    // Only a numeric id is put into the error's argument; an id with a handle gets the error that
    // needs no number.
    if (id->handle)
        return ERR_SPRITEONSCREEN2;
    err_SetNumberArg(id->id);
    return ERR_SPRITEONSCREEN;
}

OnScreenSprite *findEntry(BGPicNode *b, const ObjectId *id, int32_t *index)
{
    int32_t i = 0;
    // Entries without a sprite are passed over but still counted. Since foreign entries are kept
    // above the sprites, the index is the sprite's place from the bottom, starting at 0.
    for (OnScreenSprite *e = b ? b->sprites : nullptr; e; e = e->next, i++)
        if (e->sprite && e->id.id == id->id && e->id.handle == id->handle) {
            if (index)
                *index = i;
            return e;
        }
    return nullptr;
}

void unlinkEntry(BGPicNode *b, OnScreenSprite *entry)
{
    // Walking the address of each link lets the first entry be taken out like any other. The entry
    // is not freed, so it can be refreshed or inserted again.
    for (OnScreenSprite **p = &b->sprites; *p; p = &(*p)->next)
        if (*p == entry) {
            *p = entry->next;
            entry->next = nullptr;
            return;
        }
}

// Puts a sprite entry at the index (-1 or past the sprites: the top), never above a foreign one.
void insertAt(BGPicNode *b, OnScreenSprite *entry, int32_t index)
{
    OnScreenSprite **p = &b->sprites;
    // With sprites A and B, index 1 gives A, entry, B; index -1 or 7 gives A, B, entry. The entry
    // must have been unlinked before.
    for (int32_t i = 0; *p && !(*p)->foreignOwner && (index < 0 || i < index); i++)
        p = &(*p)->next;
    entry->next = *p;
    *p = entry;
}

}  // namespace

OnScreenSprite **sprite_OnScreenHead(BGPicNode *bgpic)
{
    return bgpic ? &bgpic->sprites : nullptr;
}

int32_t sprite_CountOnScreen(BGPicNode *bgpic)
{
    int32_t n = 0;
    for (OnScreenSprite *e = bgpic ? bgpic->sprites : nullptr; e; e = e->next)
        n += e->foreignOwner ? 0 : 1;
    return n;
}

int32_t sprite_FindOnScreen(const ObjectId *id, SpriteOnScreen *out, uint32_t)
{
    int32_t index = 0;
    OnScreenSprite *e = findEntry(currentPicture(), id, &index);
    if (!e)
        return notOnScreen(id);
    // Entries number frames from 1, sprite_GetFrame from 0. When there is no such frame the image
    // pointers are null and the transparent pen is -1.
    const AnimFrame *f = sprite_GetFrame(e->sprite, e->frame - 1);
    *out = SpriteOnScreen{e->x, e->y, e->width, e->height, e->frame, e->sprite,
                          f ? f->mask : nullptr, f ? f->alpha : nullptr, f ? f->pens : nullptr,
                          f && f->pens ? f->transparentPen : -1, index, e};
    return 0;
}

uint32_t sprite_HitsRect(BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Foreign entries count as hits as well. The corners are inclusive: x 10 with width 5 covers
    // 10 to 14.
    for (OnScreenSprite *e = bgpic ? bgpic->sprites : nullptr; e; e = e->next)
        if (gfx_BoxesOverlap(e->x, e->y, e->x + e->width - 1, e->y + e->height - 1, x, y, x + width - 1,
                             y + height - 1))
            return 1;
    return 0;
}

int32_t sprite_AddOnScreen(BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frame,
                           Sprite *sprite, void *foreignOwner, ClipRegion *clipRegion, const ObjectId *id,
                           OnScreenSprite **out)
{
    // The depth check comes before the allocation, so a mismatch leaves the list untouched.
    // Entries without a sprite skip it.
    if (sprite) {
        const AnimFrame *f = sprite_GetFrame(sprite, std::max(frame, 1) - 1);
        if (f && !gfx_TargetDepthFits(f->pens != nullptr, f->depth))
            return ERR_DEPTHMISMATCH;
    }
    auto *e = static_cast<OnScreenSprite *>(os_Alloc(sizeof(OnScreenSprite), 1));
    if (!e)
        return ERR_MEM;
    e->x = x;
    e->y = y;
    e->width = width;
    e->height = height;
    e->frame = std::max(frame, 1);
    e->sprite = sprite;
    e->foreignOwner = foreignOwner;
    e->clipRegion = clipRegion;
    if (id)
        e->id = *id;
    // The entry keeps the palette mode, pen and dither mode in force when it is added; sprite_Show
    // does not update them when it moves an entry.
    e->paletteMode = pal_PaletteMode;
    e->drawPen = gfx_DrawPen;
    e->ditherMode = pal_DitherMode;
    // An entry without a sprite walks to the very end and lands on top. Duplicates are not looked
    // for here; sprite_Show searches the list first.
    OnScreenSprite **p = &bgpic->sprites;
    // Foreign entries (a playing video) stay above every sprite.
    while (*p && !(sprite && (*p)->foreignOwner))
        p = &(*p)->next;
    e->next = *p;
    *p = e;
    if (out)
        *out = e;
    return 0;
}

uint32_t sprite_RemoveFromScreen(VMState *vm, Sprite *sprite)
{
    uint32_t shown = 0;
    BGPicNode *current = currentPicture();
    auto drop = [&](BGPicNode *b) {
        // After a removal p stays where it is and already points to the following entry, so
        // neighbouring entries of the same sprite are all dropped.
        for (OnScreenSprite **p = &b->sprites; *p;) {
            OnScreenSprite *e = *p;
            if (e->sprite != sprite) {
                p = &e->next;
                continue;
            }
            *p = e->next;
            // Only the picture on the current display needs redrawing, and only there does a
            // removal count for the result. The entry is already unlinked but not yet freed, as
            // refreshEntry needs.
            if (b == current) {
                shown = 1;
                refreshEntry(vm, e);
            }
            os_Free(e);
        }
    };
    if (current)
        drop(current);
    // A sprite that goes away must not stay listed on a picture no display shows now either.
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        if (b != current)
            drop(b);
    return shown;
}

void sprite_FreeOnScreenList(BGPicNode *bgpic)
{
    // Redraws nothing, which sprite_RemoveAll relies on when it keeps the images.
    while (OnScreenSprite *e = bgpic->sprites) {
        bgpic->sprites = e->next;
        os_Free(e);
    }
}

void sprite_ClearOnScreen(VMState *vm, BGPicNode *bgpic)
{
    if (!bgpic)
        return;
    while (OnScreenSprite *e = bgpic->sprites) {
        // Unlinked before the refresh so that the redraw no longer finds the entry in the list.
        bgpic->sprites = e->next;
        if (bgpic == currentPicture())
            refreshEntry(vm, e);
        os_Free(e);
    }
}

void bgpic_ClearSpriteClipRegion(VMState *vm, ClipRegion *region)
{
    BGPicNode *b = currentPicture();
    if (!b || !region)
        return;
    int32_t x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    bool any = false;
    // Detaches all users of the region first and joins their boxes, so that one redraw follows. x2
    // and y2 are exclusive: entries at x 10 with width 20 and x 50 with width 10 give x 10 and
    // width 50.
    for (OnScreenSprite *e = b->sprites; e; e = e->next) {
        if (e->clipRegion != region)
            continue;
        e->clipRegion = nullptr;
        if (!any) {
            x1 = e->x, y1 = e->y, x2 = e->x + e->width, y2 = e->y + e->height;
            any = true;
        } else {
            x1 = std::min(x1, e->x), y1 = std::min(y1, e->y);
            x2 = std::max(x2, e->x + e->width), y2 = std::max(y2, e->y + e->height);
        }
    }
    if (any)
        refresh(vm, x1, y1, x2 - x1, y2 - y1);
}

int32_t sprite_Show(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t frame)
{
    if (int32_t e = checkOutput())
        return e;
    Sprite *s;
    // A locked sprite may be shown: a move shows it at every step.
    if (int32_t e = sprite_FindSprite(id, &s, 0))
        return e;
    // 0 is allowed and means the next frame for a sprite on screen, or the first for one newly
    // shown.
    if (frame < 0 || frame > s->frameCount)
        return ERR_ANIMFRAME;
    // Resolved before the entry is looked at, because entries store resolved positions and the
    // comparison below needs the same form.
    x = gfx_ResolveXPosition(x, s->width, 0, 0);
    y = gfx_ResolveYPosition(y, s->height, 0, 0);
    BGPicNode *b = currentPicture();
    if (!b)
        return 0;
    if (OnScreenSprite *e = findEntry(b, id, nullptr)) {
        // Wraps round after the last frame: with 4 frames, 2 is followed by 3 and 4 by 1.
        const int32_t next = frame ? frame : e->frame % s->frameCount + 1;
        if (next == e->frame && x == e->x && y == e->y)
            return 0;
        const int32_t ox = e->x, oy = e->y;
        e->frame = next;
        e->x = x;
        e->y = y;
        // Overlapping old and new places are redrawn as one rectangle: a sprite 32 wide moving
        // from x 100 to 110 refreshes x 100 with width 42. Places that lie apart get a refresh
        // each, leaving out the area between.
        if (gfx_BoxesOverlap(ox, oy, ox + s->width - 1, oy + s->height - 1, x, y, x + s->width - 1,
                             y + s->height - 1)) {
            const int32_t ux = std::min(ox, x), uy = std::min(oy, y);
            refresh(vm, ux, uy, std::max(ox, x) + s->width - ux, std::max(oy, y) + s->height - uy);
        } else {
            refresh(vm, ox, oy, s->width, s->height);
            refresh(vm, x, y, s->width, s->height);
        }
        return 0;
    }
    if (int32_t e = sprite_AddOnScreen(b, x, y, s->width, s->height, frame, s, nullptr, b->target.clipRegion, id,
                                       nullptr))
        return e;
    refresh(vm, x, y, s->width, s->height);
    return 0;
}

int32_t sprite_Remove(VMState *vm, const ObjectId *id)
{
    if (int32_t e = checkOutput())
        return e;
    Sprite *s;
    if (int32_t e = sprite_FindSprite(id, &s, LOOKUP_MODIFY))
        return e;
    BGPicNode *b = currentPicture();
    // Without a picture findEntry returns null too, so b is valid from the unlinking on.
    OnScreenSprite *e = findEntry(b, id, nullptr);
    if (!e)
        return notOnScreen(id);
    unlinkEntry(b, e);
    refreshEntry(vm, e);
    os_Free(e);
    return 0;
}

int32_t sprite_RemoveAll(VMState *vm, uint32_t keep)
{
    if (int32_t e = checkOutput())
        return e;
    DisplayRecord *d = disp_GetCurrentDisplay();
    BGPicNode *b = d ? d->bgpic : nullptr;
    if (!b)
        return 0;
    // Checked over the whole list before anything is removed, so one locked sprite leaves all of
    // them on screen.
    for (OnScreenSprite *e = b->sprites; e; e = e->next)
        if (e->sprite && e->sprite->locked)
            return ERR_LOCKEDOBJ;
    if (!keep) {
        sprite_ClearOnScreen(vm, b);
        return 0;
    }
    // The sprites' last images become part of the background.
    refresh(vm, 0, 0, b->target.shownWidth, b->target.shownHeight);
    // The refresh must come first so that the back buffer holds the sprites when it is copied to
    // the background. The list can then be freed without a redraw.
    gfx_CopyBitmapRect(d->backBuffer.pixels, d->backBuffer.pens, 0, 0, d->backgroundCopy.pixels,
                       d->backgroundCopy.pens, 0, 0, b->target.shownWidth, b->target.shownHeight);
    sprite_FreeOnScreenList(b);
    return 0;
}

int32_t sprite_SetZPos(VMState *vm, const ObjectId *id, int32_t position)
{
    if (int32_t e = checkOutput())
        return e;
    BGPicNode *b = currentPicture();
    int32_t index = 0;
    OnScreenSprite *e = findEntry(b, id, &index);
    if (!e)
        return notOnScreen(id);
    // Positions count from 1 at the bottom, and 0 asks for the top: 1 becomes index 0, and 0
    // becomes -1, which insertAt takes as the top.
    const int32_t target = position - 1;
    // Read before unlinkEntry clears e->next. The highest sprite may still have foreign entries
    // above it.
    const bool top = !e->next || e->next->foreignOwner;
    // Requests that change nothing are refused like negative positions. A position past the top
    // passes, and insertAt stops at the highest place a sprite can have.
    if (target == index || target < -1 || (target == -1 && top))
        return ERR_WRONGUSAGE;
    // Unlinking first makes the target index count the other sprites only: in A, B, C, moving A to
    // position 3 leaves B, C and inserts at index 2, giving B, C, A.
    unlinkEntry(b, e);
    insertAt(b, e, target);
    refreshEntry(vm, e);
    return 0;
}
