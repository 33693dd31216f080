// Playing anims: the play area cut to the picture, each frame composed over the saved background
// (so transparent parts never show an earlier frame), the timing of the speeds and of the file's
// own delays, the synchronous loop and the asynchronous draw, and the three display commands.
#include "image/anim_play.h"

#include <cmath>

#include "core/events/evt_handlers.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_dbuf.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_geometry.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "gfx/transform/gfx_transform.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/img.h"
#include "layers/async.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Asynchronous playbacks are draws of the asynchronous-draw library, which steps and frees them.
void *addAsyncDraw(VMState *, int32_t kind, int32_t (*step)(void *, int32_t *), void (*free)(void *, int32_t),
                   int32_t (*event)(int32_t, uintptr_t, void *), void *state, int32_t *error)
{
    AsyncDraw *draw = nullptr;
    *error = async_AddDraw(kind, step, nullptr, free, event, state, &draw);
    // The draw is read only on success; on failure the caller gets a null handle and finds the
    // reason in error.
    return *error ? nullptr : draw->header.handle;
}

const AnimAsyncHost kAsyncDraws{addAsyncDraw};
// Read when an asynchronous playback starts, so changing the host leaves running playbacks with
// the one that created them.
const AnimAsyncHost *g_asyncHost = &kAsyncDraws;

constexpr int32_t kSpeedUnitMs = 20;
constexpr uint32_t kEventsOfWaitingCommands = 2;

// Turns a script speed into milliseconds per frame: a plain 5 gives 100, NORMAL 60, SLOW 160, and
// other negative values 0. DEFAULT passes through as a marker that anim_PlayStep replaces with
// each frame's own delay.
int32_t frameDelayOfSpeed(int32_t speed)
{
    switch (speed) {
    case ANIMSPEED_NORMAL: return 3 * kSpeedUnitMs;
    case ANIMSPEED_SLOW: return 8 * kSpeedUnitMs;
    case ANIMSPEED_DEFAULT: return ANIMSPEED_DEFAULT;
    default: return speed < 0 ? 0 : speed * kSpeedUnitMs;
    }
}

int32_t coordinate(VMState *L, int32_t index)
{
    return gfx_DoubleToInt32(aux_OptNumber(L, index, 0));
}

// Milliseconds from a to b (negative when b is earlier).
int64_t millisBetween(const TimeVal &a, const TimeVal &b)
{
    // The fields are widened before subtracting so that the microsecond part can go negative. From
    // 1 s 900000 us to 2 s 100000 us it is 1000 - 800 = 200.
    return (int64_t(b.sec) - int64_t(a.sec)) * 1000 + (int64_t(b.usec) - int64_t(a.usec)) / 1000;
}

