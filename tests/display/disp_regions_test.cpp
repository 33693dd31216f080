// Drag and size regions of a window: scaled with the picture from their unscaled copies (both
// corners rounded, halves up) and cut to the window.
#include <gtest/gtest.h>

#include <vector>

#include "display/disp_open.h"

namespace {

struct ScaleCase {
    DisplayRegion from;
    double fx, fy;
    DisplayRegion to;
};

TEST(DisplayRegions, ScaledRegionsRoundTheirCorners)
{
    const std::vector<ScaleCase> cases = {
        // 1 * 1.5 = 1.5 rounds up to 2; the last pixel 3 * 1.5 = 4.5 up to 5.
        {{14, 1, 1, 3, 3}, 1.5, 1.5, {14, 2, 2, 4, 4}},
        // The default drag region of a 10 pixel wide window: last pixels 13.5 -> 14 and 21.
        {{14, 0, 0, 10, 15}, 1.5, 1.5, {14, 0, 0, 15, 22}},
        // Each axis with its own factor; 2.5 rounds up to 3.
        {{14, 1, 2, 1, 1}, 2.5, 0.5, {14, 3, 1, 1, 1}},
        // The last pixel 7 * 0.5 = 3.5 rounds up to 4: the region keeps three pixels.
        {{14, 4, 4, 4, 4}, 0.5, 0.5, {14, 2, 2, 3, 3}},
        {{14, 5, 0, 2, 1}, 1.0, 1.0, {14, 5, 0, 2, 1}},
    };
    for (const ScaleCase &c : cases) {
        DisplayRegion out{};
        disp_ScaleRegions(&c.from, &out, 1, c.fx, c.fy);
        EXPECT_EQ(out.type, c.to.type);
        EXPECT_EQ(out.x, c.to.x) << c.from.x << " x " << c.fx;
        EXPECT_EQ(out.y, c.to.y) << c.from.y << " x " << c.fy;
        EXPECT_EQ(out.width, c.to.width) << c.from.width << " x " << c.fx;
        EXPECT_EQ(out.height, c.to.height) << c.from.height << " x " << c.fy;
    }
}

TEST(DisplayRegions, RegionsAreCutToTheWindow)
{
    struct ClampCase {
        DisplayRegion in, out;
    };
    const std::vector<ClampCase> cases = {
        {{14, 10, 10, 20, 20}, {14, 10, 10, 20, 20}},
        // Reaching past the right and bottom edges.
        {{14, 95, 45, 20, 20}, {14, 95, 45, 5, 5}},
        // Lying outside altogether: the last pixel of the window, one pixel large.
        {{14, 150, 60, 10, 10}, {14, 99, 49, 1, 1}},
        // The default drag region of a window lower than 15 pixels.
        {{14, 0, 0, 100, 15}, {14, 0, 0, 100, 15}},
    };
    for (const ClampCase &c : cases) {
        DisplayRegion r = c.in;
        disp_ClampRegions(&r, 1, 100, 50);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.width, c.out.width) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.height, c.out.height) << c.in.x << "," << c.in.y;
    }
    DisplayRegion low{14, 0, 0, 8, 15};
    disp_ClampRegions(&low, 1, 8, 8);
    EXPECT_EQ(low.height, 8);
}

}  // namespace
