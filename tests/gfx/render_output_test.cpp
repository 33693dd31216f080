// The object renderer's output kinds, its layer insertions, its refusals and clean-up, texts, and
// the transform-only mode of the layers library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx_style_fixture.h"
#include "render_fixture.h"
#include "text/txt.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

using namespace gfxtest;

namespace {

// Adds the text recorder to the renderer's fixture. The recorder is a global, so it is emptied on
// both sides of a test; otherwise counts such as textCalls.renders would carry over into the next
// one.
struct Output : RenderFixture {
    void SetUp() override
    {
        RenderFixture::SetUp();
        textCalls.clear();
    }
    void TearDown() override
    {
        textCalls.clear();
        RenderFixture::TearDown();
    }
    // Hands back a default transform turned by the given angle, with its matrix computed for a
    // picture of pw x ph. Setting the rotation field alone would leave the matrix as the defaults
    // made it, so the size must be that of the picture to be drawn.
    DrawTransform rotated(double degrees, int32_t pw, int32_t ph)
    {
        DrawTransform t;
        gfx_GetDefaultDrawTransform(&t);
        t.rotation = degrees;
        gfx_UpdateStyleMatrix(&t, pw, ph);
        return t;
    }
};

// The selection callbacks are plain functions without access to the fixture, so they work through
// these globals. A test that installs them sets all of them first.
int32_t g_endCalls = 0;
RenderTarget *g_displayTarget = nullptr;

// Does what the renderer relies on when it ends a selection: the display becomes the current
// output again, so the draw that follows lands there. g_displayTarget must be set before the
// selection is made.
int32_t endSelection(VMState *, DisplayRecord *display, uint32_t)
{
    g_endCalls++;
    display->selection.targetType = SELTARGET_DISPLAY;
    display->selection.pixels = nullptr;
    disp_SetCurrentOutput(g_displayTarget);
    return 0;
}

int32_t g_prepareCalls = 0, g_prepareAnswer = 0;

// Counts the call and answers what the test chose; anything but 0 is a refusal. It leaves the
// target's prepared field as it is, so the next draw into the same selection asks again.
int32_t prepareSelection(VMState *)
{
    g_prepareCalls++;
    return g_prepareAnswer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output kinds

TEST_F(Output, ASelectedBGPicOnlyGrowsTheDirtyList)
{
    patternBrush(1, 4, 4);
    // The picture differs in size from the 4 x 4 brush, so the dirty rectangle checked below shows
    // which of the two it was taken from.
    BGPicNode *picture = addPicture(3, 20, 10, pixelsFilled(20, 10, 0x000040));
    display->selection.targetType = SELTARGET_BGPIC;
    disp_SetCurrentOutput(&picture->target);
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 2, 2);
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(layerCalls.boundsAdded, 1);
    ASSERT_EQ(display->dirty.count, 1);
    // The rectangle covers the whole picture, not the brush at 2,2: without a layer the recorder
    // adds 20 x 10 from the origin, and the far edges are inclusive, so they read 19 and 9.
    EXPECT_EQ(display->dirty.entries[0].x2, 19);
    EXPECT_EQ(display->dirty.entries[0].y2, 9);
    EXPECT_TRUE(shows.refreshes.empty());
    EXPECT_TRUE(drawingUntouched());
    EXPECT_EQ(at(picture->target.source.pixels, 2, 2), 0x000040u);
}

TEST_F(Output, AScaledDisplayIsDrawnOnlyAtFactorOne)
{
    patternBrush(1, 4, 4);
    scaleDisplay();
    // Factor 2 has to come first: once the draw at factor 1 has landed, drawingUntouched would be
    // false for any later round.
    for (double factor : {2.0, 1.0}) {
        SCOPED_TRACE(factor);
        display->input.scaleX = display->input.scaleY = factor;
        RenderObjectArgs a = args(OBJ_BRUSH, 1, 5, 5);
        ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
        EXPECT_EQ(drawingUntouched(), factor != 1.0);
    }
    EXPECT_EQ(out(5, 5), patternAt(0, 0, 0x77));
}

TEST_F(Output, ADoubleBufferedDisplayMarksTheRectangleDirtyFirst)
{
    patternBrush(1, 4, 3);
    // As BeginDoubleBuffer leaves the display: its list of 1024 entries.
    display->doubleBuffering = 1;
    display->dirty.entries = static_cast<DirtyRect *>(os_Alloc(DISP_MAXDIRTYRECTS * sizeof(DirtyRect), 1));
    display->dirty.capacity = DISP_MAXDIRTYRECTS;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 6, 7);
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_EQ(display->dirty.count, 1);
    const DirtyRect r = display->dirty.entries[0];
    EXPECT_EQ(r.x1, 6);
    EXPECT_EQ(r.y1, 7);
    // The corners are inclusive: a 4 x 3 brush at 6,7 ends at 6 + 4 - 1 = 9 and 7 + 3 - 1 = 9.
    EXPECT_EQ(r.x2, 9);
    EXPECT_EQ(r.y2, 9);
    EXPECT_EQ(out(6, 7), patternAt(0, 0, 0x77));
    // The adapter's own double buffer needs no list.
    display->adapterDoubleBuffer = 1;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(display->dirty.count, 1);
}

