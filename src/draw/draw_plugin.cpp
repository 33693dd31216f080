// Lines and polygons drawn for plug-ins through the coverage renderer.
#include "draw/draw_plugin.h"

#include <algorithm>
#include <vector>

#include "draw/draw_coverage.h"
#include "gfx/pixel/gfx_pixel.h"

namespace {

// Draws lines and filled polygons into a caller's raw 4-byte pixel buffer. Both entry points
// collect their tags into this struct, have rawTarget check the buffer, build a CoverageShape and
// hand it to draw_RenderCoverage. They return 0 for arguments they refuse and 1 otherwise, even
// when nothing is visible. Tag 3 stays uninterpreted here because the line reads it as a pointer
// to a clip rectangle and the polygon as its x position.
struct DrawTags {
    int32_t format = PIXFMT_NATIVE;
    intptr_t bytesPerRow = 0;
    intptr_t width = 0, height = 0;
    uintptr_t tag3 = 0;
    intptr_t tag4 = 0;
};

// A null list gives the defaults, whose zero size rawTarget refuses. Unknown tags are skipped, and
// the last of a repeated tag wins.
DrawTags readTags(const PluginTag *tags)
{
    DrawTags d;
    for (const PluginTag *t = tags; t && t->tag != PLUGTAG_END; t++) {
        const intptr_t v = static_cast<intptr_t>(t->value);
        switch (t->tag) {
        case PLUGTAG_DRAW_FORMAT:
            d.format = static_cast<int32_t>(v);
            break;
        case PLUGTAG_DRAW_BYTESPERROW:
            d.bytesPerRow = v;
            break;
        case 3:
            d.tag3 = t->value;
            break;
        case PLUGTAG_POLYGON_Y:
            d.tag4 = v;
            break;
        case PLUGTAG_DRAW_WIDTH:
            d.width = v;
            break;
        case PLUGTAG_DRAW_HEIGHT:
            d.height = v;
            break;
        default:
            break;
        }
    }
    return d;
}

// The raw target the tags describe, or false when they do not describe a buffer that can be drawn.
bool rawTarget(void *pixels, const DrawTags &d, CoverageTarget *t)
{
    // The upper limits make the narrowing casts below lossless. A row must hold its pixels, so
    // width 640 needs at least 2560 bytes, and negative strides are refused.
    if (!pixels || d.format < PIXFMT_ARGB32 || d.format > PIXFMT_ABGR32 || d.width <= 0 || d.height <= 0 ||
        d.width > INT32_MAX / 4 || d.height > INT32_MAX || d.bytesPerRow < d.width * 4 || d.bytesPerRow > INT32_MAX)
        return false;
    *t = CoverageTarget{};
    t->rawPixels = static_cast<uint8_t *>(pixels);
    t->rawPixelsBytesPerRow = static_cast<int32_t>(d.bytesPerRow);
    t->rawFormat = d.format;
    t->rawWidth = static_cast<int32_t>(d.width);
    t->rawHeight = static_cast<int32_t>(d.height);
    return true;
}

// The top byte counts only when bit 0 of flags is set, and is inverted: 0x80FF0000 becomes colour
// 0xFF0000 with transparency 255 - 128 = 127. Otherwise the shape is opaque.
void setColor(CoverageShape *s, uint32_t color, uint32_t flags)
{
    s->color = color & 0xFFFFFFu;
    s->transparency = (flags & 1) ? 255 - static_cast<int32_t>(color >> 24) : 0;
}

}  // namespace