// Splits the step into seconds and microseconds: 2500 becomes 2 s and 500000 us. ms must not be
// negative, as both parts are cast to unsigned.
void addMillis(TimeVal *t, int32_t ms)
{
    const TimeVal step{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
    os_TimeValAdd(t, &step);
}

// Compared exactly, so that only a matrix that changes nothing skips the transform step for each
// frame.
bool isIdentity(const DrawTransform &t)
{
    return t.m0 == 1.0 && t.m1 == 0.0 && t.m2 == 0.0 && t.m3 == 1.0;
}

void freeBuffers(AnimPlayState *s)
{
    gfx_FreeBitmapSet(&s->workPixels, nullptr, nullptr, &s->workPens, nullptr);
    gfx_FreeBitmapSet(&s->savedPixels, nullptr, nullptr, &s->savedPens, nullptr);
}

// The play area: clipped at the left and top (skip) and at the picture's right and bottom edges,
// with the display's background under it saved.
int32_t prepareBackground(AnimPlayState *s, DisplayRecord *d, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // anim_Play calls this again when the picture changes, so buffers of the former size go first.
    freeBuffers(s);
    s->skipX = s->skipY = 0;
    // The cut part moves into skipX: x -30 with width 100 becomes x 0, width 70 and skipX 30.
    if (x < 0) {
        s->skipX = -x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        s->skipY = -y;
        height += y;
        y = 0;
    }
    const RenderTarget &picture = d->bgpic->target;
    // On a picture 640 wide, x 600 with width 100 is cut to 40.
    if (x + width > picture.shownWidth)
        width = picture.shownWidth - x;
    if (y + height > picture.shownHeight)
        height = picture.shownHeight - y;
    // Nothing of the frame lies on the picture, so there is no area to save or to draw.
    if (width <= 0 || height <= 0)
        return ERR_WRONGUSAGE;
    s->areaX = x;
    s->areaY = y;
    s->areaWidth = width;
    s->areaHeight = height;
    // Kept so that the loop in anim_Play can tell when the picture was replaced or resized.
    s->bgpic = d->bgpic;
    s->bgpicWidth = picture.shownWidth;
    s->bgpicHeight = picture.shownHeight;
    // Both buffers take the form of the display's picture, pens or pixels, whatever form the
    // anim's frames have.
    const uint32_t pens = d->palettePicture;
    if (int32_t e = gfx_AllocPixelsOrPens(width, height, pens, &s->workPixels, &s->workPens))
        return e;
    // If this fails the work buffer stays in the state; the callers then free everything with
    // anim_FreePlayState.
    if (int32_t e = gfx_AllocPixelsOrPens(width, height, pens, &s->savedPixels, &s->savedPens))
        return e;
    // Reads the display's background copy rather than its visible picture, so what has been drawn
    // on top does not get into the saved area.
    return gfx_CopyBitmapRect(d->backgroundCopy.pixels, d->backgroundCopy.pens, x, y, s->savedPixels, s->savedPens,
                              0, 0, width, height);
}

// Puts a picture on the current display as every drawing command does.
int32_t blitToDisplay(VMState *vm, DisplayRecord *d, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                      EngineBitmap *pens, uint32_t *palette, int32_t key, int32_t x, int32_t y, int32_t width,
                      int32_t height)
{
    // There may be no current output; the blit then gets zero sizes and no clip region.
    const RenderTarget *output = disp_GetCurrentOutput();
    return gfx_Blit(vm, pixels, 0, 0, d->selection.pixels, nullptr, nullptr, 0, x, y, width, height, width, height,
                    output ? output->scaledWidth : 0, output ? output->scaledHeight : 0,
                    BLIT_DRAWBUFFER | BLIT_REDRAW | BLIT_DIRECT, mask, alpha, pens, palette, key, -1, -1, -1,
                    output ? output->clipRegion : nullptr, nullptr);
}

// A frame with every pixel opaque goes straight to the display; any other is composed over the
// saved background in the work buffer, which then goes to the display.
int32_t showFrame(AnimPlayState *s, DisplayRecord *d, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                  EngineBitmap *pens, uint32_t *palette, int32_t transparentPen, int32_t width, int32_t height)
{
    // A transparent pen has meaning only for pen frames; pixel frames rely on mask or alpha.
    const int32_t key = pens ? transparentPen : -1;
    // Uses the unclipped position and size, which may reach outside the picture, and leaves the
    // work buffer alone.
    if (!mask && !alpha && key < 0)
        return blitToDisplay(s->vm, d, pixels, nullptr, nullptr, pens, palette, -1, s->drawX, s->drawY, width, height);
    // Refills the work buffer from the saved area, which the frames themselves do not draw into
    // and which thus serves the whole playback.
    if (int32_t e = gfx_CopyBitmapRect(s->savedPixels, s->savedPens, 0, 0, s->workPixels, s->workPens, 0, 0,
                                       s->areaWidth, s->areaHeight))
        return e;
    const RenderTarget &picture = d->bgpic->target;
    uint32_t *areaPalette = s->workPens ? picture.palette : nullptr;
    // The negative offset lines the frame up with the clipped area: with skipX 30, column 30 of
    // the frame lands in column 0 of the buffer.
    if (int32_t e = gfx_Blit(s->vm, pixels, 0, 0, s->workPixels, s->workPens, areaPalette, s->workPens ? picture.depth : 0,
                             -s->skipX, -s->skipY, width, height, width, height, s->areaWidth, s->areaHeight,
                             BLIT_EXPLICIT | BLIT_NOREGION | BLIT_NOSPRITES, mask, alpha, pens, palette, key, -1, -1,
                             -1, nullptr, nullptr))
        return e;
    // The buffer already holds background and frame together, so it goes out without mask, alpha
    // or key, at the clipped position.
    return blitToDisplay(s->vm, d, s->workPixels, nullptr, nullptr, s->workPens, areaPalette, -1, s->areaX,
                         s->areaY, s->areaWidth, s->areaHeight);
}

// Fetches the frame, transforms it if the playback needs it, and shows it. Once the image is
// fetched, errors are kept in rc instead of returned, so that the bitmaps and the image are
// released on each path.
int32_t drawCurrentFrame(AnimPlayState *s, DisplayRecord *d)
{
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t depth, pen;
    ImageHandle *image;
    uint32_t isNew;
    if (int32_t e = anim_GetFrameImage(s->vm, s->anim, s->frame - 1, 0, 1, &pixels, &mask, &alpha, &pens, &palette,
                                       &depth, &pen, &image, &isNew))
        return e;
    int32_t rc = 0;
    // Frames are measured by their stored size, which can differ from the anim's width and height
    // after scaling.
    int32_t width = s->anim->storedWidth, height = s->anim->storedHeight;
    if (!gfx_TargetDepthFits(pens ? 1 : 0, depth)) {
        rc = ERR_DEPTHMISMATCH;
    } else if (s->transformed) {
        EngineBitmap *tp = nullptr, *tm = nullptr, *ta = nullptr, *tn = nullptr;
        const double anchor[2] = {s->transform.anchorX, s->transform.anchorY};
        int32_t ox = 0, oy = 0;
        // width and height come back as the transformed size. The address of m0 is handed over as
        // a matrix of four doubles, so m0 to m3 must stay adjacent in DrawTransform.
        rc = gfx_ScaleOrTransform(s->vm, XFORM_BITMAPS, nullptr, pixels, mask, alpha, pens, 0, 0, 0, 0, width, height,
                                  anchor, &s->transform.m0, s->transform.smoothScale, -1, d, &tp, &tm, &ta, &tn, &ox,
                                  &oy, &width, &height);
        // isNew tells whether the bitmaps were made for this call; others are left alone. The
        // palette is kept, as showFrame still needs it.
        if (isNew)
            gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
        pixels = tp;
        mask = tm;
        alpha = ta;
        pens = tn;
        // The transformed bitmaps belong to this call whatever the originals were, so they are
        // freed below.
        isNew = 1;
    }
    if (!rc)
        rc = showFrame(s, d, pixels, mask, alpha, pens, palette, pen, width, height);
    // Only a disk-based anim gives up the palette here; for others it is left in place.
    if (isNew)
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, s->anim->diskBased ? &palette : nullptr);
    img_Release(image);
    return rc;
}