TEST_F(Output, TheOutputsClipRegionLimitsTheDraw)
{
    patternBrush(1, 8, 8);
    ClipRegion region{};
    region.header.type = OBJ_CLIPREGION;
    region.x = 4;
    region.y = 3;
    region.width = 3;
    region.height = 2;
    target.clipRegion = &region;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 2, 2);
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The region is a local of this test, so the target must let go of it before the test ends.
    target.clipRegion = nullptr;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // The region's right and bottom edges are exclusive: columns 4 to 6 and rows 3 to 4
            // remain of a brush that would cover 2 to 9. The brush keeps its origin at 2,2, so
            // output pixel 4,3 shows brush pixel 2,1.
            const bool inside = x >= 4 && x < 7 && y >= 3 && y < 5;
            EXPECT_EQ(out(x, y), inside ? patternAt(x - 2, y - 2, 0x77) : 0x000020u) << x << "," << y;
        }
}

TEST_F(Output, ASelectedBrushIsDrawnInto)
{
    patternBrush(1, 3, 3);
    BrushNode *canvas = addBrush(2, 10, 10, pixelsFilled(10, 10, 0x101010));
    RenderTarget brushTarget{};
    gfx_InitRenderTarget(&brushTarget, OBJ_BRUSH, canvas, 0, nullptr,
                         canvas->bitmaps.pixels, nullptr, nullptr, nullptr, 10, 10, 32, 1);
    brushTarget.owner.id = 2;
    // Marked as prepared, the target can be drawn into without a prepare callback, and none is
    // installed here.
    brushTarget.prepared = 1;
    display->selection.targetType = SELTARGET_PIXELS;
    display->selection.pixels = canvas->bitmaps.pixels;
    disp_SetCurrentOutput(&brushTarget);
    // At x = 8 only two of the brush's three columns fit into the canvas of width 10, so this also
    // covers clipping at the right edge of the selected bitmap.
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 8, 1);
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(at(canvas->bitmaps.pixels, 8, 1), patternAt(0, 0, 0x77));
    // The last column that fits: canvas pixel 9,3 is brush pixel 9 - 8 = 1, 3 - 1 = 2.
    EXPECT_EQ(at(canvas->bitmaps.pixels, 9, 3), patternAt(1, 2, 0x77));
    EXPECT_EQ(at(canvas->bitmaps.pixels, 7, 1), 0x101010u);
    EXPECT_TRUE(drawingUntouched());
    display->selection.targetType = SELTARGET_DISPLAY;
    display->selection.pixels = nullptr;
}

