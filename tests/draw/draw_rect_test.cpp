// Boxes written as rectangles: fills and frames against ImageMagick's non-anti-aliased rectangle,
// the edge layout of blended outlines (every pixel once, corners included, clipped edges), masks
// and planes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "draw/draw_rect.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"

namespace {

// ImageMagick's picture of the rectangle, white on black, one byte per pixel.
std::vector<uint8_t> magickRect(int32_t w, int32_t h, int32_t x, int32_t y, int32_t bw, int32_t bh, bool frame)
{
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "convert -size %dx%d xc:black +antialias %s -draw 'rectangle %d,%d %d,%d' -depth 8 gray:-", w, h,
                  frame ? "-fill none -stroke white -strokewidth 1" : "-fill white", x, y, x + bw - 1, y + bh - 1);
    std::vector<uint8_t> out;
    if (FILE *p = popen(cmd, "r")) {
        int c;
        while ((c = fgetc(p)) != EOF)
            out.push_back(static_cast<uint8_t>(c));
        pclose(p);
    }
    return out;
}

struct Bitmap {
    EngineBitmap *bm;
    int32_t w, h;
    Bitmap(int32_t width, int32_t height) : bm(gfx_AllocPixelBitmap(width, height, 0, nullptr)), w(width), h(height)
    {
        fill(0);
    }
    ~Bitmap() { gfx_FreePixelBitmap(bm); }
    void fill(uint32_t rgb)
    {
        PixelAccess a{};
        ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &a), 0u);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                reinterpret_cast<uint32_t *>(a.pixels)[y * a.pixelsPerRow + x] =
                    gfx_PackColor(0xFF000000u | rgb, a.format, 0);
        gfx_EndPixelAccess(&a);
    }
    std::vector<uint32_t> rgb() const
    {
        std::vector<uint32_t> out;
        PixelAccess a{};
        if (!gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a))
            return out;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                out.push_back(gfx_Pixel32ToArgb(a.format, reinterpret_cast<uint32_t *>(a.pixels)[y * a.pixelsPerRow + x]) &
                              0xFFFFFF);
        gfx_EndPixelAccess(&a);
        return out;
    }
};

}  // namespace

TEST(DrawRect, FillsAndFramesMatchImageMagick)
{
    struct Case {
        int32_t x, y, w, h;
    };
    const std::vector<Case> cases = {{1, 1, 5, 4}, {0, 0, 20, 12}, {3, 2, 1, 7}, {4, 5, 9, 1}, {2, 3, 2, 2}};
    for (const Case &c : cases)
        for (bool frame : {false, true}) {
            SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + (frame ? " frame" : " fill"));
            Bitmap b(24, 16);
            BoxPlanes planes{b.bm, nullptr, nullptr};
            ASSERT_EQ(draw_FillOrFrameRect(&planes, c.x, c.y, c.w, c.h, 0xFFFFFF, 0, frame), 0);
            const std::vector<uint8_t> want = magickRect(24, 16, c.x, c.y, c.w, c.h, frame);
            ASSERT_EQ(want.size(), 24u * 16u) << "ImageMagick did not run";
            const std::vector<uint32_t> got = b.rgb();
            for (size_t i = 0; i < want.size(); i++)
                EXPECT_EQ(got[i], want[i] ? 0xFFFFFFu : 0u) << "pixel " << i % 24 << "," << i / 24;
        }
}

// Blended edges touch every frame pixel exactly once; a cut edge is left out and its corner
// taken by its neighbour, so the box still has no pixel blended twice.
TEST(DrawRect, BlendedEdgesCoverEveryPixelOnce)
{
    const int32_t x = 2, y = 3, w = 9, h = 6;
    for (uint32_t cut = 0; cut < 16; cut++) {
        SCOPED_TRACE(cut);
        Rect rects[4];
        const int32_t n = draw_BoxEdgeRects(x, y, w, h, 1, cut, rects);
        std::vector<int32_t> hits(16 * 12, 0);
        for (int32_t i = 0; i < n; i++)
            for (int32_t yy = rects[i].y; yy < rects[i].y + rects[i].height; yy++)
                for (int32_t xx = rects[i].x; xx < rects[i].x + rects[i].width; xx++)
                    hits[yy * 16 + xx]++;
        for (int32_t yy = 0; yy < 12; yy++)
            for (int32_t xx = 0; xx < 16; xx++) {
                const bool inBox = xx >= x && xx < x + w && yy >= y && yy < y + h;
                const bool onLeft = xx == x, onRight = xx == x + w - 1, onTop = yy == y, onBottom = yy == y + h - 1;
                // A pixel is drawn when it lies on an edge that was not cut.
                const bool drawn = inBox && ((onLeft && !(cut & BOXCUT_LEFT)) || (onRight && !(cut & BOXCUT_RIGHT)) ||
                                             (onTop && !(cut & BOXCUT_TOP)) || (onBottom && !(cut & BOXCUT_BOTTOM)));
                EXPECT_EQ(hits[yy * 16 + xx], drawn ? 1 : 0) << xx << "," << yy;
            }
    }
}

