// The refusals of the pen commands in their order, the rules of the operations and their edge
// cases, the options table, SelectPalette and the legacy GetPen.
#include <gtest/gtest.h>

#include "gfx/gfx_adapter.h"
#include "pen_fixture.h"
#include "plugins/plug_api.h"

using namespace pentest;

namespace {

using Pens = PenCommands;

// ---- refusals ----

TEST_F(Pens, TheActiveBrushCannotBeChangedButCanBeRead)
{
    // Picture 6 is 4 by 2 pixels and depth 4. It has to be on the current display first, because
    // the brush selection below takes over an output that already exists.
    BGPicNode *pic = picture(6, 4, 2, 4);
    display(1, pic, true);
    brush(1, 4, 2, 4);
    ObjectId id{1, nullptr};
    ASSERT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &id, SELTARGET_PIXELS, 0, 0, 0), 0);
    // Brush 1 is now both the current output and the palette source, which is the combination the
    // four changing commands must refuse.
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
    EXPECT_EQ(code("setpen", {num(3), num(0)}), ERR_MODIFYABR);
    EXPECT_EQ(code("settransparentpen", {num(3)}), ERR_MODIFYABR);
    EXPECT_EQ(code("writepen", {num(0), num(0), num(1)}), ERR_MODIFYABR);
    EXPECT_EQ(code("setdepth", {num(2)}), ERR_MODIFYABR);
    // The fixture gives pen i of a brush the colour i * 0x010203, so pen 3 reads 0x030609. That
    // the value is intact also shows that the refused setpen wrote nothing.
    EXPECT_EQ(run("getpen", {num(3)}).value, 3.0 * 0x010203);
    // A brush's pixels count up row by row from pen 0, so the pixel at (1, 0) holds pen 1. The
    // refused writepen did not disturb the plane either.
    EXPECT_EQ(run("readpen", {num(1), num(0)}).value, 1);
}

// No source is selected here, so the commands work on the current display. The error depends on
// the kind of selection and on who owns the selected target, which is why each row sets both.
TEST_F(Pens, TheCurrentDisplayRefusesWhileAnotherOutputIsSelected)
{
    BGPicNode *pic = picture(6, 4, 2, 4);
    DisplayRecord *d = display(1, pic, true);
    struct Case {
        int32_t targetType, ownerKind;
        bool pens;
        int32_t code;
    } cases[] = {
        {SELTARGET_PIXELS, OBJ_BRUSH, false, ERR_SELECTBRUSH},
        {ALPHACHANNEL, OBJ_BRUSH, true, ERR_SELECTBRUSH},  // a palette brush draws into its pens
        {SELTARGET_PIXELS, OBJ_ANIM, false, ERR_SELECTANIM},
        {SELTARGET_PIXELS, OBJ_BGPIC, false, ERR_SELECTBG},
        {SELTARGET_BGPIC, OBJ_BGPIC, false, ERR_SELECTBG},
        {MASK, OBJ_BRUSH, false, ERR_SELECTMASK},
        {ALPHACHANNEL, OBJ_BRUSH, false, ERR_SELECTALPHACHANNEL},
    };
    // A zeroed target is copied over the display's own one at the start of each round, so nothing
    // from one row carries over into the next.
    RenderTarget selected{};
    d->selectionTarget = static_cast<RenderTarget *>(os_Alloc(sizeof(RenderTarget), 1));
    // Just the address of this byte matters. It stands in as a non-null pens pointer and separates
    // the second row from the last: both are an alpha channel selection on a brush, but with pens
    // the answer is ERR_SELECTBRUSH and without them ERR_SELECTALPHACHANNEL.
    uint8_t scratch = 0;
    for (const Case &c : cases) {
        // The trace number identifies the failing row by its target type and owner. The two alpha
        // channel rows share one number and differ only in their expected code.
        SCOPED_TRACE(c.targetType * 100 + c.ownerKind);
        *d->selectionTarget = selected;
        d->selectionTarget->ownerKind = c.ownerKind;
        d->selection.targetType = c.targetType;
        d->selection.pens = c.pens ? reinterpret_cast<EngineBitmap *>(&scratch) : nullptr;
        disp_SetCurrentOutput(d->selectionTarget);
        EXPECT_EQ(code("getpen", {num(1)}), c.code) << "even reading";
        EXPECT_EQ(code("setpen", {num(1), num(0)}), c.code);
    }
    // Both the selection state and the current output must go back to the display. After that the
    // same command gets through and changes the picture behind it.
    d->selection = SelectionState{};
    d->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentOutput(&pic->target);
    EXPECT_EQ(code("setpen", {num(1), num(0x123456)}), 0);
    EXPECT_EQ(pic->target.palette[1], 0x123456u);
}

TEST_F(Pens, TheCurrentDisplayNeedsOneAndAPalettePicture)
{
    // No display has been created yet, so there is no output whose palette could be used.
    EXPECT_EQ(code("setpen", {num(1), num(0)}), ERR_OUTPUTDEVICE);
    EXPECT_EQ(code("getfreepen"), ERR_OUTPUTDEVICE);
    BGPicNode *rgb = picture(6, 4, 2, 24);
    os_Free(rgb->target.palette);
    // The pointer is cleared along with the free, since a null palette is what marks the picture
    // as having none and a stale one would still be read.
    rgb->target.palette = nullptr;
    DisplayRecord *d = display(1, rgb, true);
    EXPECT_EQ(code("getpen", {num(1)}), ERR_BGPICPALETTE);
    // A double buffer without pens is one of pixels.
    d->doubleBuffering = 1;
    EXPECT_EQ(code("getpen", {num(1)}), ERR_BGPICPALETTE);
}

