// The offscreen library's commands run from assembled chunks in a VM of the test, on brushes and
// background pictures of the stand-in lists, with blits into the current output as a drawing
// command makes them; and the cursor state pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blit_fixture.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "gfx/gfx_select.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "support/vm_script.h"
#include "test_adapter.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

using namespace gfxtest;

namespace {

// Fixture that puts the offscreen commands into the globals of its own VM. Tests make objects with
// brush and picture, which also enter the library's lists so that commands find them by id, then
// issue commands through run and pixels through draw. Both vectors own their nodes until TearDown,
// so a test must not delete one itself.
struct Offscreen : DisplayFixture {
    VMState *L = nullptr;
    std::vector<BrushNode *> brushes;
    std::vector<BGPicNode *> pictures;
    // Set by linkDisplay alone; it tells TearDown that the global display list has to be emptied.
    bool linked = false;

    void SetUp() override
    {
        DisplayFixture::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // The globals table is on the stack while the library registers itself, because run later
        // fetches each command with getglobal. The stack is cleared afterwards so that tests start
        // from an empty one.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(offscreen_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // A test may finish with an object still selected, as AnotherSelectionEndsTheFirst does
        // with brush 1. The selection is ended first, while the VM and the selected object still
        // exist; further down both are gone.
        if (DisplayRecord *d = disp_GetCurrentDisplay())
            if (d->selection.targetType != SELTARGET_DISPLAY)
                gfx_EndSelection(L, d, 1);
        disp_SetCurrentDisplay(nullptr);
        // Clearing the head drops the whole list at once, so no record that a test linked is
        // carried into the next test.
        if (linked)
            *disp_DisplayListHead() = nullptr;
        for (BrushNode *b : brushes) {
            // The node leaves the library's list before its memory goes; otherwise the list would
            // keep a pointer to a deleted node.
            brush_RemoveNode(b);
            gfx_FreeBitmapSetSlots(&b->bitmaps);
            delete b;
        }
        for (BGPicNode *p : pictures) {
            bgpic_RemoveNode(p);
            // Drawing can add or drop a mask or an alpha channel, so the slots are looked at now
            // rather than assumed to be as picture left them.
            if (p->target.source.pixels)
                gfx_FreePixelBitmap(p->target.source.pixels);
            if (p->target.source.mask)
                gfx_FreeMask(p->target.source.mask);
            if (p->target.source.alpha)
                gfx_FreeAlpha(p->target.source.alpha);
            delete p;
        }
        // The selection target is a separate allocation from the display record. It is freed here
        // because the display is still reachable; the base TearDown has to run last.
        if (display)
            os_Free(display->selectionTarget);
        os_Free(gfx_SpareDisplay()->selectionTarget);
        // The spare record is not made by this fixture and is reached again by later tests, so the
        // pointer is cleared along with the free. Left in place, it would lead the next selection
        // to a freed block.
        gfx_SpareDisplay()->selectionTarget = nullptr;
        // The VM is closed only now because gfx_EndSelection above still takes it as an argument.
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        DisplayFixture::TearDown();
    }

    // A true-colour brush filled with the colour, or a palette brush (depth 4) of pens 1.
    BrushNode *brush(int32_t id, int32_t bw, int32_t bh, bool pens = false)
    {
        // Value-initialised, so the mask and alpha slots start out null and a test that wants one
        // of them adds it itself.
        auto *b = new BrushNode{};
        b->header.id = id;
        b->width = bw;
        b->height = bh;
        b->transparentColor = -1;
        if (pens) {
            b->depth = 4;
            b->bitmaps.pens = planeWith(BITMAP_PENS, bw, bh, Bytes(size_t(bw * bh), 1));
            // 1024 bytes hold 256 entries of four bytes, a full table, although depth 4 has just
            // 16 pens.
            b->bitmaps.palette = static_cast<uint32_t *>(os_Alloc(1024, 1));
        } else {
            b->depth = 24;
            // 0x000099 is the colour tests look for to prove that a pixel was not drawn on.
            b->bitmaps.pixels = pixelsFilled(bw, bh, 0x000099);
        }
        brush_AppendNode(b);
        brushes.push_back(b);
        return b;
    }