// The step of the asynchronous draw and its free and event routines.
int32_t asyncStep(void *state, int32_t *done)
{
    uint32_t finished = 0;
    const int32_t rc = anim_PlayStep(static_cast<AnimPlayState *>(state), &finished);
    *done = int32_t(finished);
    return rc;
}

// Ends an asynchronous playback: besides the buffers this gives back the anim's lock, so the host
// has to call it once per playback.
void asyncFree(void *state, int32_t)
{
    anim_FreePlayState(static_cast<AnimPlayState *>(state));
}

constexpr int32_t kEventGetTarget = 6;

int32_t asyncEvent(int32_t code, uintptr_t arg, void *state)
{
    // The playback's target; without layers it draws to the display itself.
    if (code == kEventGetTarget && arg)
        *reinterpret_cast<void **>(arg) = static_cast<AnimPlayState *>(state)->layer;
    return 0;
}

// A selection of this very anim ends before the playback's checks.
int32_t endOwnSelection(VMState *vm, DisplayRecord *d, const ObjectId *id)
{
    const int32_t kind = d->selection.targetType;
    if (kind != SELTARGET_PIXELS && kind != MASK && kind != ALPHACHANNEL)
        return 0;
    AnimNode *a;
    // An unknown anim is no error here; anim_Play looks it up again and reports it.
    if (anim_FindAnim(vm, id, &a, 0) || !anim_IsActiveOutput(a))
        return 0;
    return gfx_EndSelection(vm, d, 0);
}

}  // namespace

