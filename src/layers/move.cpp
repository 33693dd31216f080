// A move from taking hold of its object to freeing it: the lookup and the lock that keeps the
// object from being changed while it travels, the points resolved against the output, the
// drawing of each step, the frame timer of anims and sprites, and the loop that runs a move to
// its end with events handled between steps. Moves with layers, asynchronous moves and moves
// embedded in an owner's state keep their seams here (the layer, async and embedded fields) and
// are refused as unimplemented until they are built.
#include <algorithm>

#include "display/disp.h"
#include "display/disp_dbuf.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer_display.h"
#include "layers/move.h"
#include "layers/sprite.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kSpriteFrameMs = 60;
constexpr uint32_t kEventsOfWaitingCommands = 2;

const MoveTextHost *g_textHost = nullptr;

void addMillis(TimeVal *t, int32_t ms)
{
    if (ms <= 0)
        return;
    const TimeVal step{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
    os_TimeValAdd(t, &step);
}

// The time until the frame after the given one is due.
int32_t frameInterval(const MoveState *m, int32_t frame)
{
    if (m->animSpeed != MOVESPEED_DEFAULT)
        return m->animSpeed;
    return m->anim ? anim_GetFrameDelay(m->anim, frame) : kSpriteFrameMs;
}

uint32_t *raise(uint32_t *counter)
{
    ++*counter;
    return counter;
}

// A link sprite's sources stay locked with it, so that none of them goes away under the move.
int32_t lockLinkSources(MoveState *m, Sprite *s)
{
    if (!s->links)
        return 0;
    uint32_t n = 0;
    while (s->links[n])
        ++n;
    m->linkLocks = static_cast<uint32_t **>(os_Alloc((n + 1) * uint32_t(sizeof(uint32_t *)), 1));
    if (!m->linkLocks)
        return ERR_MEM;
    for (uint32_t i = 0; i < n; ++i)
        m->linkLocks[i] = raise(reinterpret_cast<uint32_t *>(&s->links[i]->locked));
    return 0;
}

// The lookups pass no flags: a locked object may be moved.
// A text object's points are shifted by its adjustment, given back in adjust.
int32_t takeHold(MoveState *m, int32_t adjust[2])
{
    switch (m->objectType) {
    case OBJ_BRUSH: {
        BrushNode *b;
        if (int32_t e = brush_FindBrush(m->vm, &m->id, &b, 0))
            return e;
        m->image = b->bitmaps;
        m->transparentPen = b->bitmaps.pens ? b->transparentColor : -1;
        m->width = b->width;
        m->height = b->height;
        m->depth = b->depth;
        m->lock = raise(&b->locked);
        return 0;
    }
    case OBJ_ANIM: {
        AnimNode *a;
        if (int32_t e = anim_FindAnim(m->vm, &m->id, &a, 0))
            return e;
        m->anim = a;
        m->width = a->width;
        m->height = a->height;
        m->frameCount = a->frameCount;
        m->framesFromDisk = int32_t(a->diskBased);
        m->frame = 0;
        m->lock = raise(&a->locked);
        return 0;
    }
    case OBJ_TEXTOBJECT: {
        if (!g_textHost || !g_textHost->findTextObject)
            return ERR_UNIMPLCMD;
        MoveTextImage t{};
        if (int32_t e = g_textHost->findTextObject(m->vm, &m->id, &t))
            return e;
        m->image = t.image;
        m->transparentPen = t.transparentPen;
        m->width = t.width;
        m->height = t.height;
        m->depth = t.depth;
        m->lock = t.lock ? raise(t.lock) : nullptr;
        adjust[0] = t.adjustX;
        adjust[1] = t.adjustY;
        return 0;
    }
    case OBJ_SPRITE: {
        Sprite *s;
        if (int32_t e = sprite_FindSprite(&m->id, &s, 0))
            return e;
        m->width = s->width;
        m->height = s->height;
        m->frameCount = s->frameCount;
        m->frame = 0;
        m->lock = raise(reinterpret_cast<uint32_t *>(&s->locked));
        return lockLinkSources(m, s);
    }
    default: return ERR_UNIMPLCMD;
    }
}

void resolvePoints(MoveState *m, const int32_t adjust[2])
{
    int32_t containerWidth = 0, containerHeight = 0;
    if (m->containerIsBGPic)
        if (DisplayRecord *d = disp_GetCurrentDisplay(); d && d->bgpic) {
            containerWidth = d->bgpic->target.shownWidth;
            containerHeight = d->bgpic->target.shownHeight;
        }
    m->x = gfx_ResolveXPosition(m->x, m->width, containerWidth, 0) + adjust[0];
    m->y = gfx_ResolveYPosition(m->y, m->height, containerHeight, 0) + adjust[1];
    m->endX = gfx_ResolveXPosition(m->endX, m->width, containerWidth, 0) + adjust[0];
    m->endY = gfx_ResolveYPosition(m->endY, m->height, containerHeight, 0) + adjust[1];
}

void releaseImage(MoveState *m)
{
    if (m->imageOwned)
        gfx_FreeBitmapSet(&m->image.pixels, &m->image.mask, &m->image.alpha, &m->image.pens,
                          m->framesFromDisk ? &m->image.palette : nullptr);
    m->image = BitmapSet{};
    m->imageOwned = 0;
}

// The anim's current frame as the image to draw; its timer runs from the moment it is taken up.
int32_t fetchAnimFrame(MoveState *m)
{
    if (m->image.pixels || m->image.pens)
        return 0;
    uint32_t isNew = 0;
    int32_t depth = 0, pen = -1;
    if (int32_t e = anim_GetFrameImage(m->vm, m->anim, m->frame, 0, 0, &m->image.pixels, &m->image.mask,
                                       &m->image.alpha, &m->image.pens, &m->image.palette, &depth, &pen, nullptr,
                                       &isNew))
        return e;
    m->imageOwned = int32_t(isNew);
    m->depth = depth;
    m->transparentPen = m->image.pens ? pen : -1;
    if (m->frameAdvanced) {
        addMillis(&m->nextFrameDue, frameInterval(m, m->frame));
        m->frameAdvanced = 0;
    }
    return 0;
}

// Erasing and drawing reach the window in one copy: the union of the old and the new place is
// composed in the work picture from the clean background and the image, then copied out.
int32_t drawWithoutLayers(MoveState *m)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->bgpic)
        return ERR_OUTPUTDEVICE;
    RenderTarget &picture = d->bgpic->target;
    const int64_t left = std::max<int64_t>(0, std::min(m->drawnX, m->x));
    const int64_t top = std::max<int64_t>(0, std::min(m->drawnY, m->y));
    const int64_t right = std::min<int64_t>(picture.shownWidth, int64_t(std::max(m->drawnX, m->x)) + m->width);
    const int64_t bottom = std::min<int64_t>(picture.shownHeight, int64_t(std::max(m->drawnY, m->y)) + m->height);
    if (m->anim)
        if (int32_t e = fetchAnimFrame(m))
            return e;
    if (!gfx_TargetDepthFits(m->image.pens ? 1 : 0, m->depth))
        return ERR_DEPTHMISMATCH;
    if (right <= left || bottom <= top || (!m->workPixels && !m->workPens))
        return 0;
    const int32_t ux = int32_t(left), uy = int32_t(top);
    const int32_t uw = int32_t(right - left), uh = int32_t(bottom - top);
    if (int32_t e = gfx_CopyBitmapRect(m->cleanPixels, m->cleanPens, ux, uy, m->workPixels, m->workPens, ux, uy, uw, uh))
        return e;
    uint32_t *areaPalette = m->workPens ? picture.palette : nullptr;
    const int32_t areaDepth = m->workPens ? picture.depth : 0;
    if (int32_t e = gfx_Blit(m->vm, m->image.pixels, 0, 0, m->workPixels, m->workPens, areaPalette, areaDepth, m->x,
                             m->y, m->width, m->height, m->width, m->height, picture.shownWidth, picture.shownHeight,
                             BLIT_EXPLICIT | BLIT_NOREGION | BLIT_NOSPRITES, m->image.mask, m->image.alpha,
                             m->image.pens, m->image.palette, m->transparentPen, -1, -1, -1, nullptr, nullptr))
        return e;
    const RenderTarget *output = disp_GetCurrentOutput();
    return gfx_Blit(m->vm, m->workPixels, ux, uy, nullptr, nullptr, nullptr, 0, ux, uy, uw, uh, picture.shownWidth,
                    picture.shownHeight, output ? output->scaledWidth : 0, output ? output->scaledHeight : 0,
                    BLIT_DRAWBUFFER | BLIT_DIRECT | m->extraBlitFlags, nullptr, nullptr, m->workPens, areaPalette, -1,
                    -1, -1, -1, picture.clipRegion, nullptr);
}

