// The BGPic commands that make pictures from colours, gradients, textures, brushes and other
// BGPics, scaling with the three bitmap sets, freeing with the kept-alive rule (layers through a
// stand-in of the layer hooks), and the attributes.
#include <gtest/gtest.h>

#include "bgpic_fixture.h"
#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/palette/pal_standard.h"
#include "vm/err/err_codes.h"

using namespace bgtest;

namespace {

// Given as one side, it makes scalebgpic work that side out from the other: 40 x 20 scaled to a
// height of 10 becomes 20 wide. Given for both sides it is refused.
constexpr int32_t KEEPASPRAT = 100000;

// A display whose current output is a selection of the picture, as SelectBGPic leaves it.
struct Selected {
    // The record is a member, so its address is good for as long as it is the current display; the
    // destructor withdraws it before it goes.
    DisplayRecord display{};
    Selected(BGPicNode *b)
    {
        display.selection.targetType = SELTARGET_PIXELS;
        disp_SetCurrentDisplay(&display);
        // The output points into the picture's node, so the node must outlive this object. The
        // commands that would resize or free it are refused meanwhile.
        disp_SetCurrentOutput(&b->target);
    }
    ~Selected()
    {
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
    }
};

// Puts a hand-built brush on the library's list without running a command. The node is a member
// and not a heap object, so it has to leave the list through this destructor before anything frees
// the whole list.
struct Brush {
    BrushNode node{};
    Brush(int32_t id, int32_t w, int32_t h, bool palette)
    {
        node.header.id = id;
        node.width = w;
        node.height = h;
        // -1 stands for no transparent colour; the palette brush replaces it with pen 3.
        node.transparentColor = -1;
        if (palette) {
            node.bitmaps.pens = gfx_AllocPenPlane(w, h, 1);
            // A grey ramp of 256 four-byte entries in which entry 9, for example, is 0x090909, so
            // an entry copied to the wrong place shows up.
            node.bitmaps.palette = static_cast<uint32_t *>(os_Alloc(256 * 4, 1));
            for (int i = 0; i < 256; i++)
                node.bitmaps.palette[i] = uint32_t(i * 0x010101);
            node.depth = 4;
            node.transparentColor = 3;
            // Row y is filled with pen y + 1, so three rows hold pens 1, 2 and 3. The tiling tests
            // read their vertical offset from this.
            for (int y = 0; y < h; y++)
                gfx_FillPlaneRect(node.bitmaps.pens, 0, y, w, 1, uint8_t(y + 1));
        } else {
            node.bitmaps.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
            node.bitmaps.mask = gfx_AllocMask(node.bitmaps.pixels, w, h, 1, nullptr, 0);
            node.depth = 32;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    // The colour encodes the position: x = 2, y = 1 gives 0x200015. A swapped or
                    // shifted pixel therefore cannot pass as the right one.
                    gfx_WritePixel(node.bitmaps.pixels, x, y, uint32_t(0x100000 * x + 0x10 * y + 5), 0);
                    // A checkerboard: pixels with an odd x + y are made visible, the others stay
                    // as gfx_AllocMask left them.
                    if ((x + y) % 2)
                        gfx_WritePixel(node.bitmaps.mask, x, y, MASKVISIBLE, 1);
                }
        }
        brush_AppendNode(&node);
    }
    ~Brush()
    {
        // Unlinked before its bitmaps are freed, so the list never holds a brush with dead
        // pointers.
        brush_RemoveNode(&node);
        gfx_FreeBitmapSetSlots(&node.bitmaps);
    }
};

}  // namespace

TEST_F(BGPicLib, SizesAndCopiesThatCannotBeAreRefused)
{
    // Picture 1 has to exist so that copying it onto itself and scaling it fail for their
    // arguments and not for a missing picture.
    ASSERT_EQ(call("createbgpic", {1, 4, 4}), 0);
    struct Case {
        const char *cmd;
        std::vector<Arg> args;
        int32_t code;
    } cases[] = {
        {"createbgpic", {2, 0, 10}, ERR_WRONGUSAGE},
        {"createbgpic", {2, 10, -1, 0xFF}, ERR_WRONGUSAGE},
        {"createbgpic", {2, 10, 10, Table{{"transparentpen", 1}}}, ERR_WRONGUSAGE},
        {"createbgpic", {2, 10, 10, Table{{"palette", -1000}, {"fillpen", 300}}}, ERR_PENRANGE},
        {"creategradientbgpic", {2, 2, 0, 0xFFFFFF, 0, 10}, ERR_BADDIMENSIONS},
        {"createrainbowbgpic", {2, 2, 0, 0xFFFFFF, 10, 0}, ERR_BADDIMENSIONS},
        {"createtexturedbgpic", {2, 5, 0, 10}, ERR_BADDIMENSIONS},
        {"createtexturedbgpic", {2, 5, 10, 10}, ERR_FINDBRUSH},
        {"copybgpic", {1, 1}, ERR_WRONGUSAGE},
        {"copybgpic", {7, 2}, ERR_FINDBGPIC},
        {"brushtobgpic", {5, 2}, ERR_FINDBRUSH},
        {"scalebgpic", {1, 0, 10}, ERR_BADDIMENSIONS},
        {"scalebgpic", {1, KEEPASPRAT, KEEPASPRAT}, ERR_WRONGUSAGE},
        {"freebgpic", {7}, ERR_FINDBGPIC},
    };
    // Besides the code, each refusal must leave nothing behind: id 2 is still unused after every
    // case.
    for (const Case &c : cases) {
        EXPECT_EQ(call(c.cmd, c.args), c.code) << c.cmd;
        EXPECT_EQ(pic(2), nullptr) << c.cmd;
    }
    // Without a current BGPic the gradient's size defaults to 0.
    EXPECT_EQ(call("creategradientbgpic", {2, 2, 0, 0xFFFFFF}), ERR_BADDIMENSIONS);
    // The text names the id that was looked for, so the argument of the error has to be filled in
    // as well as its code.
    const std::string text = message("freebgpic", {7});
    EXPECT_NE(text.find("Could not find BGPic 7!"), std::string::npos) << text;
}