void anim_SetAsyncHost(const AnimAsyncHost *host)
{
    // A null host restores the built-in one.
    g_asyncHost = host ? host : &kAsyncDraws;
}

void anim_FreePlayState(AnimPlayState *s)
{
    if (!s)
        return;
    freeBuffers(s);
    // The counter lies inside the AnimNode, so the node must still exist when the state is freed.
    if (s->lock && *s->lock)
        --*s->lock;
    os_Free(s);
}

// Draws one frame and moves on to the next, for both kinds of playback. In an asynchronous one
// clock is the time the next frame is due; in a synchronous one it is the time from which the
// current frame's delay is counted.
int32_t anim_PlayStep(AnimPlayState *s, uint32_t *done)
{
    *done = 0;
    TimeVal now;
    disp_FrameClockNow(&now);
    if (s->async) {
        // Not due yet: nothing is drawn and done stays 0, so the host can call this as often as it
        // likes.
        if (os_TimeValCompare(&now, &s->clock) < 0)
            return 0;
        // Restarts from the present time, so a late frame delays the following ones instead of
        // making them rush to catch up.
        s->clock = now;
    }
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->bgpic)
        return ERR_OUTPUTDEVICE;
    if (int32_t e = drawCurrentFrame(s, d))
        return e;
    const int32_t delay = s->frameDelay == ANIMSPEED_DEFAULT ? anim_GetFrameDelay(s->anim, s->frame - 1)
                                                             : s->frameDelay;
    if (s->async) {
        addMillis(&s->clock, delay);
    } else if (delay > 0) {
        disp_FrameClockNow(&now);
        // Drawing time counts towards the delay: with 60 ms and 15 already gone, it sleeps 45.
        // When drawing took longer than the delay, there is no sleep.
        const int64_t wait = int64_t(delay) - millisBetween(s->clock, now);
        if (wait > 0)
            if (int32_t e = disp_Sleep(s->vm, int32_t(wait)))
                return e;
        disp_FrameClockNow(&s->clock);
    }
    // Frames count from 1. In a synchronous playback the last frame's delay has already passed by
    // now, so it is shown for its full time.
    if (++s->frame <= s->anim->frameCount)
        return 0;
    // With times 3, done is set at the end of the third pass. pass starts at 1, so times 0 is not
    // met and the playback repeats until something else stops it.
    if (s->pass == s->times) {
        *done = 1;
        return 0;
    }
    s->pass++;
    s->frame = 1;
    return 0;
}