// Drawing a brush into its own selection ends that selection first; a selection not yet prepared
// is prepared, and its refusal ends the draw.
TEST_F(Output, SelectionsAreEndedOrPreparedBeforeTheDraw)
{
    patternBrush(1, 3, 3);
    BrushNode *canvas = addBrush(2, 10, 10, pixelsFilled(10, 10, 0x101010));
    RenderTarget brushTarget{};
    gfx_InitRenderTarget(&brushTarget, OBJ_BRUSH, canvas, 0, nullptr, canvas->bitmaps.pixels, nullptr, nullptr,
                         nullptr, 10, 10, 32, 1);
    brushTarget.owner.id = 2;
    // Has to be run again after a selection was ended, because endSelection resets the target type
    // and the pixels and makes the display the output.
    auto select = [&] {
        display->selection.targetType = SELTARGET_PIXELS;
        display->selection.pixels = canvas->bitmaps.pixels;
        display->selection.end = endSelection;
        display->selection.prepare = prepareSelection;
        disp_SetCurrentOutput(&brushTarget);
    };
    g_displayTarget = &target;
    g_endCalls = g_prepareCalls = g_prepareAnswer = 0;
    select();
    // Number 2 is also the owner id of the selected target, which is what makes this a draw of the
    // brush into itself.
    RenderObjectArgs self = args(OBJ_BRUSH, 2, 0, 0);
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&self), 0);
    EXPECT_EQ(g_endCalls, 1);
    EXPECT_EQ(g_prepareCalls, 0) << "the display is the output once the selection ended";
    EXPECT_EQ(out(0, 0), 0x101010u) << "the brush went to the display";

    select();
    RenderObjectArgs other = args(OBJ_BRUSH, 1, 0, 0);
    g_prepareAnswer = ERR_NOPALETTEMODE;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&other), ERR_NOPALETTEMODE);
    EXPECT_EQ(g_prepareCalls, 1);
    EXPECT_EQ(at(canvas->bitmaps.pixels, 0, 0), 0x101010u);
    // The refusal left the target unprepared, so the same draw asks a second time and now goes
    // through.
    g_prepareAnswer = 0;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&other), 0);
    EXPECT_EQ(g_prepareCalls, 2);
    EXPECT_EQ(at(canvas->bitmaps.pixels, 0, 0), patternAt(0, 0, 0x77));
    // With the field set the draw goes straight to the canvas: the prepare count stays at 2.
    brushTarget.prepared = 1;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&other), 0);
    EXPECT_EQ(g_prepareCalls, 2);
    EXPECT_EQ(g_endCalls, 1);
    // A fresh state also drops the two callbacks, and the output goes back to the fixture's target
    // because brushTarget is a local.
    display->selection = SelectionState{};
    display->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentOutput(&target);
}

// ---------------------------------------------------------------------------------------------
// Layers

TEST_F(Output, WithLayersTheBrushBecomesALayerAndTheRectangleIsRedrawn)
{
    patternBrush(1, 6, 4);
    display->layersOn = 1;
    DrawTags tags;
    gfx_GetDefaultDrawTags(&tags);
    std::strcpy(tags.name, "hero");
    // A 3 x 2 part starting at 1,2 of the 6 x 4 brush, with numbers that differ from the position
    // 7,5, so that swapped arguments would show in the record.
    RenderObjectArgs a = args(OBJ_BRUSHPART, 1, 7, 5);
    a.sx = 1;
    a.sy = 2;
    a.width = 3;
    a.height = 2;
    a.tags = &tags;
    a.layer = 12;        // replaced by -1: only the layers library hands its own
    a.layerExtra = 0x5A;
    a.flags = 0x800;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_EQ(layerCalls.inserts.size(), 1u);
    const LayerInsert &l = layerCalls.inserts[0];
    EXPECT_EQ(l.type, OBJ_BRUSHPART);
    EXPECT_EQ(l.id.id, 1);
    EXPECT_EQ(l.sx, 1);
    EXPECT_EQ(l.sy, 2);
    EXPECT_EQ(l.x, 7);
    EXPECT_EQ(l.y, 5);
    EXPECT_EQ(l.width, 3);
    EXPECT_EQ(l.height, 2);
    EXPECT_STREQ(l.tags.name, "hero");
    EXPECT_EQ(l.transform.m0, 1.0);
    EXPECT_EQ(l.pixels, nullptr) << "the layer refers to the brush";
    EXPECT_EQ(l.layer, -1);
    // The caller's own bit 0x800 is kept and the renderer adds bit 2 to it.
    EXPECT_EQ(l.flags, 0x802u);
    EXPECT_EQ(l.extra, 0x5Au);
    // The redrawing blit: the layers compose the rectangle, nothing is drawn from the brush.
    ASSERT_EQ(shows.composes.size(), 2u);
    EXPECT_EQ(shows.composes[0].who, "layers");
    EXPECT_EQ(shows.composes[0].x, 7);
    EXPECT_EQ(shows.composes[0].width, 3);
    EXPECT_TRUE(drawingUntouched());
}