TEST_F(BGPicLib, CreateBGPicFillsWithAColourOrAPenOfAPalette)
{
    ASSERT_EQ(call("createbgpic", {1, 5, 3, 0x336699}), 0);
    BGPicNode *b = pic(1);
    EXPECT_EQ(colours(b->target.shown.pixels, 5, 3), std::vector<uint32_t>(15, 0x336699));
    // A plain colour is kept as a fill as well as drawn into the 15 pixels, and the picture is
    // marked as consisting of nothing but that fill.
    EXPECT_EQ(b->fill.kind, uint32_t(FILLCOLOR));
    EXPECT_EQ(b->fill.fillOnly, 1u);
    EXPECT_EQ(attr(1, BGPICATTR_TYPE), 0);
    EXPECT_EQ(attr(1, BGPICATTR_DEPTH), 24);

    ASSERT_EQ(call("createbgpic", {2, 4, 2, Table{{"palette", PALETTE_GRAY4}, {"fillpen", 2}, {"transparentpen", 1}}}),
              0);
    BGPicNode *p = pic(2);
    // A palette picture has a pen plane in place of pixels; the 4 x 2 plane holds pen 2 eight
    // times.
    ASSERT_NE(p->target.source.pens, nullptr);
    EXPECT_EQ(p->target.source.pixels, nullptr);
    EXPECT_EQ(pens(p->target.source.pens, 4, 2), std::vector<uint32_t>(8, 2));
    uint32_t gray[256];
    int32_t depth = 0;
    ASSERT_EQ(pal_GetStandardPalette(PALETTE_GRAY4, gray, &depth), 0);
    EXPECT_EQ(attr(2, BGPICATTR_DEPTH), depth);
    EXPECT_EQ(p->target.palette[1], gray[1]);
    EXPECT_EQ(attr(2, BGPICATTR_TRANSPARENTPEN), 1);
    vm_SetTop(L, 0);
    ObjectId id{2, nullptr};
    // The table holds one colour for each pen the depth allows. With a depth of 4 that would be
    // indexes 0 to 15, and index 16 would be nil. The second read uses -2 because the first value
    // now lies on top of the table.
    ASSERT_EQ(bgpic_GetAttribute(L, BGPICATTR_PALETTE, &id), 1);
    // 2^depth colours from index 0.
    vm_RawGetIndex(L, -1, (1 << depth) - 1);
    EXPECT_EQ(vm_ToNumber(L, -1), double(gray[(1 << depth) - 1]));
    vm_RawGetIndex(L, -2, 1 << depth);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
}

TEST_F(BGPicLib, GradientBGPicsAreVectorAndRenderedAnewWhenScaled)
{
    // The size defaults to the current BGPic's.
    ASSERT_EQ(call("createbgpic", {1, 12, 6}), 0);
    DisplayRecord display{};
    // No size is passed below, so the 12 x 6 of the current display's picture must turn up in the
    // new one.
    display.bgpic = pic(1);
    disp_SetCurrentDisplay(&display);
    ASSERT_EQ(call("creategradientbgpic", {4, 2, 0xFF0000, 0x00FF00}), 0);
    // The record is a local of this test, so it is withdrawn as soon as the default size has been
    // used.
    disp_SetCurrentDisplay(nullptr);
    EXPECT_EQ(attr(4, BGPICATTR_WIDTH), 12);
    EXPECT_EQ(attr(4, BGPICATTR_HEIGHT), 6);
    EXPECT_EQ(attr(4, BGPICATTR_TYPE), 1);
    ASSERT_EQ(call("creategradientbgpic", {2, 2, 0xFF0000, 0x00FF00, 12, 6, 45}), 0);
    BGPicNode *g = pic(2);
    EXPECT_EQ(g->fill.gradient.angle, 45);
    EXPECT_EQ(g->fill.gradient.startColor, 0xFF0000u);

    ASSERT_EQ(call("scalebgpic", {2, 30, 20}), 0);
    // Picture 3 is drawn directly at 30 x 20 with the same colours and angle. If scaling stretched
    // the 12 x 6 bitmap, the pixels of the two would differ.
    ASSERT_EQ(call("creategradientbgpic", {3, 2, 0xFF0000, 0x00FF00, 30, 20, 45}), 0);
    EXPECT_EQ(colours(g->target.shown.pixels, 30, 20), colours(pic(3)->target.shown.pixels, 30, 20));
    // The base set stays as created, the current and shown sets are new and shared.
    EXPECT_EQ(g->target.sourceWidth, 12);
    EXPECT_NE(g->target.scaled.pixels, g->target.source.pixels);
    EXPECT_EQ(g->target.shown.pixels, g->target.scaled.pixels);
}

