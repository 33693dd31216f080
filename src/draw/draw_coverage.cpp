// Coverage rendering: locking the planes into one pen, drawing the coverage image and plotting
// the colour through it.
#include "draw/draw_coverage.h"

#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_raster.h"
#include "gfx/pixel/gfx_blend.h"
#include "vm/err/err_codes.h"

namespace {

// Every lock a render took, released in reverse order.
struct RenderLocks {
    // Four slots cover the most preparePen takes: mask, alpha plane, pen source and clip shape.
    uintptr_t planes[4]{};
    int32_t planeCount = 0;
    // Two slots are enough: the target's pixels and the colour source.
    PixelAccess access[2]{};
    int32_t accessCount = 0;
    // Pixel accesses end first, then the planes, each group from the last taken back. Running as a
    // destructor, it covers every early return of preparePen and draw_RenderCoverage.
    ~RenderLocks()
    {
        while (accessCount > 0)
            gfx_EndPixelAccess(&access[--accessCount]);
        while (planeCount > 0)
            gfx_UnlockBitmap(planes[--planeCount]);
    }
    bool lockPlane(EngineBitmap *bm, uint8_t **pixels, int32_t *bytesPerRow, uint32_t forWrite)
    {
        uintptr_t t = gfx_LockBitmap(bm, pixels, bytesPerRow, forWrite);
        if (!t)
            return false;
        // Recorded only after the lock succeeded, so the destructor never unlocks one that failed.
        planes[planeCount++] = t;
        return true;
    }
    PixelAccess *begin(EngineBitmap *bm, uint32_t flags)
    {
        PixelAccess *a = &access[accessCount];
        *a = PixelAccess{};
        // On failure the slot stays uncounted: it is not ended later and the next call reuses it.
        if (!gfx_BeginPixelAccess(bm, flags, a))
            return nullptr;
        accessCount++;
        return a;
    }
};

// Only ever shrinks the size, so the planes can be applied in any order and the smallest one wins.
void limitTo(int32_t *width, int32_t *height, int32_t w, int32_t h)
{
    *width = std::min(*width, w);
    *height = std::min(*height, h);
}

void limitToPlane(const EngineBitmap *bm, int32_t *width, int32_t *height)
{
    limitTo(width, height, static_cast<int32_t>(gfx_GetBitmapAttr(bm, BMATTR_WIDTH)),
            static_cast<int32_t>(gfx_GetBitmapAttr(bm, BMATTR_HEIGHT)));
}

// Locks the target's planes into the pen, its clip set to what every plane and the clip region
// allow. False when a lock failed (the locks are released with `locks`).
bool preparePen(const CoverageTarget *t, RenderLocks *locks, PenContext *pen)
{
    // INT32_MAX stands for "no plane seen yet"; each plane then lowers it.
    int32_t width = INT32_MAX, height = INT32_MAX;
    pen->format = PIXFMT_NATIVE;
    if (t->pixels) {
        PixelAccess *a = locks->begin(t->pixels, 0);
        if (!a)
            return false;
        pen->target = reinterpret_cast<uint32_t *>(a->pixels);
        pen->targetRowLength = a->pixelsPerRow;
        pen->targetBytesPerPixel = a->bytesPerPixel;
        pen->format = a->format;
        limitTo(&width, &height, a->width, a->height);
    } else if (t->rawPixels) {
        pen->target = reinterpret_cast<uint32_t *>(t->rawPixels);
        pen->targetBytesPerPixel = 4;
        // The pen counts rows in pixels, the target in bytes: 400 bytes per row become 100 pixels.
        pen->targetRowLength = t->rawPixelsBytesPerRow / 4;
        pen->format = t->rawFormat;
    }
    if (t->mask) {
        if (!locks->lockPlane(t->mask, &pen->mask, &pen->maskBytesPerRow, 1))
            return false;
        limitToPlane(t->mask, &width, &height);
    } else if (t->rawMask) {
        pen->mask = t->rawMask;
        pen->maskBytesPerRow = t->rawMaskBytesPerRow;
    }
    if (t->alpha) {
        if (!locks->lockPlane(t->alpha, &pen->alphaPlane, &pen->alphaPlaneBytesPerRow, 1))
            return false;
        limitToPlane(t->alpha, &width, &height);
    } else if (t->rawAlpha) {
        pen->alphaPlane = t->rawAlpha;
        pen->alphaPlaneBytesPerRow = t->rawAlphaBytesPerRow;
    }
    // Raw buffers carry no size of their own, so rawWidth and rawHeight bound the drawing as soon
    // as one of them is given.
    if (t->rawPixels || t->rawMask || t->rawAlpha)
        limitTo(&width, &height, t->rawWidth, t->rawHeight);
    // A colour source limits the drawing like a target plane does, because it is read at the same
    // x, y.
    if (t->sourcePixels) {
        PixelAccess *a = locks->begin(t->sourcePixels, PIXACCESS_READONLY);
        if (!a)
            return false;
        pen->texture = reinterpret_cast<const uint32_t *>(a->pixels);
        pen->textureRowLength = a->pixelsPerRow;
        limitTo(&width, &height, a->width, a->height);
    }
    if (t->sourcePens) {
        uint8_t *pens = nullptr;
        if (!locks->lockPlane(t->sourcePens, &pens, &pen->alphaSourceBytesPerRow, 0))
            return false;
        pen->alphaSource = pens;
        limitToPlane(t->sourcePens, &width, &height);
    }
    // Still untouched means that no plane was given at all; an empty clip replaces the huge one.
    if (width == INT32_MAX)
        width = height = 0;  // nothing to draw into
    pen->clip = 1;
    pen->clipWidth = std::max(width, 0);
    pen->clipHeight = std::max(height, 0);
    // The region's far edge is cut to the planes: with planes 100 wide, a region at x 30 of width
    // 90 gives min(90, 100 - 30) = 70. A region starting beyond the planes gives 0, not a negative
    // width.
    if (t->clip) {
        const ClipRegion *r = t->clip;
        pen->clipX = r->x;
        pen->clipY = r->y;
        pen->clipWidth = std::max(0, std::min(r->width, pen->clipWidth - r->x));
        pen->clipHeight = std::max(0, std::min(r->height, pen->clipHeight - r->y));
        if (r->shape) {
            uint8_t *bits = nullptr;
            if (!locks->lockPlane(r->shape, &bits, &pen->clipMaskBytesPerRow, 0))
                return false;
            pen->clipMask = bits;
        }
    }
    pen->maskMode = MASKVISIBLE;
    return true;
}

// 16.16 doubles as int32 points with 16 fractional bits, clamped before the truncation.
int32_t *fixedPoints(const double *vertices, int32_t count)
{
    // The upper bound keeps the arithmetic below in range: 2^24 vertices need 2^27 bytes and 2^25
    // loop steps. NULL therefore means a bad count or no memory, and the callers treat both alike.
    if (count <= 0 || count > (1 << 24))
        return nullptr;
    // Eight bytes per vertex, an int32 x and an int32 y. The caller frees the array with os_Free.
    int32_t *points = static_cast<int32_t *>(os_Alloc(static_cast<uint32_t>(count) * 8u, 0));
    if (!points)
        return nullptr;
    for (int32_t i = 0; i < count * 2; i++)
        points[i] = gfx_DoubleToInt32(vertices[i]);
    return points;
}

// Draws the shape into the cleared coverage image: 0, or -1 when nothing usable was drawn.
int32_t drawCoverage(CoverageImage *image, const CoverageShape *s)
{
    // A line takes precedence over the vertices. Its end points are whole pixels relative to the
    // image, whereas polygon points carry 16 fractional bits.
    if (s->line) {
        if (s->lineThickness > DRAW_MAXCOVERAGETHICKNESS)
            return -1;
        return draw_CoverageLine(image, s->line[0], s->line[1], s->line[2], s->line[3], s->lineThickness,
                                 s->antiAlias);
    }
    // A filled polygon ignores the outline thickness, so the limit applies to outlines only.
    if (!s->filled && s->outlineThickness > DRAW_MAXCOVERAGETHICKNESS)
        return -1;
    int32_t *points = fixedPoints(s->vertices, s->count);
    if (!points)
        return -1;
    int32_t rc = s->filled
                     ? draw_CoverageFillPoly(image, points, s->count, 16)
                     : draw_CoverageClosedPolyline(image, points, s->count, s->outlineThickness, s->antiAlias, 16);
    os_Free(points);
    return rc;
}

}  // namespace

