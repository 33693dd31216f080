// Pictures reaching real windows: what the window shows after a refresh (read back by another
// client and by the X tools), which rectangles are put, scaling, batching, margins, palette and
// alpha windows, the video clip and the refresh commands' output checks.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/pixel/gfx_pixel.h"
#include "image/img.h"
#include "plugins/plug_api.h"
#include "refresh_fixture.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

using mvtest::Picture;
using mvtest::RefreshTest;

namespace {

// Compares what reaches an X window with the picture that was refreshed. Most tests build a
// picture and a display through the fixture, paint the window a contrasting colour, call a
// refresh, clear or drawing function, and then read pixels back. Beside the pixels, the fixture's
// puts list records the rectangles sent, so a test can also tell that nothing was sent or that too
// much was. The current output and the display's selection are shared state that several tests
// replace and must put back before their local targets go away.
constexpr const char *kConvert = "/usr/bin/convert";
constexpr const char *kCompare = "/usr/bin/compare";

class Refresh : public RefreshTest {
protected:
    // An ImageMagick picture loaded by the player's own loader, as ARGB words.
    std::vector<uint32_t> LoadPng(const std::string &path, int32_t *w, int32_t *h)
    {
        PluginTag tags[] = {{IMGPIXTAG_KEEPARGB, 1}, {0, 0}};
        int32_t alpha = 0;
        ImageHandle *handle = img_LoadImagePixels(path.c_str(), tags, w, h, &alpha);
        std::vector<uint32_t> words;
        // An unreadable file gives an empty vector, and the callers check the size before they
        // index it.
        if (!handle)
            return words;
        // The words are copied out before the handle is released, since the pixels belong to the
        // handle.
        const auto *p = static_cast<const uint32_t *>(img_GetPixels(handle));
        words.assign(p, p + size_t(*w) * size_t(*h));
        img_Release(handle);
        return words;
    }

