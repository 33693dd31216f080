// Making anims: frames cut on a grid from a brush or a picture, one frame of a whole picture,
// the frames of an animation stream, and independent copies of an anim.
#include <cstring>

#include "core/os/os.h"
#include "core/util/util.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "image/anim.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "plugins/plug.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Builds complete anims from brushes, pictures and streams, and duplicates existing ones.
// anim_CreateAnimFromSource settles the frame size and count, allocates the frame array, fills it
// through pictureFrames or the stream decoder, and hands it to anim_AllocNode. Ownership passes to
// the node only when that call succeeds; until then each error path frees what was gathered.
// anim_CopyAnim follows the same order, with a single clean-up routine for its failures. A frame
// without pens counts as 32 bits deep with a mask or alpha channel, else as 24.
int32_t trueColourDepth(const AnimFrame &f)
{
    return (f.alpha || f.mask) ? 32 : 24;
}

// A packed copy of a rectangle of ARGB rows pixelsPerRow apart, or NULL.
uint32_t *packRect(const uint32_t *pixels, int32_t pixelsPerRow, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The rectangle must lie inside the source, as nothing is clipped here. With 100 pixels per
    // row, x 10 and y 20, the first row is read from word 20 * 100 + 10 = 2010.
    auto *out = static_cast<uint32_t *>(os_Alloc(uint32_t(width) * uint32_t(height) * 4, 0));
    if (!out)
        return nullptr;
    for (int32_t row = 0; row < height; row++)
        std::memcpy(out + size_t(row) * size_t(width), pixels + size_t(y + row) * size_t(pixelsPerRow) + size_t(x),
                    size_t(width) * 4);
    return out;
}

// The frames of a picture source: one of the whole picture, or a grid.
int32_t pictureFrames(AnimSourceDesc *d, bool grid, bool fromBrush, int32_t width, int32_t height, AnimFrame *frames,
                      int32_t count)
{
    const uint32_t *argb = d->image ? static_cast<const uint32_t *>(img_GetPixels(d->image)) : nullptr;
    // An image without bitmaps stays as ARGB words in pendingPixels, to be built later by
    // anim_RebuildFrameBitmaps.
    const bool pending = d->image && !d->pixels && !d->pens;
    if (pending && !argb)
        return ERR_WRONGUSAGE;
    // Without a row length the rows are taken to follow each other at the source width.
    const int32_t ppr = d->pixelsPerRow > 0 ? d->pixelsPerRow : d->sourceWidth;
    if (!grid) {
        AnimFrame &f = frames[0];
        if (pending) {
            if (!(f.pendingPixels = packRect(argb, ppr, 0, 0, width, height)))
                return ERR_MEM;
        } else if (fromBrush) {
            // A brush keeps its bitmaps, so the frame needs copies.
            if (int32_t e = gfx_CopyBitmapSet(d->pixels, d->mask, d->alpha, d->pens, d->palette, 0, 0, width, height,
                                              0, 0, nullptr, nullptr, &f.pixels, &f.mask, &f.alpha, &f.pens,
                                              &f.palette))
                return e;
        } else {
            // Bitmaps handed in become the frame's.
            f.pixels = d->pixels;
            f.mask = d->mask;
            f.pens = d->pens;
            f.palette = d->palette;
            // Cleared so that the caller, who frees what is left in the description, does not free
            // the frame's bitmaps as well.
            d->pixels = d->mask = d->pens = nullptr;
            d->palette = nullptr;
        }
        // Stands apart from the branches above because a pending image can bring an alpha channel
        // too. A brush's alpha was already copied with its set.
        if (!fromBrush && d->alpha) {
            f.alpha = d->alpha;
            d->alpha = nullptr;
        }
        f.depth = f.pens ? d->depth : trueColourDepth(f);
        return 0;
    }
    // An error in the middle leaves the frames cut so far in the array; the caller frees them with
    // it.
    for (int32_t k = 0; k < count; k++) {
        AnimFrame &f = frames[k];
        // Frames run left to right, then down. With 4 per row and cells of 32 by 32, frame 6 is
        // column 2 of row 1, so it starts 64 right of and 32 below the grid's origin.
        const int32_t x = d->x + (k % d->fpr) * width, y = d->y + (k / d->fpr) * height;
        if (pending) {
            if (!(f.pendingPixels = packRect(argb, ppr, x, y, width, height)))
                return ERR_MEM;
            // The separate alpha channel is cut to the same cell as the words, so the two still
            // match when the bitmaps are built.
            if (d->alpha) {
                EngineBitmap *al = nullptr;
                if (int32_t e = gfx_CopyBitmapSet(nullptr, nullptr, d->alpha, nullptr, nullptr, x, y, width, height,
                                                  0, 0, nullptr, nullptr, nullptr, nullptr, &al, nullptr, nullptr))
                    return e;
                f.alpha = al;
            }
        } else if (int32_t e = gfx_CopyBitmapSet(d->pixels, d->mask, d->alpha, d->pens, d->pens ? d->palette : nullptr,
                                                 x, y, width, height, 0, 0, nullptr, nullptr, &f.pixels, &f.mask,
                                                 &f.alpha, &f.pens, &f.palette)) {
            return e;
        }
        f.depth = d->pens ? d->depth : trueColourDepth(f);
    }
    return 0;
}