int32_t draw_AllocCoverage(CoverageImage *image, int32_t width, int32_t height)
{
    *image = CoverageImage{};
    // The width limit keeps width + 3 below from overflowing int32.
    if (width <= 0 || height <= 0 || width > 0x7FFFFFF0 - 3)
        return ERR_MEM;
    // Rounds up to a multiple of 4: width 10 gives 13 & ~3 = 12, width 12 stays 12.
    const int32_t bytesPerRow = (width + 3) & ~3;
    // Multiplied in 64 bits, so that a product too large for os_Alloc's 32-bit size is refused
    // instead of wrapping to a small one.
    const uint64_t size = static_cast<uint64_t>(bytesPerRow) * static_cast<uint64_t>(height);
    if (size > 0xFFFFFFF0u)
        return ERR_MEM;
    image->data = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(size), 1));
    if (!image->data)
        return ERR_MEM;
    image->width = width;
    image->height = height;
    image->bytesPerRow = bytesPerRow;
    return 0;
}

// The record is zeroed afterwards, so freeing it again or freeing an image whose allocation failed
// does nothing.
void draw_FreeCoverage(CoverageImage *image)
{
    if (image->data)
        os_Free(image->data);
    *image = CoverageImage{};
}

int32_t draw_RenderCoverage(const CoverageTarget *target, const CoverageShape *shape)
{
    // Checked before any lock is taken. A line needs no vertices.
    if (!shape->line && (!shape->vertices || shape->count <= 0))
        return 1;
    RenderLocks locks;
    PenContext pen{};
    if (!preparePen(target, &locks, &pen))
        return 1;
    // The top byte of the colour is replaced by 0xFF, so 0x80112233 becomes 0xFF112233;
    // transparency acts through the strength alone.
    gfx_SetPenColor(&pen, 0xFF000000u | (shape->color & 0xFFFFFFu));
    // Transparency 55 gives strength 200; values outside 0 to 255 are clamped first.
    const int32_t strength = 255 - std::clamp(shape->transparency, 0, 255);

    // A one-pixel line needs no coverage image, so its end points are moved from shape to target
    // coordinates here. Thicker lines stay relative, and the composite adds x, y.
    if (shape->line && shape->lineThickness == 1) {
        const int32_t x1 = shape->line[0] + shape->x, y1 = shape->line[1] + shape->y;
        const int32_t x2 = shape->line[2] + shape->x, y2 = shape->line[3] + shape->y;
        if (shape->antiAlias) {
            pen.opacity = strength;
            gfx_PenDrawAALine(&pen, x1, y1, x2, y2);
        } else {
            pen.coverage = strength;
            pen.thickness = 1;
            gfx_DrawThickLine(&pen, x1, y1, x2, y2);
        }
        return 0;
    }

    CoverageImage image;
    if (draw_AllocCoverage(&image, shape->width, shape->height) != 0)
        return 1;
    // A refused shape may have left part of itself in the image, so the coverage is discarded
    // without being composited.
    if (drawCoverage(&image, shape) != 0) {
        draw_FreeCoverage(&image);
        return 1;
    }
    // A filled polygon is two-level however the shape is smoothed.
    const bool smooth = shape->antiAlias && !(shape->filled && !shape->line);
    // The strength goes into opacity for smoothed coverage, and into coverage with full opacity
    // for two-level coverage. The last argument of the composite call follows the same choice.
    if (smooth) {
        pen.opacity = strength;
        pen.accumulateAlpha = 1;
    } else {
        pen.coverage = strength;
        pen.opacity = 255;
    }
    gfx_PenCompositeCoverage(image.data, shape->x, shape->y, &pen, image.width, image.height, image.bytesPerRow,
                             smooth ? 0 : 1);
    draw_FreeCoverage(&image);
    return 0;
}