    // Sync comes first because xwd is a separate client: drawing still waiting in this connection
    // would be missing from its capture.
    std::string Capture(DisplayRecord *d, const std::string &file)
    {
        Sync(d);
        return server->Run("xwd -silent -id " + std::to_string(Win(d)->window) + " > " + file);
    }
};

TEST_F(Refresh, APngShowsExactlyAndMarginsShiftThePicture)
{
    ASSERT_TRUE(UseServer(24));
    mvtest::TempDir dir;
    const std::string png = dir / "in.png";
    // The fixed seed makes the random plasma repeatable, and the PNG24 prefix keeps an alpha
    // channel out of the file.
    mvtest::run(std::string(kConvert) + " -size 64x48 -seed 7 plasma:fractal -depth 8 PNG24:" + png);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> words = LoadPng(png, &w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    Picture *p = MakePicture(w, h, 0, words.data());
    DisplayRecord *d = MakeDisplay(p);
    disp_RefreshAll(nullptr, d, 0);
    Capture(d, dir / "cap.xwd");
    int status = 0;
    // The AE metric is the number of differing pixels. The tool writes it to its error stream,
    // hence the redirection, and null: discards the difference image.
    std::string ae = mvtest::run(std::string(kCompare) + " -metric AE " + (dir / "cap.xwd") + " " + png +
                                     " null: 2>&1",
                                 &status);
    EXPECT_EQ(ae, "0") << "differing pixels";

    // With margins the picture starts at 40, 30 and the bars are black.
    DisplayRecord *m = MakeDisplay(p, 40, 30, 40, 30);
    // White first, so that a black bar proves the refresh drew it.
    Paint(m, 0xFFFFFF);
    disp_RefreshAll(nullptr, m, 0);
    // The picture covers x 40 to 103 and y 30 to 77 of a 144 by 108 window. The points 39, 104 and
    // 29 therefore lie just outside an edge of the picture, and 143 and 107 are the last column
    // and row.
    for (auto [x, y] : {std::pair{0, 0}, {39, 50}, {143, 50}, {60, 29}, {60, 107}, {104, 50}})
        EXPECT_EQ(At(m, x, y), 0u) << x << "," << y << " lies on a bar";
    EXPECT_EQ(At(m, 40, 30), words[0] & 0xFFFFFF);
    EXPECT_EQ(At(m, 40 + 63, 30 + 47), words.back() & 0xFFFFFF);
    // The window's primitives take picture coordinates too.
    x11_DrawLine(m, 0, 0, 10, 0, 0xFF00FF);
    // Both ends of the line are drawn, so 0 to 10 covers eleven pixels. The next pixel, and the
    // row below, still show the picture: words[11] is column 11, and words[64] starts the second
    // row.
    for (int32_t x = 40; x <= 50; x++)
        EXPECT_EQ(At(m, x, 30), 0xFF00FFu) << x;
    EXPECT_EQ(At(m, 51, 30), words[11] & 0xFFFFFF);
    EXPECT_EQ(At(m, 40, 31), words[64] & 0xFFFFFF);
    x11_DrawPoint(m, 5, 5, 0x00FF00);
    EXPECT_EQ(At(m, 45, 35), 0x00FF00u);
    x11_FillRect(m, 10, 10, 3, 2, 0x123456);
    // Reads one pixel more than the rectangle on every side, so a fill that is too large or
    // shifted fails as surely as one that is too small.
    auto filled = Read(m, 49, 39, 5, 4);
    for (int32_t j = 0; j < 4; j++)
        for (int32_t i = 0; i < 5; i++) {
            const bool inside = i >= 1 && i <= 3 && j >= 1 && j <= 2;
            EXPECT_EQ(filled[size_t(j) * 5 + i] == 0x123456u, inside) << i << "," << j;
        }
}

TEST_F(Refresh, A16BitScreenShowsTheLowBitsDropped)
{
    ASSERT_TRUE(UseServer(16));
    mvtest::TempDir dir;
    const std::string png = dir / "in.png";
    mvtest::run(std::string(kConvert) + " -size 40x30 -seed 3 plasma:fractal -depth 8 PNG24:" + png);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> words = LoadPng(png, &w, &h);
    ASSERT_EQ(w, 40);
    // ImageMagick's own decoding of the file is the reference.
    std::string rgb = mvtest::run(std::string(kConvert) + " " + png + " -depth 8 rgb:-");
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
    // Builds a 16-bit pixel with 5, 6 and 5 bits by dropping the low bits without rounding. Red
    // 255, green 128 and blue 8 give 31, 32 and 1, together 0xFC01.
    auto expected565 = [&](size_t i) {
        const auto r = uint8_t(rgb[i * 3]), g = uint8_t(rgb[i * 3 + 1]), b = uint8_t(rgb[i * 3 + 2]);
        return unsigned(r >> 3) << 11 | unsigned(g >> 2) << 5 | unsigned(b >> 3);
    };
    // The true-colour picture and the same colours as pens both convert on output.
    Picture *p = MakePicture(w, h, 0, words.data());
    DisplayRecord *d = MakeDisplay(p);
    ASSERT_EQ(Win(d)->depth, 16);
    disp_RefreshAll(nullptr, d, 0);
    auto shown = Read(d, 0, 0, w, h);
    ASSERT_EQ(shown.size(), size_t(w) * h);
    int32_t wrong = 0;
    for (size_t i = 0; i < shown.size(); i++)
        wrong += shown[i] != expected565(i);
    EXPECT_EQ(wrong, 0);

    // The first four picture colours become the palette. With pens 0 to 3 written side by side,
    // pen i must show the same 16-bit value as pixel i of the true-colour picture.
    Picture *q = MakePenPicture(4, 1, 0, {words[0], words[1], words[2], words[3]});
    DisplayRecord *e = MakeDisplay(q);
    uint8_t *pens = nullptr;
    int32_t bpr = 0;
    uintptr_t token = gfx_LockBitmap(e->backgroundCopy.pens, &pens, &bpr, 1);
    for (int i = 0; i < 4; i++)
        pens[i] = uint8_t(i);
    gfx_UnlockBitmap(token);
    disp_RefreshAll(nullptr, e, 0);
    auto penShown = Read(e, 0, 0, 4, 1);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(penShown[i], expected565(i)) << "pen " << i;
}

TEST_F(Refresh, AnUnscaledChangePutsOnlyItsRectangle)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(64, 48, 0xCC0000);
    DisplayRecord *d = MakeDisplay(p, 8, 4, 8, 4);
    Paint(d, 0xFFFFFF);
    puts.clear();
    // The margins 8 and 4 are added to the target position, so 5, 6 becomes 13, 10. The rectangle
    // then ends at x 19 and y 17, and the pixels just beyond must stay white. REFRESH_SCALED
    // changes nothing on a display that does not scale.
    disp_RefreshRect(d->backgroundCopy.pixels, 5, 6, d, 5, 6, 7, 8, nullptr, nullptr, REFRESH_SCALED);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].Rect(), (std::array{13, 10, 7, 8}));
    EXPECT_EQ(At(d, 13, 10), 0xCC0000u);
    EXPECT_EQ(At(d, 19, 17), 0xCC0000u);
    EXPECT_EQ(At(d, 20, 17), 0xFFFFFFu);
    EXPECT_EQ(At(d, 13, 18), 0xFFFFFFu);
    // A rectangle reaching past the bitmap is cut to it, never read beyond.
    puts.clear();
    disp_RefreshRect(d->backgroundCopy.pixels, 60, 40, d, 60, 40, 100, 100, nullptr, nullptr, 0);
    ASSERT_EQ(puts.size(), 1u);
    // 64 - 60 leaves 4 columns and 48 - 40 leaves 8 rows.
    EXPECT_EQ(puts[0].width, 4);
    EXPECT_EQ(puts[0].height, 8);
}

