// The clipregion library's commands in a VM of the test, with brushes of the stand-in brush list:
// shaped regions copy the brush's mask, and the library's constants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx_fixture.h"
#include "image/brush/brush.h"
#include "support/vm_script.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

using namespace gfxtest;

namespace {

// Gives each test its own VM with the clipregion library in it and a current output of 100 by 60,
// so that commands run from a script and their effect is read back through the engine's own
// lookup.
struct ClipLib : NoAdapter {
    VMState *L = nullptr;
    RenderTarget target{};
    void SetUp() override
    {
        NoAdapter::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // The globals table is on the stack while the library is initialised; createShape later
        // fetches createclipregion with getglobal, so the functions have to end up there. The
        // stack is emptied afterwards.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(clip_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        // The size matters to the test: CENTER and BOTTOM positions are worked out from 100 by 60.
        gfx_InitRenderTarget(&target, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 100, 60, 24, 1);
        disp_SetCurrentOutput(&target);
    }
    void TearDown() override
    {
        // The output is cleared first because target is a member of the fixture and goes away with
        // it. The regions are freed while L is still open, since that call takes the VM.
        disp_SetCurrentOutput(nullptr);
        gfx_FreeAllClipRegions(L);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        NoAdapter::TearDown();
    }
    // The code of createclipregion(id, SHAPE, brush, x, y).
    int32_t createShape(int32_t id, int32_t brush, int32_t x, int32_t y)
    {
        // r0 holds the function and r1 to r5 its arguments in order; the 28 in r2 is the library's
        // SHAPE constant. The single result is handed back as the result of main.
        const std::string listing = "function main source=\"t\" line=0\n"
                                    "  getglobal r0, \"createclipregion\"\n"
                                    "  loadconst r1, " + std::to_string(id) + "\n"
                                    "  loadconst r2, 28\n"
                                    "  loadconst r3, " + std::to_string(brush) + "\n"
                                    "  loadconst r4, " + std::to_string(x) + "\n"
                                    "  loadconst r5, " + std::to_string(y) + "\n"
                                    "  callcode r0, args=5, results=1\n"
                                    "  return r0, values=1\nend\n";
        vm_SetTop(L, 0);
        // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
        // that returns void.
        EXPECT_EQ(mvtest::RunListing(L, listing), 0);
        // The command's own return code: 0 when the region was made, otherwise an ERR_ value.
        return int32_t(vm_ToNumber(L, -1));
    }
    // Returns null when no region has this id, which is why r starts as null. The region still
    // belongs to the engine, and TearDown frees it.
    ClipRegion *region(int32_t id)
    {
        ObjectId oid{id, nullptr};
        ClipRegion *r = nullptr;
        gfx_FindClipRegion(&oid, &r, 0);
        return r;
    }
};

// Writes a mask as text, '1' for a set pixel and '.' for a clear one, with '/' after each row, so
// a failed comparison shows the shape itself.
std::string bits(EngineBitmap *mask, int32_t w, int32_t h)
{
    std::string s;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++)
            s += gfx_ReadPixel(mask, x, y, 1) ? '1' : '.';
        s += '/';
    }
    return s;
}

}  // namespace