// The text must not be NULL. The result is NULL when memory runs out, and os_Free releases it.
char *dupString(const char *text)
{
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(os_Alloc(uint32_t(n), 0));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

int32_t anim_CreateAnimFromSource(VMState *vm, AnimSourceDesc *d)
{
    int32_t width = 0, height = 0, count = 0;
    uint32_t paletteAnim = 0;
    bool grid = false, fromBrush = false;
    if (d->targetKind != ANIMTARGET_ANIM && d->targetKind != ANIMTARGET_DISKPLAYBACK)
        return ERR_WRONGUSAGE;
    // An anim source without an open stream matches neither branch and ends in ERR_WRONGUSAGE.
    if (d->sourceKind == ANIMSRC_ANIM && d->stream) {
        width = d->sourceWidth;
        height = d->sourceHeight;
        count = d->frames;
        paletteAnim = d->loadPalette;
        if (count < 1)
            return ERR_LOADFRAME;
    } else if (d->sourceKind == ANIMSRC_PICTURE) {
        if (d->sourceId) {
            BrushNode *b;
            if (int32_t e = brush_FindBrush(vm, d->sourceId, &b, 0))
                return e;
            fromBrush = true;
            d->sourceWidth = b->width;
            d->sourceHeight = b->height;
            d->depth = b->depth;
            d->transparentColour = b->transparentColor;
            // The description only borrows these from the brush. They must not be freed through
            // it, and pictureFrames copies them for that reason.
            d->pixels = b->bitmaps.pixels;
            d->mask = b->bitmaps.mask;
            d->alpha = b->bitmaps.alpha;
            d->pens = b->bitmaps.pens;
            d->palette = b->bitmaps.palette;
        }
        if (d->argCount > 3) {
            grid = true;
            // Without a row length all frames lie in one row. If frames is below 1 as well, the
            // next check returns before fpr is used as a divisor.
            if (d->fpr < 1)
                d->fpr = d->frames;
            if (d->argCount < 7 || d->frameWidth < 1 || d->frameHeight < 1 || d->frames < 1)
                return ERR_WRONGUSAGE;
            // Rounds up: 10 frames at 4 per row give (10 + 3) / 4 = 3 rows. The 64-bit sums keep
            // large arguments from overflowing.
            const int64_t rows = (int64_t(d->frames) + d->fpr - 1) / d->fpr;
            if (d->x < 0 || d->y < 0)
                return ERR_NEGCOORDS;
            // The grid's full rows must fit, also when the last row holds fewer frames.
            if (int64_t(d->fpr) * d->frameWidth + d->x > d->sourceWidth ||
                rows * d->frameHeight + d->y > d->sourceHeight)
                return ERR_BRUSHSIZE;
            width = d->frameWidth;
            height = d->frameHeight;
            count = d->frames;
        } else {
            width = d->sourceWidth;
            height = d->sourceHeight;
            count = 1;
        }
        paletteAnim = d->pens ? 1 : 0;
    } else {
        return ERR_WRONGUSAGE;
    }

    AnimFrame *frames = anim_InitFrames(count);
    if (!frames)
        return ERR_MEM;
    // For a stream this is the colour or pen the decoder is asked for. A disk anim keeps it in the
    // frame until anim_GetFrameImage decodes that frame.
    for (int32_t i = 0; i < count; i++)
        frames[i].transparentPen = d->transparentColour;
    AnimStream *const stream = d->sourceKind == ANIMSRC_ANIM ? d->stream : nullptr;
    int32_t e = 0;
    if (stream) {
        // Does not run for disk anims, whose frames stay without bitmaps, and stops at the first
        // error.
        for (int32_t i = 0; i < count && !d->fromDisk && !e; i++)
            e = anim_DecodeStreamFrame(stream, i, &frames[i], width, height, d->loadAlpha, d->loadPalette,
                                       d->loadTransparency, d->fileName, d->deferred);
    } else {
        e = pictureFrames(d, grid, fromBrush, width, height, frames, count);
    }
    // Deferred frames from a stream give their words back to it; a vector anim renders from it.
    const bool keepStream = stream && (d->fromDisk || d->deferred || d->vector == 1);
    // The node frees its file name itself, so it gets a copy. Only disk anims keep one;
    // anim_CopyAnim reopens the file by it.
    char *fileName = nullptr;
    if (!e && d->fromDisk && d->fileName && !(fileName = dupString(d->fileName)))
        e = ERR_MEM;
    AnimNode *node = nullptr;
    if (!e)
        e = anim_AllocNode(d->targetId, d->vector == 1 ? ANIMTYPE_VECTOR : ANIMTYPE_RASTER, width, height, frames,
                           count, paletteAnim, d->loadAlpha, d->loadPalette, d->loadTransparency,
                           stream ? d->fromDisk : 0, d->deinterlace, d->vectorScaled, fileName, d->adapter,
                           d->userTags, keepStream ? stream : nullptr, d->loaderPlugin, d->formatName, &node);
    // The stream and the user tags were not taken over and stay with the caller. Passing the
    // stream returns deferred words to it; for a picture it is NULL, and the words from packRect
    // go to os_Free.
    if (e) {
        os_Free(fileName);
        anim_FreeFrames(stream, frames, count);
        return e;
    }
    // The node owns the tags now. The stream is cleared likewise when the node keeps it, and
    // otherwise remains the caller's to release.
    d->userTags = nullptr;
    if (keepStream)
        d->stream = nullptr;
    // Frames in memory keep the file's timing after the stream is gone.
    if (stream && !d->fromDisk)
        for (int32_t i = 0; i < count; i++)
            if (int32_t ms = fmt_GetAnimFrameDelay(stream, i); ms > 0)
                frames[i].delay = ms;
    // anim_AllocNode has put the node's address in the handle. The result 1 is the number of
    // values pushed.
    if (d->targetId->handle) {
        vm_PushLightUserdata(vm, node);
        return 1;
    }
    return 0;
}

int32_t anim_CopyAnim(VMState *vm, AnimNode *s, ObjectId *target)
{
    AnimFrame *frames = anim_InitFrames(s->frameCount);
    if (!frames)
        return ERR_MEM;
    // Brings over delay, depth and transparent colour, but also the source's pointers. The loop
    // below must clear those before anything can fail, or the clean-up would free the source's own
    // images.
    std::memcpy(frames, s->frames, sizeof(AnimFrame) * size_t(s->frameCount));
    for (int32_t i = 0; i < s->frameCount; i++)
        anim_ClearFrameImages(&frames[i]);
    AnimStream *stream = nullptr;
    char *fileName = nullptr;
    UserTag *tags = nullptr;
    ObjectDataEntry *data = nullptr;
    int32_t e = 0;
    // Captures by reference, so it frees whatever has been gathered when it is called; the rest is
    // still NULL. The frames get no owning stream because their pending words come from os_Alloc.
    auto fail = [&](int32_t code) {
        anim_FreeFrames(nullptr, frames, s->frameCount);
        if (stream)
            fmt_ReleaseAnimStream(stream);
        os_Free(fileName);
        aux_FreeUserTags(tags);
        obj_FreeDataList(vm, data);
        return code;
    };
    if (s->userTags && !(tags = util_CopyUserTags(s->userTags)))
        return fail(ERR_MEM);
    if (s->diskBased) {
        // A disk anim reads its frames through a stream of its own.
        if ((e = fmt_OpenAnimStream(s->fileName, plug_GetLoaderName(reinterpret_cast<uintptr_t>(s->loader)),
                                    s->adapter, tags, s->deinterlace, int32_t(s->loadPalette),
                                    int32_t(s->loadTransparency), &stream, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr)))
            return fail(e);
        if (!(fileName = dupString(s->fileName)))
            return fail(ERR_MEM);
    } else {
        for (int32_t i = 0; i < s->frameCount; i++) {
            const AnimFrame &f = s->frames[i];
            AnimFrame &c = frames[i];
            if (f.pixels || f.mask || f.alpha || f.pens)
                if ((e = gfx_CopyBitmapSet(f.pixels, f.mask, f.alpha, f.pens, f.palette, 0, 0, s->storedWidth,
                                           s->storedHeight, 0, 0, nullptr, nullptr, &c.pixels, &c.mask, &c.alpha,
                                           &c.pens, &c.palette)))
                    return fail(e);
            // Covers a palette that the bitmap copy did not bring, as for a frame that has no
            // bitmaps yet.
            if (f.palette && !c.palette) {
                if (!(c.palette = static_cast<uint32_t *>(os_Alloc(1024, 0))))
                    return fail(ERR_MEM);
                std::memcpy(c.palette, f.palette, 1024);
            }
            // Frames not built yet get words of their own, so that the copy needs no stream.
            if (f.pendingPixels) {
                // Pending words have the stored size, not the shown one: 320 by 200 takes 256000
                // bytes.
                const uint32_t bytes = uint32_t(s->storedWidth) * uint32_t(s->storedHeight) * 4;
                if (!(c.pendingPixels = static_cast<uint32_t *>(os_Alloc(bytes, 0))))
                    return fail(ERR_MEM);
                std::memcpy(c.pendingPixels, f.pendingPixels, bytes);
            }
            // The image is shared, with one reference for each frame. Until this line c.image is
            // NULL, so an earlier failure releases nothing of the source's.
            c.image = f.image;
            img_AddRef(c.image);
        }
        // A vector anim renders from its stream, so both anims hold a reference to the same one.
        // Other anims in memory have their own pixels by now and need none.
        if (s->stream && s->animType == ANIMTYPE_VECTOR) {
            fmt_RetainAnimStream(s->stream);
            stream = s->stream;
        }
    }
    if ((e = obj_CopyDataList(vm, s->header.data, &data)))
        return fail(e);
    AnimNode *c;
    // The last step that can fail. After it the node owns the frames, name, tags and stream, so
    // fail must not be called any more.
    if ((e = anim_AllocNode(target, s->animType, s->width, s->height, frames, s->frameCount, s->paletteAnim,
                            s->loadAlpha, s->loadPalette, s->loadTransparency, s->diskBased, s->deinterlace,
                            s->vectorScaled, fileName, s->adapter, tags, stream, s->loader, s->formatName, &c)))
        return fail(e);
    // anim_AllocNode took the shown size as the stored one. For an anim stored at 320 wide and
    // shown at 640, the copy would otherwise claim bitmaps of 640.
    c->storedWidth = s->storedWidth;
    c->storedHeight = s->storedHeight;
    c->smoothScale = s->smoothScale;
    c->vectorTransformed = s->vectorTransformed;
    c->frameWidth = s->frameWidth;
    c->frameHeight = s->frameHeight;
    // Attached only now, because anim_AllocNode has no argument for it. The lock and kept-alive
    // marks are not carried over, so the copy starts without them.
    c->header.data = data;
    return 0;
}