int32_t draw_PluginDrawLine(void *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                            uint32_t flags, const PluginTag *tags)
{
    const DrawTags d = readTags(tags);
    CoverageTarget target;
    if (!rawTarget(pixels, d, &target))
        return 0;
    // The clip rectangle narrows the buffer's bounds; the pen cuts the line pixel by pixel.
    if (const Rect *clip = reinterpret_cast<const Rect *>(d.tag3)) {
        const int32_t left = std::max(clip->x, 0), top = std::max(clip->y, 0);
        // Computed from the unclamped x, in 64 bits against overflow: x -10 with width 50 ends at
        // 40, not 50.
        const int64_t right = std::min<int64_t>(int64_t(clip->x) + clip->width, target.rawWidth);
        const int64_t bottom = std::min<int64_t>(int64_t(clip->y) + clip->height, target.rawHeight);
        if (right <= left || bottom <= top)
            return 1;
        // A raw target is clipped from its origin: move the origin into the clip rectangle.
        target.rawPixels += static_cast<intptr_t>(top) * target.rawPixelsBytesPerRow + intptr_t(left) * 4;
        // The row stride stays that of the whole buffer, so stepping down a row still works from
        // the moved origin.
        target.rawWidth = static_cast<int32_t>(right - left);
        target.rawHeight = static_cast<int32_t>(bottom - top);
        x1 -= left, x2 -= left, y1 -= top, y2 -= top;
    }
    const int32_t line[4] = {x1, y1, x2, y2};
    CoverageShape s{};
    s.line = line;
    s.lineThickness = 1;
    setColor(&s, color, flags);
    draw_RenderCoverage(&target, &s);
    return 1;
}

int32_t draw_PluginDrawPolygon(void *pixels, const int32_t *points, int32_t count, uint32_t color, uint32_t flags,
                               const PluginTag *tags)
{
    const DrawTags d = readTags(tags);
    CoverageTarget target;
    if (!points || count < 1 || count > DRAW_MAXPLUGINPOLYGON || !rawTarget(pixels, d, &target))
        return 0;
    int32_t minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
    for (int32_t i = 1; i < count; i++) {
        minX = std::min(minX, points[2 * i]);
        maxX = std::max(maxX, points[2 * i]);
        minY = std::min(minY, points[2 * i + 1]);
        maxY = std::max(maxY, points[2 * i + 1]);
    }
    // Polygons with no extent on either axis, and boxes above 2^26 pixels such as 8193 x 8193, are
    // skipped and still return 1.
    const int64_t w = int64_t(maxX) - minX, h = int64_t(maxY) - minY;
    if (w <= 0 || h <= 0 || (w + 1) * (h + 1) > (int64_t(1) << 26))
        return 1;
    std::vector<double> vertices(static_cast<size_t>(count) * 2);
    for (int32_t i = 0; i < count; i++) {
        // Made relative to the minimum in 16.16 units: x 14 with minimum 10 gives 4 * 65536 =
        // 262144. The minimum is not added back; position comes from the tags alone.
        vertices[2 * i] = (double(points[2 * i]) - minX) * 65536.0;
        vertices[2 * i + 1] = (double(points[2 * i + 1]) - minY) * 65536.0;
    }
    CoverageShape s{};
    // Half the integer range leaves room to add the width or height without overflow.
    s.x = static_cast<int32_t>(std::clamp<intptr_t>(static_cast<intptr_t>(d.tag3), INT32_MIN / 2, INT32_MAX / 2));
    s.y = static_cast<int32_t>(std::clamp<intptr_t>(d.tag4, INT32_MIN / 2, INT32_MAX / 2));
    s.width = static_cast<int32_t>(w + 1);
    s.height = static_cast<int32_t>(h + 1);
    // Borrowed from the local vector, which must outlive the render call.
    s.vertices = vertices.data();
    s.count = count;
    s.filled = 1;
    setColor(&s, color, flags);
    draw_RenderCoverage(&target, &s);
    return 1;
}

// The casts erase the signatures, so each slot must be called with its function's exact
// parameters.
void draw_FillPluginGfxSlots(PluginGfxTable *table)
{
    table->slots[PLUGGFX_DRAWLINE] = reinterpret_cast<PluginSlot>(&draw_PluginDrawLine);
    table->slots[PLUGGFX_DRAWPOLYGON] = reinterpret_cast<PluginSlot>(&draw_PluginDrawPolygon);
}
