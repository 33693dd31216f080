// The plug-in drawing services of slots 24 and 31: tags, clipping, strength, formats, and the
// polygon's placement against python3-opencv's fill of the same points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "draw/coverage_fixture.h"
#include "draw/draw_plugin.h"
#include "gfx/gfx_types.h"
#include "gfx/pixel/gfx_pixel.h"

namespace {

// Draws lines and polygons into a 40 by 30 buffer of 32-bit words through the plug-in entry points
// and checks the return value and the resulting pixels. A request travels as a tag list built by
// the buffer helper, which holds size, row length and options and finishes with the end tag. A
// return of 1 means the request was accepted, even if no pixel changed, and 0 means it was
// refused. Expected pixels come from an unclipped line, a reference fill or fixed colours.
constexpr int32_t W = 40, H = 30;

// Words start at zero, so a nonzero word counts as drawn.
struct Buffer {
    std::vector<uint32_t> words = std::vector<uint32_t>(W * H, 0);
    // A row length of 0 leaves its tag out, which is how the tests build an incomplete request.
    // The list is returned by value, so its data() pointer is valid only within the calling
    // expression.
    std::vector<PluginTag> tags(intptr_t bytesPerRow = W * 4, std::vector<PluginTag> extra = {}) const
    {
        std::vector<PluginTag> t = {{PLUGTAG_DRAW_WIDTH, W}, {PLUGTAG_DRAW_HEIGHT, H}};
        if (bytesPerRow)
            t.push_back({PLUGTAG_DRAW_BYTESPERROW, uintptr_t(bytesPerRow)});
        t.insert(t.end(), extra.begin(), extra.end());
        t.push_back({PLUGTAG_END, 0});
        return t;
    }
    int32_t drawn() const
    {
        return static_cast<int32_t>(std::count_if(words.begin(), words.end(), [](uint32_t w) { return w != 0; }));
    }
    uint32_t rgb(int32_t x, int32_t y) const { return gfx_Pixel32ToArgb(PIXFMT_NATIVE, words[y * W + x]) & 0xFFFFFF; }
};

}  // namespace

TEST(DrawPlugin, LineNeedsBytesPerRowAndTheBufferSize)
{
    Buffer b;
    EXPECT_EQ(draw_PluginDrawLine(b.words.data(), 1, 1, 30, 20, 0xFFFFFF, 0, b.tags(0).data()), 0);
    const std::vector<PluginTag> noSize = {{PLUGTAG_DRAW_BYTESPERROW, W * 4}, {PLUGTAG_END, 0}};
    EXPECT_EQ(draw_PluginDrawLine(b.words.data(), 1, 1, 30, 20, 0xFFFFFF, 0, noSize.data()), 0);
    // Both refusals must leave the buffer untouched, since the next call reuses it and its pixels
    // are counted.
    EXPECT_EQ(b.drawn(), 0);
    // Far outside the buffer: drawn pixel by pixel inside it only.
    EXPECT_EQ(draw_PluginDrawLine(b.words.data(), -500, 15, 900, 15, 0xFFFFFF, 0, b.tags().data()), 1);
    EXPECT_EQ(b.drawn(), W);
}

TEST(DrawPlugin, LineIsCutToTheClipRectangle)
{
    Buffer whole, clipped;
    ASSERT_EQ(draw_PluginDrawLine(whole.words.data(), 2, 3, 37, 26, 0xFFFFFF, 0, whole.tags().data()), 1);
    // The clip covers x 10 to 24 (10 + 15 = 25 is excluded) and y from 5. Its height runs past the
    // buffer's bottom, so no lower limit appears in the check below. The tag carries the address,
    // so the rectangle must outlive the call.
    const Rect clip{10, 5, 15, 30};
    ASSERT_EQ(draw_PluginDrawLine(clipped.words.data(), 2, 3, 37, 26, 0xFFFFFF, 0,
                                  clipped.tags(W * 4, {{PLUGTAG_LINE_CLIP, uintptr_t(&clip)}}).data()),
              1);
    ASSERT_GT(clipped.drawn(), 5);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const bool inside = x >= 10 && x < 25 && y >= 5;
            // Comparing with the unclipped line shows that clipping drops pixels without shifting
            // the remaining ones.
            EXPECT_EQ(clipped.words[y * W + x], inside ? whole.words[y * W + x] : 0u) << x << "," << y;
        }
    const Rect outside{0, 28, 3, 2};
    Buffer none;
    ASSERT_EQ(draw_PluginDrawLine(none.words.data(), 2, 3, 37, 26, 0xFFFFFF, 0,
                                  none.tags(W * 4, {{PLUGTAG_LINE_CLIP, uintptr_t(&outside)}}).data()),
              1);
    EXPECT_EQ(none.drawn(), 0);
}