    // A true-colour background picture filled with 0x000077, without mask, alpha channel or
    // palette. The library's list makes it findable by id, and the vector has TearDown free it.
    BGPicNode *picture(int32_t id, int32_t pw, int32_t ph)
    {
        auto *p = new BGPicNode{};
        gfx_InitRenderTarget(&p->target, OBJ_BGPIC, p, 0, nullptr, pixelsFilled(pw, ph, 0x000077), nullptr, nullptr,
                             nullptr, pw, ph, 24, 1);
        // The id is stored both here and in the node's header. It is written after
        // gfx_InitRenderTarget so that the initialisation cannot overwrite it.
        p->target.owner = ObjectId{id, nullptr};
        p->header.id = id;
        p->transparentColor = -1;
        bgpic_AppendNode(p);
        pictures.push_back(p);
        return p;
    }

    // The code a command returns (0 for success), run through the code-returning call.
    int32_t run(const std::string &command, const std::vector<std::string> &args = {})
    {
        // Arguments are pasted into the listing as text, so a string argument must bring its own
        // quotes, as "\"50%\"" does. For run("selectbrush", {"3", "1", "2"}) the listing loads 3,
        // 1 and 2 into r1 to r3 and calls with args=3.
        std::string listing = "function main source=\"t\" line=0\n  getglobal r0, \"" + command + "\"\n";
        // Register r0 already holds the command, so argument i goes into register i + 1.
        for (size_t i = 0; i < args.size(); i++)
            listing += "  loadconst r" + std::to_string(i + 1) + ", " + args[i] + "\n";
        listing += "  callcode r0, args=" + std::to_string(args.size()) + ", results=1\n  return r0, values=1\nend\n";
        // Without this, results of earlier calls would pile up on the stack, since run leaves its
        // result there.
        vm_SetTop(L, 0);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure here the number returned means nothing.
        EXPECT_EQ(mvtest::RunListing(L, listing), 0) << listing;
        return int32_t(vm_ToNumber(L, -1));
    }

    // What a drawing command does: prepare, then blit the w x h colour into the output's selection.
    void draw(int32_t x, int32_t y, int32_t dw, int32_t dh, uint32_t color)
    {
        // The fatal assertions in this helper leave draw only, not the test that called it, so the
        // test goes on with its own checks.
        DisplayRecord *d = disp_GetCurrentDisplay();
        ASSERT_NE(d, nullptr);
        // The prepare hook is optional. It has to run before the slots of the selection are read
        // for the blit, since preparing can create or drop planes, and a slot read earlier could
        // be stale.
        if (d->selection.prepare) {
            ASSERT_EQ(d->selection.prepare(L), 0);
        }
        // Allocated after the checks, so that an early return has nothing to free.
        EngineBitmap *src = pixelsFilled(dw, dh, color);
        RenderTarget *out = disp_GetCurrentOutput();
        // The destination slots come from the display's selection, while the bounds come from the
        // current output. Source and destination sizes are equal, so nothing is scaled.
        gfx_Blit(L, src, 0, 0, d->selection.pixels, d->selection.pens, d->selection.palette, d->selection.depth, x, y,
                 dw, dh, dw, dh, out->sourceWidth, out->sourceHeight, 0, nullptr, nullptr, nullptr, nullptr, -1, -1,
                 -1, -1, nullptr, nullptr);
        gfx_FreePixelBitmap(src);
    }

    // Puts the record at the front of the global display list. The caller keeps ownership: the
    // list is emptied in TearDown, but the record is not freed there.
    void linkDisplay(DisplayRecord *d)
    {
        d->header.next = *disp_DisplayListHead();
        *disp_DisplayListHead() = &d->header;
        linked = true;
    }
};

}  // namespace