TEST_F(BGPicLib, ScaleBGPicTakesSizesPercentagesAndKeepAspect)
{
    ASSERT_EQ(call("createbgpic", {1, 40, 20, 0x123456}), 0);
    // From 40 x 20, "50%" and "200%" give 20 x 40. A height of 10 with the width kept in
    // proportion gives 40 * 10 / 20 = 20, and a width of 10 gives a height of 20 * 10 / 40 = 5.
    struct Case {
        Arg w, h;
        int32_t wantW, wantH;
    } cases[] = {
        {30, 10, 30, 10}, {"50%", "200%", 20, 40}, {KEEPASPRAT, 10, 20, 10}, {10, KEEPASPRAT, 10, 5},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(call("scalebgpic", {1, c.w, c.h}), 0);
        EXPECT_EQ(attr(1, BGPICATTR_WIDTH), c.wantW);
        EXPECT_EQ(attr(1, BGPICATTR_HEIGHT), c.wantH);
        // Percentages are of the size before this scaling; go back to it.
        ASSERT_EQ(call("scalebgpic", {1, 40, 20}), 0);
    }
    BGPicNode *b = pic(1);
    // After all the scalings there and back the colour is unchanged, and the base set has kept its
    // first size.
    EXPECT_EQ(colours(b->target.shown.pixels, 40, 20), std::vector<uint32_t>(800, 0x123456));
    EXPECT_EQ(b->target.sourceWidth, 40);

    // The picture drawn into cannot change its size, nor be freed.
    {
        // The inner block ends the selection, so the same two commands succeed right after it.
        Selected s(b);
        EXPECT_EQ(call("scalebgpic", {1, 10, 10}), ERR_MODIFYABGPIC);
        EXPECT_EQ(call("freebgpic", {1}), ERR_MODIFYABGPIC);
    }
    EXPECT_EQ(call("scalebgpic", {1, 10, 10}), 0);
    EXPECT_EQ(call("freebgpic", {1}), 0);
    EXPECT_EQ(pic(1), nullptr);
}

TEST_F(BGPicLib, CopiesEqualTheirSourceAndOwnTheirSets)
{
    Brush brush(4, 3, 2, false);
    ASSERT_EQ(call("brushtobgpic", {4, 1}), 0);
    BGPicNode *b = pic(1);
    EXPECT_EQ(colours(b->target.source.pixels, 3, 2), colours(brush.node.bitmaps.pixels, 3, 2));
    ASSERT_NE(b->target.source.mask, nullptr);
    // The mask must be a bitmap of the picture's own, since the brush frees its mask itself.
    EXPECT_NE(b->target.source.mask, brush.node.bitmaps.mask);
    EXPECT_EQ(attr(1, BGPICATTR_DEPTH), 32);
    // The pixels came from a brush, so there is no fill from which they could be drawn again.
    EXPECT_EQ(b->fill.kind, uint32_t(FILLNONE));

    // Scaling gives the picture a 6 x 4 set beside its 3 x 2 base, so the copy has two different
    // sets to duplicate.
    ASSERT_EQ(call("scalebgpic", {1, 6, 4}), 0);
    b->target.shownWidth = 6;
    ASSERT_EQ(call("copybgpic", {1, 2}), 0);
    BGPicNode *c = pic(2);
    EXPECT_EQ(c->target.sourceWidth, 3);
    EXPECT_EQ(c->target.scaledWidth, 6);
    EXPECT_EQ(colours(c->target.scaled.pixels, 6, 4), colours(b->target.scaled.pixels, 6, 4));
    EXPECT_EQ(colours(c->target.source.pixels, 3, 2), colours(b->target.source.pixels, 3, 2));
    EXPECT_NE(c->target.scaled.pixels, b->target.scaled.pixels);
    // Within the copy the sharing is the same as in a scaled picture: the scaled set is apart from
    // the base, while the shown set is the scaled one and not a third bitmap.
    EXPECT_NE(c->target.scaled.pixels, c->target.source.pixels);
    EXPECT_EQ(c->target.shown.pixels, c->target.scaled.pixels);
    // The mark set on the source during a copy is taken back once the copy is done.
    EXPECT_EQ(b->copying, 0u);

    // A copy of a copy, and freeing them all in any order, frees every bitmap once (ASan).
    ASSERT_EQ(call("copybgpic", {2, Nil{}}), 0);
    ASSERT_EQ(vm_Type(L, -1), VT_LIGHTUSERDATA);
    // The source is freed before its copy is scaled, so a bitmap the two still shared would be
    // touched after its release.
    EXPECT_EQ(call("freebgpic", {1}), 0);
    EXPECT_EQ(call("scalebgpic", {2, 3, 2}), 0);
    EXPECT_EQ(call("freebgpic", {2}), 0);

    // A palette brush becomes a palette BGPic.
    Brush palette(5, 4, 3, true);
    ASSERT_EQ(call("brushtobgpic", {5, 3}), 0);
    BGPicNode *p = pic(3);
    EXPECT_EQ(pens(p->target.source.pens, 4, 3), pens(palette.node.bitmaps.pens, 4, 3));
    EXPECT_EQ(p->target.palette[9], palette.node.bitmaps.palette[9]);
    EXPECT_EQ(attr(3, BGPICATTR_TRANSPARENTPEN), 3);
    EXPECT_EQ(attr(3, BGPICATTR_DEPTH), 4);

    // A vector brush away from its natural size cannot be one.
    brush.node.imageType = IMAGETYPE_VECTOR;
    brush.node.vectorTransformed = 1;
    EXPECT_EQ(call("brushtobgpic", {4, 6}), ERR_TFVBRUSHBGPIC);
}

