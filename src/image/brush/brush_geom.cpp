// Brush geometry over the graphics core's kernels: every new bitmap is made beside the old ones
// and goes in place only when the whole new set exists.
#include "image/brush/brush_geom.h"

#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/transform/gfx_scale.h"
#include "gfx/transform/gfx_transform.h"
#include "image/brush/brush.h"
#include "image/brush/brush_change.h"
#include "image/img.h"
#include "image/img_distort.h"
#include "image/img_flip.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Pixels win: a brush that holds both pens and pixels takes the true-colour path in every function
// below that asks this.
bool isPaletteBrush(const BrushNode *b)
{
    return b->bitmaps.pens && !b->bitmaps.pixels;
}

// A true-colour brush's depth follows its transparency.
void settleDepth(BrushNode *b)
{
    brush_SettleDepth(b);
}

// There is no destructor. Bitmaps gathered here are released only by an explicit free() or handed
// over to the brush by install(), so each new exit between making and installing them must do one
// of the two.
struct NewSet {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    void free() { brush_FreeNewBitmaps(pixels, mask, alpha, pens); }
};

// Call it only once the set is complete. The hardware step gets the new pixels while the old
// bitmaps are still in place, and the depth is settled last because it follows the transparency
// the new set brought.
void install(BrushNode *b, const NewSet &s, int32_t width, int32_t height)
{
    brush_DropHardwareIfSoftware(b, s.pixels);
    brush_ReplaceBitmaps(b, s.pixels, s.mask, s.alpha, s.pens, width, height);
    settleDepth(b);
}

// The four border strips of a grown brush, in the order left, top, right, bottom, each only
// when it has a size.
template <typename Fill>
void fillBorder(int32_t w, int32_t h, int32_t left, int32_t top, int32_t right, int32_t bottom, Fill fill)
{
    // Left and right strips run the full height and top and bottom the full width, so corners are
    // filled twice with the same value. With w 10, h 8, left 2 and right 3 the side strips are (0,
    // 0, 2, 8) and (7, 0, 3, 8).
    if (left)
        fill(0, 0, left, h);
    if (top)
        fill(0, 0, w, top);
    if (right)
        fill(w - right, 0, right, h);
    if (bottom)
        fill(0, h - bottom, w, bottom);
}

// The node is still the brush of that id: a script callback that drew a vector brush may have
// freed it, or freed it and made another under the same id.
bool stillThere(BrushNode *node, const ObjectId &id)
{
    // The address is compared with the list's nodes before anything is read through it, so the
    // memory of a freed node is not touched.
    for (ObjectNode *n = *brush_ListHead(); n; n = n->next)
        if (n == &node->header)
            return node->header.id == id.id && node->header.handle == id.handle;
    return false;
}

// A vector brush drawn anew from its picture at its natural size through the matrix.
int32_t renderVector(VMState *vm, BrushNode **node, const double *m, uint32_t smooth)
{
    BrushNode *b = *node;
    // Copied before drawing, because the node may no longer exist when the id is needed for the
    // check and the error.
    const ObjectId id{b->header.id, b->header.handle};
    int32_t nw = 0, nh = 0;
    img_GetNaturalSize(b->image, &nw, &nh);
    const double anchor[2] = {0, 0};
    NewSet s;
    int32_t ox, oy, w = 0, h = 0;
    // The drawing may run script code, so b must not be used again until stillThere has confirmed
    // it. The size of the result comes back in w and h; the offsets ox and oy are not used.
    if (int32_t e = gfx_ScaleOrTransform(vm, XFORM_VECTOR, b->image, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                         nw, nh, anchor, m, smooth, b->bitmaps.pens ? b->transparentColor : -1,
                                         b->hardware ? b->display : nullptr, &s.pixels, &s.mask, &s.alpha, &s.pens,
                                         &ox, &oy, &w, &h))
        return e;
    // The new bitmaps have no owner when the brush is gone, so they are freed here, and the
    // caller's pointer is cleared to keep it from using the dead node.
    if (!stillThere(b, id)) {
        s.free();
        *node = nullptr;
        // A brush known by handle has no number to report; only the numeric case sets one for the
        // error message.
        if (id.handle)
            return ERR_FINDARRAY;
        err_SetNumberArg(id.id);
        return ERR_FINDBRUSH;
    }
    // An exact comparison is enough: scaling a 200 x 100 picture to 200 x 100 divides equal
    // numbers and gives exactly 1.0, so the flag is cleared. A width of 300 gives 1.5 and sets it.
    const bool identity = m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0;
    install(b, s, w, h);
    b->vectorTransformed = identity ? 0 : 1;
    return 0;
}

}  // namespace