TEST_F(Offscreen, ABrushSelectedTakesTheDrawingUntilEndSelect)
{
    makeDisplay();
    BrushNode *b = brush(1, 6, 4);
    // Four different non-zero values, so that after EndSelect a restored state cannot be mistaken
    // for the reset one or for two swapped fields.
    display->cursorX = 5;
    display->cursorY = 6;
    display->textMarginLeft = 2;
    display->textMarginRight = 9;
    display->layersOn = 1;
    ASSERT_EQ(run("selectbrush", {"1"}), 0);
    EXPECT_EQ(display->selection.targetType, SELTARGET_PIXELS);
    EXPECT_EQ(display->selection.pixels, b->bitmaps.pixels);
    RenderTarget *out = disp_GetCurrentOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, display->selectionTarget);
    EXPECT_EQ(out->sourceWidth, 6);
    EXPECT_EQ(out->ownerKind, OBJ_BRUSH);
    EXPECT_EQ(display->layersOn, 0u) << "layers are off while an object is selected";
    EXPECT_EQ(display->cursorX, 0);
    // The right margin is the last column of the brush: width 6 gives 5.
    EXPECT_EQ(display->textMarginRight, 5);
    // The 3 x 2 block at (2, 1) covers columns 2 to 4 and rows 1 to 2. Pixel (2, 1) is its first,
    // and (5, 3) lies outside and keeps the fill.
    draw(2, 1, 3, 2, 0xFF0000);
    EXPECT_EQ(at(b->bitmaps.pixels, 2, 1), 0xFF0000u);
    EXPECT_EQ(at(b->bitmaps.pixels, 5, 3), 0x000099u);
    EXPECT_EQ(at(display->backgroundCopy.pixels, 2, 1), 0x20u) << "the display is left alone";
    EXPECT_TRUE(shows.refreshes.empty());
    // Selecting it again changes nothing: the selection stays prepared.
    ASSERT_EQ(out->prepared, 1u);
    // If the command ended the selection and began it anew, the prepared flag set by draw would be
    // lost.
    ASSERT_EQ(run("selectbrush", {"1"}), 0);
    EXPECT_EQ(out->prepared, 1u);
    ASSERT_EQ(run("endselect"), 0);
    EXPECT_EQ(display->selection.targetType, SELTARGET_DISPLAY);
    EXPECT_EQ(display->selection.pixels, nullptr);
    EXPECT_EQ(disp_GetCurrentOutput(), &target);
    EXPECT_EQ(display->cursorX, 5);
    EXPECT_EQ(display->cursorY, 6);
    EXPECT_EQ(display->textMarginLeft, 2);
    EXPECT_EQ(display->textMarginRight, 9);
    EXPECT_EQ(display->layersOn, 1u);
    // With a display present the answer is ERR_WRONGUSAGE; without any display it is
    // ERR_OUTPUTDEVICE, as WithoutADisplayTheSpareRecordCarriesTheSelection checks.
    EXPECT_EQ(run("endselect"), ERR_WRONGUSAGE) << "nothing is selected";
}

TEST_F(Offscreen, AnotherSelectionEndsTheFirst)
{
    makeDisplay();
    brush(1, 4, 4);
    BrushNode *b2 = brush(2, 3, 3);
    // This value shows the order of events. The first selection saves 1 and switches layers off.
    // Were the second to start without ending the first, it would save 0, and EndSelect would
    // leave layers off.
    display->layersOn = 1;
    ASSERT_EQ(run("selectbrush", {"1"}), 0);
    ASSERT_EQ(run("selectbrush", {"2"}), 0);
    EXPECT_EQ(display->selection.pixels, b2->bitmaps.pixels);
    ASSERT_EQ(run("endselect"), 0);
    EXPECT_EQ(display->layersOn, 1u) << "the first selection's saved state was put back before the second";
    // A brush that is not found leaves the selection in force.
    ASSERT_EQ(run("selectbrush", {"1"}), 0);
    // The lookup must come before the old selection is ended, or a mistyped id would silently send
    // drawing back to the display.
    EXPECT_EQ(run("selectbrush", {"9"}), ERR_FINDBRUSH);
    EXPECT_EQ(display->selection.targetType, SELTARGET_PIXELS);
    EXPECT_EQ(disp_GetCurrentOutput(), display->selectionTarget);
}