TEST_F(BGPicLib, TexturedBGPicsTileTheBrushAndTakeItsDepth)
{
    Brush palette(5, 2, 3, true);
    // The last two arguments are the offset into the texture, 0 across and 1 down.
    ASSERT_EQ(call("createtexturedbgpic", {1, 5, 4, 5, 0, 1}), 0);
    BGPicNode *b = pic(1);
    ASSERT_NE(b->target.source.pens, nullptr);
    std::vector<uint32_t> want;
    // With the offset of 1, row y shows brush row (y + 1) % 3, and brush row r holds pen r + 1.
    // The five rows therefore hold pens 2, 3, 1, 2 and 3.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 4; x++)
            want.push_back(uint32_t((y + 1) % 3 + 1));
    EXPECT_EQ(pens(b->target.source.pens, 4, 5), want);
    EXPECT_EQ(attr(1, BGPICATTR_DEPTH), 4);
    EXPECT_EQ(attr(1, BGPICATTR_TYPE), 1);
    EXPECT_EQ(b->fill.textureWidth, 2);
    ASSERT_NE(b->fill.texturePens, nullptr);

    // Scaling renders the texture again from the fill's own copy.
    ASSERT_EQ(call("scalebgpic", {1, 6, 2}), 0);
    // The two rows hold pens 2 and 3, as the first two did before scaling: the texture is tiled
    // anew from the same offset and not stretched.
    EXPECT_EQ(pens(b->target.scaled.pens, 6, 2), std::vector<uint32_t>({2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3}));
}

TEST_F(BGPicLib, APictureThatLayersShowIsKeptAliveUntilTheyLetGo)
{
    ASSERT_EQ(call("createbgpic", {1, 4, 4, 0xFF}), 0);
    BGPicNode *b = pic(1);
    // Registered under the number the picture has now; when it is freed, the retarget hook moves
    // the entry to the automatic id.
    LayerStandIn::shown.push_back({1, nullptr});
    ASSERT_EQ(call("freebgpic", {1}), 0);
    // The id is free at once; the node lives on under its automatic id.
    EXPECT_EQ(pic(1), nullptr);
    EXPECT_EQ(b->keptAlive, 1u);
    EXPECT_EQ(b->header.id, 0);
    EXPECT_EQ(b->header.handle, b);
    // A node with an automatic id is found by id 0 and its own address. After the last sweep the
    // address serves only as a search key, and b must not be read any more.
    ObjectId own{0, b};
    BGPicNode *found;
    // An ordinary lookup does not see a kept-alive picture; LOOKUP_KEPTALIVE has to be asked for.
    EXPECT_EQ(bgpic_FindBGPic(L, &own, &found, 0), ERR_FINDARRAY);
    EXPECT_EQ(bgpic_FindBGPic(L, &own, &found, LOOKUP_KEPTALIVE), 0);
    ASSERT_EQ(call("createbgpic", {1, 2, 2}), 0);
    EXPECT_NE(pic(1), b);

    bgpic_FreeUnusedKeptAlive(L);
    EXPECT_EQ(bgpic_FindBGPic(L, &own, &found, LOOKUP_KEPTALIVE), 0);
    LayerStandIn::shown.clear();
    bgpic_FreeUnusedKeptAlive(L);
    EXPECT_EQ(bgpic_FindBGPic(L, &own, &found, LOOKUP_KEPTALIVE), ERR_FINDARRAY);
    // Whatever the hooks were asked, it was about layers that show part of a BGPic.
    for (int32_t t : LayerStandIn::types)
        EXPECT_EQ(t, BGPICPART);
}