int32_t drawSprite(MoveState *m)
{
    if (int32_t e = sprite_Show(m->vm, &m->id, m->x, m->y, m->frame + 1))
        return e;
    if (m->frameAdvanced) {
        addMillis(&m->nextFrameDue, frameInterval(m, m->frame));
        m->frameAdvanced = 0;
    }
    return 0;
}

// Once the frame's time is up the next one is shown at the next step's drawing.
void advanceFrame(MoveState *m)
{
    if (m->frameCount <= 0)
        return;
    TimeVal now;
    disp_FrameClockNow(&now);
    if (os_TimeValCompare(&now, &m->nextFrameDue) < 0)
        return;
    m->frame = m->frame + 1 < m->frameCount ? m->frame + 1 : 0;
    m->nextFrameDue = now;
    m->frameAdvanced = 1;
    if (m->anim)
        releaseImage(m);
}

int32_t firstPlacement(MoveState *m)
{
    if (m->objectType == OBJ_SPRITE)
        return sprite_Show(m->vm, &m->id, m->x, m->y, m->frame + 1);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (d && d->layersOn)
        return ERR_UNIMPLCMD;  // moves with layers come with their own issue
    return move_SaveBackground(m);
}

int32_t runToEnd(MoveState *m)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->bgpic)
        return ERR_OUTPUTDEVICE;
    int32_t width = d->bgpic->target.shownWidth, height = d->bgpic->target.shownHeight;
    for (int32_t done = 0; !done;) {
        uint32_t result = 0;
        if (aux_HandleEvents(m->vm, kEventsOfWaitingCommands, nullptr, &result))
            return int32_t(result);
        // Callbacks may have closed the display or shown another picture.
        d = disp_GetCurrentDisplay();
        if (!d || !d->bgpic)
            return 0;
        const RenderTarget &picture = d->bgpic->target;
        if (picture.shownWidth != width || picture.shownHeight != height) {
            width = picture.shownWidth;
            height = picture.shownHeight;
            if (!d->layersOn && !(d->flags & DISPF_SCALEAUTO))
                if (int32_t e = move_SaveBackground(m))
                    return e;
        }
        if (int32_t e = move_Step(m, &done))
            return e;
        if (int32_t e = disp_VWait(m->vm, 0))
            return e;
    }
    return 0;
}

}  // namespace