TEST_F(Offscreen, WithoutADisplayTheSpareRecordCarriesTheSelection)
{
    BrushNode *b = brush(1, 5, 3);
    // makeDisplay is not called here, so there is no current display at all until the selection
    // brings in the spare record.
    EXPECT_EQ(run("endselect"), ERR_OUTPUTDEVICE);
    ASSERT_EQ(run("selectbrush", {"1"}), 0);
    DisplayRecord *spare = gfx_SpareDisplay();
    EXPECT_EQ(disp_GetCurrentDisplay(), spare);
    EXPECT_EQ(spare->selection.pixels, b->bitmaps.pixels);
    // Two blits: the spare stays current across them.
    draw(0, 0, 2, 2, 0x00FF00);
    EXPECT_EQ(disp_GetCurrentDisplay(), spare);
    // The 2 x 2 block at (3, 1) ends at (4, 2), the last pixel of the 5 x 3 brush, so the bounds
    // taken from the output are used up to the edge.
    draw(3, 1, 2, 2, 0x0000FF);
    EXPECT_EQ(at(b->bitmaps.pixels, 1, 1), 0x00FF00u);
    EXPECT_EQ(at(b->bitmaps.pixels, 4, 2), 0x0000FFu);
    ASSERT_EQ(run("endselect"), 0);
    // The spare is current only for as long as the selection lasts. Afterwards there is again
    // neither a display nor an output.
    EXPECT_EQ(disp_GetCurrentDisplay(), nullptr);
    EXPECT_EQ(disp_GetCurrentOutput(), nullptr);
}

TEST_F(Offscreen, SelectMaskGivesABrushAVisibleMaskAndDropsItsAlpha)
{
    makeDisplay();
    BrushNode *b = brush(1, 6, 3);
    b->bitmaps.alpha = planeWith(BITMAP_ALPHA, 6, 3, Bytes(18, 50));
    // The mode decides what drawing writes into the mask: with MASKINVISIBLE the blitted area is
    // cleared to 0, whatever its colour.
    gfx_MaskMode = MASKINVISIBLE;
    ASSERT_EQ(run("selectmask", {"1"}), 0);
    EXPECT_EQ(display->selection.targetType, MASK);
    EXPECT_EQ(display->selection.pixels, nullptr);
    draw(1, 1, 3, 1, 0xFFFFFF);
    ASSERT_NE(b->bitmaps.mask, nullptr);
    EXPECT_EQ(b->bitmaps.alpha, nullptr) << "an object keeps a mask or an alpha channel, not both";
    // Both copies of the pointer, in the selection and in the selection target, must be cleared
    // with the brush's own slot, or later drawing would reach the dropped channel.
    EXPECT_EQ(display->selection.alpha, nullptr);
    EXPECT_EQ(display->selectionTarget->source.alpha, nullptr);
    // The mask starts out fully set, and the 3 x 1 block at (1, 1) clears columns 1 to 3 of the
    // middle row.
    EXPECT_EQ(maskRows(b->bitmaps.mask, 6, 3), (std::vector<std::string>{"111111", "1...11", "111111"}));
    ASSERT_EQ(run("endselect"), 0);
    // SelectAlphaChannel: an opaque channel, the mask dropped; drawing writes the intensity.
    gfx_AlphaIntensity = 40;
    ASSERT_EQ(run("selectalphachannel", {"1"}), 0);
    draw(0, 0, 2, 1, 0);
    EXPECT_EQ(b->bitmaps.mask, nullptr);
    ASSERT_NE(b->bitmaps.alpha, nullptr);
    // In the first row, two pixels carry the intensity 40 and the other four are 255. The brush's
    // earlier channel was filled with 50, so 255 shows that a new one was made.
    EXPECT_EQ(planeBytes(b->bitmaps.alpha, 6, 1), (Bytes{40, 40, 255, 255, 255, 255}));
    ASSERT_EQ(run("endselect"), 0);
}