TEST_F(BGPicLib, AModifyingLookupGivesTheLayersACopy)
{
    ASSERT_EQ(call("createbgpic", {1, 8, 4, 0xABCDEF}), 0);
    LayerStandIn::shown.push_back({1, nullptr});
    // Scaling changes the picture, so the layers that show it are first given a copy as it was:
    // the copy stays 8 x 4 while picture 1 becomes 4 x 2.
    ASSERT_EQ(call("scalebgpic", {1, 4, 2}), 0);
    ASSERT_EQ(LayerStandIn::copies, 1);
    auto *copy = static_cast<BGPicNode *>(LayerStandIn::lastCopy);
    EXPECT_EQ(copy->keptAlive, 1u);
    EXPECT_EQ(copy->header.handle, copy);
    EXPECT_EQ(copy->target.scaledWidth, 8);
    EXPECT_EQ(colours(copy->target.shown.pixels, 8, 4), std::vector<uint32_t>(32, 0xABCDEF));
    EXPECT_EQ(attr(1, BGPICATTR_WIDTH), 4);
    // A lookup that only reads makes none; neither does freeing.
    EXPECT_EQ(attr(1, BGPICATTR_WIDTH), 4);
    // Cleared before freeing, since a picture that is still shown would be kept alive instead of
    // going.
    LayerStandIn::shown.clear();
    EXPECT_EQ(call("freebgpic", {1}), 0);
    EXPECT_EQ(LayerStandIn::copies, 1);
    bgpic_FreeUnusedKeptAlive(L);
    EXPECT_EQ(bgpic_First(), nullptr);
}

TEST_F(BGPicLib, AttributesOfAPicture)
{
    ASSERT_EQ(call("createbgpic", {1, 7, 3, 0x010203}), 0);
    ObjectId id{1, nullptr};
    struct Case {
        int32_t attribute;
        double want;
    } numbers[] = {
        {BGPICATTR_WIDTH, 7},          {BGPICATTR_HEIGHT, 3},      {BGPICATTR_TRANSPARENTCOLOR, 4294967295.0},
        {BGPICATTR_LAYERS, 3},         {BGPICATTR_TYPE, 0},        {BGPICATTR_HASMASK, 0},
        {BGPICATTR_HASALPHA, 0},       {BGPICATTR_CLIPREGION, -1}, {BGPICATTR_SPRITES, 0},
        {BGPICATTR_DEPTH, 24},         {BGPICATTR_TRANSPARENTPEN, 4294967295.0},
    };
    for (const Case &c : numbers)
        EXPECT_EQ(attr(1, c.attribute), c.want) << c.attribute;
    vm_SetTop(L, 0);
    ASSERT_EQ(bgpic_GetAttribute(L, BGPICATTR_FORMAT, &id), 1);
    EXPECT_STREQ(vm_ToString(L, -1), "");
    ASSERT_EQ(bgpic_GetAttribute(L, BGPICATTR_LOADER, &id), 1);
    EXPECT_STREQ(vm_ToString(L, -1), "inbuilt");
    // A picture without a palette or colour cycles still answers with a table, so a script can
    // index the result without a check.
    for (int32_t table : {int32_t(BGPICATTR_PALETTE), int32_t(BGPICATTR_CYCLE)}) {
        ASSERT_EQ(bgpic_GetAttribute(L, table, &id), 1);
        EXPECT_EQ(vm_Type(L, -1), VT_TABLE);
    }
    EXPECT_EQ(bgpic_GetAttribute(L, 2, &id), ERR_UNKNOWNATTR);
    ObjectId missing{9, nullptr};
    EXPECT_EQ(bgpic_GetAttribute(L, BGPICATTR_WIDTH, &missing), ERR_FINDBGPIC);
    // A kept-alive picture still answers.
    LayerStandIn::shown.push_back({1, nullptr});
    // The node is fetched before the picture is freed, because afterwards its number no longer
    // leads to it.
    BGPicNode *b = pic(1);
    ASSERT_EQ(bgpic_FreeBGPic(L, &id, 1), 0);
    ObjectId own{0, b};
    vm_SetTop(L, 0);
    EXPECT_EQ(bgpic_GetAttribute(L, BGPICATTR_WIDTH, &own), 1);
}

