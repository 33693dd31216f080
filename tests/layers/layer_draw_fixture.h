// Real layers drawn on a real picture without an X server: a VM, a display of 64 x 48 showing
// background picture 1 (every pixel 0x204060 in its drawing buffer) with layers on, brushes made
// from engine bitmaps in the brush list, and the window recorder of the test program.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_redraw.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "vm/chr.h"
#include "vm/vm.h"
#include "window_recorder.h"

namespace layertest {

constexpr uint32_t kBackground = 0x204060;

inline EngineBitmap *Filled(int32_t w, int32_t h, uint32_t colour)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EXPECT_NE(bm, nullptr);
    if (bm)
        gfx_FillBitmapRect(bm, 0, 0, w, h, colour);
    return bm;
}

// Every pixel tells its place: 0xXXYY00 + tag.
inline EngineBitmap *Pattern(int32_t w, int32_t h, uint32_t tag)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EXPECT_NE(bm, nullptr);
    for (int32_t y = 0; bm && y < h; y++)
        for (int32_t x = 0; x < w; x++)
            gfx_WritePixel(bm, x, y, uint32_t((x + 1) << 16 | (y + 1) << 8 | tag), 0);
    return bm;
}

inline uint32_t PatternAt(int32_t x, int32_t y, uint32_t tag)
{
    return uint32_t((x + 1) << 16 | (y + 1) << 8 | tag);
}

inline uint32_t At(EngineBitmap *bm, int32_t x, int32_t y)
{
    return gfx_ReadPixel(bm, x, y, 0) & 0xFFFFFF;
}

// One byte of an alpha plane or a pen plane.
inline void SetByte(EngineBitmap *plane, int32_t x, int32_t y, uint8_t value)
{
    uint8_t *p = nullptr;
    int32_t row = 0;
    const uintptr_t token = gfx_LockBitmap(plane, &p, &row, 1);
    ASSERT_NE(token, 0u);
    p[size_t(y) * size_t(row) + size_t(x)] = value;
    gfx_UnlockBitmap(token);
}

inline uint8_t GetByte(EngineBitmap *plane, int32_t x, int32_t y)
{
    uint8_t *p = nullptr;
    int32_t row = 0;
    const uintptr_t token = gfx_LockBitmap(plane, &p, &row, 0);
    const uint8_t v = token ? p[size_t(y) * size_t(row) + size_t(x)] : 0;
    gfx_UnlockBitmap(token);
    return v;
}

// A 1-bit mask with the bits of the rectangle set.
inline EngineBitmap *MaskWith(int32_t w, int32_t h, int32_t rx, int32_t ry, int32_t rw, int32_t rh)
{
    EngineBitmap *m = gfx_AllocMask(nullptr, w, h, 1, nullptr, 0);
    for (int32_t y = ry; y < ry + rh; ++y)
        for (int32_t x = rx; x < rx + rw; ++x)
            gfx_WritePixel(m, x, y, MASKVISIBLE, 1);
    return m;
}

// Whether every channel of a lies within tolerance of b's.
inline bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

// d + (s - d) * opacity / 255 per channel.
inline uint32_t Mix(uint32_t s, uint32_t d, int opacity)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int sc = int((s >> shift) & 0xFF), dc = int((d >> shift) & 0xFF);
        out |= uint32_t(dc + (sc - dc) * opacity / 255) << shift;
    }
    return out;
}

class DrawTest : public ::testing::Test {
protected:
    static constexpr int32_t W = 64, H = 48;