TEST_F(Offscreen, PaletteBrushesDrawIntoTheirPens)
{
    makeDisplay();
    BrushNode *b = brush(3, 4, 2, true);
    // Both refusals come before any selection starts, so the display remains the target.
    EXPECT_EQ(run("selectmask", {"3"}), ERR_NOPALETTEIMAGE);
    EXPECT_EQ(run("selectalphachannel", {"3"}), ERR_NOPALETTEIMAGE);
    EXPECT_EQ(display->selection.targetType, SELTARGET_DISPLAY);
    // For a palette brush the extra arguments 1 and 2 have no effect on the selection: mode stays
    // SELMODE_NORMAL and comboAlphaMode stays 0. The target type is ALPHACHANNEL even though the
    // drawing goes to the pens.
    ASSERT_EQ(run("selectbrush", {"3", "1", "2"}), 0);
    EXPECT_EQ(display->selection.targetType, ALPHACHANNEL);
    EXPECT_EQ(display->selection.pens, b->bitmaps.pens);
    EXPECT_EQ(display->selection.mode, SELMODE_NORMAL);
    EXPECT_EQ(display->selection.comboAlphaMode, 0);
    ASSERT_EQ(run("selectbrush", {"3"}), 0) << "selected already";
    EXPECT_EQ(display->selection.targetType, ALPHACHANNEL);
    // Pen mode: the draw pen must lie inside the brush's depth.
    pal_PaletteMode = PALETTEMODE_PEN;
    // Depth 4 allows pens 0 to 15, so 16 is the first one refused and 15 the last one accepted.
    // The check sits in prepare, which means a bad pen is reported at drawing time and not by
    // SelectBrush.
    gfx_DrawPen = 16;
    EXPECT_EQ(display->selection.prepare(L), ERR_PENRANGE);
    gfx_DrawPen = 15;
    EXPECT_EQ(display->selection.prepare(L), 0);
    // Forgets earlier calls, so that the count below belongs to this one blit.
    remapCalls.clear();
    draw(1, 0, 2, 2, 0x123456);
    // The colours go to the remapper into the brush's pens (its pen-mode result is tested with it).
    ASSERT_EQ(remapCalls.size(), 1u);
    EXPECT_EQ(remapCalls[0].dx, 1);
    EXPECT_EQ(remapCalls[0].width, 2);
    uint8_t *p;
    int32_t row;
    // Locking the plane yields its address for the comparison. The remapper is given the start of
    // the plane, with the position passed separately as dx.
    uintptr_t t = gfx_LockBitmap(b->bitmaps.pens, &p, &row, 0);
    EXPECT_EQ(remapCalls[0].destinationPens, p);
    gfx_UnlockBitmap(t);
    ASSERT_EQ(run("endselect"), 0);
}

TEST_F(Offscreen, SelectingABGPicInLayersMode)
{
    makeDisplay();
    // The picture has the display's own size and becomes the one it shows; the second picture is
    // there to be refused.
    BGPicNode *own = picture(1, w, h);
    BGPicNode *other = picture(2, 8, 8);
    display->bgpic = own;
    own->target.palette = palette;
    EXPECT_EQ(run("selectbgpic", {"1"}), ERR_NOLAYERS);
    display->layersOn = 1;
    // A picture that another display shows.
    DisplayRecord *second = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
    second->header.type = 21;
    second->bgpic = other;
    // From here on picture 2 counts as shown elsewhere, which is what makes its selection fail.
    linkDisplay(second);
    EXPECT_EQ(run("selectbgpic", {"2"}), ERR_SELECTBGPIC);
    EXPECT_EQ(run("selectbgpic", {"9"}), ERR_FINDBGPIC);
    // Its own picture: the rectangles of refreshes are collected and redrawn at the end.
    ASSERT_EQ(run("selectbgpic", {"1"}), 0);
    EXPECT_EQ(display->selection.targetType, SELTARGET_BGPIC);
    EXPECT_EQ(disp_GetCurrentOutput(), &own->target);
    EXPECT_EQ(display->layersOn, 1u) << "drawing adds layers";
    EXPECT_EQ(display->dirty.capacity, 1024);
    EXPECT_EQ(display->dirty.count, 0);
    // Each refresh is stored as it arrives, so the count reaches 3 although the first two
    // rectangles touch. Merging waits until the end of the selection.
    gfx_RefreshOutputRect(L, 1, 1, 2, 2);
    gfx_RefreshOutputRect(L, 3, 1, 2, 2);
    gfx_RefreshOutputRect(L, 10, 5, 2, 2);
    EXPECT_EQ(display->dirty.count, 3);
    EXPECT_TRUE(shows.order.empty()) << "nothing is shown during the selection";
    // Beginning again would reset the collected rectangles and lose their redraw; the count of 3
    // proves that nothing was restarted.
    ASSERT_EQ(run("selectbgpic", {"1"}), 0) << "selected already";
    EXPECT_EQ(display->dirty.count, 3);
    ASSERT_EQ(run("endselect"), 0);
    EXPECT_EQ(display->selection.targetType, SELTARGET_DISPLAY);
    EXPECT_TRUE(own->target.modified);
    // Two rectangles merged into one, and the third: each redrawn and shown.
    ASSERT_EQ(shows.refreshes.size(), 2u);
    // The first two rectangles span columns 1 to 2 and 3 to 4 of the same rows, which makes one of
    // width 4 at column 1. The third starts at column 10, touches neither and stays separate.
    EXPECT_EQ(shows.refreshes[0].dx, 1);
    EXPECT_EQ(shows.refreshes[0].width, 4);
    EXPECT_EQ(shows.refreshes[1].dx, 10);
    os_Free(second);
}