TEST_F(Refresh, AScaledDisplayShowsTheWholeScaledPictureFromOneCache)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(32, 24, 0x0000FF);
    // Red on the left half and blue on the right, so after doubling the colour edge must fall
    // exactly between x = 31 and x = 32.
    gfx_FillBitmapRect(p->node.target.shown.pixels, 0, 0, 16, 24, 0xFF0000);
    DisplayRecord *d = MakeDisplay(p);
    Scale(d, 64, 48);
    disp_AllocBuffers(d, &p->node);
    // The counter is shared by all displays, so the test works with differences from this value.
    const uint32_t before = disp_ScaleCacheAllocations();
    puts.clear();
    // Only 2 by 2 pixels changed, but the whole scaled picture of 64 by 48 is put.
    disp_RefreshRect(d->backgroundCopy.pixels, 3, 3, d, 3, 3, 2, 2, nullptr, nullptr, REFRESH_SCALED);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].Rect(), (std::array{0, 0, 64, 48}));
    EXPECT_EQ(At(d, 31, 40), 0xFF0000u);
    EXPECT_EQ(At(d, 32, 40), 0x0000FFu);
    EXPECT_EQ(At(d, 63, 47), 0x0000FFu);
    EXPECT_EQ(disp_ScaleCacheAllocations(), before + 1);
    disp_RefreshRect(d->backgroundCopy.pixels, 0, 0, d, 0, 0, 1, 1, nullptr, nullptr, REFRESH_SCALED);
    EXPECT_EQ(disp_ScaleCacheAllocations(), before + 1) << "the same size keeps the cache";
    // Without flag 0x1 the source goes as it is.
    puts.clear();
    disp_RefreshRect(d->backgroundCopy.pixels, 3, 3, d, 3, 3, 2, 2, nullptr, nullptr, 0);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].width, 2);
    // A pen source takes the other cache; a new size reallocates.
    Picture *q = MakePenPicture(32, 24, 1, {0, 0x00FF00});
    DisplayRecord *e = MakeDisplay(q);
    Scale(e, 96, 72);
    disp_AllocBuffers(e, &q->node);
    disp_RefreshRect(nullptr, 0, 0, e, 0, 0, 32, 24, e->backgroundCopy.pens, q->palette, REFRESH_SCALED);
    EXPECT_EQ(disp_ScaleCacheAllocations(), before + 2);
    EXPECT_EQ(At(e, 95, 71), 0x00FF00u);
    disp_RefreshRect(d->backgroundCopy.pixels, 0, 0, d, 0, 0, 1, 1, nullptr, nullptr, REFRESH_SCALED);
    // Displays d and e share the scale cache, and only one kind is kept at a time. Scaling pens
    // for e dropped the pixel cache, so d has to allocate again although its own size did not
    // change.
    EXPECT_EQ(disp_ScaleCacheAllocations(), before + 3) << "the pixel cache was given up for the pens";
}