TEST_F(BGPicLib, BrushesAndBGPicsConvertBothWaysKeepingPensMaskAndPalette)
{
    // Frees the brushes that bgpictobrush makes, also when an ASSERT leaves the test early. It is
    // declared before the hand-built brush, so it is destroyed after it, when that brush has
    // already taken itself off the list.
    struct Freed {
        VMState *L;
        ~Freed() { brush_FreeAll(L); }
    } freed{L};
    // A palette picture with a transparent pen there and back.
    ASSERT_EQ(call("createbgpic", {1, 4, 2, Table{{"palette", PALETTE_GRAY4}, {"fillpen", 2}, {"transparentpen", 1}}}),
              0);
    // Pen 3 goes to the two middle pixels of the top row, giving 2 3 3 2 over 2 2 2 2. In a plane
    // of one pen a misplaced copy would go unnoticed.
    gfx_FillPlaneRect(pic(1)->target.source.pens, 1, 0, 2, 1, 3);
    ASSERT_EQ(call("bgpictobrush", {1, 20}), 0);
    ObjectId brushId{20, nullptr};
    BrushNode *brush;
    ASSERT_EQ(brush_FindBrush(L, &brushId, &brush, 0), 0);
    EXPECT_EQ(pens(brush->bitmaps.pens, 4, 2), pens(pic(1)->target.source.pens, 4, 2));
    EXPECT_EQ(brush->transparentColor, 1);
    EXPECT_EQ(brush->bitmaps.palette[3], pic(1)->target.palette[3]);
    ASSERT_EQ(call("brushtobgpic", {20, 2}), 0);
    EXPECT_EQ(pens(pic(2)->target.source.pens, 4, 2), pens(pic(1)->target.source.pens, 4, 2));
    EXPECT_EQ(pic(2)->transparentColor, 1);
    EXPECT_EQ(pic(2)->target.depth, pic(1)->target.depth);

    // A masked true-colour picture at its current size.
    Brush masked(5, 3, 2, false);
    ASSERT_EQ(call("brushtobgpic", {5, 3}), 0);
    // The brush has to be made from the scaled 6 x 4 set and its mask, not from the 3 x 2 base.
    ASSERT_EQ(call("scalebgpic", {3, 6, 4}), 0);
    ASSERT_EQ(call("bgpictobrush", {3, Nil{}}), 0);
    ASSERT_EQ(vm_Type(L, -1), VT_LIGHTUSERDATA);
    // An automatic id is looked up as id 0 with the returned userdata as its handle.
    ObjectId autoBrush{0, vm_ToUserdata(L, -1)};
    ASSERT_EQ(brush_FindBrush(L, &autoBrush, &brush, 0), 0);
    EXPECT_EQ(brush->width, 6);
    EXPECT_EQ(colours(brush->bitmaps.pixels, 6, 4), colours(pic(3)->target.scaled.pixels, 6, 4));
    ASSERT_NE(brush->bitmaps.mask, nullptr);
    // Mask values are compared as visible or not, so two different nonzero values count as equal.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(gfx_ReadPixel(brush->bitmaps.mask, x, y, 1) != 0,
                      gfx_ReadPixel(pic(3)->target.scaled.mask, x, y, 1) != 0);

    // A gradient picture becomes a raster brush; scaled, it cannot become one.
    ASSERT_EQ(call("creategradientbgpic", {4, 2, 0xFF0000, 0x0000FF, 5, 5}), 0);
    // At its natural 5 x 5 size the gradient's pixels are taken as they are. Once scaled to 10 x
    // 10 the picture is refused.
    ASSERT_EQ(call("bgpictobrush", {4, 21}), 0);
    ObjectId gradientBrush{21, nullptr};
    ASSERT_EQ(brush_FindBrush(L, &gradientBrush, &brush, 0), 0);
    EXPECT_EQ(brush->imageType, uint32_t(IMAGETYPE_RASTER));
    EXPECT_EQ(colours(brush->bitmaps.pixels, 5, 5), colours(pic(4)->target.source.pixels, 5, 5));
    ASSERT_EQ(call("scalebgpic", {4, 10, 10}), 0);
    EXPECT_EQ(call("bgpictobrush", {4, 22}), ERR_TFVBGPICBRUSH);
}

TEST_F(BGPicLib, APictureADisplayShowsIsKeptUntilTheDisplayLetsGo)
{
    ASSERT_EQ(call("createbgpic", {1, 4, 4}), 0);
    BGPicNode *b = pic(1);
    // The record is linked by hand at the head of the display list, where the library looks for
    // displays that still use a picture.
    auto *display = new DisplayRecord{};
    ObjectNode **head = disp_DisplayListHead();
    display->header.next = *head;
    *head = &display->header;
    display->bgpic = b;
    ASSERT_EQ(call("freebgpic", {1}), 0);
    EXPECT_EQ(pic(1), nullptr);
    EXPECT_EQ(b->keptAlive, 1u);
    // No layer shows the picture, so the display's pointer alone must bring it through this sweep;
    // the next one, after the pointer is cleared, frees it.
    bgpic_FreeUnusedKeptAlive(L);
    ObjectId own{0, b};
    BGPicNode *found;
    EXPECT_EQ(bgpic_FindBGPic(L, &own, &found, LOOKUP_KEPTALIVE), 0);
    display->bgpic = nullptr;
    bgpic_FreeUnusedKeptAlive(L);
    EXPECT_EQ(bgpic_FindBGPic(L, &own, &found, LOOKUP_KEPTALIVE), ERR_FINDARRAY);

    // A picture the display owned goes with it, unless layers show it.
    ASSERT_EQ(call("createbgpic", {2, 4, 4}), 0);
    display->bgpic = pic(2);
    // This overload takes the node itself and frees it at once, even though the display still
    // points to it, because no layer shows it.
    bgpic_FreeBGPic(L, display->bgpic);
    display->bgpic = nullptr;
    EXPECT_EQ(bgpic_First(), nullptr);
    *head = display->header.next;
    // The record is taken off the list before it is deleted; otherwise the list head would point
    // to freed memory.
    delete display;
}