TEST_F(Offscreen, ABGPicSelectedForItsPixelsIsRebuiltOnlyWhenDrawnInto)
{
    makeDisplay();
    BGPicNode *pic = picture(4, 10, 6);
    // With 0 as second argument the pixels themselves are the target, and no layers are needed,
    // unlike in the one-argument form.
    ASSERT_EQ(run("selectbgpic", {"4", "0"}), 0);
    EXPECT_EQ(display->selection.targetType, SELTARGET_PIXELS);
    ASSERT_EQ(run("endselect"), 0);
    EXPECT_TRUE(shows.pictureUpdates.empty()) << "never drawn into: nothing to rebuild";
    ASSERT_EQ(run("selectbgpic", {"4", "0"}), 0);
    draw(2, 2, 3, 3, 0x00FF00);
    // The 3 x 3 block at (2, 2) has its centre here.
    EXPECT_EQ(at(pic->target.source.pixels, 3, 3), 0x00FF00u);
    ASSERT_EQ(run("endselect"), 0);
    ASSERT_EQ(shows.pictureUpdates.size(), 1u);
    EXPECT_EQ(shows.pictureUpdates[0].bgpic, pic);
    EXPECT_EQ(shows.pictureUpdates[0].pixels, pic->target.source.pixels) << "the picture drawn into is the new base";
    EXPECT_EQ(shows.pictureUpdates[0].fullSize, 1u);
    // A vector picture cannot be drawn into.
    pic->imageType = IMAGETYPE_VECTOR;
    EXPECT_EQ(run("selectbgpic", {"4", "0"}), ERR_BGPICTYPE);
}

TEST_F(Offscreen, SelectLayerRefusesInOrder)
{
    // Each step removes the reason for the previous refusal, so the sequence fixes which check
    // wins: output device first, then the kind of selection, then layers, and the range last.
    EXPECT_EQ(run("selectlayer", {"1"}), ERR_OUTPUTDEVICE);
    makeDisplay();
    brush(1, 4, 4);
    ASSERT_EQ(run("selectbrush", {"1"}), 0);
    EXPECT_EQ(run("selectlayer", {"1"}), ERR_SELECTBRUSH);
    // The owner kind is overwritten by hand to reach the anim answer without making an anim. It is
    // put back before the next command ends this selection.
    display->selectionTarget->ownerKind = OBJ_ANIM;
    EXPECT_EQ(run("selectlayer", {"1"}), ERR_SELECTANIM);
    display->selectionTarget->ownerKind = OBJ_BRUSH;
    // The object is still brush 1, but the answer changes from ERR_SELECTBRUSH to ERR_SELECTMASK,
    // so the target type counts before the owner's kind.
    ASSERT_EQ(run("selectmask", {"1"}), 0);
    EXPECT_EQ(run("selectlayer", {"1"}), ERR_SELECTMASK);
    ASSERT_EQ(run("selectalphachannel", {"1"}), 0);
    EXPECT_EQ(run("selectlayer", {"1"}), ERR_SELECTALPHACHANNEL);
    ASSERT_EQ(run("endselect"), 0);
    EXPECT_EQ(run("selectlayer", {"1"}), ERR_NOLAYERS);
    display->layersOn = 1;
    EXPECT_EQ(run("selectlayer", {"1"}), ERR_LAYERRANGE) << "no layer exists";
    EXPECT_EQ(run("selectmask", {"1", "22"}), ERR_LAYERRANGE);
}