TEST_F(Output, TheRedrawFollowsALayerOnlyForAPlainDraw)
{
    patternBrush(1, 6, 4);
    display->layersOn = 1;
    // The turn and the effects are each tried alone, so that a case which still redraws points at
    // one cause.
    DrawTransform turn = rotated(30, 6, 4);
    DrawTags effects;
    gfx_GetDefaultDrawTags(&effects);
    effects.effects = 1;
    struct Case {
        const char *name;
        DrawTransform *transform;
        DrawTags *tags;
        uint32_t flags;
        bool redraw;
    } cases[] = {
        {"plain", nullptr, nullptr, 0, true},
        {"rotated", &turn, nullptr, 0, false},
        {"effects", nullptr, &effects, 0, false},
        {"flag 4", nullptr, nullptr, RENDER_NOBLITAFTERLAYER, false},
        {"flag 1", nullptr, nullptr, RENDER_NOBLIT, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both recorders are emptied for every case, so the counts below belong to this draw
        // alone. The insertion happens in all five cases; only the redraw after it differs.
        shows.clear();
        layerCalls.clear();
        RenderObjectArgs a = args(OBJ_BRUSH, 1, 2, 2);
        a.transform = c.transform;
        a.tags = c.tags;
        a.flags = c.flags;
        ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
        EXPECT_EQ(layerCalls.inserts.size(), 1u);
        EXPECT_EQ(!shows.composes.empty(), c.redraw);
    }
}

TEST_F(Output, TheLayersLibraryKeepsItsLayerAndDrawsItself)
{
    patternBrush(1, 6, 4);
    display->layersOn = 1;
    DrawTransform t;
    gfx_GetDefaultDrawTransform(&t);
    // The matrix is deliberately left at its defaults, where m0 is 1.0. The 2.0 found in the
    // record below can therefore come only from the renderer computing it again.
    t.scaleX = 2.0;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 2, 2);
    // With RENDER_LAYERCALLER set this value has to reach the insertion unchanged, whereas a draw
    // without the flag has its layer replaced by -1.
    a.layer = 4;
    a.transform = &t;
    a.flags = RENDER_LAYERCALLER;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_EQ(layerCalls.inserts.size(), 1u);
    EXPECT_EQ(layerCalls.inserts[0].layer, 4);
    EXPECT_EQ(layerCalls.inserts[0].flags, uint32_t(RENDER_LAYERCALLER | RENDER_LAYERINSERT));
    // The transform was computed again for the brush's size.
    EXPECT_EQ(layerCalls.inserts[0].transform.m0, 2.0);
    EXPECT_TRUE(shows.composes.empty());
}

TEST_F(Output, AFailedInsertionDrawsNothing)
{
    patternBrush(1, 6, 4);
    display->layersOn = 1;
    // The recorder still notes the call and then returns this answer, which the renderer must pass
    // on without the redraw that normally follows.
    layerCalls.insertAnswer = ERR_MEM;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 2, 2);
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_MEM);
    EXPECT_TRUE(shows.composes.empty());
    EXPECT_TRUE(shows.refreshes.empty());
}

TEST_F(Output, APictureRenderedWithItsLayersGoesToTheLayerAsACopy)
{
    addPicture(5, 10, 6, pixelsPattern(10, 6, 0x55));
    display->layersOn = 1;
    layerCalls.insertAnswer = ERR_MEM;  // the insertion frees the copy it was handed
    RenderObjectArgs a = args(OBJ_BGPICPART, 5, 0, 0);
    a.sx = 2;
    a.sy = 1;
    a.width = 4;
    a.height = 3;
    a.bgpicLayers = 1;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_MEM);
    layerCalls.insertAnswer = 0;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_EQ(layerCalls.inserts.size(), 2u);
    // The refused insertion is recorded as well, so the successful one is the second entry.
    const LayerInsert &l = layerCalls.inserts[1];
    // Only the pointer may be tested: the recorder frees the bitmaps of an insertion before it
    // returns, so reading pixels through it would touch freed memory.
    ASSERT_NE(l.pixels, nullptr);
    EXPECT_EQ(l.width, 4);
    EXPECT_EQ(l.height, 3);
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST_F(Output, RefusalsDrawNothing)
{
    // Each brush fits one refusal: 1 is a vector image asked for a part, 2 has pens of depth 8, 3
    // is a vector image already transformed, and 4 is an ordinary brush for the cases where the
    // fault lies elsewhere.
    BrushNode *vector = patternBrush(1, 4, 4);
    vector->imageType = IMAGETYPE_VECTOR;
    EngineBitmap *pens = gfx_AllocPenPlane(4, 4, 1);
    BrushNode *deep = addBrush(2, 4, 4, nullptr, nullptr, nullptr, pens, grayPalette());
    deep->depth = 8;
    BrushNode *transformedVector = patternBrush(3, 4, 4);
    transformedVector->imageType = IMAGETYPE_VECTOR;
    transformedVector->vectorTransformed = 1;
    patternBrush(4, 4, 4);
    struct Case {
        const char *name;
        int32_t type, id;
        int32_t width;
        bool penMode, layers, noDisplay;
        int32_t want;
    } cases[] = {
        {"part of a vector brush", OBJ_BRUSHPART, 1, 2, false, false, false, ERR_BRUSHTYPE},
        {"deeper than the display", OBJ_BRUSH, 2, 0, true, false, false, ERR_DEPTHMISMATCH},
        {"transformed vector as layer", OBJ_BRUSH, 3, 0, false, true, false, ERR_TFVBRUSH},
        {"no display", OBJ_BRUSH, 4, 0, false, false, true, ERR_OUTPUTDEVICE},
        {"no such brush", OBJ_BRUSH, 99, 0, false, false, false, ERR_FINDBRUSH},
        {"no such picture", OBJ_BGPICPART, 99, 2, false, false, false, ERR_FINDBGPIC},
        {"unknown type", 77, 4, 0, false, false, false, ERR_WRONGUSAGE},
    };
    const int32_t savedMode = pal_PaletteMode;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The output depth of 4 is set for every case but matters only in pen mode, where the
        // brush of depth 8 exceeds it. The other cases run in remap mode and must fail for their
        // own reason.
        target.depth = 4;
        display->palettePicture = 1;
        pal_PaletteMode = c.penMode ? PALETTEMODE_PEN : PALETTEMODE_REMAP;
        display->layersOn = c.layers;
        if (c.noDisplay)
            disp_SetCurrentDisplay(nullptr);
        RenderObjectArgs a = args(c.type, c.id, 0, 0);
        a.width = a.height = c.width;
        EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), c.want);
        // Put back at once, since the next case and the fixture's TearDown need a current display.
        disp_SetCurrentDisplay(display);
        EXPECT_TRUE(drawingUntouched());
        EXPECT_TRUE(layerCalls.inserts.empty());
    }
    // The palette mode is a global that outlives the test. The loop checks with EXPECT only, so a
    // failing case still reaches these restoring lines.
    pal_PaletteMode = savedMode;
    display->palettePicture = 0;
    display->layersOn = 0;
}