TEST_F(BGPicLib, CopyBGPicLeavesTheShownSetToTheDisplayButALayerCopyTakesIt)
{
    ASSERT_EQ(call("createbgpic", {1, 4, 2, 0x808080}), 0);
    BGPicNode *b = pic(1);
    // What a display that scales the picture to 8 x 4 shows.
    b->target.shown = TargetBitmaps{gfx_AllocPixelBitmap(8, 4, 0, nullptr), nullptr, nullptr, nullptr};
    // The shown set is now 8 x 4 in a colour of its own over a 4 x 2 grey base, so the colour
    // alone tells which set a copy was made from.
    gfx_FillBitmapRect(b->target.shown.pixels, 0, 0, 8, 4, 0x123456);
    b->target.shownWidth = 8;
    b->target.shownHeight = 4;
    ASSERT_EQ(call("copybgpic", {1, 2}), 0);
    BGPicNode *c = pic(2);
    // The command's copy ignores the 8 x 4 set: its shown set is its own base set again, 4 x 2 and
    // grey.
    EXPECT_EQ(c->target.shownWidth, 4);
    EXPECT_EQ(c->target.shown.pixels, c->target.source.pixels);
    EXPECT_EQ(colours(c->target.shown.pixels, 4, 2), std::vector<uint32_t>(8, 0x808080));

    LayerStandIn::shown.push_back({1, nullptr});
    // Scaling is a change, so it goes through the detach hook. The copy made there takes the 8 x 4
    // shown set along, in a bitmap of its own.
    ASSERT_EQ(call("scalebgpic", {1, 2, 2}), 0);
    auto *layerCopy = static_cast<BGPicNode *>(LayerStandIn::lastCopy);
    ASSERT_NE(layerCopy, nullptr);
    EXPECT_EQ(layerCopy->target.shownWidth, 8);
    EXPECT_NE(layerCopy->target.shown.pixels, b->target.shown.pixels);
    EXPECT_EQ(colours(layerCopy->target.shown.pixels, 8, 4), std::vector<uint32_t>(32, 0x123456));
    LayerStandIn::shown.clear();
}

TEST_F(BGPicLib, APaletteObjectGivesItsColoursTransparentPenAndCycles)
{
    // Entry i is 0x200000 * i + 7, so entry 7 is 0xE00007. Only the first eight entries are set,
    // matching the depth of 3 given below.
    uint32_t colours8[256] = {};
    for (int i = 0; i < 8; i++)
        colours8[i] = uint32_t(0x200000 * i + 7);
    const CycleRange range{100, 1, 2, 6};
    IntegerOrNil paletteId{3, 0};
    ASSERT_EQ(pal_AddPalette(&paletteId, colours8, 3, 5, &range, 1, 0, nullptr), 0);
    ASSERT_EQ(call("createbgpic", {1, 4, 4, Table{{"palette", 3}, {"fillpen", 6}}}), 0);
    BGPicNode *b = pic(1);
    // All three come from the palette object: the depth of 3, the transparent pen 5 and, further
    // down, the one colour range whose upper end is pen 6.
    EXPECT_EQ(b->target.depth, 3);
    EXPECT_EQ(b->transparentColor, 5);
    EXPECT_EQ(pens(b->target.source.pens, 4, 4), std::vector<uint32_t>(16, 6));
    EXPECT_EQ(b->target.palette[7], colours8[7]);
    ASSERT_EQ(b->colourRangeCount, 1u);
    EXPECT_EQ(b->colourRanges[0].high, 6);
    EXPECT_NE(b->colourRanges, nullptr);
    // The script's transparent pen wins over the palette's.
    ASSERT_EQ(call("createbgpic", {2, 2, 2, Table{{"palette", 3}, {"transparentpen", 0}}}), 0);
    EXPECT_EQ(pic(2)->transparentColor, 0);
    // A depth of 3 allows pens 0 to 7, so pen 8 is out of range although the colour array has 256
    // entries.
    EXPECT_EQ(call("createbgpic", {2, 2, 2, Table{{"palette", 3}, {"fillpen", 8}}}), ERR_PENRANGE);
    // Palette objects are not among the things TearDown frees by itself, so the test that adds one
    // removes it.
    pal_FreeAllPalettes(L);
}