TEST_F(Pens, APictureSelectedAsOutputCannotBeChanged)
{
    BGPicNode *shown = picture(6, 4, 2, 4);
    DisplayRecord *d = display(1, shown, true);
    BGPicNode *pic = picture(5, 4, 2, 4);
    // The source is picture 5 while the display shows picture 6, so the refusals below come from
    // the selection of picture 5 and not from its being on show.
    ASSERT_EQ(code("selectpalette", {num(OBJ_BGPIC), num(5)}), 0);
    ObjectId id{5, nullptr};
    ASSERT_EQ(gfx_BeginSelection(L, OBJ_BGPIC, &id, SELTARGET_PIXELS, 0, 0, 0), 0);
    EXPECT_EQ(code("setpen", {num(1), num(0)}), ERR_MODIFYABGPIC);
    EXPECT_EQ(code("writepen", {num(0), num(0), num(1)}), ERR_MODIFYABGPIC);
    // Pen i of a picture has the colour i * 0x030201, so pen 2 reads 0x060402.
    EXPECT_EQ(run("getpen", {num(2)}).value, 2.0 * 0x030201) << "a pixel selection lets it be read";
    ASSERT_EQ(gfx_EndSelection(L, d, 1), 0);
    // A selection in layers mode forbids any use.
    d->selection.targetType = SELTARGET_BGPIC;
    // The layers selection is set up by hand: the target type and the current output together say
    // that picture 5 is being drawn into. Unlike the pixel selection above, this one refuses
    // getpen too.
    disp_SetCurrentOutput(&pic->target);
    EXPECT_EQ(code("getpen", {num(2)}), ERR_MODIFYABGPIC);
    d->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentOutput(&shown->target);
    // Picture 5 is still the palette source. Once it is no longer the output, the command that was
    // refused above succeeds.
    EXPECT_EQ(code("setpen", {num(1), num(0x010101)}), 0);
}

TEST_F(Pens, APictureOnADisplayKeepsItsPixelsAndHasNoTransparentPen)
{
    BGPicNode *pic = picture(5, 4, 2, 4);
    BGPicNode *other = picture(6, 4, 2, 4);
    display(1, other, true);
    // Picture 5 is shown on a display that is not the current one; being on any display is enough
    // for the refusals below.
    display(2, pic, false);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BGPIC), num(5)}), 0);
    EXPECT_EQ(code("writepen", {num(0), num(0), num(3)}), ERR_SELECTBGPIC2);
    EXPECT_EQ(code("setdepth", {num(2)}), ERR_SELECTBGPIC2);
    EXPECT_EQ(code("setpalette", {num(1), opts({{"remap", 1}})}), ERR_FINDPALETTE) << "the palette is looked up first";
    palette(1, 4, 0x10);
    // The same call as before palette 1 existed. Now that the lookup succeeds, the refusal for a
    // shown picture comes to light, which fixes the order of the two checks.
    EXPECT_EQ(code("setpalette", {num(1), opts({{"remap", 1}})}), ERR_SELECTBGPIC2);
    EXPECT_EQ(code("settransparentpen", {num(3)}), ERR_WRONGUSAGE);
    // -1 means no transparent pen, and the refused command has left it so.
    EXPECT_EQ(pic->transparentColor, -1);
    EXPECT_EQ(code("setpen", {num(1), num(0xFF)}), 0) << "its colours may change";
    EXPECT_EQ(pic->target.palette[1], 0xFFu);
}

TEST_F(Pens, WrongUsageAndImagesWithoutPalette)
{
    PaletteNode *p = palette(1, 8, 0x010101);
    ASSERT_EQ(code("selectpalette", {num(OBJ_PALETTE), num(1)}), 0);
    EXPECT_EQ(code("setpalette", {num(1)}), ERR_WRONGUSAGE) << "a palette from itself";
    palette(2, 8, 0x020202);
    EXPECT_EQ(code("setpalette", {num(2)}), 0);
    // Palette 2 has the colours i * 0x020202, so pen 3 of palette 1 went from 0x030303 to
    // 0x060606.
    EXPECT_EQ(p->colors[3], 0x060606u);
    ASSERT_EQ(code("selectpalette", {num(99), num(1)}), 0) << "the type is not checked when stored";
    EXPECT_EQ(code("getpen", {num(1)}), ERR_WRONGUSAGE);
    rgbBrush(3, 2, 2);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(3)}), 0);
    EXPECT_EQ(code("getpen", {num(1)}), ERR_NEEDPALETTEIMAGE);
    // Brush 4 does not exist, yet selecting it succeeds: the id is merely stored, and the lookup
    // fails when a command first uses it.
    EXPECT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(4)}), 0);
    EXPECT_EQ(code("getpen", {num(1)}), ERR_FINDBRUSH);
}