// Every allocation of a styled draw refused in turn: each draw fails cleanly or succeeds, and
// LeakSanitizer sees nothing left over.
TEST_F(Output, AllocationFailuresLeaveNothingBehind)
{
    EngineBitmap *pixels = pixelsPattern(9, 7);
    EngineBitmap *mask = gfx_AllocMask(pixels, 9, 7, 1, nullptr, 0);
    // Draws a diagonal that wraps at the mask's height: column 6 marks row 6, column 7 row 0 and
    // column 8 row 1, so the writes stay inside 9 x 7.
    for (int32_t i = 0; i < 9; i++)
        gfx_WritePixel(mask, i, i % 7, MASKVISIBLE, 1);
    addBrush(1, 9, 7, pixels, mask);
    DrawTransform t = rotated(30, 9, 7);
    DrawTags tags;
    gfx_GetDefaultDrawTags(&tags);
    tags.transparency = 90;
    gfx_SetFilterDefaults(&tags.filters[FILTER_INVERT], FILTER_INVERT);
    int32_t failures = 0;
    // Round n refuses the n-th allocation of the draw. The loop ends with the first draw that
    // succeeds, normally once n is past the last allocation, and the bound of 200 keeps a draw
    // that goes on failing from looping forever.
    for (uint32_t n = 1; n < 200; n++) {
        RenderObjectArgs a = args(OBJ_BRUSH, 1, 4, 4);
        a.transform = &t;
        a.tags = &tags;
        os_FailNthAlloc(n);
        const int32_t rc = gfx_RenderStyledObjectArgs(&a);
        // Switched off before anything else runs, so that a refusal still pending cannot hit an
        // allocation outside the draw.
        os_FailNthAlloc(0);
        if (rc == 0)
            break;
        failures++;
        EXPECT_TRUE(rc == ERR_MEM || rc == ERR_BITMAP || rc == ERR_ALLOCMASK || rc == ERR_ALLOCALPHA) << rc;
    }
    // At least three rounds must have failed; without this the test would pass even if the
    // refusals never reached the draw.
    EXPECT_GT(failures, 2);
    // Without transform the fade works on the brush's own planes through a new alpha channel.
    DrawTags fade;
    gfx_GetDefaultDrawTags(&fade);
    fade.transparency = 90;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 4, 4);
    a.tags = &fade;
    // The first allocation of this draw is the alpha channel, so the exact code is known here,
    // while the loop above has to accept four.
    os_FailNthAlloc(1);
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_ALLOCALPHA);
    os_FailNthAlloc(0);
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST_F(Output, TextsLandByTheirOffsetsAndPrintMovesTheCursor)
{
    textCalls.image = {7, 3, 0xC0C0C0};
    TextDrawData text{};
    text.type = OBJ_PRINT;
    text.offsetX = 2;
    text.offsetY = -1;
    text.advanceX = 9;
    text.advanceY = 12;
    display->cursorX = 4;
    display->cursorY = 5;
    display->textMarginLeft = 3;
    RenderObjectArgs a = args(OBJ_PRINT, 0, 10, 6);
    a.text = &text;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The image starts at 10 + 2 = 12 and 6 - 1 = 5. Being 7 x 3, it ends at 18,7, and the next
    // two checks look just outside its left and right edges.
    EXPECT_EQ(out(12, 5), 0xC0C0C0u);
    EXPECT_EQ(out(18, 7), 0xC0C0C0u);
    EXPECT_EQ(out(11, 5), 0x000020u);
    EXPECT_EQ(out(19, 7), 0x000020u);
    // The text did not end on its line: the cursor goes back to the margin.
    EXPECT_EQ(display->cursorX, 3 + 9);
    EXPECT_EQ(display->cursorY, 5 + 12);
    text.endedOnLine = 1;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // A text that ended on its line continues from the cursor, so the second advance adds to the
    // 12 and 17 left by the first draw.
    EXPECT_EQ(display->cursorX, 12 + 9);
    EXPECT_EQ(display->cursorY, 17 + 12);
    // TextOut and the layers library's own draws leave the cursor alone.
    a.type = OBJ_TEXTOUT;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    a.type = OBJ_PRINT;
    a.flags = RENDER_LAYERCALLER;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // Still the 12 + 9 of the second draw, although the third and fourth draws rendered their text
    // too, as the count of 4 shows.
    EXPECT_EQ(display->cursorX, 21);
    EXPECT_EQ(textCalls.renders, 4);
}

