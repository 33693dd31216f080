// Brushes of the tests' own making for the commands that change brushes: pixels, masks, alpha
// channels and pens of known values, a snapshot of everything a failed command must leave as it
// was, and calls by name with number arguments, with the current output drawing into a brush.
#pragma once

#include <string>
#include <vector>

#include "brush_fixture.h"
#include "display/disp.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_target.h"

namespace brushtest {

enum Kind { PLAIN, MASKED, ALPHA, PENS };

inline uint32_t colourAt(int32_t x, int32_t y)
{
    return 0xFF000000u | uint32_t(x * 9 & 0xFF) << 16 | uint32_t(y * 13 & 0xFF) << 8 | uint32_t((x + y) & 0xFF);
}

// A brush of its own under a number: pixels colourAt, a mask with bit (x + y) % 3 != 0, an alpha
// channel of x * 20, or pens (x + y) % 4 at depth 2 with transparent pen 3.
inline BrushNode *makeBrush(int32_t number, int32_t w, int32_t h, Kind kind)
{
    EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    if (kind == PENS) {
        pens = gfx_AllocPenPlane(w, h, 1);
        uint8_t *p;
        int32_t row;
        const uintptr_t t = gfx_LockBitmap(pens, &p, &row, 1);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                p[y * row + x] = uint8_t((x + y) % 4);
        gfx_UnlockBitmap(t);
        palette = static_cast<uint32_t *>(os_Alloc(1024, 1));
        for (uint32_t i = 0; i < 256; i++)
            palette[i] = i * 0x400000u;
    } else {
        px = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                gfx_WritePixel(px, x, y, colourAt(x, y) & 0xFFFFFF, 0);
        if (kind == MASKED) {
            mask = gfx_AllocMask(px, w, h, 1, nullptr, 0);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++)
                    if ((x + y) % 3)
                        gfx_FillMaskRect(mask, x, y, 1, 1, MASKVISIBLE);
        } else if (kind == ALPHA) {
            alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
            for (int32_t x = 0; x < w; x++)
                gfx_FillPlaneRect(alpha, x, 0, 1, h, uint8_t(x * 20));
        }
    }
    ObjectId id{number, nullptr};
    BrushNode *b = nullptr;
    EXPECT_EQ(brush_AllocNode(&id, IMAGETYPE_RASTER, w, h, w, 0, nullptr, px, kind == PENS ? 3 : -1, mask, alpha, pens,
                              kind == PENS ? 2 : (kind == PLAIN ? 24 : 32), palette, nullptr, nullptr, 0, "PNG", &b),
              0);
    return b;
}

// Everything a failed command must leave as it was.
struct Snapshot {
    int32_t w, h, depth, transparent;
    EngineBitmap *px, *mask, *alpha, *pens;
    std::vector<uint32_t> argb;
    std::vector<uint8_t> planeBytes;
    bool operator==(const Snapshot &) const = default;
};

inline Snapshot snap(BrushNode *b)
{
    Snapshot s{b->width, b->height, b->depth, b->transparentColor, b->bitmaps.pixels, b->bitmaps.mask,
               b->bitmaps.alpha, b->bitmaps.pens, {}, {}};
    if (b->bitmaps.pixels)
        s.argb = BrushLib::pixels(b);
    if (EngineBitmap *p = b->bitmaps.pens ? b->bitmaps.pens : b->bitmaps.alpha)
        s.planeBytes = BrushLib::plane(p, b->width, b->height);
    return s;
}

struct BrushChange : BrushLib {
    Call run(const char *name, std::vector<double> args, const std::string &stringArg = {}, int stringAt = -1)
    {
        return call(name, [&] {
            for (size_t i = 0; i < args.size(); i++) {
                if (int(i) == stringAt)
                    vm_PushCString(L, stringArg.c_str());
                else
                    vm_PushNumber(L, args[i]);
            }
        });
    }
    int32_t code(const char *name, std::vector<double> args) { return run(name, std::move(args)).returned; }
    void select(int32_t number, int32_t target)
    {
        const ObjectId id{number, nullptr};
        ASSERT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &id, target, 0, SELMODE_NORMAL, 0), 0);
    }
    void endSelection()
    {
        ASSERT_EQ(gfx_EndSelection(L, disp_GetCurrentDisplay(), 1), 0);
        os_Free(gfx_SpareDisplay()->selectionTarget);
        gfx_SpareDisplay()->selectionTarget = nullptr;
        disp_SetCurrentDisplay(nullptr);
        disp_SetCurrentOutput(nullptr);
    }
    uint32_t at(BrushNode *b, int32_t x, int32_t y) { return pixels(b)[size_t(y) * size_t(b->width) + size_t(x)]; }
};

}  // namespace brushtest