TEST_F(Pens, SourcesWhoseLibrariesAreNotBuiltAnswerTheirLookups)
{
    struct Case {
        int32_t type;
        const char *command;
        std::vector<Arg> args;
        int32_t code;
    } cases[] = {
        {OBJ_SPRITE, "writepen", {num(0), num(0), num(1)}, ERR_WRONGUSAGE},  // before any lookup
        {OBJ_SPRITE, "setdepth", {num(2)}, ERR_WRONGUSAGE},
        {OBJ_SPRITE, "setpen", {num(1), num(0)}, ERR_FINDSPRITE},
        {OBJ_ANIM, "setpen", {num(1), num(0)}, ERR_FINDANIM},
        {OBJ_LAYER, "setpen", {num(1), num(0)}, ERR_LAYERRANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Selecting a layer fails without layers, but the type has been stored by then, so the
        // command below still runs against a layer source.
        ASSERT_EQ(code("selectpalette", {num(c.type), num(1)}), c.type == OBJ_LAYER ? ERR_NOLAYERS : 0);
        // A failed selectpalette keeps the old id, so the layer row would otherwise run with
        // whatever id the source had before. Setting it here gives all rows id 1.
        pal_CurrentSource.id = ObjectId{1, nullptr};
        EXPECT_EQ(code(c.command, c.args), c.code);
    }
}

// ---- operations ----

TEST_F(Pens, SetPenOnAPaletteDisplayRedrawsEveryDisplayShowingItsPicture)
{
    BGPicNode *pic = picture(6, 4, 2, 8);
    DisplayRecord *d1 = display(1, pic, true);
    DisplayRecord *other = display(2, picture(7, 4, 2, 8), false);
    DisplayRecord *d3 = display(3, pic, false);
    DisplayRecord *hidden = display(4, pic, false);
    // A minimized display shows the picture too but must not appear among the refreshes.
    hidden->input.state = DISPSTATE_MINIMIZED;
    ASSERT_EQ(code("setpen", {num(3), num(0xFF0000)}), 0);
    EXPECT_EQ(pic->target.palette[3], 0xFF0000u);
    using R = std::vector<std::pair<DisplayRecord *, int32_t>>;
    // The refreshes come in the order d1, d3. Display 2 is left out because it shows picture 7,
    // and display 4 because it is minimized.
    EXPECT_EQ(refreshes(), (R{{d1, PALREFRESH_ALL}, {d3, PALREFRESH_ALL}}));
    (void)other;

    // A display whose window has an adapter palette gets the new palette from an adapter that
    // offers the palette call.
    static const uint32_t *given = nullptr;
    // These are static because the callback below is a lambda turned into a plain function
    // pointer, and such a lambda cannot capture locals.
    static uintptr_t givenHandle = 0;
    static int32_t calls = 0;
    PluginBase base{};
    base.words[PLUGWORD_EXTENSIONS + 11] = 2;
    base.words[175] = reinterpret_cast<uintptr_t>(+[](uintptr_t handle, const uint32_t *colors, uintptr_t) {
        given = colors;
        givenHandle = handle;
        calls++;
        return int32_t(0);
    });
    DisplayAdapter adapter{};
    adapter.plugin = &base;
    gfx_SetDisplayAdapter(&adapter);
    // Only d3 gets a handle, so d1 is still redrawn in full while d3 gets by with the adapter's
    // palette call.
    d3->adapterPalette = 0x77;
    refreshes().clear();
    ASSERT_EQ(code("setpen", {num(4), num(0x00FF00)}), 0);
    EXPECT_EQ(refreshes(), (R{{d1, PALREFRESH_ALL}, {d3, PALREFRESH_ADAPTERPALETTE}}));
    EXPECT_EQ(calls, 1);
    // The adapter receives the picture's own palette array, not a copy, and it already holds the
    // new colour.
    EXPECT_EQ(given, pic->target.palette);
    EXPECT_EQ(givenHandle, 0x77u);
    // Without the palette extension the whole display is redrawn.
    base.words[PLUGWORD_EXTENSIONS + 11] = 0;
    gfx_SetDisplayAdapter(&adapter);
    refreshes().clear();
    ASSERT_EQ(code("setpen", {num(4), num(0x0000FF)}), 0);
    EXPECT_EQ(refreshes(), (R{{d1, PALREFRESH_ALL}, {d3, PALREFRESH_ALL}}));
    // The count stays at 1: d3 still has its handle, but without the extension the callback is not
    // used.
    EXPECT_EQ(calls, 1);
    // The adapter and its plugin record are locals of this test, so the pointer to them must be
    // withdrawn before they go out of scope.
    gfx_SetDisplayAdapter(nullptr);
    // Reads and pixel changes of other sources redraw nothing.
    refreshes().clear();
    EXPECT_EQ(code("getpen", {num(4)}), 0);
    brush(1, 2, 2, 4);
    EXPECT_EQ(code("setpen", {num(4), num(1), opts({{"type", OBJ_BRUSH}, {"id", 1}})}), 0);
    EXPECT_TRUE(refreshes().empty());
}

TEST_F(Pens, AnotherDisplayIsReachedThroughItsPicture)
{
    BGPicNode *mine = picture(6, 4, 2, 4);
    DisplayRecord *d = display(1, mine, true);
    BGPicNode *theirs = picture(7, 4, 2, 4);
    DisplayRecord *d2 = display(2, theirs, false);
    // The current display's selection does not matter for another display.
    d->selection.targetType = MASK;
    ASSERT_EQ(code("selectpalette", {num(OBJ_DISPLAY), num(2)}), 0);
    ASSERT_EQ(code("setpen", {num(2), num(0xABCDEF)}), 0);
    EXPECT_EQ(theirs->target.palette[2], 0xABCDEFu);
    // The current display's picture keeps its pen 2 at 0x060402; the write went to picture 7
    // alone.
    EXPECT_EQ(mine->target.palette[2], 2u * 0x030201u);
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].first, d2);
    // Reaching the picture through its display does not lift the rule for shown pictures: colours
    // may change, pixels may not.
    EXPECT_EQ(code("writepen", {num(0), num(0), num(1)}), ERR_SELECTBGPIC2);
    ASSERT_EQ(code("selectpalette", {num(OBJ_DISPLAY), num(9)}), 0);
    EXPECT_EQ(code("getpen", {num(2)}), ERR_FINDDISPLAY);
    d->selection.targetType = SELTARGET_DISPLAY;
}

