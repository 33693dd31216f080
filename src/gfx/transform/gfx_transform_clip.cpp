// The transformed private copy of a clip region that a transformed layer, or a layer on a scaled
// display, clips with.
#include <algorithm>
#include <cmath>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_geometry.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/transform/gfx_transform.h"
#include "gfx/gfx_types.h"

namespace {

// Builds a new clip region from an existing one, moved and sized by a matrix or by the current
// display's scale. An upright rectangle is multiplied out, a turned or mirrored one becomes a
// filled polygon mask, and a region with a mask has that mask transformed. The position may then
// be replaced through a second matrix, and the result is cropped last, when position, size and
// mask are final. The source region is left as it was; a null region or a failed step gives null.
int32_t scaled(int32_t v, double factor)
{
    return gfx_DoubleToInt32(double(v) * factor);
}

// The rectangle turned around its anchor as a shape: the corners, relative to the anchor point,
// transformed and truncated; the region's mask is their filled quadrilateral.
bool shapeOfRectangle(ClipRegion *copy, const ClipRegion *region, const double *m, double ax, double ay)
{
    const int32_t w = region->width, h = region->height;
    gfx_TransformedBounds(region->x, region->y, 0, 0, w, h, w, h, m, &copy->x, &copy->y, nullptr, nullptr, ax, ay);
    // The anchor fractions become whole pixels, and each corner is turned around that point. A 10
    // by 4 rectangle anchored at 0.5, 0.5 turns around (5, 2); with the matrix 0, 1, -1, 0 its
    // corner (0, 0) goes to (7, -3) and (10, 4) goes to (3, 7).
    const double px = std::trunc(double(w) * ax), py = std::trunc(double(h) * ay);
    const double cx[4] = {0, double(w), double(w), 0}, cy[4] = {0, 0, double(h), double(h)};
    int32_t pts[8];
    for (int32_t i = 0; i < 4; i++) {
        const double x = cx[i] - px, y = cy[i] - py;
        pts[2 * i] = gfx_DoubleToInt32(std::trunc(m[0] * x + m[2] * y) + px);
        pts[2 * i + 1] = gfx_DoubleToInt32(std::trunc(m[1] * x + m[3] * y) + py);
    }
    int32_t minX = pts[0], maxX = pts[0], minY = pts[1], maxY = pts[1];
    for (int32_t i = 1; i < 4; i++) {
        minX = std::min(minX, pts[2 * i]);
        maxX = std::max(maxX, pts[2 * i]);
        minY = std::min(minY, pts[2 * i + 1]);
        maxY = std::max(maxY, pts[2 * i + 1]);
    }
    // Both end coordinates count, hence the 1: corners from 3 to 7 and from -3 to 7 need a mask of
    // 5 by 11. The 64-bit difference cannot overflow before it is compared with the 32-bit limit.
    const int64_t bw = int64_t(maxX) - minX + 1, bh = int64_t(maxY) - minY + 1;
    if (bw > INT32_MAX || bh > INT32_MAX)
        return false;
    copy->width = int32_t(bw);
    copy->height = int32_t(bh);
    if (!(copy->shape = gfx_AllocMask(nullptr, copy->width, copy->height, 1, nullptr, 0)))
        return false;
    // The polygon must be given in the mask's own coordinates, which start at 0, 0.
    for (int32_t i = 0; i < 4; i++) {
        pts[2 * i] -= minX;
        pts[2 * i + 1] -= minY;
    }
    int32_t scratch[4];
    // On failure the mask stays in copy->shape, and the caller's fail path frees it.
    return gfx_FillPolygonPlane(copy->shape, pts, 4, scratch) == 0;
}

}  // namespace

ClipRegion *gfx_TransformClipRegion(const ClipRegion *region, const double *matrix, const double *positionMatrix,
                                    uint32_t scalePosition, uint32_t displayScale, double anchorX, double anchorY)
{
    if (!region)
        return nullptr;
    auto *copy = static_cast<ClipRegion *>(os_Alloc(sizeof(ClipRegion), 1));
    if (!copy)
        return nullptr;
    copy->header.type = OBJ_CLIPREGION;
    copy->privateCopy = 1;
    DisplayRecord *display = disp_GetCurrentDisplay();
    // Without a current display the factors stay at 1, so display scaling changes nothing.
    double displayFactors[4] = {1, 0, 0, 1};
    if (display) {
        displayFactors[0] = display->input.scaleX;
        displayFactors[3] = display->input.scaleY;
    }
    // With displayScale set, matrix is not read at all.
    const double *m = displayScale ? displayFactors : matrix;
    // Frees the mask before the structure that holds its pointer. Each failure after the
    // allocation must leave through here.
    auto fail = [&] {
        if (copy->shape)
            gfx_FreeMask(copy->shape);
        os_Free(copy);
        return nullptr;
    };
    // Plain multiplication holds just for a rectangle without rotation, shear or mirroring. A
    // factor of 0 is let in and gives an empty extent.
    if (!region->shape && m[1] == 0.0 && m[2] == 0.0 && m[0] >= 0.0 && m[3] >= 0.0) {
        copy->x = scaled(region->x, m[0]);
        copy->y = scaled(region->y, m[3]);
        copy->width = scaled(region->width, m[0]);
        copy->height = scaled(region->height, m[3]);
    } else if (!region->shape) {
        // Mirrors take this path too: multiplied out they would give a negative width.
        if (!shapeOfRectangle(copy, region, m, anchorX, anchorY))
            return fail();
    } else {
        const double anchor[2] = {anchorX, anchorY};
        // The region's mask travels as the mask of an image without pixels, and position and size
        // come back straight into the copy.
        if (gfx_ScaleOrTransform(nullptr, XFORM_BITMAPS, nullptr, nullptr, region->shape, nullptr, nullptr, 0, 0,
                                 region->x, region->y, region->width, region->height, anchor, m, 0, 0, display,
                                 nullptr, &copy->shape, nullptr, nullptr, &copy->x, &copy->y, &copy->width,
                                 &copy->height))
            return fail();
        // Success without a mask still counts as failure: a copy with no shape would clip as a
        // full rectangle.
        if (!copy->shape)
            return fail();
    }
    // Replaces just the position: the size and shape made with m stay. The region is placed by
    // positionMatrix around the same anchor, then moved to display pixels.
    if (scalePosition && !displayScale && positionMatrix) {
        int32_t px = 0, py = 0;
        gfx_TransformedBounds(region->x, region->y, 0, 0, region->width, region->height, region->width,
                              region->height, positionMatrix, &px, &py, nullptr, nullptr, anchorX, anchorY);
        copy->x = scaled(px, displayFactors[0]);
        copy->y = scaled(py, displayFactors[3]);
    }
    // Passed by address because cropping may change the position, the size and the mask together.
    if (gfx_CropClipMask(&copy->x, &copy->y, &copy->width, &copy->height, &copy->shape, 0, 1))
        return fail();
    return copy;
}