    void SetUp() override
    {
        savedEncoding = chr_GetEncoding();
        chr_SetEncoding(ENCODING_UTF8);
        savedPaletteMode = pal_PaletteMode;
        pal_PaletteMode = PALETTEMODE_REMAP;
        gfx_ResetDrawStyles();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        ObjectId did{1, nullptr};
        display = disp_NewDisplayRecord(&did);
        ASSERT_NE(display, nullptr);
        ObjectId pid{1, nullptr};
        ASSERT_EQ(bgpic_AllocNode(&pid, 0, W, H, W, nullptr, Filled(W, H, kBackground), nullptr, -1, nullptr, nullptr,
                                  nullptr, 32, nullptr, nullptr, nullptr, 0, "", &picture),
                  0);
        display->bgpic = picture;
        display->layersOn = 1;
        display->selection.targetType = SELTARGET_DISPLAY;
        display->backgroundCopy.pixels = Filled(W, H, kBackground);
        display->backBuffer.pixels = Filled(W, H, 0);
        disp_SetCurrentDisplay(display);
        disp_SetCurrentOutput(&picture->target);
        windowUpdates.clear();
    }

    void TearDown() override
    {
        os_FailNthAlloc(0);
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        if (picture)
            bgpic_DeleteBGPic(L, picture);  // its layers go with it
        for (BrushNode *b : brushes) {
            brush_RemoveNode(b);
            gfx_FreeBitmapSetSlots(&b->bitmaps);
            os_Free(b);
        }
        for (DisplayBuffer *b : {&display->backgroundCopy, &display->backBuffer})
            if (b->pixels)
                gfx_FreePixelBitmap(b->pixels);
        os_Free(display->dirty.entries);
        os_Free(display);
        vm_CloseState(L);
        windowUpdates.clear();
        gfx_ResetDrawStyles();
        pal_PaletteMode = savedPaletteMode;
        chr_SetEncoding(savedEncoding);
    }

    // A brush of the given bitmaps (the brush's from now on) under number id.
    BrushNode *AddBrush(int32_t id, int32_t w, int32_t h, EngineBitmap *pixels, EngineBitmap *mask = nullptr,
                        EngineBitmap *alpha = nullptr)
    {
        auto *b = static_cast<BrushNode *>(os_Alloc(sizeof(BrushNode), 1));
        b->header.id = id;
        b->bitmaps = {pixels, mask, alpha, nullptr, nullptr};
        b->width = w;
        b->height = h;
        b->depth = 32;
        b->transparentColor = -1;
        brush_AppendNode(b);
        brushes.push_back(b);
        return b;
    }

    // Shows brush id (or a part of it) at x, y as the drawing commands do.
    int32_t Draw(int32_t type, int32_t id, int32_t x, int32_t y, DrawTags *tags = nullptr, int32_t sx = 0,
                 int32_t sy = 0, int32_t w = 0, int32_t h = 0)
    {
        RenderObjectArgs a{};
        a.vm = L;
        a.type = type;
        a.id.id = id;
        a.x = x;
        a.y = y;
        a.sx = sx;
        a.sy = sy;
        a.width = w;
        a.height = h;
        a.layer = -1;
        a.tags = tags;
        return gfx_RenderStyledObjectArgs(&a);
    }

    DrawTags Tags()
    {
        DrawTags t;
        gfx_GetDefaultDrawTags(&t);
        return t;
    }

    mvLayer *Nth(int32_t n) { return layer_GetNthLayer(&picture->target, n); }
    int32_t Count() { return layer_CountLayers(picture); }
    uint32_t Back(int32_t x, int32_t y) { return At(display->backBuffer.pixels, x, y); }

    // The whole picture composed into a bitmap of its own (background, layers, sprites).
    EngineBitmap *Compose(uint32_t flags = 0)
    {
        EngineBitmap *out = Filled(W, H, 0);
        RedrawOutput o{};
        o.pixels = out;
        o.x = o.y = 0;
        o.boundsWidth = W;
        o.boundsHeight = H;
        EXPECT_EQ(gfx_RedrawDisplayRect(L, display, &picture->target, &o, 0, 0, W, H, flags | REDRAW_OUTPUTORIGIN), 0);
        return out;
    }

    VMState *L = nullptr;
    DisplayRecord *display = nullptr;
    BGPicNode *picture = nullptr;
    std::vector<BrushNode *> brushes;

private:
    Encoding savedEncoding = ENCODING_UTF8;
    int32_t savedPaletteMode = 0;
};

}  // namespace layertest