// The old picture is copied to (left, top) of a larger set and the strips around it are filled.
// The two areas do not overlap, so it does not matter that the palette path copies first and the
// pixel path fills first.
int32_t brush_Extend(BrushNode *b, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     const BrushExtendOptions *o)
{
    // Added in 64 bits because the borders come from the script: a left border of 2147483647 on
    // any brush would overflow a 32-bit sum. Too large a size is reported like a failed
    // allocation.
    const int64_t w64 = int64_t(left) + b->width + right, h64 = int64_t(top) + b->height + bottom;
    if (w64 > INT32_MAX || h64 > INT32_MAX)
        return isPaletteBrush(b) ? ERR_ALLOCCHUNKY : ERR_BITMAP;
    const int32_t w = int32_t(w64), h = int32_t(h64);
    NewSet s;
    // The first plane that cannot be drawn; the brush keeps its old bitmaps then.
    int32_t rc = 0;
    // Keeps the first error only. Later drawing steps still run, but cannot overwrite it.
    auto keep = [&rc](int32_t e) { rc = rc ? rc : e; };
    // The common end of both paths: one failed drawing step frees the whole new set, otherwise all
    // of it is installed.
    auto done = [&]() {
        if (rc) {
            s.free();
            return rc;
        }
        install(b, s, w, h);
        return 0;
    };
    if (isPaletteBrush(b)) {
        // A depth outside 1 to 8 counts as 8. Depth 4 admits pens 0 to 15, and the limit is never
        // above 255, so the later cast to a byte loses nothing.
        const int32_t depth = b->depth >= 1 && b->depth <= 8 ? b->depth : 8;
        if (o->pen >= (1u << depth))
            return ERR_PENRANGE;
        if (!(s.pens = gfx_AllocPenPlane(w, h, 0)))
            return ERR_ALLOCCHUNKY;
        keep(gfx_BlitPlane(b->bitmaps.pens, 0, 0, s.pens, left, top, b->width, b->height, 0, 0));
        fillBorder(w, h, left, top, right, bottom, [&](int32_t x, int32_t y, int32_t fw, int32_t fh) {
            keep(gfx_FillPlaneRect(s.pens, x, y, fw, fh, uint8_t(o->pen)));
        });
        return done();
    }
    if (!(s.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr)))
        return ERR_BITMAP;
    fillBorder(w, h, left, top, right, bottom, [&](int32_t x, int32_t y, int32_t fw, int32_t fh) {
        keep(gfx_FillBitmapRect(s.pixels, x, y, fw, fh, o->colour));
    });
    keep(gfx_CopyPixels(b->bitmaps.pixels, 0, 0, s.pixels, left, top, b->width, b->height));
    // Mask and alpha channel are alternatives here: a brush with a mask gets only a new mask.
    if (b->bitmaps.mask) {
        if (!(s.mask = gfx_AllocMask(s.pixels, w, h, o->clear, nullptr, 0))) {
            s.free();
            return ERR_ALLOCMASK;
        }
        // The allocation was given the clear flag, so the strips need filling only when the border
        // is to be visible.
        keep(gfx_BlitMask(b->bitmaps.mask, 0, 0, s.mask, left, top, b->width, b->height, MASKVANILLACOPY, nullptr, 0));
        if (!o->clear)
            fillBorder(w, h, left, top, right, bottom, [&](int32_t x, int32_t y, int32_t fw, int32_t fh) {
                keep(gfx_FillMaskRect(s.mask, x, y, fw, fh, MASKVISIBLE));
            });
    } else if (b->bitmaps.alpha) {
        if (!(s.alpha = gfx_AllocAlpha(w, h, o->clear, nullptr, 0))) {
            s.free();
            return ERR_ALLOCALPHA;
        }
        keep(gfx_BlitPlane(b->bitmaps.alpha, 0, 0, s.alpha, left, top, b->width, b->height, 0, 0));
        if (!o->clear)
            fillBorder(w, h, left, top, right, bottom, [&](int32_t x, int32_t y, int32_t fw, int32_t fh) {
                keep(gfx_FillPlaneRect(s.alpha, x, y, fw, fh, 255));
            });
    }
    return done();
}