TEST_F(Pens, ReadPenAndWritePenOutsideTheImage)
{
    BrushNode *b = brush(1, 4, 2, 4);
    // Negative coordinates look at no image at all.
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(99)}), 0);
    // The source is brush 99, which does not exist. A negative coordinate still answers -1 without
    // an error, so it is checked before the lookup; the readpen at (0, 0) below then does fail
    // with ERR_FINDBRUSH.
    Ran r = run("readpen", {num(-1), num(0)});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(code("writepen", {num(0), num(-3), num(1)}), 0);
    EXPECT_EQ(code("readpen", {num(0), num(0)}), ERR_FINDBRUSH);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
    // For a 4 by 2 brush, (4, 0) and (0, 2) are the first positions past the right and the bottom
    // edge, so an off-by-one in either bound would show here.
    for (auto [x, y] : {std::pair{4, 0}, {0, 2}, {100, 100}}) {
        r = run("readpen", {num(x), num(y)});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.value, -1) << x << "," << y;
        EXPECT_EQ(code("writepen", {num(x), num(y), num(300)}), 0) << "outside even a bad pen is not looked at";
    }
    EXPECT_EQ(bytesOf(b->bitmaps.pens, 4, 2), counting(8));
    // Row 1, column 3 of a plane 4 wide is pixel 1 * 4 + 3 = 7, and the pixels count up from 0.
    EXPECT_EQ(run("readpen", {num(3), num(1)}).value, 7);
    // A record that claims more than its plane holds is read and written within the plane.
    b->width = 64;
    b->height = 64;
    // x = 10 lies within the claimed width of 64 but past the plane's 4 columns. Trusting the
    // record here would read a wrong pixel or run past the memory.
    EXPECT_EQ(run("readpen", {num(10), num(1)}).value, -1);
    EXPECT_EQ(code("writepen", {num(10), num(1), num(3)}), 0);
    // The plane's eight pixels use pens 0 to 7, so the first free pen is 8. The scan must keep to
    // the 4 by 2 plane as well and not to the claimed 64 by 64.
    EXPECT_EQ(run("getfreepen").value, 8);
    EXPECT_EQ(bytesOf(b->bitmaps.pens, 4, 2), counting(8));
}

TEST_F(Pens, GetFreePenIgnoresTheDepth)
{
    brush(1, 4, 4, 4);  // pens 0-15, all of a depth-4 palette
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
    // The 16 pixels use pens 0 to 15, so the answer is 16, a pen that a depth-4 palette does not
    // have. A caller has to compare the result with the depth itself.
    EXPECT_EQ(run("getfreepen").value, 16);
    brush(2, 16, 16, 8);  // every pen used
    // 16 by 16 pixels counting up use pens 0 to 255, and -1 says that none is left.
    EXPECT_EQ(run("getfreepen", {opts({{"id", 2}})}).value, -1);
    brush(3, 3, 1, 2, {1, 1, 3});
    // The lowest unused pen is returned, not the one after the highest used: with 1, 1, 3 in the
    // plane that is 0.
    EXPECT_EQ(run("getfreepen", {opts({{"id", 3}})}).value, 0);
}