TEST_F(ClipLib, ShapesComeFromABrushMaskAndAreCopied)
{
    EngineBitmap *pixels = gfx_AllocPixelBitmap(4, 2, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(pixels, 4, 2, 1, nullptr, 0);
    // Row 0 gets pixels 0, 2 and 3, and row 1 gets pixel 1, giving "1.11/.1../". The pattern is
    // not symmetric, so a mirrored or shifted copy would show.
    for (int32_t x : {0, 2, 3})
        gfx_WritePixel(mask, x, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 1, 1, MASKVISIBLE, 1);
    // The nodes are locals linked into the brush list by address, so they have to be taken out
    // again before the test returns.
    BrushNode withMask{}, withoutMask{}, hardware{};
    withMask.header.id = 5, withMask.bitmaps.pixels = pixels, withMask.bitmaps.mask = mask;
    withMask.width = 4, withMask.height = 2;
    withoutMask.header.id = 6, withoutMask.bitmaps.pixels = pixels, withoutMask.width = 4, withoutMask.height = 2;
    hardware.header.id = 7, hardware.hardware = 1;
    brush_AppendNode(&withMask);
    brush_AppendNode(&withoutMask);
    brush_AppendNode(&hardware);

    // Brush 6 has pixels but no mask, no node has id 8, and 7 is a hardware brush. Each gets its
    // own error code, and the lookup below shows that no failed call left a region behind.
    EXPECT_EQ(createShape(1, 6, 0, 0), ERR_NOMASKBRUSH);
    EXPECT_EQ(createShape(1, 8, 0, 0), ERR_FINDBRUSH);
    EXPECT_EQ(createShape(1, 7, 0, 0), ERR_HWBRUSH);
    EXPECT_EQ(region(1), nullptr);

    ASSERT_EQ(createShape(1, 5, 2, 3), 0);
    // At x = -1 the first column falls off the output, so the region keeps 4 - 1 = 3 columns:
    // "1.11" becomes ".11" and ".1.." becomes "1..".
    ASSERT_EQ(createShape(2, 5, -1, 0), 0);
    ASSERT_EQ(createShape(3, 5, -100000, -60000), 0);  // CENTER, BOTTOM of the output's 100 x 60
    ClipRegion *whole = region(1), *cut = region(2), *placed = region(3);
    ASSERT_TRUE(whole && cut && placed);
    EXPECT_EQ(whole->x, 2);
    EXPECT_EQ(whole->y, 3);
    EXPECT_EQ(whole->width, 4);
    EXPECT_EQ(whole->height, 2);
    // The region must hold a bitmap of its own, not the brush's pointer; the end of the test
    // depends on that.
    EXPECT_NE(whole->shape, mask);
    EXPECT_EQ(bits(whole->shape, 4, 2), "1.11/.1../");
    EXPECT_EQ(cut->width, 3);
    EXPECT_EQ(bits(cut->shape, 3, 2), ".11/1../");
    // CENTER gives (100 - 4) / 2 = 48 and BOTTOM gives 60 - 2 = 58.
    EXPECT_EQ(placed->x, 48);
    EXPECT_EQ(placed->y, 58);

    // The brush's mask changes, then the brush goes: the regions keep what they copied.
    gfx_FillMaskRect(mask, 0, 0, 4, 2, MASKVISIBLE);
    brush_RemoveNode(&withMask);
    gfx_FreeMask(mask);
    EXPECT_EQ(bits(whole->shape, 4, 2), "1.11/.1../");
    EXPECT_EQ(bits(cut->shape, 3, 2), ".11/1../");

    brush_RemoveNode(&withoutMask);
    brush_RemoveNode(&hardware);
    // Two nodes shared this bitmap, so it is freed once, after both have left the list.
    gfx_FreePixelBitmap(pixels);
}

TEST(ClipLibConstants, TheLibrarysNames)
{
    // Scripts can carry these values as plain numbers, as createShape does with 28, so a changed
    // value would break them.
    struct Want {
        const char *name;
        double value;
    } want[] = {{"CLIPREGION", 35}, {"SHAPE", 28},     {"NONE", -1},    {"ATTRWIDTH", 0},
                {"ATTRHEIGHT", 1},  {"ATTRXPOS", 7},   {"ATTRYPOS", 8}};
    const ConstantRow *rows = clip_GetConstants();
    for (const Want &w : want) {
        const ConstantRow *r = rows;
        // The table ends with a row whose name is null. A missing name stops the search there, and
        // the assertion below fails before the number is read.
        while (r->name && std::strcmp(r->name, w.name) != 0)
            r++;
        ASSERT_NE(r->name, nullptr) << w.name;
        EXPECT_EQ(r->number, w.value) << w.name;
    }
}