// Returns 0 when a synchronous playback ends, 1 with a handle pushed for an asynchronous one, or
// an error code. The two argument indexes differ between the commands; x and y are at 2 and 3 for
// both.
int32_t anim_Play(VMState *L, const ObjectId *id, uint32_t fromPlayAnimDisk, int32_t speedArgument,
                  int32_t timesArgument, uint32_t *async)
{
    *async = 0;
    int32_t x = coordinate(L, 2), y = coordinate(L, 3);
    int32_t speed = 0, times = 1, optionsIndex = 0;
    // The disk form takes its style table at 4 and plain numbers for the rest, and has no async
    // option.
    if (fromPlayAnimDisk) {
        speed = aux_OptInteger(L, speedArgument, 0);
        times = aux_OptInteger(L, timesArgument, 1);
        optionsIndex = vm_Type(L, 4) == VT_TABLE ? 4 : 0;
    } else if (vm_GetTop(L) == speedArgument && vm_Type(L, speedArgument) == VT_TABLE) {
        // The table counts as options only when it is the last argument; it then also supplies the
        // style fields.
        optionsIndex = speedArgument;
        int32_t asyncFlag = 0;
        aux_GetIntegerField(L, optionsIndex, "speed", &speed, nullptr);
        aux_GetIntegerField(L, optionsIndex, "times", &times, nullptr);
        aux_GetIntegerField(L, optionsIndex, "async", &asyncFlag, nullptr);
        *async = asyncFlag != 0;
    } else {
        speed = aux_OptInteger(L, speedArgument, 0);
        times = aux_OptInteger(L, timesArgument, 1);
    }

    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->bgpic)
        return ERR_OUTPUTDEVICE;
    if (int32_t e = endOwnSelection(L, d, id))
        return e;
    if (int32_t e = disp_CheckOutput(d))
        return e;
    // A synchronous playback waits here and handles events meanwhile, so it is refused where modal
    // commands are forbidden; an asynchronous one returns at once.
    if (evt_GetModalForbidden() && !*async)
        return ERR_FORBIDMODAL;
    if (d->refreshBatched)
        return ERR_BEGINREFRESH;

    AnimNode *a;
    if (int32_t e = anim_FindAnim(L, id, &a, 0))
        return e;
    auto *s = static_cast<AnimPlayState *>(os_Alloc(sizeof(AnimPlayState), 1));
    if (!s)
        return ERR_MEM;
    s->vm = L;
    s->anim = a;
    s->animId = ObjectId{a->header.id, a->header.handle};
    s->async = *async;
    s->times = times;
    if (int32_t e = gfx_ParseDrawTags(L, optionsIndex, a->storedWidth, a->storedHeight, a->width, a->height,
                                      a->smoothScale, &s->transform, &s->tags, DTPARSE_INITDEFAULTS)) {
        // The lock is not taken yet, so freeing the memory is enough.
        os_Free(s);
        return e;
    }
    // From here on each way out has to go through anim_FreePlayState, or the anim stays locked.
    a->locked++;
    s->lock = &a->locked;
    s->frameDelay = frameDelayOfSpeed(speed);
    s->drawWidth = a->storedWidth;
    s->drawHeight = a->storedHeight;
    s->drawX = gfx_ResolveXPosition(x, s->drawWidth, 0, s->transform.anchorX);
    s->drawY = gfx_ResolveYPosition(y, s->drawHeight, 0, s->transform.anchorY);
    s->frame = s->pass = 1;
    if (!isIdentity(s->transform)) {
        // Replaces position and size with the box the transformed frame occupies, which
        // prepareBackground then clips and saves.
        gfx_TransformedBounds(s->drawX, s->drawY, 0, 0, a->storedWidth, a->storedHeight, a->storedWidth,
                              a->storedHeight, &s->transform.m0, &s->drawX, &s->drawY, &s->drawWidth,
                              &s->drawHeight, s->transform.anchorX, s->transform.anchorY);
        s->transformed = 1;
    }
    // Moves the anchor onto the given position: a stored width of 200 with anchor 0.5 shifts the
    // frame 100 to the left.
    s->drawX -= int32_t(std::trunc(double(a->storedWidth) * s->transform.anchorX));
    s->drawY -= int32_t(std::trunc(double(a->storedHeight) * s->transform.anchorY));
    if (int32_t e = prepareBackground(s, d, s->drawX, s->drawY, s->drawWidth, s->drawHeight)) {
        anim_FreePlayState(s);
        return e;
    }
    // Taken after the preparation, so that setup time does not shorten the first frame.
    disp_FrameClockNow(&s->clock);

    if (s->async) {
        // Preset in case the host returns no handle without setting an error.
        int32_t error = ERR_MEM;
        // On success the state belongs to the host, which ends it through asyncFree; on failure it
        // is still ours to free.
        void *handle = g_asyncHost->create(L, ANIM_ASYNCKIND, asyncStep, asyncFree, asyncEvent, s, &error);
        if (!handle) {
            anim_FreePlayState(s);
            return error;
        }
        vm_PushLightUserdata(L, handle);
        return 1;
    }

    int32_t rc = 0;
    for (uint32_t done = 0; !done;) {
        uint32_t result = 0;
        // Scripts' callbacks run between frames. A non-zero return ends the playback, and result
        // becomes the command's return code.
        if (aux_HandleEvents(L, kEventsOfWaitingCommands, nullptr, &result)) {
            rc = int32_t(result);
            break;
        }
        // Callbacks may have closed the display or changed its picture: only the anim is held.
        d = disp_GetCurrentDisplay();
        // With the display or its picture gone the playback just ends, and rc remains 0.
        if (!d || !d->bgpic)
            break;
        const bool resized = d->bgpic != s->bgpic || d->bgpic->target.shownWidth != s->bgpicWidth ||
                             d->bgpic->target.shownHeight != s->bgpicHeight;
        // The saved background no longer matches the new picture, so the area is clipped and saved
        // afresh from the original position. With layers on or automatic scaling the old buffers
        // stay in use.
        if (resized && !d->layersOn && !(d->flags & DISPF_SCALEAUTO))
            if ((rc = prepareBackground(s, d, s->drawX, s->drawY, s->drawWidth, s->drawHeight)))
                break;
        if ((rc = anim_PlayStep(s, &done)))
            break;
        // Also paces frames whose delay is 0, for which anim_PlayStep does not sleep.
        if ((rc = disp_VWait(L, 0)))
            break;
    }
    // The breaks above all lead here, so the lock is dropped on errors too.
    anim_FreePlayState(s);
    return rc;
}