TEST_F(Pens, SetDepthSmallerRemapsByDefaultOrClipsPens)
{
    // Pens 0-31 of a grey ramp, twice.
    std::vector<uint8_t> pens;
    for (int32_t i = 0; i < 64; i++)
        pens.push_back(uint8_t(i % 32));
    BrushNode *b = brush(1, 8, 8, 8, pens);
    // Pen i becomes the grey i * 8, capped at 255: pen 31 is 0xF8F8F8, and from pen 32 on the
    // colours are white. The image itself uses just the first 32 greys.
    for (int32_t i = 0; i < 256; i++)
        b->bitmaps.palette[i] = uint32_t(i * 8 > 255 ? 255 : i * 8) * 0x010101u;
    // Without a transparent pen each pixel takes part in the remapping as an ordinary colour.
    b->transparentColor = -1;
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
    // Dithering is switched off so that a pixel's new colour depends on its old colour alone;
    // dithering spreads errors to neighbours and could break the tolerance below.
    ASSERT_EQ(code("setdepth", {num(4), opts({{"dither", 0}})}), 0);
    EXPECT_EQ(b->depth, 4);
    const std::vector<uint8_t> now = bytesOf(b->bitmaps.pens, 8, 8);
    // Thirty-two greys 8 apart have to share 16 pens, so about two neighbouring greys fall on each
    // pen. The tolerance of 16 per channel is two steps of the ramp.
    for (size_t i = 0; i < now.size(); i++) {
        ASSERT_LT(now[i], 16) << i;
        // Each pixel keeps a colour near its old grey.
        const uint32_t c = b->bitmaps.palette[now[i]];
        EXPECT_EQ(c >> 24, 0u);
        for (int32_t shift : {0, 8, 16})
            EXPECT_NEAR(int32_t((c >> shift) & 0xFF), int32_t(pens[i]) * 8, 16) << i;
    }

    BrushNode *c = brush(2, 8, 4, 8);  // pens 0-31
    c->transparentColor = 20;
    // The range covers pens 18 to 25, and like the transparent pen 20 it lies beyond the 16 pens
    // of the new depth.
    CycleRange range{0, 1, 18, 25};
    c->colourRanges = static_cast<CycleRange *>(os_Alloc(sizeof range, 0));
    *c->colourRanges = range;
    c->colourRangeCount = 1;
    // The clip pen must itself exist at the new depth: at depth 4 the pens are 0 to 15, so 16 is
    // refused and 2 is accepted.
    EXPECT_EQ(code("setdepth", {num(4), opts({{"id", 2}, {"remap", 0}, {"clippen", 16}})}), ERR_PENRANGE);
    ASSERT_EQ(code("setdepth", {num(4), opts({{"id", 2}, {"remap", 0}, {"clippen", 2}})}), 0);
    // Expected with clipping: pens 0 to 15 stay as they are, and 16 to 31 all become pen 2.
    std::vector<uint8_t> clipped = counting(32);
    for (auto &p : clipped)
        if (p > 15)
            p = 2;
    EXPECT_EQ(bytesOf(c->bitmaps.pens, 8, 4), clipped);
    EXPECT_EQ(c->depth, 4);
    EXPECT_EQ(c->transparentColor, 20) << "left as it was";
    // The cycle range still reaches pen 25 although the brush now has 16 pens. Clipping changes
    // the pixels and the depth of an image; palette objects, in contrast, refuse a depth that
    // their ranges exceed.
    EXPECT_EQ(c->colourRanges->high, 25);
}

TEST_F(Pens, ARemappedPictureGetsItsNewPlaneInEveryImage)
{
    BGPicNode *pic = picture(5, 4, 2, 4);
    // The source and shown images share one pens plane. Replacing it must update each image that
    // points to it, or one would keep pointing at the old plane.
    EngineBitmap *old = pic->target.source.pens;
    ASSERT_EQ(pic->target.shown.pens, old);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BGPIC), num(5)}), 0);
    ASSERT_EQ(code("setdepth", {num(1), opts({{"dither", 0}})}), 0);
    EXPECT_EQ(pic->target.depth, 1);
    EngineBitmap *now = pic->target.source.pens;
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(pic->target.shown.pens, now);
    EXPECT_EQ(pic->target.scaled.pens, now);
    // Colours i * 0x030201 for pens 0-7: the dark half and the light half.
    const std::vector<uint8_t> pens = bytesOf(now, 4, 2);
    for (size_t i = 0; i < pens.size(); i++)
        ASSERT_LT(pens[i], 2) << i;
    // Pixel 0 was black and pixel 7 was 7 * 0x030201 = 0x150E07. As the extremes of the image they
    // must end up on different pens of the two that remain.
    EXPECT_NE(pens[0], pens[7]);
    // The order of the two new pens is not fixed, so the test compares the red of their colours:
    // the pixel that was darker must still be darker.
    EXPECT_LT(pic->target.palette[pens[0]] & 0xFF0000, pic->target.palette[pens[7]] & 0xFF0000);
}

TEST_F(Pens, PaletteObjectDepths)
{
    // The transparent pen is 7, but depth 2 has just the pens 0 to 3, so the smaller depth is
    // refused and nothing changes.
    PaletteNode *p = palette(1, 4, 0x111111, 7);
    EXPECT_EQ(code("setpalettedepth", {num(1), num(2)}), ERR_PENRANGE);
    EXPECT_EQ(p->depth, 4);
    EXPECT_EQ(p->transparentPen, 7);
    // Pen 3 is the last one at depth 2. With that obstacle gone, the next refusal can come from
    // the cycle range alone.
    p->transparentPen = 3;
    CycleRange range{0, 1, 1, 5};
    p->cycles = static_cast<CycleRange *>(os_Alloc(sizeof range, 0));
    *p->cycles = range;
    p->cycleCount = 1;
    EXPECT_EQ(code("setpalettedepth", {num(1), num(2)}), ERR_PENRANGE) << "a cycle range reaches pen 5";
    p->cycles->high = 3;
    ASSERT_EQ(code("setpalettedepth", {num(1), num(2)}), 0);
    EXPECT_EQ(p->depth, 2);
    // Deeper: the new pens are black, the old ones stay.
    for (int32_t i = 0; i < 256; i++)
        p->colors[i] = 0xFFFFFF;
    // The array was filled with white up to index 255, so the black from pen 4 on shows that
    // growing clears the entries past the old depth's 4 pens rather than exposing what was left
    // there.
    ASSERT_EQ(code("setpalettedepth", {num(1), num(8)}), 0);
    EXPECT_EQ(p->depth, 8);
    EXPECT_EQ(p->colors[3], 0xFFFFFFu);
    EXPECT_EQ(p->colors[4], 0u);
    EXPECT_EQ(p->colors[255], 0u);
    EXPECT_EQ(code("setpalettedepth", {num(1), num(0)}), ERR_DEPTHRANGE);

    palette(2, 4, 0x111111);
    ASSERT_EQ(code("setpalettedepth", {num(2), num(8)}), 0);
    ObjectId id{2, nullptr};
    PaletteNode *two = nullptr;
    ASSERT_EQ(pal_FindPalette(&id, &two), 0);
    // Pen 15, the last of the old depth 4, keeps 15 * 0x111111 = 0xFFFFFF, and clearing starts
    // exactly at 16.
    EXPECT_EQ(two->colors[15], 0xFFFFFFu);
    for (int32_t i = 16; i < 256; i++)
        ASSERT_EQ(two->colors[i], 0u) << i;
}