TEST_F(Refresh, BatchingHoldsTheWindowUntilEndRefresh)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(32, 24, 0x00FF00);
    DisplayRecord *d = MakeDisplay(p);
    // Unscaled and unforced: nothing to batch.
    EXPECT_EQ(disp_BeginRefresh(nullptr, 0), 0);
    EXPECT_EQ(d->refreshBatched, 0u);
    Scale(d, 64, 48);
    disp_AllocBuffers(d, &p->node);
    Paint(d, 0xFFFFFF);
    ASSERT_EQ(disp_BeginRefresh(nullptr, 0), 0);
    // From here on ordinary refreshes are held back, and a second begin is an error because
    // batches do not nest.
    EXPECT_EQ(d->refreshBatched, 1u);
    EXPECT_EQ(disp_BeginRefresh(nullptr, 0), ERR_WRONGUSAGE);
    puts.clear();
    disp_RefreshRect(d->backgroundCopy.pixels, 0, 0, d, 0, 0, 32, 24, nullptr, nullptr, REFRESH_SCALED);
    disp_RefreshAll(nullptr, d, 0);
    EXPECT_TRUE(puts.empty());
    EXPECT_EQ(At(d, 10, 10), 0xFFFFFFu);
    // Forced output shows at once.
    ASSERT_EQ(disp_RefreshDisplay(nullptr, REFRESH_FORCE), 0);
    EXPECT_EQ(puts.size(), 1u);
    EXPECT_EQ(At(d, 10, 10), 0x00FF00u);
    Paint(d, 0xFFFFFF);
    puts.clear();
    // Ending the batch shows the whole picture in one put, however many refreshes were held back,
    // and clears the flag before the next begin.
    ASSERT_EQ(disp_EndRefresh(nullptr), 0);
    EXPECT_EQ(d->refreshBatched, 0u);
    EXPECT_EQ(puts.size(), 1u);
    EXPECT_EQ(At(d, 63, 47), 0x00FF00u);
    puts.clear();
    EXPECT_EQ(disp_EndRefresh(nullptr), 0) << "not batching: nothing";
    EXPECT_TRUE(puts.empty());
    // Forced batching works on an unscaled display too.
    DisplayRecord *e = MakeDisplay(p);
    // The commands act on the display made last, here e. Argument 1 forces batching, which an
    // unscaled display otherwise skips without an error.
    EXPECT_EQ(disp_BeginRefresh(nullptr, 1), 0);
    EXPECT_EQ(e->refreshBatched, 1u);
}