TEST(DrawRect, HalfTransparentOutlineBlendsEachEdgePixelOnce)
{
    Bitmap b(16, 12);
    BoxPlanes planes{b.bm, nullptr, nullptr};
    ASSERT_EQ(draw_BoxEdges(&planes, 2, 3, 9, 6, 0xFFFFFF, 128, MASKVISIBLE, 0, 0), 0);
    const std::vector<uint32_t> got = b.rgb();
    uint32_t edge = 0;
    for (int32_t yy = 0; yy < 12; yy++)
        for (int32_t xx = 0; xx < 16; xx++) {
            const bool onFrame = xx >= 2 && xx <= 10 && yy >= 3 && yy <= 8 &&
                                 (xx == 2 || xx == 10 || yy == 3 || yy == 8);
            const uint32_t v = got[yy * 16 + xx];
            if (!onFrame) {
                EXPECT_EQ(v, 0u) << xx << "," << yy;
                continue;
            }
            if (!edge)
                edge = v;
            EXPECT_EQ(v, edge) << xx << "," << yy;  // corners too: one blend, never two
        }
    EXPECT_NEAR(double(edge & 0xFF), 127.5, 1.5);
}

// Clipped on its left, the box loses that edge; the top edge then starts at the clip border (the
// clipped box's left) and the bottom edge takes the bottom-left corner.
TEST(DrawRect, ClippedLeftEdgeIsLeftOut)
{
    Rect rects[4];
    const int32_t n = draw_BoxEdgeRects(5, 2, 6, 5, 1, BOXCUT_LEFT, rects);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(rects[0].x, 5);  // top reaches the border
    EXPECT_EQ(rects[0].width, 5);
    EXPECT_EQ(rects[2].x, 5);  // bottom from the border
    EXPECT_EQ(rects[2].width, 6);
}

TEST(DrawRect, MasksAndPlanesGetTheSameRectangles)
{
    EngineBitmap *mask = gfx_AllocMask(nullptr, 16, 12, 1, nullptr, 0);
    EngineBitmap *plane = gfx_AllocAlpha(16, 12, 1, nullptr, 0);
    ASSERT_TRUE(mask && plane);
    BoxPlanes planes{nullptr, mask, plane};
    ASSERT_EQ(draw_FillOrFrameRect(&planes, 3, 2, 7, 5, 0, 60, 1), 0);
    uint8_t *m = nullptr, *a = nullptr;
    int32_t mb = 0, ab = 0;
    uintptr_t mt = gfx_LockBitmap(mask, &m, &mb, 0), at = gfx_LockBitmap(plane, &a, &ab, 0);
    ASSERT_TRUE(mt && at);
    for (int32_t yy = 0; yy < 12; yy++)
        for (int32_t xx = 0; xx < 16; xx++) {
            const bool onFrame = xx >= 3 && xx <= 9 && yy >= 2 && yy <= 6 && (xx == 3 || xx == 9 || yy == 2 || yy == 6);
            EXPECT_EQ((m[yy * mb + (xx >> 3)] >> (7 - (xx & 7))) & 1, onFrame ? 1 : 0) << xx << "," << yy;
            EXPECT_EQ(a[yy * ab + xx], onFrame ? 195 : 0) << xx << "," << yy;
        }
    gfx_UnlockBitmap(at);
    gfx_UnlockBitmap(mt);
    gfx_FreeAlpha(plane);
    gfx_FreeMask(mask);
}