// Only the right and bottom edges are clipped. At x 80 in a brush 100 wide, a width of 50 becomes
// 20; an x at or beyond the width would leave no size, so callers must rule that out.
int32_t brush_Crop(BrushNode *b, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (int64_t(x) + width > b->width)
        width = b->width - x;
    if (int64_t(y) + height > b->height)
        height = b->height - y;
    NewSet s;
    // This refers to the node's own set, not a copy, so it is read before install() replaces the
    // contents.
    const BitmapSet &o = b->bitmaps;
    if (int32_t e = gfx_CopyBitmapSet(o.pixels, o.mask, o.alpha, o.pens, nullptr, x, y, width, height, 0, 0, nullptr,
                                      nullptr, &s.pixels, &s.mask, &s.alpha, &s.pens, nullptr))
        return e;
    install(b, s, width, height);
    return 0;
}

int32_t brush_Trim(BrushNode *b, int32_t *x, int32_t *y)
{
    *x = *y = 0;
    const bool palette = isPaletteBrush(b);
    // Without a transparent pen every pixel of a palette brush is visible and there is nothing to
    // cut.
    if (palette && b->transparentColor == -1)
        return 0;
    int32_t bx = 0, by = 0, bw = 0, bh = 0;
    // One call serves both kinds: a palette brush passes its pens with the transparent pen, a
    // true-colour brush its alpha channel with -1.
    if (!gfx_GetVisibleBounds(b->bitmaps.mask, palette ? b->bitmaps.pens : b->bitmaps.alpha, b->width, b->height,
                              palette ? b->transparentColor : -1, &bx, &by, &bw, &bh))
        return ERR_TRANSBRUSH;
    if (bx == 0 && by == 0 && bw == b->width && bh == b->height)
        return 0;
    // The offsets are stored only after the crop succeeded, so an error leaves them at 0, 0.
    if (int32_t e = brush_Crop(b, bx, by, bw, bh))
        return e;
    *x = bx;
    *y = by;
    return 0;
}

int32_t brush_Scale(VMState *vm, BrushNode **node, int32_t width, int32_t height, uint32_t smooth)
{
    BrushNode *b = *node;
    if (b->imageType == IMAGETYPE_VECTOR && b->image) {
        int32_t nw = 0, nh = 0;
        img_GetNaturalSize(b->image, &nw, &nh);
        // Both sizes are divisors in the matrix below.
        if (nw < 1 || nh < 1)
            return ERR_WRONGUSAGE;
        // The factors relate to the picture's natural size, not the brush's present one, so
        // repeated scaling does not add up. A 200 x 100 picture asked for at 300 x 50 gets 1.5 and
        // 0.5.
        const double m[4] = {double(width) / nw, 0, 0, double(height) / nh};
        return renderVector(vm, node, m, smooth);
    }
    NewSet s;
    const BitmapSet &o = b->bitmaps;
    if (int32_t e = gfx_ScaleBitmapSet(o.pixels, o.mask, o.alpha, o.pens, 0, 0, nullptr, nullptr, b->width, b->height,
                                       width, height, smooth, b->hardware ? b->display : nullptr, &s.pixels, &s.mask,
                                       &s.alpha, &s.pens))
        return e;
    install(b, s, width, height);
    return 0;
}