TEST_F(Output, AColourFilterMakesTheTextRenderWithPixels)
{
    textCalls.image = {4, 2, 0xFFFFFF};
    TextDrawData text{};
    text.type = OBJ_TEXTOUT;
    DrawTags tint;
    gfx_GetDefaultDrawTags(&tint);
    // Giving this one slot its defaults is enough to count as a colour filter; the tags are
    // otherwise plain.
    gfx_SetFilterDefaults(&tint.filters[FILTER_GRAYSCALE], FILTER_GRAYSCALE);
    RenderObjectArgs a = args(OBJ_TEXTOUT, 0, 0, 0);
    a.text = &text;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(textCalls.lastColourFilter, 0u);
    a.tags = &tint;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(textCalls.lastColourFilter, 1u);
    // The tags are taken away so that the flag alone has to ask for the colour filter.
    a.tags = nullptr;
    a.flags = RENDER_COLORFILTER;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(textCalls.lastColourFilter, 1u);
}

TEST_F(Output, WithLayersATextStoresItsOffsetsAndBecomesATextLayer)
{
    textCalls.image = {4, 2, 0xFFFFFF};
    display->layersOn = 1;
    TextDrawData text{};
    text.type = OBJ_TEXTOUT;
    text.offsetX = 3;
    text.offsetY = 1;
    RenderObjectArgs a = args(OBJ_TEXTOUT, 0, 5, 5);
    a.text = &text;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The renderer writes the offsets back into the caller's record, so the layer made from it can
    // place its image later.
    EXPECT_EQ(text.imageOffsetX, 3);
    EXPECT_EQ(text.imageOffsetY, 1);
    // Counts the insertions that carry a finished image; layers of text objects go through another
    // function with a counter of its own.
    ASSERT_EQ(textCalls.textOutLayers, 1);
    // The layer gets the position with the offsets already added: 5 + 3 = 8 and 5 + 1 = 6.
    EXPECT_EQ(textCalls.lastLayerX, 8);
    EXPECT_EQ(textCalls.lastLayerY, 6);
    EXPECT_EQ(textCalls.lastLayerFlags, uint32_t(RENDER_LAYERINSERT));
}

// ---------------------------------------------------------------------------------------------
// Transform-only mode

