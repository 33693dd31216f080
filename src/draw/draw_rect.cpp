// Boxes as rectangles: edge layout and the fills of pixel bitmaps, masks and planes.
#include "draw/draw_rect.h"

#include <algorithm>

#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_plane.h"

namespace {

// Breaks a box or its one-pixel frame into at most four rectangles and writes each into whichever
// of the pixel bitmap, mask and plane is present. The edge layout depends on blending, because a
// pixel blended twice would come out too strong. Frames can blend their colour into the pixels,
// while the general fill writes the colour unmixed and leaves the transparency to the plane.
enum class PixelFill { Opaque, Blend };

int32_t fillRect(const BoxPlanes *p, const Rect &r, uint32_t color, int32_t strength, PixelFill how,
                 int32_t maskMode, uint8_t planeValue)
{
    // An empty rectangle counts as success. The planes are then written in a fixed order, and the
    // first failure keeps the later ones untouched.
    if (r.width <= 0 || r.height <= 0)
        return 0;
    int32_t rc = 0;
    if (p->pixels)
        rc = how == PixelFill::Blend && strength < 255
                 ? gfx_BlendColorRect(p->pixels, r.x, r.y, r.width, r.height, color, strength)
                 : gfx_FillBitmapRect(p->pixels, r.x, r.y, r.width, r.height, color);
    if (rc == 0 && p->mask)
        rc = gfx_FillMaskRect(p->mask, r.x, r.y, r.width, r.height, maskMode);
    if (rc == 0 && p->plane)
        rc = gfx_FillPlaneRect(p->plane, r.x, r.y, r.width, r.height, planeValue);
    return rc;
}

int32_t fillAll(const BoxPlanes *p, const Rect *rects, int32_t count, uint32_t color, int32_t strength, PixelFill how,
                int32_t maskMode, uint8_t planeValue)
{
    for (int32_t i = 0; i < count; i++)
        if (int32_t rc = fillRect(p, rects[i], color, strength, how, maskMode, planeValue))
            return rc;
    return 0;
}

}  // namespace

// The caller provides room for four rectangles; the return value says how many were used, 0 for an
// empty box.
int32_t draw_BoxEdgeRects(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t blended, uint32_t cut,
                          Rect *out)
{
    if (width <= 0 || height <= 0)
        return 0;
    // A box one pixel thick is its own frame, so it comes back whole and the cut flags are not
    // consulted.
    if (width == 1 || height == 1) {
        out[0] = {x, y, width, height};
        return 1;
    }
    const int32_t right = x + width - 1, bottom = y + height - 1;
    const bool left = !(cut & BOXCUT_LEFT), top = !(cut & BOXCUT_TOP);
    const bool rightEdge = !(cut & BOXCUT_RIGHT), bottomEdge = !(cut & BOXCUT_BOTTOM);
    int32_t n = 0;
    // Opaque edges may overlap at the corners, since writing the same colour twice changes
    // nothing.
    if (!blended) {
        if (top)
            out[n++] = {x, y, width, 1};
        if (rightEdge)
            out[n++] = {right, y, 1, height};
        if (left)
            out[n++] = {x, y, 1, height};
        if (bottomEdge)
            out[n++] = {x, bottom, width, 1};
        return n;
    }
    // Each edge owns one corner, clockwise from the top-left; a missing edge's corner goes to the
    // edge before it.
    if (top)
        out[n++] = {x, y, width - (rightEdge ? 1 : 0), 1};
    if (rightEdge)
        out[n++] = {right, y, 1, height - (bottomEdge ? 1 : 0)};
    // A 10 x 5 box at 0, 0 gives top 9 x 1 at 0, 0, right 1 x 4 at 9, 0, left 1 x 4 at 0, 1 and
    // bottom 9 x 1 at 1, 4: 26 pixels, each covered once.
    if (left) {
        const int32_t from = top ? y + 1 : y;
        out[n++] = {x, from, 1, bottom - from + 1};
    }
    if (bottomEdge) {
        const int32_t from = left ? x + 1 : x;
        out[n++] = {from, bottom, right - from + 1, 1};
    }
    return n;
}

int32_t draw_BoxEdges(const BoxPlanes *planes, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                      int32_t transparency, int32_t maskMode, uint8_t planeValue, uint32_t cut)
{
    // Out-of-range transparencies are clamped first, so the strength stays within 0 to 255; 55
    // gives 200.
    const int32_t strength = 255 - std::clamp(transparency, 0, 255);
    Rect rects[4];
    const int32_t n = draw_BoxEdgeRects(x, y, width, height, strength < 255, cut, rects);
    return fillAll(planes, rects, n, color, strength, PixelFill::Blend, maskMode, planeValue);
}

int32_t draw_FillOrFrameRect(const BoxPlanes *planes, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t color, int32_t transparency, uint32_t frame)
{
    const int32_t t = std::clamp(transparency, 0, 255);
    const uint8_t value = static_cast<uint8_t>(255 - t);
    Rect rects[4];
    int32_t n = 1;
    rects[0] = {x, y, width, height};
    if (frame)
        n = draw_BoxEdgeRects(x, y, width, height, t != 0, 0, rects);
    // The strength is fixed at 255 because the transparency travels in the plane value; blending
    // it into the pixels as well would apply it twice.
    return fillAll(planes, rects, n, color, 255, PixelFill::Opaque, MASKVISIBLE, value);
}