TEST_F(Refresh, OutputChecksOfTheRefreshCommands)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(16, 16, 0x808080);
    DisplayRecord *d = MakeDisplay(p);
    // These targets hold no bitmaps. The output checks need only their object type, which decides
    // between the brush and the anim error.
    RenderTarget brushTarget{}, animTarget{};
    gfx_InitRenderTarget(&brushTarget, OBJ_BRUSH, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 4, 24, 1);
    gfx_InitRenderTarget(&animTarget, OBJ_ANIM, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 4, 24, 1);
    // The kind of selection is looked at first; only for SELTARGET_PIXELS does the type of the
    // output choose the error. In the last row the output is still a brush, yet double buffering
    // wins.
    struct Case {
        int32_t kind;
        RenderTarget *output;
        uint32_t doubleBuffering;
        int32_t error;
    } cases[] = {
        {SELTARGET_DISPLAY, &p->node.target, 0, 0},  {SELTARGET_BGPIC, &p->node.target, 0, ERR_SELECTBG},
        {MASK, &brushTarget, 0, ERR_SELECTMASK},      {ALPHACHANNEL, &brushTarget, 0, ERR_SELECTALPHACHANNEL},
        {SELTARGET_PIXELS, &brushTarget, 0, ERR_SELECTBRUSH}, {SELTARGET_PIXELS, &animTarget, 0, ERR_SELECTANIM},
        {SELTARGET_PIXELS, &brushTarget, 1, ERR_ENDDOUBLEBUFFER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        d->selection.targetType = c.kind;
        d->doubleBuffering = c.doubleBuffering;
        disp_SetCurrentOutput(c.output);
        puts.clear();
        EXPECT_EQ(disp_RefreshDisplay(nullptr, 0), c.error);
        EXPECT_EQ(puts.empty(), c.error != 0) << "a refused refresh shows nothing";
        EXPECT_EQ(disp_BeginRefresh(nullptr, 1), c.error);
        // The accepted case starts a batch, which would hold back later output and turn the next
        // begin into a usage error.
        d->refreshBatched = 0;
        EXPECT_EQ(disp_CheckOutput(d), c.error);
    }
    // The current output must not keep pointing at brushTarget or animTarget, which end with this
    // function.
    d->doubleBuffering = 0;
    d->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentOutput(&p->node.target);
}

TEST_F(Refresh, ClsByOutputKind)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(16, 16, 0x336699);
    DisplayRecord *d = MakeDisplay(p);
    // The display itself: the colour is not used, the bare picture shows again.
    gfx_FillBitmapRect(d->backgroundCopy.pixels, 0, 0, 16, 16, 0xFFFFFF);
    Paint(d, 0x000000);
    ASSERT_EQ(disp_Cls(nullptr, 0xFF0000), 0);
    EXPECT_EQ(At(d, 5, 5), 0x336699u);
    // The copy was white as well, so clearing has to restore both the window and the background
    // copy from the picture.
    EXPECT_EQ(gfx_ReadPixel(d->backgroundCopy.pixels, 5, 5, 0), 0x336699u);
    d->layersOn = 1;
    Paint(d, 0x000000);
    ASSERT_EQ(disp_Cls(nullptr, 0xFF0000), 0);
    EXPECT_EQ(At(d, 5, 5), 0x336699u) << "layers on: the layers go, the colour is ignored";
    d->layersOn = 0;
    // A selected picture: nothing.
    d->selection.targetType = SELTARGET_BGPIC;
    Paint(d, 0x000000);
    ASSERT_EQ(disp_Cls(nullptr, 0xFF0000), 0);
    EXPECT_EQ(At(d, 5, 5), 0u);
    // A selected brush gets the colour's low 24 bits, its alpha plane 255 and its mask set.
    EngineBitmap *brush = gfx_AllocPixelBitmap(4, 3, 0, nullptr);
    EngineBitmap *alpha = gfx_AllocAlpha(4, 3, 1, nullptr, 0);
    RenderTarget target{};
    gfx_InitRenderTarget(&target, OBJ_BRUSH, nullptr, 0, nullptr, brush, nullptr, alpha, nullptr, 4, 3, 24, 1);
    d->selection.targetType = SELTARGET_PIXELS;
    d->selection.pixels = brush;
    d->selection.alpha = alpha;
    disp_SetCurrentOutput(&target);
    ASSERT_EQ(disp_Cls(nullptr, 0xAB123456), 0);
    EXPECT_EQ(gfx_ReadPixel(brush, 3, 2, 0), 0x123456u);
    uint8_t *a = nullptr;
    int32_t bpr = 0;
    uintptr_t token = gfx_LockBitmap(alpha, &a, &bpr, 0);
    // Row 2, column 3 is the last pixel of the 4 by 3 plane. Rows are bpr bytes apart, which need
    // not equal the width.
    EXPECT_EQ(a[2 * bpr + 3], 255);
    gfx_UnlockBitmap(token);
    // A pen plane alone gets the nearest pen.
    EngineBitmap *pens = gfx_AllocPenPlane(4, 3, 1);
    // 0x123456 differs from pen 2 by only 2, 4 and 6 in its three channels, far less than from
    // black or white. Depth 2 limits the choice to the first four entries.
    uint32_t palette[256] = {0x000000, 0xFFFFFF, 0x103050};
    d->selection = SelectionState{};
    d->selection.targetType = ALPHACHANNEL;
    d->selection.pens = pens;
    d->selection.palette = palette;
    d->selection.depth = 2;
    ASSERT_EQ(disp_Cls(nullptr, 0x123456), 0);
    token = gfx_LockBitmap(pens, &a, &bpr, 0);
    EXPECT_EQ(a[bpr + 1], 2);
    gfx_UnlockBitmap(token);
    // The selection is emptied before the bitmaps are freed, so the record does not keep pointers
    // to them or to the local palette.
    d->selection = SelectionState{};
    d->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentOutput(&p->node.target);
    gfx_FreePixelBitmap(brush);
    gfx_FreeAlpha(alpha);
    gfx_FreePenPlane(pens);
    // While double buffering the double buffer is filled and the list stands for everything.
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    // One small rectangle is entered beforehand. After the clear the list is marked full, with
    // count equal to capacity, which means that the whole display has changed.
    disp_AddDirtyRect(nullptr, 1, 1, 2, 2);
    ASSERT_EQ(disp_Cls(nullptr, 0xFF00FF00), 0);
    EXPECT_EQ(gfx_ReadPixel(d->doubleBuffer.pixels, 15, 15, 0), 0x00FF00u);
    EXPECT_EQ(d->dirty.count, d->dirty.capacity);
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
}

