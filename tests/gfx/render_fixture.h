// A display of the renderer's tests with brushes and background pictures in the stand-in lists:
// the brushes are made from engine bitmaps here and taken off the lists again in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "blit_fixture.h"
#include "core/os/os.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "render_recorder.h"

namespace gfxtest {

struct RenderFixture : DisplayFixture {
    std::vector<std::unique_ptr<BrushNode>> brushes;
    std::vector<std::unique_ptr<BGPicNode>> pictures;
    std::vector<uint32_t *> palettes;

    // A true-colour display of 32 x 24 is current.
    void SetUp() override
    {
        w = 32;
        h = 24;
        DisplayFixture::SetUp();
        layerCalls.clear();
        gfx_ResetDrawStyles();
        makeDisplay();
    }

    void TearDown() override
    {
        for (auto &b : brushes) {
            brush_RemoveNode(b.get());
            b->bitmaps.palette = nullptr;
            gfx_FreeBitmapSetSlots(&b->bitmaps);
        }
        brushes.clear();
        for (auto &p : pictures) {
            bgpic_RemoveNode(p.get());
            TargetBitmaps &s = p->target.source;
            gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, nullptr);
        }
        pictures.clear();
        for (uint32_t *p : palettes)
            os_Free(p);
        palettes.clear();
        layerCalls.clear();
        gfx_ResetDrawStyles();
        DisplayFixture::TearDown();
    }

    // A brush of the given bitmaps (owned by the fixture) under number id.
    BrushNode *addBrush(int32_t id, int32_t bw, int32_t bh, EngineBitmap *pixels, EngineBitmap *mask = nullptr,
                        EngineBitmap *alpha = nullptr, EngineBitmap *pens = nullptr, uint32_t *palette = nullptr)
    {
        auto node = std::make_unique<BrushNode>();
        *node = BrushNode{};
        node->header.id = id;
        node->bitmaps = {pixels, mask, alpha, pens, palette};
        node->width = bw;
        node->height = bh;
        node->depth = pens ? 8 : 32;
        node->transparentColor = -1;
        brush_AppendNode(node.get());
        brushes.push_back(std::move(node));
        return brushes.back().get();
    }

    // A brush whose pixels tell their place (tag 0x77).
    BrushNode *patternBrush(int32_t id, int32_t bw, int32_t bh)
    {
        return addBrush(id, bw, bh, pixelsPattern(bw, bh, 0x77));
    }

    uint32_t *grayPalette()
    {
        auto *p = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        for (int32_t i = 0; i < 256; i++)
            p[i] = uint32_t(i * 0x010101);
        palettes.push_back(p);
        return p;
    }

    BGPicNode *addPicture(int32_t id, int32_t pw, int32_t ph, EngineBitmap *pixels)
    {
        auto node = std::make_unique<BGPicNode>();
        *node = BGPicNode{};
        gfx_InitRenderTarget(&node->target, 1, node.get(), 0, nullptr, pixels, nullptr, nullptr, nullptr, pw, ph, 32,
                             1);
        // Only the source image is owned; the others name the same bitmaps.
        node->header.id = id;
        node->transparentColor = -1;
        bgpic_AppendNode(node.get());
        pictures.push_back(std::move(node));
        return pictures.back().get();
    }

    static RenderObjectArgs args(int32_t type, int32_t id, int32_t x, int32_t y)
    {
        RenderObjectArgs a{};
        a.type = type;
        a.id.id = id;
        a.x = x;
        a.y = y;
        a.layer = -1;
        return a;
    }

    // The display's drawing buffer, where draws land with layers off.
    uint32_t out(int32_t x, int32_t y) { return at(display->backgroundCopy.pixels, x, y); }

    // Every pixel of the drawing buffer outside the rectangle still has the background colour.
    void expectUntouchedOutside(int32_t rx, int32_t ry, int32_t rw, int32_t rh)
    {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                if (x < rx || y < ry || x >= rx + rw || y >= ry + rh) {
                    ASSERT_EQ(out(x, y), 0x000020u) << x << "," << y;
                }
    }
    bool drawingUntouched()
    {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                if (out(x, y) != 0x000020)
                    return false;
        return true;
    }
};

}  // namespace gfxtest