void move_SetTextHost(const MoveTextHost *host)
{
    g_textHost = host;
}

int32_t move_SaveBackground(MoveState *m)
{
    gfx_FreeBitmapSet(&m->workPixels, nullptr, nullptr, &m->workPens, nullptr);
    gfx_FreeBitmapSet(&m->cleanPixels, nullptr, nullptr, &m->cleanPens, nullptr);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->bgpic)
        return ERR_OUTPUTDEVICE;
    const int32_t width = d->bgpic->target.shownWidth, height = d->bgpic->target.shownHeight;
    const uint32_t pens = d->palettePicture;
    if (int32_t e = gfx_AllocPixelsOrPens(width, height, pens, &m->workPixels, &m->workPens))
        return e;
    if (int32_t e = gfx_AllocPixelsOrPens(width, height, pens, &m->cleanPixels, &m->cleanPens))
        return e;
    return gfx_CopyBitmapRect(d->backgroundCopy.pixels, d->backgroundCopy.pens, 0, 0, m->cleanPixels, m->cleanPens,
                              0, 0, width, height);
}

int32_t move_Step(MoveState *m, int32_t *done)
{
    move_AdvancePath(m, done);
    if (m->counting) {
        m->stepCount++;
        return 0;
    }
    if (m->noDrawing)
        return 0;
    const int32_t rc = m->objectType == OBJ_SPRITE ? drawSprite(m) : drawWithoutLayers(m);
    if (rc)
        return rc;
    m->drawnX = m->x;
    m->drawnY = m->y;
    advanceFrame(m);
    return 0;
}

void move_FreeMove(MoveState *m, int32_t)
{
    if (m->lock && *m->lock)
        --*m->lock;
    m->lock = nullptr;
    for (uint32_t **p = m->linkLocks; p && *p; ++p)
        if (**p)
            --**p;
    os_Free(m->linkLocks);
    m->linkLocks = nullptr;
    gfx_FreeBitmapSet(&m->workPixels, nullptr, nullptr, &m->workPens, nullptr);
    gfx_FreeBitmapSet(&m->cleanPixels, nullptr, nullptr, &m->cleanPens, nullptr);
    move_FreePath(m);
    os_Free(m->snapshot);
    m->snapshot = nullptr;
    releaseImage(m);
    if (!m->embedded)
        os_Free(m);
}

int32_t move_StartMove(MoveState *filled)
{
    if (filled->async || filled->embedded)
        return ERR_UNIMPLCMD;  // asynchronous and embedded moves come with their own issue
    auto *m = static_cast<MoveState *>(os_Alloc(sizeof(MoveState), 0));
    if (!m)
        return ERR_MEM;
    *m = *filled;
    int32_t adjust[2] = {0, 0};
    int32_t rc = takeHold(m, adjust);
    if (!rc) {
        resolvePoints(m, adjust);
        if (m->x == m->endX && m->y == m->endY) {
            move_FreeMove(m, 0);
            return 0;
        }
        m->drawnX = m->x;
        m->drawnY = m->y;
        rc = move_SetupPath(m);
    }
    if (!rc)
        rc = firstPlacement(m);
    if (!rc) {
        disp_FrameClockNow(&m->nextFrameDue);
        addMillis(&m->nextFrameDue, frameInterval(m, m->frame));
        rc = runToEnd(m);
    }
    move_FreeMove(m, 1);
    return rc;
}