TEST_F(BGPicLib, AFillRendersAloneIntoBitmapsPensAndARGBWords)
{
    BackgroundFill fill{};
    // The gradient is initialised first and its two colours are set afterwards, so the
    // initialisation cannot overwrite them.
    gfx_InitGradient(&fill.gradient, 0);
    fill.kind = FILLGRADIENT;
    fill.gradient.startColor = 0xFF0000;
    fill.gradient.endColor = 0x00FF00;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(6, 5, 0, nullptr);
    std::vector<uint32_t> argb(30);
    ASSERT_EQ(bgpic_RenderBackgroundFill(L, &fill, pixels, 6, 5, nullptr, nullptr, 0), 0);
    ASSERT_EQ(bgpic_RenderBackgroundFill(L, &fill, nullptr, 6, 5, nullptr, argb.data(), 0), 0);
    const std::vector<uint32_t> drawn = colours(pixels, 6, 5);
    // The words carry a top byte that the bitmap readings lack, so it is masked off before
    // comparing.
    for (size_t i = 0; i < argb.size(); i++)
        EXPECT_EQ(argb[i] & 0xFFFFFF, drawn[i]) << i;
    // Index 24 is the first pixel of the last row, 4 * 6 + 0. Red must fall from the first row to
    // that one.
    EXPECT_GT(drawn[0] >> 16, drawn[24] >> 16);  // red at the top, green at the bottom

    fill.kind = FILLCOLOR;
    fill.colour = 0x0A0B0C;
    ASSERT_EQ(bgpic_RenderBackgroundFill(L, &fill, pixels, 6, 5, nullptr, nullptr, 0), 0);
    EXPECT_EQ(colours(pixels, 6, 5), std::vector<uint32_t>(30, 0x0A0B0C));
    gfx_FreePixelBitmap(pixels);

    // A texture is looked up, copied into the fill (unless kept) and tiled from the offset.
    Brush palette(5, 2, 3, true);
    fill.kind = FILLTEXTURE;
    fill.textureBrush = ObjectId{5, nullptr};
    fill.textureY = 2;
    EngineBitmap *plane = gfx_AllocPenPlane(3, 4, 1);
    // With an offset of 2, row y shows pen (y + 2) % 3 + 1, which is 3, 1, 2, 3. The last argument
    // of 1 renders without leaving a copy of the brush in the fill; 0 in the next call stores one.
    ASSERT_EQ(bgpic_RenderBackgroundFill(L, &fill, nullptr, 3, 4, plane, nullptr, 1), 0);
    EXPECT_EQ(fill.texturePens, nullptr);
    EXPECT_EQ(pens(plane, 3, 4), std::vector<uint32_t>({3, 3, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    ASSERT_EQ(bgpic_RenderBackgroundFill(L, &fill, nullptr, 3, 4, plane, nullptr, 0), 0);
    EXPECT_NE(fill.texturePens, nullptr);
    EXPECT_EQ(fill.textureHeight, 3);
    // This fill belongs to no picture, so the texture copy it now owns has to be freed here.
    bgpic_FreeFillTexture(&fill);
    gfx_FreePenPlane(plane);
    fill.textureBrush = ObjectId{6, nullptr};
    EXPECT_EQ(bgpic_RenderBackgroundFill(L, &fill, nullptr, 3, 4, nullptr, argb.data(), 0), ERR_FINDBRUSH);
}

TEST_F(BGPicLib, DeletingFreesASeparateShownSetToo)
{
    // What a scaling display leaves: a shown set of its own over shared current and base sets.
    ASSERT_EQ(call("createbgpic", {1, 4, 2}), 0);
    BGPicNode *b = pic(1);
    // The picture's three sets share one bitmap so far, so overwriting this pointer loses nothing:
    // the base set still holds it.
    b->target.shown.pixels = gfx_AllocPixelBitmap(8, 4, 0, nullptr);
    b->target.shownWidth = 8;
    b->target.shownHeight = 4;
    EXPECT_TRUE(bgpic_IsSeparateSet(b, BGPICSET_SHOWN));
    EXPECT_FALSE(bgpic_IsSeparateSet(b, BGPICSET_CURRENT));
    // Every slot is freed and cleared, the separate one included.
    bgpic_FreeBitmapSets(b, BGPICSET_BASE);
    for (const TargetBitmaps *set : {&b->target.shown, &b->target.scaled, &b->target.source})
        EXPECT_TRUE(!set->pixels && !set->mask && !set->alpha && !set->pens);
    EXPECT_EQ(b->target.palette, nullptr);
    // Freeing the picture has to cope with slots that are already empty.
    EXPECT_EQ(call("freebgpic", {1}), 0);
}