// Global because the hook is a lambda without captures.
int g_clearHookCalls = 0;

TEST_F(Refresh, ClsOfAMaskCallsTheClearHookUnlessAClipRegionIsActive)
{
    Picture *p = MakePicture(8, 8, 0);
    DisplayRecord *d = MakeDisplay(p, 0, 0, 0, 0, false);
    EngineBitmap *mask = gfx_AllocMask(nullptr, 8, 8, 1, nullptr, 0);
    RenderTarget target{};
    gfx_InitRenderTarget(&target, OBJ_BRUSH, nullptr, 0, nullptr, nullptr, mask, nullptr, nullptr, 8, 8, 24, 1);
    d->selection.targetType = MASK;
    d->selection.mask = mask;
    d->clearHook = [](VMState *, DisplayRecord *) { g_clearHookCalls++; };
    disp_SetCurrentOutput(&target);
    g_clearHookCalls = 0;
    // The mask mode is global and decides what a cleared mask is filled with, so it is saved here
    // and put back at the end.
    const int32_t savedMode = gfx_MaskMode;
    gfx_MaskMode = MASKVISIBLE;
    ASSERT_EQ(disp_Cls(nullptr, 0), 0);
    EXPECT_EQ(g_clearHookCalls, 1);
    EXPECT_EQ(gfx_ReadPixel(mask, 7, 7, 1), 1u) << "a mask alone takes the current mask mode";
    // Only a marker that a region is set; it does not point to a real ClipRegion, so it is taken
    // away again before the target is used for anything else.
    ClipRegion *anyRegion = reinterpret_cast<ClipRegion *>(&target);
    target.clipRegion = anyRegion;
    ASSERT_EQ(disp_Cls(nullptr, 0), 0);
    // Still 1: the second clear, with a region set, did not reach the hook.
    EXPECT_EQ(g_clearHookCalls, 1);
    target.clipRegion = nullptr;
    gfx_MaskMode = savedMode;
    d->selection = SelectionState{};
    d->selection.targetType = SELTARGET_DISPLAY;
    d->clearHook = nullptr;
    disp_SetCurrentOutput(&p->node.target);
    gfx_FreeMask(mask);
}