TEST_F(Pens, PalettePensAreCheckedAgainstTheDepth)
{
    palette(1, 8, 0x010101);
    EXPECT_EQ(code("getpalettepen", {num(1), num(300)}), ERR_PENRANGE);
    EXPECT_EQ(code("getpalettepen", {num(1), num(-1)}), ERR_PENRANGE);
    EXPECT_EQ(run("getpalettepen", {num(1), num(255)}).value, double(0xFFFFFF));
    // The top byte of the colour is dropped: 0xFF123456 is stored and read back as 0x123456.
    ASSERT_EQ(code("setpalettepen", {num(1), num(255), num(0xFF123456)}), 0);
    EXPECT_EQ(run("getpalettepen", {num(1), num(255)}).value, double(0x123456));
    // 4294967295 is the 32-bit pattern of -1, the value for no transparent pen. It passes although
    // it is no pen number, while 256 below is refused as the first pen past depth 8.
    ASSERT_EQ(code("setpalettetransparentpen", {num(1), num(4294967295.0)}), 0);
    ASSERT_EQ(code("setpalettetransparentpen", {num(1), num(255)}), 0);
    EXPECT_EQ(code("setpalettetransparentpen", {num(1), num(256)}), ERR_PENRANGE);
    EXPECT_EQ(code("getpalettepen", {num(9), num(1)}), ERR_FINDPALETTE);
    // Options may name another source.
    BrushNode *b = brush(1, 2, 2, 4);
    // The options change just the type. The id 1 still comes from the first argument and now names
    // brush 1 instead of palette 1.
    ASSERT_EQ(code("setpalettepen", {num(1), num(2), num(0x55), opts({{"type", OBJ_BRUSH}})}), 0);
    EXPECT_EQ(b->bitmaps.palette[2], 0x55u);
}

TEST_F(Pens, SetPaletteOntoAnImage)
{
    PaletteNode *small = palette(1, 4, 0x111111, 2);
    BrushNode *b = brush(1, 4, 2, 8);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
    // A depth-4 palette cannot simply replace that of a depth-8 brush, whose pixels may use pens
    // above 15. Without remap the call is refused and the brush keeps its depth.
    EXPECT_EQ(code("setpalette", {num(1)}), ERR_DEPTHMISMATCH);
    EXPECT_EQ(b->depth, 8);

    // Equal or deeper: colours, depth and transparent pen; the cycle ranges only when asked.
    CycleRange ranges[2] = {{5, 1, 1, 2}, {6, 3, 3, 4}};
    small->cycles = static_cast<CycleRange *>(os_Alloc(sizeof ranges, 0));
    std::memcpy(small->cycles, ranges, sizeof ranges);
    small->cycleCount = 2;
    BrushNode *c = brush(2, 4, 2, 4);
    ASSERT_EQ(code("setpalette", {num(1), opts({{"id", 2}})}), 0);
    EXPECT_EQ(c->bitmaps.palette[15], 0xFFFFFFu);
    EXPECT_EQ(c->transparentColor, 2);
    // The palette has two ranges by now, but they are not taken over unless copycycletable is set.
    EXPECT_EQ(c->colourRangeCount, 0u);
    ASSERT_EQ(code("setpalette", {num(1), opts({{"id", 2}, {"copycycletable", 1}})}), 0);
    ASSERT_EQ(c->colourRangeCount, 2u);
    EXPECT_NE(c->colourRanges, small->cycles) << "a copy";
    EXPECT_EQ(std::memcmp(c->colourRanges, ranges, sizeof ranges), 0);
    // Only the count is set to 0; the palette's pointer stays. The count decides, and copying an
    // empty table removes the ranges the brush had.
    small->cycleCount = 0;
    ASSERT_EQ(code("setpalette", {num(1), opts({{"id", 2}, {"copycycletable", 1}})}), 0);
    EXPECT_EQ(c->colourRangeCount, 0u);
    EXPECT_EQ(c->colourRanges, nullptr);

    // With remap the pixels move to the nearest of the new colours.
    PaletteNode *grey = palette(3, 2, 0);
    grey->colors[0] = 0x000000, grey->colors[1] = 0x555555, grey->colors[2] = 0xAAAAAA, grey->colors[3] = 0xFFFFFF;
    grey->transparentPen = -1;
    BrushNode *d = brush(3, 4, 1, 8, {0, 1, 2, 3});
    d->bitmaps.palette[0] = 0x101010, d->bitmaps.palette[1] = 0xF0F0F0, d->bitmaps.palette[2] = 0x606060,
    d->bitmaps.palette[3] = 0xA0A0A0;
    // Here a depth-2 palette goes onto a depth-8 brush, which failed above without remap.
    // Remapping rewrites the pixels so that they fit the smaller palette.
    ASSERT_EQ(code("setpalette", {num(3), opts({{"id", 3}, {"remap", 1}, {"dither", 0}})}), 0);
    EXPECT_EQ(d->depth, 2);
    // Nearest greys: 0x10 goes to 0x00 (pen 0), 0xF0 to 0xFF (pen 3), 0x60 to 0x55 (pen 1, 11
    // away) and 0xA0 to 0xAA (pen 2, 10 away).
    EXPECT_EQ(bytesOf(d->bitmaps.pens, 4, 1), (std::vector<uint8_t>{0, 3, 1, 2}));
    EXPECT_EQ(d->bitmaps.palette[1], 0x555555u);
    EXPECT_EQ(d->bitmaps.palette[3], 0xFFFFFFu);
}