// frameIndex counts from 0, unlike the command's frame argument; optionsIndex 0 means no style
// table.
int32_t anim_RenderFrameStyled(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t frameIndex,
                               int32_t optionsIndex)
{
    return gfx_RenderStyledObject(vm, -1, nullptr, OBJ_ANIM, id, nullptr, frameIndex, 0, 0, x, y, 0, 0, 0,
                                  optionsIndex, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0, 0);
}

// DisplayAnimFrame(id, x, y, frame[, style])
int32_t anim_CmdDisplayAnimFrame(VMState *L)
{
    L = aux_CheckArgs(L, 4, 5, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t x = coordinate(L, 2), y = coordinate(L, 3);
    const int32_t frame = aux_CheckInteger(L, 4);
    return anim_RenderFrameStyled(L, &id, x, y, frame - 1, vm_GetTop(L) >= 5 ? 5 : 0);
}

// PlayAnim(id[, x, y][, options | speed[, times]])
int32_t anim_CmdPlayAnim(VMState *L)
{
    L = aux_CheckArgs(L, 1, 5, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    uint32_t async = 0;
    return anim_Play(L, &id, 0, 4, 5, &async);
}

// PlayAnimDisk(file[, x, y, style, speed, transparentColour, times])
int32_t anim_CmdPlayAnimDisk(VMState *L)
{
    L = aux_CheckArgs(L, 1, 7, 0, 0);
    const int32_t pushed = anim_LoadAnimCommon(L, ANIMTARGET_DISKPLAYBACK, 1);
    // Values from 0 to 999 are the number of results pushed; anything else is an error code and
    // goes straight back.
    if (pushed < 0 || pushed >= 1000)
        return pushed;
    // The handle is read before the pop; from then on it is held only in id.
    ObjectId id{0, vm_ToUserdata(L, -1)};
    vm_Pop(L, pushed);
    uint32_t async = 0;
    const int32_t rc = anim_Play(L, &id, 1, 5, 7, &async);
    // The anim exists just for this playback and is freed even when that failed. This has to
    // follow anim_Play, which drops its lock inside the node; the disk form does not run
    // asynchronously, so no playback is left using it.
    anim_FreeAnim(L, &id, 0);
    return rc;
}