TEST(DrawPlugin, TopByteIsTheStrengthOnlyWithFlagOne)
{
    Buffer b;
    ASSERT_EQ(draw_PluginDrawLine(b.words.data(), 0, 4, 39, 4, 0x80FFFFFF, 1, b.tags().data()), 1);
    ASSERT_EQ(draw_PluginDrawLine(b.words.data(), 0, 8, 39, 8, 0x80FFFFFF, 0, b.tags().data()), 1);
    // Strength 0x80 of white over zero gives about 128 per channel; the tolerance allows for
    // rounding.
    EXPECT_NEAR(double(b.rgb(5, 4) & 0xFF), 128.0, 1.5);
    EXPECT_EQ(b.rgb(5, 8), 0xFFFFFFu);
}

// The format tag chooses the byte order: ARGB32 puts alpha, red, green, blue in memory order.
TEST(DrawPlugin, FormatTagChoosesTheLayout)
{
    Buffer b;
    ASSERT_EQ(draw_PluginDrawLine(b.words.data(), 0, 2, 39, 2, 0x123456, 0,
                                  b.tags(W * 4, {{PLUGTAG_DRAW_FORMAT, PIXFMT_ARGB32}}).data()),
              1);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&b.words[2 * W + 7]);
    EXPECT_EQ(bytes[1], 0x12);
    EXPECT_EQ(bytes[2], 0x34);
    EXPECT_EQ(bytes[3], 0x56);
    EXPECT_EQ(draw_PluginDrawLine(b.words.data(), 0, 2, 39, 2, 0x123456, 0,
                                  b.tags(W * 4, {{PLUGTAG_DRAW_FORMAT, PIXFMT_RGB16}}).data()),
              0);
}

TEST(DrawPlugin, PolygonLandsWithItsBoundingBoxAtTheTags)
{
    // Subtracting the minimum corner (10, 10) gives (0, 0), (10, 0), (5, 10). The oracle takes
    // these in 16.16, so 10 becomes 655360 and 5 becomes 327680.
    const int32_t triangle[6] = {10, 10, 20, 10, 15, 20};
    // OpenCV's fill of the triangle moved to its bounding box (11 x 11 pixels with the far edges).
    const auto cov = covtest::oracle({"fill 11 11 0 0 655360 0 327680 655360"});
    ASSERT_EQ(cov.size(), 1u);
    struct Case {
        std::vector<PluginTag> extra;
        int32_t x, y;
    };
    // Without position tags the box lands at the origin, not at the points' own 10, 10.
    const std::vector<Case> cases = {{{}, 0, 0}, {{{PLUGTAG_POLYGON_X, 7}, {PLUGTAG_POLYGON_Y, 12}}, 7, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        Buffer b;
        ASSERT_EQ(draw_PluginDrawPolygon(b.words.data(), triangle, 3, 0xFF0000, 0, b.tags(W * 4, c.extra).data()), 1);
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++) {
                const int32_t cx = x - c.x, cy = y - c.y;
                // The range checks come first so that the 11 by 11 coverage is never indexed
                // outside its bounds.
                const bool in = cx >= 0 && cy >= 0 && cx < 11 && cy < 11 && cov[0][cy * 11 + cx];
                EXPECT_EQ(b.rgb(x, y), in ? 0xFF0000u : 0u) << x << "," << y;
            }
    }
}

TEST(DrawPlugin, EmptyPolygonsAndBadRequests)
{
    Buffer b;
    // All three points share y = 5, so the polygon has no height: accepted, but nothing is drawn.
    const int32_t flat[6] = {3, 5, 9, 5, 12, 5};
    EXPECT_EQ(draw_PluginDrawPolygon(b.words.data(), flat, 3, 0xFFFFFF, 0, b.tags().data()), 1);
    EXPECT_EQ(b.drawn(), 0);
    const int32_t tri[6] = {1, 1, 9, 1, 5, 9};
    EXPECT_EQ(draw_PluginDrawPolygon(b.words.data(), tri, 3, 0xFFFFFF, 0, b.tags(0).data()), 0);
    EXPECT_EQ(draw_PluginDrawPolygon(b.words.data(), nullptr, 3, 0xFFFFFF, 0, b.tags().data()), 0);
    // 156 bytes per row cannot hold 40 pixels of 4 bytes, which need 160.
    EXPECT_EQ(draw_PluginDrawPolygon(b.words.data(), tri, 3, 0xFFFFFF, 0, b.tags(W * 4 - 4).data()), 0);
    EXPECT_EQ(b.drawn(), 0);
}

TEST(DrawPlugin, SlotsAreFilled)
{
    // Zeroed first, so a slot left unfilled fails the comparison.
    PluginGfxTable table{};
    draw_FillPluginGfxSlots(&table);
    EXPECT_EQ(table.slots[24], reinterpret_cast<PluginSlot>(&draw_PluginDrawLine));
    EXPECT_EQ(table.slots[31], reinterpret_cast<PluginSlot>(&draw_PluginDrawPolygon));
}
