// DisplayBrush and DisplayBrushPart drawing a loaded picture into a selected brush, with
// coordinates truncated, and the brush palette commands through the palette worker.
#include "brush_fixture.h"
#include "display/disp.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal_standard.h"
#include "vm/err/err_codes.h"

using brushtest::BrushLib;
using brushtest::Call;

namespace {

// Draws a seeded plasma picture through the script commands into a brush that is selected as the
// output, and compares the result pixel by pixel with a separate decoding of the same file. The
// usual path is to load the picture, create a black brush, select it, draw, end the selection and
// read the pixels back. Other tests send pens and palettes through the commands and read them
// back, or draw a brush whose bitmaps do not exist yet. Tear-down ends a selection that a test
// left open and clears the display state shared between tests.
struct ShowBrushes : BrushLib {
    std::string plasma;
    std::vector<uint32_t> pil;
    int pw = 0, ph = 0;
    void SetUp() override
    {
        BrushLib::SetUp();
        gfx_ResetDrawStyles();
        static mvtest::TempDir dir;
        plasma = dir / "plasma.png";
        int status = -1;
        // The fixed seed gives the same picture on each run, and PNG24 keeps it free of an alpha
        // channel.
        mvtest::run("convert -seed 3 -size 24x16 plasma: -depth 8 -type TrueColor PNG24:" + plasma + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        pil = imgfix::pilARGB(plasma, &pw, &ph);
        ASSERT_EQ(pil.size(), 24u * 16u);
    }
    void TearDown() override
    {
        // A test may finish with its brush still selected, or stop early at a failed assertion, so
        // the selection is ended here before the brushes go.
        if (DisplayRecord *d = disp_GetCurrentDisplay())
            if (d->selection.targetType != SELTARGET_DISPLAY)
                gfx_EndSelection(L, d, 1);
        os_Free(gfx_SpareDisplay()->selectionTarget);
        // The spare display outlives the test, so the freed pointer must not stay in it.
        gfx_SpareDisplay()->selectionTarget = nullptr;
        disp_SetCurrentDisplay(nullptr);
        disp_SetCurrentOutput(nullptr);
        BrushLib::TearDown();
        gfx_ResetDrawStyles();
    }
    Call numbers(const char *command, std::vector<double> args)
    {
        // Pushes the arguments in order as numbers, which lets a test pass fractions and see how
        // the command truncates them.
        return call(command, [&] {
            for (double a : args)
                vm_PushNumber(L, a);
        });
    }
    int32_t make4()
    {
        return call("CreateBrush", [&] {
            vm_PushNumber(L, 4);
            vm_PushNumber(L, 2);
            vm_PushNumber(L, 2);
            pushOptions({{"palette", PALETTE_CGA}, {"fillpen", 1}});
        }).returned;
    }
    // Draws with the command into a new black brush of that size; its pixels.
    std::vector<uint32_t> drawInto(int32_t target, int32_t w, int32_t h, const char *command, std::vector<double> args)
    {
        EXPECT_EQ(numbers("CreateBrush", {double(target), double(w), double(h), 0}).returned, 0);
        const ObjectId id{target, nullptr};
        EXPECT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &id, SELTARGET_PIXELS, 0, SELMODE_NORMAL, 0), 0);
        const Call c = numbers(command, args);
        EXPECT_EQ(c.raised, 0);
        EXPECT_EQ(c.returned, 0) << c.message;
        // The selection is ended before the brush is read, and the brush stays in place under its
        // number for further use.
        EXPECT_EQ(gfx_EndSelection(L, disp_GetCurrentDisplay(), 1), 0);
        return pixels(find(target));
    }
};

}  // namespace

TEST_F(ShowBrushes, DisplayBrushDrawsAtTheTruncatedPosition)
{
    ASSERT_EQ(load(1, plasma).returned, 0);
    // 10.7 and 20.2 become 10 and 20, so the 24 x 16 picture covers columns 10 to 33 and rows 20
    // to 35, wholly inside the 40 x 40 brush.
    const std::vector<uint32_t> got = drawInto(2, 40, 40, "DisplayBrush", {1, 10.7, 20.2});
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 40; x++) {
            const bool inside = x >= 10 && x < 10 + pw && y >= 20 && y < 20 + ph;
            // Pixel (12, 21) must show picture pixel (2, 1), index 1 * 24 + 2 = 26. Outside the
            // picture the opaque black of the new brush remains.
            const uint32_t want = inside ? pil[size_t((y - 20) * pw + (x - 10))] : 0xFF000000u;
            ASSERT_EQ(got[size_t(y * 40 + x)], want) << x << "," << y;
        }
    // drawInto has ended its selection and no other output was set, so the command has nowhere to
    // draw.
    EXPECT_EQ(numbers("DisplayBrush", {1, 0, 0}).returned, ERR_OUTPUTDEVICE) << "no output yet";
    const ObjectId two{2, nullptr};
    ASSERT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &two, SELTARGET_PIXELS, 0, SELMODE_NORMAL, 0), 0);
    // With an output selected again, the missing brush 9 is the reason for the error.
    EXPECT_EQ(numbers("DisplayBrush", {9, 0, 0}).returned, ERR_FINDBRUSH);
}