TEST_F(Output, TransformOnlyFromTheRecordHandsBackTheNewImage)
{
    EngineBitmap *pens = gfx_AllocPenPlane(4, 3, 1);
    Bytes bytes(12);
    // The pens run from 1 to 12 row by row, so each value names its place: the last pixel, 3,2,
    // holds 12.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i + 1);
    setPlaneBytes(pens, bytes, 4, 3);
    uint32_t *pal = grayPalette();
    // A colour that the grey ramp does not contain, so finding it in the new palette proves that
    // the entries were carried over.
    pal[7] = 0x123456;
    RenderBitmapRecord record{};
    record.pens = pens;
    record.palette = pal;
    record.transparentPen = 0;
    record.width = 4;
    record.height = 3;
    DrawTransform t;
    gfx_GetDefaultDrawTransform(&t);
    t.scaleX = t.scaleY = 2.0;
    gfx_UpdateStyleMatrix(&t, 4, 3);
    RenderObjectArgs a = args(OBJ_BRUSH, 0, 0, 0);
    a.width = 4;
    a.height = 3;
    a.transform = &t;
    a.bitmaps = &record;
    a.flags = RENDER_TRANSFORMONLY | RENDER_FROMRECORD;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(record.width, 8);
    EXPECT_EQ(record.height, 6);
    ASSERT_NE(record.pens, nullptr);
    // The record now names new planes and no longer the ones it came with, which stay with their
    // owners: the test frees the old pens itself and the fixture frees the old palette.
    EXPECT_NE(record.pens, pens);
    ASSERT_NE(record.palette, nullptr);
    EXPECT_NE(record.palette, pal);
    EXPECT_EQ(record.palette[7], 0x123456u);
    uint8_t *p;
    int32_t row;
    const uintptr_t tok = gfx_LockBitmap(record.pens, &p, &row, 0);
    ASSERT_NE(tok, 0u);
    // Doubling makes 8 x 6, and its last pixel 7,5 falls back on source pixel 3,2, which holds 12.
    EXPECT_EQ(p[5 * row + 7], 12) << "pens are scaled nearest";
    EXPECT_EQ(p[0], 1);
    gfx_UnlockBitmap(tok);
    EXPECT_TRUE(drawingUntouched());
    // The new set belongs to the caller after a transform-only draw, so the test frees the planes
    // and the palette here.
    gfx_FreeBitmapSet(&record.pixels, &record.mask, &record.alpha, &record.pens, &record.palette);
    gfx_FreePenPlane(pens);
}

TEST_F(Output, TransformOnlyOfALayerUpdatesItsImageAndOffset)
{
    EngineBitmap *pixels = pixelsPattern(6, 4);
    // The recorder only lends this image to the renderer and its clear does not free it, so the
    // test keeps the bitmap and frees it at the end.
    layerCalls.image.pixels = pixels;
    layerCalls.image.width = 6;
    layerCalls.image.height = 4;
    layerCalls.image.anchorX = 0.5;
    layerCalls.image.anchorY = 0.5;
    DrawTransform t = rotated(90, 6, 4);
    // Only the address is used, as a layer handle that can be recognised in the record. The layer
    // functions of the recorder store or ignore it and do not look behind it.
    int32_t layerStandIn = 0;
    RenderObjectArgs a = args(OBJ_BRUSH, 0, 20, 10);
    a.layer = reinterpret_cast<intptr_t>(&layerStandIn);
    a.width = 6;
    a.height = 4;
    a.transform = &t;
    a.flags = RENDER_TRANSFORMONLY | 0x1000;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_EQ(layerCalls.updates.size(), 1u);
    const LayerUpdate &u = layerCalls.updates[0];
    EXPECT_EQ(u.layer, reinterpret_cast<mvLayer *>(&layerStandIn));
    // A quarter turn swaps the sides, so 6 x 4 becomes 4 x 6.
    EXPECT_EQ(u.width, 4);
    EXPECT_EQ(u.height, 6);
    int32_t px, py, pw, ph;
    const double anchor[2] = {0.5, 0.5};
    // The expected corner comes from the same placement function the renderer's geometry is built
    // on; what is checked is that the renderer passes it the layer's anchor and position.
    gfx_TransformPlacement(20, 10, 0, 0, 6, 4, 6, 4, anchor, &t.m0, &px, &py, &pw, &ph, nullptr);
    EXPECT_EQ(u.x, px);
    EXPECT_EQ(u.y, py);
    // The offset leads from the new corner back to the requested position, so corner plus offset
    // gives 20,10 again.
    EXPECT_EQ(u.offsetX, 20 - px);
    EXPECT_EQ(u.offsetY, 10 - py);
    EXPECT_EQ(u.flags, uint32_t(RENDER_TRANSFORMONLY | 0x1000));
    ASSERT_NE(u.pixels, nullptr);
    // A quarter turn moves every corner to the next one.
    const uint32_t corners[4] = {at(u.pixels, 0, 0), at(u.pixels, 3, 0), at(u.pixels, 3, 5), at(u.pixels, 0, 5)};
    EXPECT_EQ(corners[1], patternAt(5, 3));
    EXPECT_EQ(corners[0], patternAt(5, 0)) << corners[2] << " " << corners[3];
    EXPECT_EQ(corners[2], patternAt(0, 3));
    EXPECT_EQ(corners[3], patternAt(0, 0));
    gfx_FreePixelBitmap(pixels);
}