// For a vector brush the matrix replaces an earlier one, since drawing starts from the picture
// again. A raster brush is transformed from its current bitmaps, so there the effects accumulate.
int32_t brush_Transform(VMState *vm, BrushNode **node, const double *m, uint32_t smooth)
{
    BrushNode *b = *node;
    if (b->imageType == IMAGETYPE_VECTOR && b->image)
        return renderVector(vm, node, m, smooth);
    NewSet s;
    const BitmapSet &o = b->bitmaps;
    int32_t w = 0, h = 0;
    if (int32_t e = gfx_TransformBitmapSet(o.pixels, o.mask, o.alpha, o.pens, 0, 0, b->width, b->height, m, smooth,
                                           o.pens ? b->transparentColor : -1, b->hardware ? b->display : nullptr,
                                           &s.pixels, &s.mask, &s.alpha, &s.pens, &w, &h))
        return e;
    install(b, s, w, h);
    return 0;
}

// No new set is made or installed here: the brush's own bitmaps are passed on, and its size and
// depth fields stay as they are. Pens travel in the place of the alpha channel.
int32_t brush_Flip(BrushNode *b, int32_t horizontal)
{
    if (isPaletteBrush(b))
        return img_FlipImage(nullptr, nullptr, b->bitmaps.pens, b->width, b->height, horizontal);
    return img_FlipImage(b->bitmaps.pixels, b->bitmaps.mask, b->bitmaps.alpha, b->width, b->height, horizontal);
}

int32_t brush_Rasterize(BrushNode *b)
{
    if (b->imageType != IMAGETYPE_VECTOR)
        return ERR_WRONGUSAGE;
    // The bitmaps already show the picture, so nothing is drawn. From now on brush_Scale and
    // brush_Transform take the raster path.
    b->imageType = IMAGETYPE_RASTER;
    img_Release(b->image);
    b->image = nullptr;
    return 0;
}

int32_t brush_Distort(BrushNode *b, int32_t method, int32_t count, const double *values, uint32_t smooth)
{
    const bool palette = isPaletteBrush(b);
    // Pens are indices into a palette; blending two of them would give an unrelated colour.
    if (palette)
        smooth = 0;
    // Declared outside the block because values may point into it until the engine call is done.
    double corners[16];
    if (method == DISTORT_PERSPECTIVE && count == 8) {
        // Source corner, then where it goes: top-left, top-right, bottom-right, bottom-left.
        const double w = b->width, h = b->height;
        const double source[8] = {0, 0, w, 0, w, h, 0, h};
        // Each round writes one group of four. For a 100 x 50 brush, i = 2 stores the source
        // corner 100, 50 and then values[4] and values[5].
        for (int i = 0; i < 4; i++) {
            corners[i * 4] = source[i * 2];
            corners[i * 4 + 1] = source[i * 2 + 1];
            corners[i * 4 + 2] = values[i * 2];
            corners[i * 4 + 3] = values[i * 2 + 1];
        }
        values = corners;
        count = 16;
    }
    NewSet s;
    int32_t w = 0, h = 0;
    const BitmapSet &o = b->bitmaps;
    if (int32_t e = img_DistortImage(o.pixels, o.mask, o.alpha, o.pens, b->width, b->height, method, count, values,
                                     smooth, palette ? b->transparentColor : -1, &s.pixels, &s.mask, &s.alpha,
                                     &s.pens, &w, &h))
        return e;
    install(b, s, w, h);
    return 0;
}