TEST_F(Pens, RunningOutOfMemoryForTheRangesLeavesTheNewColoursWithoutRanges)
{
    PaletteNode *p = palette(1, 4, 0x111111, 3);
    const CycleRange range{1, 1, 2, 3};
    p->cycles = static_cast<CycleRange *>(os_Alloc(sizeof range, 0));
    *p->cycles = range;
    p->cycleCount = 1;
    BrushNode *b = brush(1, 2, 2, 4);
    // The brush starts with a range of its own, so the checks at the end can tell that the old
    // ranges are gone even though the new ones could not be allocated.
    b->colourRanges = static_cast<CycleRange *>(os_Alloc(sizeof range, 0));
    *b->colourRanges = range;
    b->colourRangeCount = 1;
    vm_SetTop(L, 0);
    vm_NewTable(L);
    vm_PushCString(L, "copycycletable");
    vm_PushNumber(L, 1);
    vm_SetTable(L, 1);
    ObjectId id{1, nullptr};
    // Armed after the options table is built and directly before the operation, so that the
    // setup's allocations are not the ones that fail.
    os_FailNthAlloc(1);
    const int32_t rc = pal_RunPaletteOperation(L, OBJ_BRUSH, &id, 1, PALOP_SETPALETTE, p->colors, p->depth,
                                               p->transparentPen, p->cycles, p->cycleCount, 0, 0, 0, 0, nullptr);
    // Disarmed at once, before any check, so that later allocations work normally.
    os_FailNthAlloc(0);
    vm_SetTop(L, 0);
    EXPECT_EQ(rc, ERR_MEM);
    EXPECT_EQ(b->bitmaps.palette[15], 0xFFFFFFu) << "the colours were replaced before";
    EXPECT_EQ(b->transparentColor, 3);
    // Count and pointer must agree after the failure: a count left at 1 with a null pointer would
    // make later readers of the ranges crash.
    EXPECT_EQ(b->colourRangeCount, 0u);
    EXPECT_EQ(b->colourRanges, nullptr);
}

TEST_F(Pens, SetCycleTableReadsAgainst256PensAndChecksTheImage)
{
    BrushNode *b = brush(1, 2, 2, 4);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
    EXPECT_EQ(code("setcycletable", {ranges({{1, 300}})}), ERR_PENRANGE);
    // The first range is valid and 20 is below 256, so the list reads without error and the
    // refusal comes from the check against the brush's own depth.
    EXPECT_EQ(code("setcycletable", {ranges({{1, 2}, {3, 20}})}), ERR_PENRANGE) << "beyond the brush's 16 pens";
    // Neither refused call has stored anything, not even the valid first range.
    EXPECT_EQ(b->colourRangeCount, 0u);
    // A wrong argument type raises a script error instead of returning a code, hence raised()
    // rather than code().
    EXPECT_EQ(raised("setcycletable", {num(5)}), ERR_TABEXPECTED) << "not a table";
    ASSERT_EQ(code("setcycletable", {ranges({{1, 2}, {3, 15}})}), 0);
    ASSERT_EQ(b->colourRangeCount, 2u);
    EXPECT_EQ(b->colourRanges[1].low, 3);
    EXPECT_EQ(b->colourRanges[1].high, 15);
    EXPECT_EQ(b->colourRanges[1].rate, 7);
    EXPECT_EQ(b->colourRanges[1].flags, 1);
    // An empty table is valid and removes the ranges, freeing the brush from its old table.
    ASSERT_EQ(code("setcycletable", {ranges({})}), 0);
    EXPECT_EQ(b->colourRangeCount, 0u);
    EXPECT_EQ(b->colourRanges, nullptr);
    // Elements must be tables.
    Arg bad{"  newtable %r, array=2, hash=0\n  setindex %r, 0, 5\n"};
    EXPECT_EQ(code("setcycletable", {bad}), ERR_TABLEORNIL);
}

// ---- options and the source ----

