// LoadBGPic over files PIL made: the option rules, pictures composed over colour, gradient and
// texture fills (against PIL's composition), palette pictures, the legacy palette argument, and
// pictures loaded while preloading that are built later.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bgpic_fixture.h"
#include "core/applet/apl.h"
#include "core/os/os.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_bitmap.h"
#include "img_fixtures.h"
#include "vm/err/err_codes.h"

using namespace bgtest;

namespace {

// A Python script draws small PNG files, along with PIL's own results for two of them composed
// over 0x102030. The tests load the files through the loadbgpic script command, fetch the picture
// node by id and compare its bitmaps, pens and attributes with PIL's reading or with values worked
// out from the script's formulas. SetUp calls files() before a test body starts, so the script has
// run by then, and a failed script skips the test. Brushes built on the stack are linked into the
// brush list by hand and have to be unlinked before their test returns.
struct Files {
    mvtest::TempDir dir;
    bool ok = false;
    Files()
    {
        const std::string d = dir.path + "/";
        // pat gives pixel (x, y) the colour (30x, 60y, 9(x + 3y)), so (5, 1) is (150, 60, 72).
        // key.png has columns 0 to 2 painted over in magenta. The alpha in alpha.png depends on
        // the column alone: 0 in column 0, 36 in column 1 (255 // 7), 255 in column 7. pal.png
        // holds pen (x + 6y) % 5 and marks pen 2 as transparent.
        const std::string py =
            "from PIL import Image\n"
            "d = '" + d + "'\n"
            "def pat(w, h):\n"
            "    im = Image.new('RGB', (w, h))\n"
            "    im.putdata([(x * 30 & 255, y * 60 & 255, (x + 3 * y) * 9 & 255) for y in range(h) for x in range(w)])\n"
            "    return im\n"
            "k = pat(8, 4)\n"
            "for y in range(4):\n"
            "    for x in range(3):\n"
            "        k.putpixel((x, y), (255, 0, 255))\n"
            "k.save(d + 'key.png')\n"
            "fill = Image.new('RGBA', (8, 4), (0x10, 0x20, 0x30, 255))\n"
            "over = k.copy()\n"
            "for y in range(4):\n"
            "    for x in range(3):\n"
            "        over.putpixel((x, y), (0x10, 0x20, 0x30))\n"
            "over.save(d + 'key_over.png')\n"
            "a = pat(8, 4).convert('RGBA')\n"
            "a.putdata([(r, g, b, min(255, (i % 8) * 255 // 7)) for i, (r, g, b, _) in enumerate(a.getdata())])\n"
            "a.save(d + 'alpha.png')\n"
            "Image.alpha_composite(fill, a).convert('RGB').save(d + 'alpha_over.png')\n"
            "p = Image.new('P', (6, 4))\n"
            "p.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) & 255)])\n"
            "p.putdata([(x + y * 6) % 5 for y in range(4) for x in range(6)])\n"
            "p.save(d + 'pal.png', transparency=2)\n";
        mvtest::writeFile(d + "make.py", py);
        // Starting at -1 makes a run that leaves the status unset count as a failure. A missing
        // PIL fails too, because the import on the script's first line then ends Python with a
        // nonzero status.
        int status = -1;
        mvtest::run("/usr/bin/python3 " + d + "make.py 2>&1", &status);
        ok = status == 0;
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

Files &files()
{
    // The static is built on the first call and lives until the process ends, so the tests share
    // one directory and the script runs once.
    static Files f;
    return f;
}

// The picture's shown colours against PIL's reading of a file, within tolerance per channel.
void expectColours(BGPicNode *b, const std::string &file, int tolerance)
{
    int w = 0, h = 0;
    const std::vector<uint32_t> want = imgfix::pilARGB(file, &w, &h);
    // The sizes come first because w and h, taken from PIL's file, decide how much is read from
    // the shown bitmap. A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(b->target.scaledWidth, w);
    ASSERT_EQ(b->target.scaledHeight, h);
    const std::vector<uint32_t> got = colours(b->target.shown.pixels, w, h);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        for (int s = 0; s < 24; s += 8) {
            // Shifts 0, 8 and 16 pick blue, green and red, and the top byte is left out. The int
            // casts let the difference go negative: 0x10 against 0x12 gives -2, which passes a
            // tolerance of 2.
            const int g = int(got[i] >> s & 255), e = int(want[i] >> s & 255);
            ASSERT_LE(std::abs(g - e), tolerance) << "pixel " << i << " channel " << s;
        }
}

// GTEST_SKIP inside SetUp keeps the test body from running, so the tests can use the files without
// checking for them again.
struct LoadBGPic : BGPicLib {
    void SetUp() override
    {
        BGPicLib::SetUp();
        if (!files().ok)
            GTEST_SKIP() << "PIL is not available";
    }
};

}  // namespace

TEST_F(LoadBGPic, OptionsThatDoNotGoTogetherAreRefused)
{
    const std::string key = files() / "key.png", pal = files() / "pal.png";
    struct Case {
        const char *what;
        std::string file;
        Table options;
        // The expected code matters as much as the refusal: a colour next to loadtransparency is
        // plain wrong usage, while a colour next to loadalpha has a code of its own,
        // ERR_MASKNALPHA.
        int32_t code;
    } cases[] = {
        {"transparency with loadpalette", pal, {{"transparency", 5}, {"loadpalette", 1}}, ERR_WRONGUSAGE},
        {"transparentpen without loadpalette", key, {{"transparentpen", 2}}, ERR_WRONGUSAGE},
        {"loadalpha with loadtransparency", key, {{"loadalpha", 1}, {"loadtransparency", 1}}, ERR_WRONGUSAGE},
        {"loadalpha with loadpalette", pal, {{"loadalpha", 1}, {"loadpalette", 1}}, ERR_WRONGUSAGE},
        {"loadtransparency with a colour", key, {{"loadtransparency", 1}, {"transparency", 0xFF00FF}}, ERR_WRONGUSAGE},
        {"loadalpha with a colour", key, {{"loadalpha", 1}, {"transparency", 0xFF00FF}}, ERR_MASKNALPHA},
        {"fill style 4", key, {{"fillstyle", 4}}, ERR_WRONGUSAGE},
        {"loadpalette with a gradient", pal, {{"loadpalette", 1}, {"fillstyle", 2}}, ERR_PALETTEFILL},
        {"loadpalette with a texture", pal, {{"loadpalette", 1}, {"fillstyle", 3}}, ERR_PALETTEFILL},
        {"transparent pen past the depth", pal, {{"loadpalette", 1}, {"transparentpen", 256}}, ERR_PENRANGE},
        {"fill pen past the depth", pal, {{"loadpalette", 1}, {"fillstyle", 1}, {"fillpen", 300}}, ERR_PENRANGE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call("loadbgpic", {1, c.file, c.options}), c.code) << c.what;
        EXPECT_EQ(pic(1), nullptr) << c.what;
    }
    // The loop looks only at id 1; an empty list also rules out a picture left behind under
    // another id.
    EXPECT_EQ(bgpic_First(), nullptr);
}

// With a fill the keyed pixels take the fill colour, so nothing transparent remains: the picture
// has no mask and its depth is 24 instead of 32.
TEST_F(LoadBGPic, ATransparentColourOverAColourFillLeavesNoMask)
{
    ASSERT_EQ(call("loadbgpic", {1, files() / "key.png",
                                 Table{{"transparency", 0xFF00FF}, {"fillstyle", 1}, {"fillcolor", 0x102030}}}),
              0);
    BGPicNode *b = pic(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->target.source.mask, nullptr);
    EXPECT_EQ(b->target.source.alpha, nullptr);
    EXPECT_EQ(b->target.depth, 24);
    EXPECT_EQ(attr(1, BGPICATTR_HASMASK), 0);
    // Tolerance 0 is right here because a keyed pixel is replaced outright and the others are
    // copied; nothing is blended or rounded.
    expectColours(b, files() / "key_over.png", 0);

    // Without a fill the mask stays.
    ASSERT_EQ(call("loadbgpic", {2, files() / "key.png", 0xFF00FF}), 0);
    BGPicNode *masked = pic(2);
    ASSERT_NE(masked->target.source.mask, nullptr);
    EXPECT_EQ(masked->target.depth, 32);
    EXPECT_EQ(attr(2, BGPICATTR_HASMASK), 1);
    EXPECT_EQ(attr(2, BGPICATTR_TRANSPARENTCOLOR), double(0xFF00FF));
    // Pixel (0, 0) lies in the magenta columns and reads 0, hidden; (5, 0) lies outside them and
    // is visible.
    EXPECT_EQ(gfx_ReadPixel(masked->target.source.mask, 0, 0, 1), 0u);
    EXPECT_NE(gfx_ReadPixel(masked->target.source.mask, 5, 0, 1), 0u);
}

TEST_F(LoadBGPic, AnAlphaChannelIsComposedOverColourAndGradientFills)
{
    ASSERT_EQ(call("loadbgpic",
                   {1, files() / "alpha.png", Table{{"loadalpha", 1}, {"fillstyle", 1}, {"fillcolor", 0x102030}}}),
              0);
    BGPicNode *b = pic(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->target.source.alpha, nullptr);
    EXPECT_EQ(b->target.source.mask, nullptr);
    // Blending may round differently from PIL. In column 1 red is 30 with alpha 36 over 16, so (30
    // * 36 + 16 * 219) / 255 = 17.98, which is 17 cut off or 18 rounded.
    expectColours(b, files() / "alpha_over.png", 2);

    // Over a gradient the clear column shows the gradient as a gradient BGPic draws it, the opaque
    // one the picture.
    ASSERT_EQ(call("loadbgpic", {2, files() / "alpha.png",
                                 Table{{"loadalpha", 1}, {"fillstyle", 2}, {"gradientstartcolor", 0xFF0000},
                                       {"gradientendcolor", 0x0000FF}}}),
              0);
    // Picture 3 is the reference: the same gradient type, colours and 8 x 4 size as the fill of
    // picture 2, with no image on top.
    ASSERT_EQ(call("creategradientbgpic", {3, 2, 0xFF0000, 0x0000FF, 8, 4}), 0);
    const std::vector<uint32_t> over = colours(pic(2)->target.shown.pixels, 8, 4);
    const std::vector<uint32_t> gradient = colours(pic(3)->target.shown.pixels, 8, 4);
    const std::vector<uint32_t> plain = imgfix::pilARGB(files() / "alpha.png");
    // The loop below indexes up to 31, so the reading of the 8 x 4 file must have succeeded.
    ASSERT_EQ(plain.size(), 32u);
    for (int y = 0; y < 4; y++) {
        // Index y * 8 is column 0 with alpha 0, and y * 8 + 7 is column 7 with alpha 255. The
        // columns between are blends and are not compared.
        EXPECT_EQ(over[size_t(y * 8)], gradient[size_t(y * 8)]) << y;
        EXPECT_EQ(over[size_t(y * 8 + 7)], plain[size_t(y * 8 + 7)] & 0xFFFFFF) << y;
    }
    EXPECT_EQ(attr(2, BGPICATTR_HASALPHA), 0);

    // Without a fill the alpha channel is kept.
    ASSERT_EQ(call("loadbgpic", {4, files() / "alpha.png", Table{{"loadalpha", 1}}}), 0);
    EXPECT_NE(pic(4)->target.source.alpha, nullptr);
    EXPECT_EQ(attr(4, BGPICATTR_HASALPHA), 1);
    EXPECT_EQ(attr(4, BGPICATTR_DEPTH), 32);
}

TEST_F(LoadBGPic, ATextureFillTilesTheBrushUnderTheTransparentParts)
{
    EngineBitmap *tex = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    const uint32_t texColours[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    for (int i = 0; i < 4; i++)
        gfx_WritePixel(tex, i % 2, i / 2, texColours[i], 0);
    BrushNode brush{};
    brush.header.id = 9;
    brush.bitmaps.pixels = tex;
    brush.width = brush.height = 2;
    brush.depth = 24;
    brush.transparentColor = -1;
    // Linking the node lets texturebrush find it by id 9. The node lives on this stack frame, so
    // it must leave the list before the function returns.
    brush_AppendNode(&brush);
    const int32_t e = call("loadbgpic", {1, files() / "key.png",
                                         Table{{"transparency", 0xFF00FF}, {"fillstyle", 3}, {"texturebrush", 9},
                                               {"texturex", 1}, {"texturey", 0}}});
    // The fill keeps its own copy: the brush may go.
    brush_RemoveNode(&brush);
    gfx_FreePixelBitmap(tex);
    // The result is asserted only now because a failing ASSERT returns at once, which would leave
    // the stack node in the brush list.
    ASSERT_EQ(e, 0);
    BGPicNode *b = pic(1);
    ASSERT_NE(b->fill.texturePixels, nullptr);
    EXPECT_EQ(b->fill.textureWidth, 2);
    const std::vector<uint32_t> got = colours(b->target.shown.pixels, 8, 4);
    const std::vector<uint32_t> plain = imgfix::pilARGB(files() / "key.png");
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            // texturex 1 shifts the tiling by one column: (0, 0) shows texColours[1], (1, 0) shows
            // texColours[0], and (2, 1) shows texColours[3], from 1 * 2 + 3 % 2. Columns 3 to 7
            // keep the picture's own colours.
            const uint32_t want = x < 3 ? texColours[(y % 2) * 2 + (x + 1) % 2] : plain[size_t(y * 8 + x)] & 0xFFFFFF;
            EXPECT_EQ(got[size_t(y * 8 + x)], want) << x << "," << y;
        }
}

TEST_F(LoadBGPic, PalettePicturesCopyTheirPensOverTheFillPen)
{
    ASSERT_EQ(call("loadbgpic", {1, files() / "pal.png", Table{{"loadpalette", 1}, {"loadtransparency", 1}}}), 0);
    BGPicNode *plain = pic(1);
    ASSERT_NE(plain->target.source.pens, nullptr);
    EXPECT_EQ(plain->target.source.pixels, nullptr);
    // In a palette picture this field holds a pen number, here the one the PNG file marks as
    // transparent.
    EXPECT_EQ(plain->transparentColor, 2);
    EXPECT_EQ(attr(1, BGPICATTR_TRANSPARENTPEN), 2);
    // 4294967295 is 0xFFFFFFFF, or -1 read as unsigned: the picture has a transparent pen but no
    // transparent colour.
    EXPECT_EQ(attr(1, BGPICATTR_TRANSPARENTCOLOR), 4294967295.0);
    // The script gives entry i the colour (i, 255 - i, 7i), so entry 3 is (3, 252, 21), or
    // 0x03FC15.
    EXPECT_EQ(plain->target.palette[3] & 0xFFFFFF, 0x03FC15u);
    std::vector<uint32_t> want;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            want.push_back(uint32_t((x + y * 6) % 5));
    EXPECT_EQ(pens(plain->target.source.pens, 6, 4), want);

    // Over fill pen 7 the transparent pen's pixels become the fill pen, and the picture has none.
    ASSERT_EQ(call("loadbgpic", {2, files() / "pal.png",
                                 Table{{"loadpalette", 1}, {"loadtransparency", 1}, {"fillstyle", 1},
                                       {"fillpen", 7}}}),
              0);
    BGPicNode *filled = pic(2);
    EXPECT_EQ(filled->transparentColor, -1);
    EXPECT_EQ(filled->fill.colour, 7u);
    // The first row 0 1 2 3 4 0 becomes 0 1 7 3 4 0. The file uses only pens 0 to 4, so a 7 can
    // come only from the fill.
    for (uint32_t &p : want)
        if (p == 2)
            p = 7;
    EXPECT_EQ(pens(filled->target.source.pens, 6, 4), want);
    EXPECT_EQ(attr(2, BGPICATTR_DEPTH), double(filled->target.depth));
}

TEST_F(LoadBGPic, TheLegacyPaletteStopsAfterMinusOneAndNamesItsErrors)
{
    // Four arguments: the third is not read, the fourth is the decoders' palette.
    EXPECT_EQ(call("loadbgpic", {1, files() / "key.png", Nil{}, Array{0xFF0000, 0x00FF00, -1, 12}}), 0);
    EXPECT_NE(pic(1), nullptr);
    // This array has no -1. The arguments are kept in a variable so that the code and the message
    // text are checked for the same call.
    const std::vector<Arg> bad{2, files() / "key.png", 0, Array{5, 6}};
    EXPECT_EQ(call("loadbgpic", bad), ERR_NUMTABLEARG);
    const std::string text = message("loadbgpic", bad);
    EXPECT_NE(text.find("palette"), std::string::npos) << text;
    EXPECT_EQ(pic(2), nullptr);
}

TEST_F(LoadBGPic, ScaleSizesAreNumbersOrPercentages)
{
    // The file is 8 x 4, so "50%" gives a width of 4, while the plain number 6 is the height
    // itself and not a factor.
    ASSERT_EQ(call("loadbgpic", {1, files() / "key.png", Table{{"scalewidth", "50%"}, {"scaleheight", 6}}}), 0);
    EXPECT_EQ(attr(1, BGPICATTR_WIDTH), 4);
    EXPECT_EQ(attr(1, BGPICATTR_HEIGHT), 6);
    ASSERT_EQ(call("loadbgpic", {Nil{}, files() / "key.png"}), 0);
    ASSERT_EQ(vm_Type(L, -1), VT_LIGHTUSERDATA);
    // With Nil for the id the command returns a light userdata, which identifies the picture in
    // place of a number: the ObjectId carries 0 and that pointer.
    ObjectId autoId{0, vm_ToUserdata(L, -1)};
    BGPicNode *b;
    ASSERT_EQ(bgpic_FindBGPic(L, &autoId, &b, 0), 0);
    EXPECT_EQ(b->target.scaledWidth, 8);
    EXPECT_STREQ(b->formatName, "PNG");
}

TEST_F(LoadBGPic, WhilePreloadingTheBitmapsAreBuiltLaterAndKeepTheShownSize)
{
    // While the tag is set, the load keeps the decoded image in b->image and makes no pixels. The
    // tag is cleared again before the rebuild, which builds the bitmaps and drops the image.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1, 0);
    ASSERT_EQ(call("loadbgpic", {1, files() / "key.png",
                                 Table{{"transparency", 0xFF00FF}, {"fillstyle", 1}, {"fillcolor", 0x102030}}}),
              0);
    BGPicNode *b = pic(1);
    ASSERT_NE(b->image, nullptr);
    EXPECT_EQ(b->target.source.pixels, nullptr);
    b->target.shownWidth = 16;  // what a scaled display would show
    b->target.shownHeight = 8;
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0, 0);
    ASSERT_EQ(bgpic_RebuildBitmaps(L), 0);
    EXPECT_EQ(b->image, nullptr);
    EXPECT_EQ(b->target.source.mask, nullptr);
    EXPECT_EQ(b->target.depth, 24);
    // The rebuild keeps the shown size of 16 set above, although the bitmaps are 8 wide and the
    // shown set shares the source pixels. expectColours still fits because it goes by the scaled
    // size.
    EXPECT_EQ(b->target.shownWidth, 16);
    EXPECT_EQ(b->target.scaledWidth, 8);
    EXPECT_EQ(b->target.shown.pixels, b->target.source.pixels);
    expectColours(b, files() / "key_over.png", 0);
}

TEST_F(LoadBGPic, DeclaredPicturesBecomeLoadOptions)
{
    EngineBitmap *tex = gfx_AllocPixelBitmap(1, 1, 0, nullptr);
    gfx_WritePixel(tex, 0, 0, 0x445566, 0);
    BrushNode brush{};
    brush.header.id = 30;
    brush.bitmaps.pixels = tex;
    brush.width = brush.height = 1;
    brush.depth = 24;
    brush.transparentColor = -1;
    brush_AppendNode(&brush);
    struct Case {
        int32_t style;
        // Without a fill the keyed pixels keep their magenta and a mask hides them. The gradient
        // starts and ends in the same green and the texture is a single pixel, so the expected
        // colour does not depend on the position.
        uint32_t wantUnderKey;  // what the keyed pixels show
    } cases[] = {{FILLNONE, 0xFF00FF}, {FILLCOLOR, 0x102030}, {FILLGRADIENT, 0x00FF00}, {FILLTEXTURE, 0x445566}};
    int32_t id = 1;
    for (const Case &c : cases) {
        DeclaredBGPicDesc d{};
        // The gradient is initialised before its colours are set, so the green assigned below is
        // what gets attached.
        gfx_InitGradient(&d.gradient, 0);
        d.fillStyle = c.style;
        d.fillColor = 0x102030;
        d.gradient.startColor = d.gradient.endColor = 0x00FF00;
        d.textureBrush = 30;
        d.scaleWidth = 16;
        DeclaredObject obj{};
        obj.type = DECL_BGPIC;
        obj.id = uint32_t(id);
        obj.extra1 = 0xFF00FF;
        ASSERT_EQ(gfx_AttachDeclaredTypeData(&obj, &d, sizeof d), 0);
        const int32_t e = gfx_CallDeclaredImageCommand(L, "LoadBGPic", (files() / "key.png").c_str(), &obj, nullptr);
        // The attached data is freed before the result is asserted, so a failed load does not leak
        // it.
        os_Free(obj.typeData);
        ASSERT_EQ(e, 0) << c.style;
        BGPicNode *b = pic(id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->fill.kind, uint32_t(c.style));
        EXPECT_EQ(b->target.scaledWidth, 16) << c.style;
        EXPECT_EQ(b->target.source.mask != nullptr, c.style == FILLNONE) << c.style;
        EXPECT_EQ(gfx_ReadPixel(b->target.source.pixels, 0, 0, 0) & 0xFFFFFF, c.wantUnderKey) << c.style;
        id++;
    }
    brush_RemoveNode(&brush);
    gfx_FreePixelBitmap(tex);
}

TEST_F(LoadBGPic, AnAlphaChannelGoesToABrushAndBack)
{
    // The destructor frees the brushes even when an ASSERT returns early.
    struct Freed {
        VMState *L;
        ~Freed() { brush_FreeAll(L); }
    } freed{L};
    ASSERT_EQ(call("loadbgpic", {1, files() / "alpha.png", Table{{"loadalpha", 1}}}), 0);
    ASSERT_EQ(call("bgpictobrush", {1, 2}), 0);
    ObjectId brushId{2, nullptr};
    BrushNode *brush;
    ASSERT_EQ(brush_FindBrush(L, &brushId, &brush, 0), 0);
    ASSERT_NE(brush->bitmaps.alpha, nullptr);
    EXPECT_EQ(brush->depth, 32);
    EXPECT_STREQ(brush->formatName, pic(1)->formatName);
    ASSERT_EQ(call("brushtobgpic", {2, 3}), 0);
    BGPicNode *back = pic(3);
    ASSERT_NE(back->target.source.alpha, nullptr);
    // The alpha planes are compared by value along both steps, picture to brush and brush to
    // picture, so a failure shows which conversion lost something.
    EXPECT_EQ(pens(back->target.source.alpha, 8, 4), pens(pic(1)->target.source.alpha, 8, 4));
    EXPECT_EQ(pens(brush->bitmaps.alpha, 8, 4), pens(pic(1)->target.source.alpha, 8, 4));
    EXPECT_EQ(colours(back->target.source.pixels, 8, 4), colours(pic(1)->target.source.pixels, 8, 4));
    EXPECT_STREQ(back->formatName, "PNG");
}