// ---------------------------------------------------------------------------------------------
// Option tables

namespace {

// Adds a script state whose stack holds a number at index 1 and an empty option table at index 2.
// Tests fill the table, which lies on top, and pass optionsIndex = 2.
struct OptionTable : Output {
    VMState *L = nullptr;
    void SetUp() override
    {
        Output::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_PushNumber(L, 1);  // the object's argument
        vm_NewTable(L);       // the options, argument 2
    }
    void TearDown() override
    {
        vm_CloseState(L);
        Output::TearDown();
    }
};

}  // namespace

TEST_F(OptionTable, TheTableIsReadWithThePartSize)
{
    patternBrush(1, 4, 3);
    setNum(L, "scalex", 2.0);
    setNum(L, "scaley", 2.0);
    setNum(L, "anchorx", 0.5);
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 10, 4);
    a.vm = L;
    a.optionsIndex = 2;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // 8 x 6, its left edge half the unscaled width before the anchor point.
    int32_t px, py, pw, ph;
    double m[4];
    // The same scaling as the options ask for, built by hand, so the expected size does not depend
    // on how the table was read.
    gfx_MakeTransformMatrix(m, 0, 0, 4, 3, 2.0, 2.0, 0.0);
    const double anchor[2] = {0.5, 0.0};
    gfx_TransformPlacement(10, 4, 0, 0, 4, 3, 4, 3, anchor, m, &px, &py, &pw, &ph, nullptr);
    EXPECT_EQ(pw, 8);
    EXPECT_EQ(out(px - 2, py), patternAt(0, 0, 0x77));
    // The opposite corner 7,5 of the 8 x 6 result comes from the last brush pixel 3,2, which shows
    // that both directions were scaled.
    EXPECT_EQ(out(px - 2 + 7, py + 5), patternAt(3, 2, 0x77));
    EXPECT_EQ(out(px - 3, py), 0x000020u);
}

TEST_F(OptionTable, ATextsTrialReadEndsTheDrawOnAnError)
{
    textCalls.image = {4, 2, 0xFFFFFF};
    // An anchor of 3.0 is refused. The table is read before the text is rendered, so the render
    // count below stays at 0.
    setNum(L, "anchorx", 3.0);
    TextDrawData text{};
    text.type = OBJ_TEXTOUT;
    RenderObjectArgs a = args(OBJ_TEXTOUT, 0, 0, 0);
    a.vm = L;
    a.text = &text;
    a.optionsIndex = 2;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_WRONGUSAGE);
    EXPECT_EQ(textCalls.renders, 0);
    EXPECT_TRUE(drawingUntouched());
}

// ---------------------------------------------------------------------------------------------
// Anim frames

TEST_F(Output, AnAnimFrameIsShownAndFramesOutOfRangeAreRefused)
{
    AnimFrame frames[3]{};
    for (int32_t i = 0; i < 3; i++) {
        // Each frame has a colour of its own, 0x100000, 0x200000 and 0x300000, so the pixel read
        // back tells which frame was shown.
        frames[i].pixels = pixelsFilled(5, 4, uint32_t(0x100000 * (i + 1)));
        frames[i].depth = 32;
        frames[i].transparentPen = -1;
    }
    AnimNode anim{};
    anim.header.type = OBJ_ANIM;
    anim.header.id = 6;
    anim.frames = frames;
    anim.frameCount = 3;
    anim.width = 5;
    anim.height = 4;
    // The lookup works on this list of plain pointers. The node is a local, so the list has to be
    // emptied again before the test ends.
    testAnims = {&anim};
    // The valid frames are 0 to 2; these are the nearest numbers outside on either side.
    for (int32_t frame : {-1, 3}) {
        RenderObjectArgs a = args(OBJ_ANIM, 6, 0, 0);
        a.frame = frame;
        EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_ANIMFRAME) << frame;
    }
    EXPECT_TRUE(drawingUntouched());
    RenderObjectArgs a = args(OBJ_ANIM, 6, RIGHT, BOTTOM);
    a.frame = 2;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The placement constants push the 5 x 4 frame into the lower right corner of the 32 x 24
    // display, so it starts at 27,20 and column 26 keeps the background.
    EXPECT_EQ(out(w - 5, h - 4), 0x300000u);
    EXPECT_EQ(out(w - 6, h - 4), 0x000020u);
    a.id.id = 7;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_FINDANIM);
    testAnims.clear();
    for (AnimFrame &f : frames)
        gfx_FreePixelBitmap(f.pixels);
}