TEST_F(Offscreen, AnimsAndUnknownTypesAreRefused)
{
    makeDisplay();
    // No anim is ever made here, so an anim lookup that is reached has to fail.
    EXPECT_EQ(run("selectanim", {"1", "1"}), ERR_FINDANIM);
    // Anim 1 does not exist either, yet the missing frame is what gets reported: arguments are
    // checked before the lookup.
    EXPECT_EQ(run("selectmask", {"1", "4"}), ERR_MISSINGPARAMTR) << "an anim needs its frame";
    EXPECT_EQ(run("selectmask", {"1", "4", "1"}), ERR_FINDANIM);
    EXPECT_EQ(run("selectalphachannel", {"1", "5"}), ERR_WRONGUSAGE);
    EXPECT_EQ(display->selection.targetType, SELTARGET_DISPLAY);
}

TEST_F(Offscreen, MaskModeAndAlphaIntensity)
{
    // 0 and 5 are the ends of the accepted range; -1 and 6 just outside it are refused and leave
    // the last good mode, 5, in place.
    for (int32_t m = 0; m <= 5; m++) {
        ASSERT_EQ(run("setmaskmode", {std::to_string(m)}), 0);
        EXPECT_EQ(gfx_MaskMode, m);
    }
    EXPECT_EQ(run("setmaskmode", {"6"}), ERR_WRONGUSAGE);
    EXPECT_EQ(run("setmaskmode", {"-1"}), ERR_WRONGUSAGE);
    EXPECT_EQ(gfx_MaskMode, 5);
    // The order of the rows matters: the refused ones expect 255, the value left by the "100%" row
    // before them. A percentage is scaled to 255 and truncated, so 50% is 127.5 and becomes 127,
    // while -1 is accepted and stored as it is.
    struct Case {
        std::string arg;
        int32_t code, value;
    } cases[] = {{"-1", 0, -1}, {"0", 0, 0}, {"255", 0, 255}, {"\"50%\"", 0, 127}, {"\"100%\"", 0, 255},
                 {"256", ERR_WRONGUSAGE, 255}, {"-2", ERR_WRONGUSAGE, 255}};
    for (const Case &c : cases) {
        EXPECT_EQ(run("setalphaintensity", {c.arg}), c.code) << c.arg;
        EXPECT_EQ(gfx_AlphaIntensity, c.value) << c.arg;
    }
}

TEST_F(AdapterTest, HardwareBrushesNeedTheAdaptersDrawingCapabilities)
{
    // This test uses another fixture, so it opens the VM and registers the library itself, and
    // repeats the matching cleanup at its end.
    VMState *L = vm_OpenState();
    vm_PushValue(L, VM_GLOBALSINDEX);
    ASSERT_EQ(offscreen_InitLibrary(L), 0);
    // The brush lives on the stack, so it must be taken off the library's list before the test
    // returns.
    BrushNode b{};
    b.header.id = 7;
    b.width = b.height = 2;
    b.depth = 24;
    b.hardware = 1;
    brush_AppendNode(&b);
    const ObjectId id{7, nullptr};
    // Feature bit 4 admits drawing into the pixels and bit 8 into the mask or alpha channel.
    // Neither stands in for the other, and with no bits set the brush is refused.
    struct Case {
        uint32_t features;
        int32_t target;
        int32_t code;
    } cases[] = {{0, SELTARGET_PIXELS, ERR_HWBRUSH}, {4, SELTARGET_PIXELS, 0},   {4, MASK, ERR_HWBRUSH},
                 {8, MASK, 0},                       {8, ALPHACHANNEL, 0},       {8, SELTARGET_PIXELS, ERR_HWBRUSH}};
    for (const Case &c : cases) {
        adapter.install(DISPADAPTER_VIDEOBITMAPS, 0, c.features);
        EXPECT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &id, c.target, 0, 0, 0), c.code) << c.features << " " << c.target;
        // There is no display, so a successful selection makes the spare current. Ending it here
        // lets the next row start clean; after a refusal nothing is current and the branch is
        // skipped.
        if (DisplayRecord *d = disp_GetCurrentDisplay())
            gfx_EndSelection(L, d, 1);
        EXPECT_EQ(disp_GetCurrentDisplay(), nullptr);
    }
    brush_RemoveNode(&b);
    os_Free(gfx_SpareDisplay()->selectionTarget);
    gfx_SpareDisplay()->selectionTarget = nullptr;
    vm_CloseState(L);
    obj_FreeTypeRegistry();
    plr_FreeLibraryRegistry();
}