TEST_F(Refresh, PaletteAndAlphaWindows)
{
    ASSERT_TRUE(UseServer());
    // Pens show their palette entries, read from the source position.
    Picture *p = MakePenPicture(8, 2, 0, {0x000000, 0x112233, 0x445566, 0x778899});
    DisplayRecord *d = MakeDisplay(p);
    uint8_t *pens = nullptr;
    int32_t bpr = 0;
    uintptr_t token = gfx_LockBitmap(d->backgroundCopy.pens, &pens, &bpr, 1);
    // Only the second row gets the pens 0, 1, 2, 3 in turn. Reading from source position 1, 1 must
    // therefore begin with pen 1, while a put that ignored the position would show other colours.
    for (int i = 0; i < 8; i++)
        pens[bpr + i] = uint8_t(i % 4);
    gfx_UnlockBitmap(token);
    x11_PutImage(nullptr, 1, 1, d, 0, 0, 3, 1, d->backgroundCopy.pens, p->palette, 0);
    EXPECT_EQ(At(d, 0, 0), 0x112233u);
    EXPECT_EQ(At(d, 1, 0), 0x445566u);
    EXPECT_EQ(At(d, 2, 0), 0x778899u);

    // An alpha window receives colours premultiplied by its own alpha.
    Picture *q = MakePicture(4, 4, 0xFF8040C0);
    EngineBitmap *shape = gfx_AllocAlpha(4, 4, 0, nullptr, 0);
    // Half-transparent everywhere except for one opaque pixel, which gives both a scaled and an
    // unchanged colour to check.
    gfx_FillPlaneRect(shape, 0, 0, 4, 4, 128);
    gfx_FillPlaneRect(shape, 0, 0, 1, 1, 255);
    DisplayRecord *e = MakeDisplay(q, 0, 0, 0, 0, true, shape);
    gfx_FreeAlpha(shape);
    ASSERT_EQ(Win(e)->depth, 32);
    disp_RefreshAll(nullptr, e, 0);
    // Each channel is multiplied by 128 / 255: 0x80 becomes 0x40, 0x40 becomes 0x20 and 0xC0
    // becomes 0x60. The window's alpha replaces the picture's 0xFF. At alpha 255 the colour stays
    // as it was.
    EXPECT_EQ(At(e, 2, 2), 0x80402060u);
    EXPECT_EQ(At(e, 0, 0), 0xFF8040C0u);
}

TEST_F(Refresh, NothingReachesAWindowThatCannotTakeIt)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(16, 16, 0x00FF00);
    DisplayRecord *d = MakeDisplay(p);
    struct Case {
        const char *what;
        uint32_t state, moving, resizing;
    } cases[] = {{"closed", DISPSTATE_CLOSED, 0, 0},
                 {"minimised", DISPSTATE_MINIMIZED, 0, 0},
                 {"moving", DISPSTATE_OPEN, 1, 0},
                 {"resizing", DISPSTATE_OPEN, 0, 1}};
    // Each case sets a single obstacle, so a failure points to the condition that was not
    // respected. The window is white and the picture green, which makes any output visible.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Paint(d, 0xFFFFFF);
        d->input.state = c.state;
        Win(d)->moving = c.moving;
        Win(d)->resizing = c.resizing;
        puts.clear();
        disp_RefreshAll(nullptr, d, 0);
        EXPECT_TRUE(puts.empty());
        d->input.state = DISPSTATE_OPEN;
        Win(d)->moving = Win(d)->resizing = 0;
        EXPECT_EQ(At(d, 4, 4), 0xFFFFFFu);
    }
}