TEST_F(Pens, OptionsAreReadOnlyAtTheirPosition)
{
    BrushNode *b = brush(1, 2, 2, 4);
    BrushNode *c = brush(2, 2, 2, 4);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
    ASSERT_EQ(code("setpen", {num(1), num(0x11), opts({{"id", 2}})}), 0);
    EXPECT_EQ(c->bitmaps.palette[1], 0x11u);
    EXPECT_EQ(b->bitmaps.palette[1], 0x010203u);
    EXPECT_EQ(pal_CurrentSource.id.id, 1) << "the options leave the current source alone";
    // The worker reads no options from an index the call does not reach.
    vm_SetTop(L, 0);
    vm_NewTable(L);
    vm_PushCString(L, "id");
    vm_PushNumber(L, 2);
    vm_SetTable(L, 1);
    ObjectId id{1, nullptr};
    int32_t colour = 0;
    // The stack holds one value, but the options are said to be at index 2, so the table at index
    // 1 is ignored and brush 1 answers with its pen 1.
    ASSERT_EQ(pal_RunPaletteOperation(L, OBJ_BRUSH, &id, 2, PALOP_GETPEN, nullptr, 0, -1, nullptr, 0, 1, 0, 0, 0,
                                      &colour),
              0);
    EXPECT_EQ(colour, 0x010203);
    // The same call with index 1 reads the table, goes to brush 2 and finds the 0x11 set above. It
    // also writes the new id back through the pointer.
    ASSERT_EQ(pal_RunPaletteOperation(L, OBJ_BRUSH, &id, 1, PALOP_GETPEN, nullptr, 0, -1, nullptr, 0, 1, 0, 0, 0,
                                      &colour),
              0);
    EXPECT_EQ(colour, 0x11);
    EXPECT_EQ(id.id, 2) << "the id the options named";
    vm_SetTop(L, 0);
    // A layer named by the options needs layers.
    EXPECT_EQ(code("getpen", {num(1), opts({{"type", OBJ_LAYER}, {"id", 1}})}), ERR_NOLAYERS);
    // Without an id in the options the answer is a different error from the call above, so a layer
    // type alone does not pass through the same check as a layer id.
    EXPECT_EQ(code("getpen", {num(1), opts({{"type", OBJ_LAYER}})}), ERR_LAYERRANGE);
    // The id 1 carries over from the current source; there is a brush 1 but no palette 1.
    EXPECT_EQ(code("getpen", {num(1), opts({{"type", OBJ_PALETTE}})}), ERR_FINDPALETTE);
}

TEST_F(Pens, SelectPaletteStoresTheTypeFirst)
{
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(4)}), 0);
    EXPECT_EQ(pal_CurrentSource.type, OBJ_BRUSH);
    EXPECT_EQ(pal_CurrentSource.id.id, 4);
    ASSERT_EQ(code("selectpalette", {num(OBJ_BGPIC)}), 0);
    EXPECT_EQ(pal_CurrentSource.type, OBJ_BGPIC);
    EXPECT_EQ(pal_CurrentSource.id.id, 0) << "no id: the current object";
    ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(4)}), 0);
    // A layer needs a display with layers; the failure has taken the type and kept the id.
    EXPECT_EQ(code("selectpalette", {num(OBJ_LAYER), num(2)}), ERR_NOLAYERS);
    EXPECT_EQ(pal_CurrentSource.type, OBJ_LAYER);
    EXPECT_EQ(pal_CurrentSource.id.id, 4);
    // So has an id argument that cannot be read (raised).
    vm_SetTop(L, 0);
    // The call passes type 62 and an empty table as the id. It is written as a listing because the
    // error is raised and would end the script; the nonzero status below confirms that.
    const int status = mvtest::RunListing(L, "getglobal r0, \"selectpalette\"\nloadconst r1, 62\n"
                                             "newtable r2, array=0, hash=0\ncall r0, args=2, results=0\nreturn\n");
    EXPECT_NE(status, 0);
    vm_SetTop(L, 0);
    EXPECT_EQ(pal_CurrentSource.type, OBJ_PALETTE);
    EXPECT_EQ(pal_CurrentSource.id.id, 4);
    // A handle names an object too.
    PaletteNode *p = palette(1, 2, 0x404040);
    p->header.handle = p;
    // With the id at 0 the palette can no longer be found by its number 1, so a successful getpen
    // proves that the handle was used.
    p->header.id = 0;
    vm_PushCString(L, "h");
    vm_PushLightUserdata(L, p);
    vm_SetTable(L, VM_GLOBALSINDEX);
    vm_SetTop(L, 0);
    // The argument loads the global set above, because a light userdata cannot be written as a
    // literal in the listing.
    Arg handle{"  getglobal %r, \"h\"\n"};
    ASSERT_EQ(code("selectpalette", {num(OBJ_PALETTE), handle}), 0);
    EXPECT_EQ(pal_CurrentSource.id.handle, p);
    EXPECT_EQ(run("getpen", {num(3)}).value, double(0xC0C0C0));
}

TEST_F(Pens, LegacyGetPenReadsTheCurrentOutput)
{
    // The picture has depth 2, so its pens are 0 to 3 and pen 9 is beyond them.
    BGPicNode *pic = picture(6, 4, 2, 2);
    display(1, pic, true);
    brush(1, 2, 2, 4);
    pal_LegacyGetPen = 1;
    // Beyond the picture's depth and with options naming another source: the output's colour.
    Ran r = run("getpen", {num(9), opts({{"type", OBJ_BRUSH}, {"id", 1}})});
    EXPECT_EQ(r.code, 0);
    // The colour is 9 * 0x030201 = 0x1B1209 from the picture's array. Neither the depth nor the
    // options' brush had a say; the limit is 256 pens, as the next check shows.
    EXPECT_EQ(r.value, 9.0 * 0x030201);
    EXPECT_EQ(code("getpen", {num(256)}), ERR_PENRANGE);
    disp_SetCurrentOutput(nullptr);
    // Without an output the legacy form returns 0 and no colour is looked up.
    EXPECT_EQ(run("getpen", {num(9)}).value, 0);
    // The switch is a global, so it has to be turned off again. The same call then goes through
    // the normal path and pen 9 is refused at depth 2.
    pal_LegacyGetPen = 0;
    disp_SetCurrentOutput(&pic->target);
    EXPECT_EQ(code("getpen", {num(9)}), ERR_PENRANGE);
}

}  // namespace