TEST_F(ShowBrushes, DisplayBrushPartDrawsTheRectangle)
{
    ASSERT_EQ(load(1, plasma).returned, 0);
    // The numbers after the brush are the source corner, the target corner and the size: 10 x 10
    // pixels from (0, 0) land on columns and rows 5 to 14.
    const std::vector<uint32_t> got = drawInto(2, 30, 30, "DisplayBrushPart", {1, 0, 0, 5, 5, 10, 10});
    for (int32_t y = 0; y < 30; y++)
        for (int32_t x = 0; x < 30; x++) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            const uint32_t want = inside ? pil[size_t((y - 5) * pw + (x - 5))] : 0xFF000000u;
            ASSERT_EQ(got[size_t(y * 30 + x)], want) << x << "," << y;
        }
    // Source corner (3.9, 2.5) becomes (3, 2) and target column 1.2 becomes 1, so target pixel (1,
    // 0) shows picture index 2 * 24 + 3 = 51. Column 0 stays black.
    const std::vector<uint32_t> moved = drawInto(3, 8, 8, "DisplayBrushPart", {1, 3.9, 2.5, 1.2, 0, 4, 3});
    EXPECT_EQ(moved[1], pil[size_t(2 * pw + 3)]) << "the source corner is truncated too";
    EXPECT_EQ(moved[0], 0xFF000000u);
}

TEST_F(ShowBrushes, PenAndPaletteCommandsGoThroughThePaletteWorker)
{
    ASSERT_EQ(make4(), 0);
    ASSERT_EQ(numbers("SetBrushPen", {4, 3, 0xFF8040}).returned, 0);
    Call c = numbers("GetBrushPen", {4, 3});
    ASSERT_EQ(c.returned, 0);
    ASSERT_EQ(c.results, 1);
    EXPECT_EQ(c.number, double(0xFF8040));
    // This is 0xFFFFFFFF, which would read back as -1 if taken as signed. The checks ask for a
    // positive number and compare only the low 24 bits.
    ASSERT_EQ(numbers("SetBrushPen", {4, 1, 4294967295.0}).returned, 0);
    c = numbers("GetBrushPen", {4, 1});
    EXPECT_GT(c.number, 0) << "read back unsigned";
    EXPECT_EQ(uint32_t(c.number) & 0xFFFFFFu, 0xFFFFFFu);

    ASSERT_EQ(numbers("SetBrushTransparentPen", {4, 2}).returned, 0);
    EXPECT_EQ(attr(4, BRUSHATTR_TRANSPARENTPEN), 2);
    ASSERT_EQ(numbers("SetBrushDepth", {4, 2}).returned, 0);
    EXPECT_EQ(attr(4, BRUSHATTR_DEPTH), 2);

    // Eight greys in steps of 0x10 per channel, so entry 6 is 0x606060, the value looked up below.
    uint32_t colours[256] = {};
    for (int i = 0; i < 8; i++)
        colours[i] = 0x101010u * uint32_t(i);
    IntegerOrNil pid{7, 0};
    ASSERT_EQ(pal_AddPalette(&pid, colours, 3, 5, nullptr, 0, 0, nullptr), 0);
    ASSERT_EQ(numbers("SetBrushPalette", {4, 7}).returned, 0);
    // The brush had depth 2 a moment ago, so 3 shows that the depth came with the new palette.
    EXPECT_EQ(attr(4, BRUSHATTR_DEPTH), 3);
    ObjectId id{4, nullptr};
    ASSERT_EQ(brush_GetAttribute(L, BRUSHATTR_PALETTE, &id), 1);
    // The attribute call left the palette table on top of the stack; its index 6 is pen 6, counted
    // from zero.
    vm_RawGetIndex(L, -1, 6);
    EXPECT_EQ(vm_ToNumber(L, -1), double(0x606060));
    vm_SetTop(L, 0);
    EXPECT_EQ(numbers("SetBrushPalette", {4, 8}).returned, ERR_FINDPALETTE);
    EXPECT_EQ(numbers("GetBrushPen", {9, 0}).returned, ERR_FINDBRUSH);
    pal_FreeAllPalettes(L);
}

TEST_F(ShowBrushes, ABrushWaitingForItsBitmapsIsShownOnceTheyExist)
{
    // Loading under the preloading tag leaves the brush without a pixel bitmap, which the
    // assertion after it confirms.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    ASSERT_EQ(load(1, plasma).returned, 0);
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
    ASSERT_EQ(find(1)->bitmaps.pixels, nullptr);
    ASSERT_EQ(numbers("CreateBrush", {2, 30, 20, 0}).returned, 0);
    const ObjectId two{2, nullptr};
    ASSERT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &two, SELTARGET_PIXELS, 0, SELMODE_NORMAL, 0), 0);
    const Call early = numbers("DisplayBrush", {1, 0, 0});
    // Only the absence of a raised error is required here; the returned code is left open.
    EXPECT_EQ(early.raised, 0);
    ASSERT_EQ(brush_RebuildBitmaps(L, 0, 0), 0);
    EXPECT_EQ(numbers("DisplayBrush", {1, 0, 0}).returned, 0);
    ASSERT_EQ(gfx_EndSelection(L, disp_GetCurrentDisplay(), 1), 0);
    // Both brushes meet at corner (0, 0), so one matching pixel shows that the second draw reached
    // the target.
    EXPECT_EQ(pixels(find(2))[0], pil[0]);
}