TEST_F(Refresh, WithoutAServerNothingIsShownAndNothingBreaks)
{
    unsetenv("DISPLAY");
    Picture *p = MakePicture(16, 16, 0x00FF00);
    DisplayRecord *d = MakeDisplay(p, 2, 2, 2, 2, false);
    // Opening has to fail, because no server is named. The calls after it then run on a record
    // without a usable window and must simply return.
    EXPECT_NE(x11_OpenWindow(d, 0, nullptr, nullptr), 0);
    d->input.state = DISPSTATE_OPEN;  // as a record that believes it is open would
    disp_RefreshAll(nullptr, d, 0);
    disp_RefreshRect(d->backgroundCopy.pixels, 0, 0, d, 0, 0, 4, 4, nullptr, nullptr, REFRESH_DIRECT);
    x11_DrawLine(d, 0, 0, 5, 5, 0xFFFFFF);
    x11_FillRect(d, 0, 0, 5, 5, 0xFFFFFF);
    EXPECT_EQ(disp_Cls(nullptr, 0), 0);
    EXPECT_TRUE(puts.empty());
}

TEST_F(Refresh, VideosPlayingInTheWindowAreLeftAlone)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(640, 480, 0x0000FF);
    DisplayRecord *d = MakeDisplay(p);
    // The first video covers x 100 to 419 and y 100 to 339, so the points below test the pixels on
    // both sides of two of its corners.
    VideoNode one{nullptr, 100, 100, 320, 240, 1, d, 0};
    // Covers x 300 to 499 and y 200 to 399, overlapping the first video. The table expects a point
    // inside both, such as 310, 210, to be drawn, while a point inside only one of them is left
    // alone.
    VideoNode two{nullptr, 300, 200, 200, 200, 2, d, 0};
    // The last three videos must not clip at all: one belongs to a layer, one to no display, and
    // one is not playing.
    VideoNode layered{nullptr, 0, 0, 50, 50, 1, d, 1};
    VideoNode elsewhere{nullptr, 0, 400, 50, 50, 1, nullptr, 0};
    VideoNode stopped{nullptr, 600, 0, 20, 20, 0, d, 0};
    struct Case {
        const char *what;
        std::vector<VideoNode *> videos;
        uint32_t flags;
        // Window points and whether the output reaches them.
        std::vector<std::tuple<int, int, bool>> points;
    } cases[] = {
        {"one video", {&one}, 0, {{99, 99, true}, {100, 100, false}, {419, 339, false}, {420, 340, true}}},
        {"skipclip", {&one}, REFRESH_SKIPCLIP, {{100, 100, true}, {419, 339, true}}},
        {"two overlapping", {&one, &two}, 0, {{150, 150, false}, {310, 210, true}, {450, 350, false}, {450, 420, true}}},
        {"layer, other display, stopped", {&layered, &elsewhere, &stopped}, 0, {{10, 10, true}, {10, 410, true}, {605, 5, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoNode *head = nullptr;
        // Linking from the back keeps the list in the order of the vector. The links are rebuilt
        // for every case because the same nodes are used in several lists.
        for (auto it = c.videos.rbegin(); it != c.videos.rend(); ++it) {
            (*it)->next = head;
            head = *it;
        }
        *vid_VideoListHead() = head;
        // Round 0 puts an image and round 1 fills a rectangle, since both must keep clear of
        // videos. The fill takes no flags, so it is left out for the case that skips the clip.
        for (int kind = 0; kind < 2; kind++) {
            Paint(d, 0xFFFFFF);
            if (kind == 0)
                x11_PutImage(d->backgroundCopy.pixels, 0, 0, d, 0, 0, 640, 480, nullptr, nullptr, c.flags);
            else if (!(c.flags & REFRESH_SKIPCLIP))
                x11_FillRect(d, 0, 0, 640, 480, 0x0000FF);
            else
                continue;
            for (auto [x, y, reached] : c.points)
                EXPECT_EQ(At(d, x, y), reached ? 0x0000FFu : 0xFFFFFFu)
                    << (kind ? "fill" : "put") << " at " << x << "," << y;
        }
        *vid_VideoListHead() = nullptr;
    }
    // The clip is gone after each call.
    Paint(d, 0xFFFFFF);
    // The list is empty by now, so a point that a video covered before can be missed only if an
    // earlier clip is still set for drawing.
    x11_FillRect(d, 0, 0, 640, 480, 0x0000FF);
    EXPECT_EQ(At(d, 150, 150), 0x0000FFu);
}

}  // namespace