TEST(OffscreenErrors, TheTextsOfTheCommandsErrors)
{
    // The codes are written as plain numbers instead of the ERR_ names, so renumbering a constant
    // cannot move these texts unnoticed.
    struct Case {
        int32_t code;
        const char *text;
    } cases[] = {
        {1014, "Not enough arguments!"},
        {1055, "Wrong usage/parameters for this command!\nRead the documentation!"},
        {1078, "This function requires enabled layers!"},
        {1081, "Specified layer is out of range!"},
        {1082, "This command cannot be used when SelectBrush() is active!"},
        {1094, "Specified animation frame is out of range!"},
        {1147, "This command cannot be used when SelectMask() is active!"},
        {1155, "Specified layer is not an anim layer!"},
        {1167, "This command cannot be used when SelectAlphaChannel() is active!"},
        {1338, "This function cannot be used with disk-based animations!"},
        {1339, "This command cannot be used when SelectAnim() is active!"},
        {1367, "You need to select the BGPic's display before modifying the BGPic!"},
        {1377, "Cannot modify the graphics of a BGPic associated with a display!"},
        {1390, "This operation is not supported by the specified BGPic type!"},
        {1497, "Hardware brushes cannot be used here!"},
        {1564, "Error allocating alpha channel!"},
        {1565, "Error allocating mask!"},
        {1645, "This function cannot be used with palette images!"},
        {1646, "Palette pen is out of range!"},
        {1668, "This functionality is not available for vector anims!"},
        {1687, "There is no active output device!"},
        {1000, "Out of memory!"},
    };
    for (const Case &c : cases) {
        const char *text = err_GetMessage(c.code);
        // A missing text stops the table at once and names its code, before the comparison.
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(CursorState, SavedSetAndRestored)
{
    DisplayRecord d{};
    d.cursorX = 3;
    d.cursorY = 4;
    d.textMarginLeft = 5;
    d.textMarginRight = 6;
    d.layersOn = 1;
    // The second pass relies on the first: it finds 3, 4, 5 and 6 again only because the restore
    // put them back. With keep 0 the layers go off during the selection, with 1 they stay on.
    for (uint32_t keep : {0u, 1u}) {
        CursorState s{};
        gfx_SaveCursorState(&d, &s, keep, 40);
        EXPECT_EQ(s.cursorX, 3);
        EXPECT_EQ(s.cursorY, 4);
        EXPECT_EQ(s.marginLeft, 5);
        EXPECT_EQ(s.marginRight, 6);
        EXPECT_EQ(s.layersEnabled, 1u);
        EXPECT_EQ(d.layersOn, keep);
        EXPECT_EQ(d.cursorX, 0);
        EXPECT_EQ(d.cursorY, 0);
        EXPECT_EQ(d.textMarginLeft, 0);
        // The last column of the width 40 given to gfx_SaveCursorState.
        EXPECT_EQ(d.textMarginRight, 39);
        gfx_RestoreCursorState(&d, &s);
        EXPECT_EQ(d.cursorX, 3);
        EXPECT_EQ(d.textMarginRight, 6);
        EXPECT_EQ(d.layersOn, 1u);
    }
    SelectionState saved{};
    d.selection.targetType = MASK;
    d.selection.depth = 8;
    // One call both copies the old selection out and clears it. The depth must come back as 8,
    // which shows that the copy was taken before the clearing.
    gfx_ResetSelection(&d, &saved);
    EXPECT_EQ(saved.targetType, MASK);
    EXPECT_EQ(d.selection.targetType, SELTARGET_DISPLAY);
    EXPECT_EQ(d.selection.depth, 0);
    gfx_RestoreSelection(&d, &saved);
    EXPECT_EQ(d.selection.depth, 8);
}