int32_t draw_BlendPolygon(const double *vertices, int32_t count, int32_t width, int32_t height, EngineBitmap *pixels,
                          EngineBitmap *alpha, int32_t x, int32_t y, uint32_t color, int32_t transparency)
{
    if (!pixels)
        return 0;
    if (!alpha) {
        // Without a plane to composite over, the two-level coverage blends the pixels directly.
        CoverageTarget target{};
        target.pixels = pixels;
        CoverageShape shape{};
        shape.x = x;
        shape.y = y;
        shape.width = width;
        shape.height = height;
        shape.vertices = vertices;
        shape.count = count;
        shape.filled = 1;
        shape.color = color;
        shape.transparency = transparency;
        // The result is dropped: a shape that could not be drawn also answers 0 here.
        draw_RenderCoverage(&target, &shape);
        return 0;
    }
    CoverageImage image;
    if (draw_AllocCoverage(&image, width, height) != 0)
        return 0;
    int32_t *points = fixedPoints(vertices, count);
    // With NULL points the rasteriser is not called. Either failure frees what exists and reports
    // 0.
    if (!points || draw_CoverageFillPoly(&image, points, count, 16) != 0) {
        if (points)
            os_Free(points);
        draw_FreeCoverage(&image);
        return 0;
    }
    os_Free(points);
    int32_t rc = 0;
    // The plane is made from the image's rows, and the image is kept until the plane has been
    // freed. Without a plane nothing is blended and rc stays 0.
    EngineBitmap *plane = gfx_AllocAlpha(width, height, 0, image.data, image.bytesPerRow);
    if (plane) {
        const int32_t strength = 255 - std::clamp(transparency, 0, 255);
        rc = gfx_CompositeRectClipped(nullptr, 0, 0, pixels, x, y, width, height, plane, alpha, PLANEBLIT_COMPOSITE,
                                      0xFF000000u | (color & 0xFFFFFFu), strength, width, height,
                                      static_cast<int32_t>(gfx_GetBitmapAttr(pixels, BMATTR_WIDTH)),
                                      static_cast<int32_t>(gfx_GetBitmapAttr(pixels, BMATTR_HEIGHT)));
        gfx_FreeAlpha(plane);
    }
    draw_FreeCoverage(&image);
    return rc;
}
