// LoadBrush as scripts call it, on pictures that PIL and ImageMagick make: the pixels, the cut-out
// rectangle, every option and its conflicts, palette brushes, the attributes, the lookup rules
// of FreeBrush, brushes kept alive for layers, and brushes loaded while declarations preload.
#include <cstring>

#include "brush_fixture.h"
#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal_standard.h"
#include "vm/err/err_codes.h"

using brushtest::BrushLib;
using brushtest::Call;
using brushtest::FakeLayers;

namespace {

// Pictures of their own: an ImageMagick plasma, PIL's 100 x 40 pattern and a grey PNG with a
// tRNS colour.
struct Pictures {
    mvtest::TempDir dir;
    // Stays false when either tool fails, since the constructor returns early after a failed
    // convert. Tests assert it before they use a path, so a missing tool shows up as that
    // assertion and not as a puzzling load error.
    bool ok = false;
    Pictures()
    {
        const std::string d = dir.path + "/";
        int status = -1;
        mvtest::run("convert -seed 7 -size 24x16 plasma: -depth 8 -type TrueColor PNG24:" + d + "plasma.png 2>&1",
                    &status);
        if (status != 0)
            return;
        // Pixel (x, y) of wide.png holds red x, green y and blue x + 3y, so a pixel tells where it
        // came from: (10, 4) is 10, 4, 22. A rectangle cut out one column or row off therefore
        // cannot compare equal.
        mvtest::writeFile(d + "make.py",
                          "from PIL import Image\n"
                          "d = '" + d + "'\n"
                          "im = Image.new('RGB', (100, 40))\n"
                          "im.putdata([(x & 255, y & 255, (x + 3 * y) & 255) for y in range(40) for x in range(100)])\n"
                          "im.save(d + 'wide.png')\n"
                          "g = Image.new('L', (4, 2))\n"
                          "g.putdata([0, 50, 100, 50, 200, 50, 0, 0])\n"
                          "g.save(d + 'grey.png', transparency=50)\n");
        mvtest::run("/usr/bin/python3 " + d + "make.py 2>&1", &status);
        ok = status == 0;
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

Pictures &pictures()
{
    // Built on the first call and then shared by the tests of this program, so the external tools
    // run once and the temporary directory lasts until exit.
    static Pictures p;
    return p;
}

// The expected pixels of a cut-out, row by row from the top left, with the alpha byte set to
// opaque. Tests clear that byte themselves where a mask should hide a pixel.
std::vector<uint32_t> patternRect(int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    std::vector<uint32_t> v;
    for (int32_t y = y0; y < y0 + h; y++)
        for (int32_t x = x0; x < x0 + w; x++)
            v.push_back(0xFF000000u | imgfix::pattern(uint32_t(x), uint32_t(y)));
    return v;
}

}  // namespace

TEST_F(BrushLib, ThePixelsArePilsDecodingOfTheFile)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "plasma.png";
    const Call c = load(1, file);
    ASSERT_EQ(c.raised, 0);
    ASSERT_EQ(c.returned, 0) << c.message;
    EXPECT_EQ(c.results, 0) << "a numeric id returns nothing";
    BrushNode *b = find(1);
    ASSERT_NE(b, nullptr);
    int w = 0, h = 0;
    // PIL decodes the same file independently, so the test does not measure the loader against
    // itself. The size is asserted before the pixels because the comparison of the two lists means
    // nothing if the widths differ.
    const std::vector<uint32_t> want = imgfix::pilARGB(file, &w, &h);
    ASSERT_EQ(b->width, w);
    ASSERT_EQ(b->height, h);
    EXPECT_EQ(pixels(b), want);
    EXPECT_EQ(b->image, nullptr) << "a raster brush lets its picture go once the bitmaps exist";
    EXPECT_EQ(attr(1, BRUSHATTR_DEPTH), 24);
    EXPECT_EQ(attrString(1, BRUSHATTR_FORMAT), "PNG");
    EXPECT_EQ(attrString(1, BRUSHATTR_LOADER), "inbuilt");
}

TEST_F(BrushLib, ConflictingOptionsAreRefusedBeforeAnythingLoads)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";
    struct Row {
        std::vector<std::pair<std::string, double>> options;
        int code;
    } rows[] = {
        {{{"transparency", 0xFF}, {"loadpalette", 1}}, ERR_WRONGUSAGE},
        {{{"transparentpen", 1}}, ERR_WRONGUSAGE},
        {{{"loadalpha", 1}, {"loadtransparency", 1}}, ERR_WRONGUSAGE},
        {{{"loadalpha", 1}, {"loadpalette", 1}}, ERR_WRONGUSAGE},
        {{{"loadtransparency", 1}, {"transparency", 0xFF}}, ERR_WRONGUSAGE},
        {{{"loadpalette", 1}, {"hardware", 1}}, ERR_WRONGUSAGE},
        {{{"loadpalette", 1}, {"globalalpha", 10}}, ERR_WRONGUSAGE},
        {{{"loadalpha", 1}, {"transparency", 5}}, ERR_MASKNALPHA},
        {{{"globalalpha", 5}, {"transparency", 0}}, ERR_MASKNALPHA},
    };
    // Each refusal is followed by a lookup of the same id, because a load that failed after
    // linking its node would leave a brush that scripts could find. The row with transparency 0
    // shows that a colour of zero still counts as given.
    for (const Row &r : rows) {
        const Call c = load(1, file, r.options);
        EXPECT_EQ(c.returned, r.code) << r.options[0].first << " + " << r.options.back().first;
        const ObjectId id{1, nullptr};
        BrushNode *n;
        EXPECT_EQ(brush_FindBrush(L, &id, &n, 0), ERR_FINDBRUSH) << "no half-made brush";
    }
    // A transparentpen of -1 counts as not given. With the value 1 the option is a usage error
    // without loadpalette, while here the load gets far enough to look for a transparent colour in
    // the file.
    EXPECT_EQ(load(1, file, {{"loadtransparency", 1}, {"transparentpen", -1}}).returned, ERR_NOTRANSPARENCY)
        << "an RGB file without tRNS has no colour to take";
}

TEST_F(BrushLib, TheRectangleIsCutOutAndShortenedAtTheEdges)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";  // 100 x 40
    // Fractions are cut off, so x 10.7 becomes 10 and width 20.9 becomes 20. A size that is
    // missing, zero or too large ends at the picture's edge: x 10 with width 1000 leaves 100 - 10
    // = 90. The last valid x is 99, and a negative coordinate is reported before one that is too
    // large.
    struct Row {
        std::vector<std::pair<std::string, double>> options;
        int code;
        int32_t x, y, w, h;
    } rows[] = {
        {{{"x", 10}, {"width", 1000}}, 0, 10, 0, 90, 40},
        {{{"x", 10.7}, {"y", 5.2}, {"width", 20.9}, {"height", 8}}, 0, 10, 5, 20, 8},
        {{{"y", 30}, {"height", 0}}, 0, 0, 30, 100, 10},
        {{{"x", 99}}, 0, 99, 0, 1, 40},
        {{{"x", 100}}, ERR_COORDSRANGE, 0, 0, 0, 0},
        {{{"y", 40}}, ERR_COORDSRANGE, 0, 0, 0, 0},
        {{{"x", -1}}, ERR_NEGCOORDS, 0, 0, 0, 0},
        {{{"y", -1}, {"x", 500}}, ERR_NEGCOORDS, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        const Call c = load(1, file, r.options);
        ASSERT_EQ(c.returned, r.code) << r.options[0].first << "=" << r.options[0].second;
        // A refused rectangle leaves no brush 1 to inspect, as the load has already failed at this
        // point.
        if (r.code)
            continue;
        BrushNode *b = find(1);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->width, r.w);
        ASSERT_EQ(b->height, r.h);
        EXPECT_EQ(pixels(b), patternRect(r.x, r.y, r.w, r.h)) << r.x << "," << r.y;
    }
}

TEST_F(BrushLib, GlobalAlphaIsClampedAndScalesALoadedChannel)
{
    ASSERT_TRUE(pictures().ok);
    const std::string wide = pictures() / "wide.png";
    // Values are limited to 0..255 and lose their fraction: 300 gives 255, -5 gives 0 and 255.9
    // gives 255.
    struct Row {
        double value;
        uint8_t want;
    } rows[] = {{300, 255}, {-5, 0}, {128, 128}, {255.9, 255}};
    for (const Row &r : rows) {
        ASSERT_EQ(load(1, wide, {{"globalalpha", r.value}, {"width", 3}, {"height", 2}}).returned, 0);
        BrushNode *b = find(1);
        ASSERT_NE(b->bitmaps.alpha, nullptr) << r.value;
        // The file has no alpha of its own, so the six bytes of the 3 x 2 cut-out must equal the
        // global value. The resulting alpha plane raises the depth from 24 to 32.
        EXPECT_EQ(plane(b->bitmaps.alpha, 3, 2), std::vector<uint8_t>(6, r.want)) << r.value;
        EXPECT_EQ(b->depth, 32);
    }
    // The RGBA picture's alpha x * 28 is scaled by 128 / 255.
    const std::string rgba = imgfix::fixtures() / "rgba.png";
    ASSERT_EQ(load(2, rgba, {{"loadalpha", 1}, {"globalalpha", 128}}).returned, 0);
    BrushNode *b = find(2);
    ASSERT_NE(b->bitmaps.alpha, nullptr);
    const std::vector<uint8_t> got = plane(b->bitmaps.alpha, 9, 5);
    // The product is divided as an integer, so it rounds down. At x = 5 the file's alpha is 140,
    // and 140 * 128 / 255 = 70.27 is stored as 70.
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 9; x++)
            EXPECT_EQ(got[size_t(y * 9 + x)], uint8_t(((x * 28) & 255) * 128 / 255)) << x << "," << y;
}

TEST_F(BrushLib, TransparencyAlphaAndTheFilesOwnTransparentColour)
{
    ASSERT_TRUE(pictures().ok);
    // "transparency" masks exactly the pixels of that colour.
    const uint32_t key = imgfix::pattern(3, 0);
    // The key is red 3, green 0, blue 3, which in the top two rows occurs at pixel (3, 0) alone.
    // One pixel out of 200 must therefore change, which catches a mask that is too wide as well as
    // one that is missing.
    ASSERT_EQ(load(1, pictures() / "wide.png", {{"transparency", key}, {"height", 2}}).returned, 0);
    BrushNode *b = find(1);
    ASSERT_NE(b->bitmaps.mask, nullptr);
    std::vector<uint32_t> want = patternRect(0, 0, 100, 2);
    // A masked pixel keeps its colour and loses just its alpha byte, so the expected value is
    // cleared in the top eight bits and not set to zero as a whole.
    for (uint32_t &p : want)
        if ((p & 0xFFFFFF) == key)
            p &= 0xFFFFFF;
    EXPECT_EQ(pixels(b), want);
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTCOLOR), key);
    EXPECT_EQ(attr(1, BRUSHATTR_HASMASK), 1);
    EXPECT_EQ(attr(1, BRUSHATTR_HASALPHA), 0);
    EXPECT_EQ(attr(1, BRUSHATTR_DEPTH), 32);

    // "loadalpha" keeps an RGBA file's alpha bytes.
    const std::string rgba = imgfix::fixtures() / "rgba.png";
    ASSERT_EQ(load(2, rgba, {{"loadalpha", 1}}).returned, 0);
    b = find(2);
    int w, h;
    EXPECT_EQ(pixels(b), imgfix::pilARGB(rgba, &w, &h));
    EXPECT_EQ(attr(2, BRUSHATTR_HASALPHA), 1);
    // 4294967295 is 32 set bits, the value the attribute gives when a brush has no transparent
    // colour. It arrives as a positive number because the attribute is read as unsigned.
    EXPECT_EQ(attr(2, BRUSHATTR_TRANSPARENTCOLOR), 4294967295.0);
    EXPECT_EQ(load(3, pictures() / "wide.png", {{"loadalpha", 1}}).returned, ERR_NOALPHA);

    // "loadtransparency" takes the tRNS colour of a grey file: its pixels of grey 50 go.
    ASSERT_EQ(load(4, pictures() / "grey.png", {{"loadtransparency", 1}}).returned, 0);
    b = find(4);
    const uint32_t g[8] = {0, 50, 100, 50, 200, 50, 0, 0};
    std::vector<uint32_t> grey;
    // Grey v becomes the colour v * 0x010101, so 50 turns into 0x323232 with alpha 0 while 100
    // turns into 0x646464 with alpha 255.
    for (uint32_t v : g)
        grey.push_back((v == 50 ? 0u : 0xFF000000u) | v * 0x010101u);
    EXPECT_EQ(pixels(b), grey);
    EXPECT_EQ(attr(4, BRUSHATTR_DEPTH), 32);
}

TEST_F(BrushLib, PaletteBrushesTakeTheFilesPensAndPalette)
{
    const std::string pal = imgfix::fixtures() / "pal.png";  // 6 x 4, pens (x + 6y) % 5, tRNS pen 2
    // The file marks pen 2 as transparent and the option names pen 3. The attribute read below
    // must be 3, so the option wins over the file.
    ASSERT_EQ(load(1, pal, {{"loadpalette", 1}, {"transparentpen", 3}, {"x", 1}, {"width", 4}}).returned, 0);
    BrushNode *b = find(1);
    ASSERT_NE(b->bitmaps.pens, nullptr);
    EXPECT_EQ(b->bitmaps.pixels, nullptr);
    ASSERT_EQ(b->width, 4);
    ASSERT_EQ(b->height, 4);
    std::vector<uint8_t> want;
    // The cut-out starts at column 1, hence x runs from 1 to 4. The first row is pens 1, 2, 3, 4
    // and the second, with 6 added before the remainder, is 2, 3, 4, 0.
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 1; x < 5; x++)
            want.push_back(uint8_t((x + y * 6) % 5));
    EXPECT_EQ(plane(b->bitmaps.pens, 4, 4), want);
    EXPECT_EQ(attr(1, BRUSHATTR_DEPTH), 8);
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTPEN), 3);
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTCOLOR), 4294967295.0) << "a palette brush has no colour key";
    // The palette attribute is the 2^depth colours indexed from 0.
    ObjectId id{1, nullptr};
    // A result of 1 is the count of values left on the stack, here the table. It stays at the top
    // while the loop reads entries, so each number read has to be popped before the next index.
    ASSERT_EQ(brush_GetAttribute(L, BRUSHATTR_PALETTE, &id), 1);
    for (int32_t i : {0, 1, 7, 255}) {
        vm_RawGetIndex(L, -1, i);
        // The fixture's palette has red i, green 255 - i and blue i * 7 in eight bits. Entry 7 is
        // thus 7, 248, 49, or 0x07F831.
        EXPECT_EQ(vm_ToNumber(L, -1), double((uint32_t(i) << 16) | (uint32_t(255 - i) << 8) | ((i * 7) & 255)))
            << i;
        vm_Pop(L, 1);
    }
    // Index 256 is the first one past the end, so nil here together with a value at 255 pins the
    // table to the indices of an 8-bit palette.
    vm_RawGetIndex(L, -1, 256);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);

    // Pens are bytes, which makes 256 the smallest number out of range.
    EXPECT_EQ(load(2, pal, {{"loadpalette", 1}, {"transparentpen", 256}}).returned, ERR_PENRANGE);
    const std::string rgb = imgfix::fixtures() / "rgb200.png";
    const Call c = load(2, rgb, {{"loadpalette", 1}});
    EXPECT_EQ(c.returned, ERR_NOPALETTE);
    // The message names the file without its directory, although the load was given the full path.
    EXPECT_EQ(c.message, "Image file \"rgb200.png\" does not have a palette!");
}

TEST_F(BrushLib, EveryAttributeAndNoOther)
{
    ASSERT_TRUE(pictures().ok);
    ASSERT_EQ(load(1, pictures() / "wide.png", {{"transparency", 0x123456}}).returned, 0);
    // The numeric attributes go through one table. Width, height and depth describe the brush and
    // not the file: the picture is RGB, but the mask made for the transparency makes the depth 32.
    struct Row {
        int32_t attribute;
        double want;
    } rows[] = {
        {BRUSHATTR_WIDTH, 100},      {BRUSHATTR_HEIGHT, 40},       {BRUSHATTR_TRANSPARENTCOLOR, 0x123456},
        {BRUSHATTR_TYPE, 0},         {BRUSHATTR_HASMASK, 1},       {BRUSHATTR_HASALPHA, 0},
        {BRUSHATTR_HARDWARE, 0},     {BRUSHATTR_DISPLAY, -1},      {BRUSHATTR_DEPTH, 32},
        {BRUSHATTR_TRANSPARENTPEN, 4294967295.0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(attr(1, r.attribute), r.want) << r.attribute;
    ObjectId id{1, nullptr};
    // Palette and cycle put a table on the stack, so they are checked by type and the stack is
    // emptied after each one. An unknown attribute returns its error code where these return 1.
    ASSERT_EQ(brush_GetAttribute(L, BRUSHATTR_PALETTE, &id), 1);
    EXPECT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_SetTop(L, 0);
    ASSERT_EQ(brush_GetAttribute(L, BRUSHATTR_CYCLE, &id), 1);
    EXPECT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_SetTop(L, 0);
    for (int32_t other : {2, 3, 18, 107, -1})
        EXPECT_EQ(brush_GetAttribute(L, other, &id), ERR_UNKNOWNATTR) << other;
    // Through the object library's command.
    const Call c = call("GetAttribute", [&] {
        vm_PushNumber(L, OBJ_BRUSH);
        vm_PushNumber(L, 1);
        vm_PushNumber(L, BRUSHATTR_WIDTH);
    });
    EXPECT_EQ(c.returned, 0);
    EXPECT_EQ(c.number, 100);
}

TEST_F(BrushLib, FreeBrushFindsByBothWordsOfTheId)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";
    Call c = call("FreeBrush", [&] { vm_PushNumber(L, 7); });
    EXPECT_EQ(c.returned, ERR_FINDBRUSH);
    EXPECT_EQ(c.message, "Could not find brush 7!");
    EXPECT_EQ(load(7, file).returned, 0) << "loading into a missing id is no error";

    // With nil as the id the load returns one value, a handle, which is the second word of the id.
    // The first word is then 0, so the brush is looked up as {0, handle}.
    c = call("LoadBrush", [&] {
        vm_PushNil(L);
        vm_PushCString(L, file.c_str());
    });
    ASSERT_EQ(c.returned, 0);
    ASSERT_EQ(c.results, 1);
    ASSERT_NE(c.handle, nullptr) << "nil gives an automatic id";
    EXPECT_EQ(attr(ObjectId{0, c.handle}, BRUSHATTR_WIDTH), 100);
    void *handle = c.handle;
    EXPECT_EQ(call("FreeBrush", [&] { vm_PushLightUserdata(L, handle); }).returned, 0);
    // The second free of the same handle fails with ERR_FINDARRAY, the code for ids with a handle.
    // A missing number gives ERR_FINDBRUSH, as brush 7 did above.
    EXPECT_EQ(call("FreeBrush", [&] { vm_PushLightUserdata(L, handle); }).returned, ERR_FINDARRAY);
    EXPECT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 7); }).returned, 0);

    // A failing load into a numeric id has freed the old brush already.
    ASSERT_EQ(load(3, file).returned, 0);
    EXPECT_EQ(load(3, pictures() / "missing.png").returned, ERR_READFILE);
    const ObjectId three{3, nullptr};
    BrushNode *n;
    EXPECT_EQ(brush_FindBrush(L, &three, &n, 0), ERR_FINDBRUSH);

    // A locked brush is neither freed nor replaced.
    ASSERT_EQ(load(4, file).returned, 0);
    // The lock is set straight on the node and taken off again at the end. Loading over the brush
    // has to free it first, so both commands run into the same refusal.
    find(4)->locked = 1;
    EXPECT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 4); }).returned, ERR_LOCKEDOBJ);
    EXPECT_EQ(load(4, file).returned, ERR_LOCKEDOBJ);
    find(4)->locked = 0;
}

TEST_F(BrushLib, TheBrushThatIsDrawnIntoCannotBeFreed)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";
    ASSERT_EQ(load(1, file).returned, 0);
    ASSERT_EQ(load(2, file).returned, 0);
    const ObjectId one{1, nullptr};
    // The brush can be selected for its pixels, its mask or its alpha channel, and the protection
    // must hold for each target. Brush 2 is freed and loaded again within the loop so that the
    // next round finds it in place.
    for (int32_t target : {int32_t(SELTARGET_PIXELS), int32_t(MASK), int32_t(ALPHACHANNEL)}) {
        ASSERT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &one, target, 0, SELMODE_NORMAL, 0), 0) << target;
        Call c = call("FreeBrush", [&] { vm_PushNumber(L, 1); });
        EXPECT_EQ(c.returned, ERR_MODIFYABR) << target;
        EXPECT_EQ(c.message, "Attempt to modify the active brush!");
        EXPECT_EQ(load(1, file).returned, ERR_MODIFYABR) << "nor replaced";
        EXPECT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 2); }).returned, 0) << "another brush is free to go";
        ASSERT_EQ(load(2, file).returned, 0);
        // Ending the selection is what lifts the protection. Without it the next round would begin
        // inside the old one, and the free after the loop would be refused.
        ASSERT_EQ(gfx_EndSelection(L, disp_GetCurrentDisplay(), 1), 0);
    }
    EXPECT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 1); }).returned, 0);
    // The target belongs to the spare display, which outlives this test, so it is released by hand
    // and the pointer cleared. Resetting the current display and output likewise keeps later tests
    // from starting on what the selection left.
    os_Free(gfx_SpareDisplay()->selectionTarget);
    gfx_SpareDisplay()->selectionTarget = nullptr;
    disp_SetCurrentDisplay(nullptr);
    disp_SetCurrentOutput(nullptr);
}

TEST_F(BrushLib, ABrushThatLayersShowIsKeptAliveUntilTheyLetItGo)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";
    FakeLayers layers;
    layers.install();
    ASSERT_EQ(load(1, file, {{"width", 5}, {"height", 3}}).returned, 0);
    BrushNode *old = find(1);
    // The set holds the nodes that the layers are taken to show. Adding a node makes FreeBrush
    // keep it, and clearing the set later lets the sweep delete it.
    layers.shown.insert(old);
    ASSERT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 1); }).returned, 0);
    // The old pointer is still valid here because the free did not delete the node but marked it
    // and gave it a new id: number 0 and its own address as handle.
    EXPECT_EQ(old->keptAlive, 1u);
    EXPECT_EQ(old->header.id, 0);
    EXPECT_EQ(old->header.handle, old) << "moved to its automatic id";
    const ObjectId one{1, nullptr};
    BrushNode *n;
    EXPECT_EQ(brush_FindBrush(L, &one, &n, LOOKUP_KEPTALIVE), ERR_FINDBRUSH) << "its number is free at once";
    const ObjectId kept{0, old};
    EXPECT_EQ(brush_FindBrush(L, &kept, &n, 0), ERR_FINDARRAY) << "passed over without LOOKUP_KEPTALIVE";
    EXPECT_EQ(brush_FindBrush(L, &kept, &n, LOOKUP_KEPTALIVE), 0);
    EXPECT_EQ(attr(kept, BRUSHATTR_WIDTH), 5) << "attributes still see it";

    // A new brush 1 is the script's; the layer keeps the old picture.
    ASSERT_EQ(load(1, file, {{"width", 7}}).returned, 0);
    EXPECT_EQ(find(1)->width, 7);
    EXPECT_EQ(old->width, 5);

    // The sweep runs twice, first while the brush is shown and then after the set is cleared. Just
    // the second run may delete it, and brush 1, which is not marked as kept alive, must survive
    // both.
    brush_FreeUnusedKeptAlive(L);
    EXPECT_EQ(brush_FindBrush(L, &kept, &n, LOOKUP_KEPTALIVE), 0) << "still shown";
    layers.shown.clear();
    brush_FreeUnusedKeptAlive(L);
    EXPECT_EQ(brush_FindBrush(L, &kept, &n, LOOKUP_KEPTALIVE), ERR_FINDARRAY) << "the sweep deleted it";
    EXPECT_EQ(find(1)->width, 7) << "the sweep leaves live brushes alone";
}

TEST_F(BrushLib, AModifyingLookupGivesTheLayersAKeptAliveCopy)
{
    ASSERT_TRUE(pictures().ok);
    FakeLayers layers;
    layers.install();
    ASSERT_EQ(load(1, pictures() / "wide.png", {{"x", 2}, {"width", 6}, {"height", 4}, {"transparency", 0x020000}})
                  .returned,
              0);
    BrushNode *b = find(1);
    layers.shown.insert(b);
    const ObjectId one{1, nullptr};
    BrushNode *n;
    // This lookup has to come first. The plain LOOKUP_MODIFY further down moves the layers to a
    // copy, after which an empty list of copies could no longer be shown.
    ASSERT_EQ(brush_FindBrush(L, &one, &n, LOOKUP_MODIFY | LOOKUP_NOLAYERCOPY), 0);
    EXPECT_TRUE(layers.copies.empty()) << "LOOKUP_NOLAYERCOPY leaves the layers on the brush";
    ASSERT_EQ(brush_FindBrush(L, &one, &n, LOOKUP_MODIFY), 0);
    EXPECT_EQ(n, b) << "the script keeps its brush";
    ASSERT_EQ(layers.copies.size(), 1u);
    // The copy goes to the layers and the caller gets the original, so what the script draws next
    // does not alter the picture on screen. That requires separate bitmaps with equal pixels,
    // which the checks below compare by address and by content.
    auto *copy = static_cast<BrushNode *>(layers.copies[0]);
    EXPECT_NE(copy, b);
    EXPECT_EQ(copy->keptAlive, 1u);
    EXPECT_EQ(copy->header.handle, copy);
    EXPECT_EQ(pixels(copy), pixels(b));
    EXPECT_NE(copy->bitmaps.pixels, b->bitmaps.pixels) << "bitmaps of its own";
    EXPECT_EQ(copy->transparentColor, 0x020000);
    EXPECT_EQ(copy->depth, b->depth);
    EXPECT_FALSE(layers.shown.count(b)) << "the layers show the copy";
    // Once no layer shows the copy, the sweep takes it.
    layers.shown.clear();
    brush_FreeUnusedKeptAlive(L);
    // The address serves as an id once more after the sweep. The node itself must not be read any
    // longer.
    const ObjectId copyId{0, copy};
    EXPECT_EQ(brush_FindBrush(L, &copyId, &n, LOOKUP_KEPTALIVE), ERR_FINDARRAY);
}

TEST_F(BrushLib, WhilePreloadingTheBitmapsWaitForTheRebuild)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";
    // The tag has to be set before the loads, because it decides whether a load builds its bitmaps
    // at once. The four brushes cover a plain cut-out, a colour mask, a loaded alpha channel and a
    // global alpha.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    ASSERT_EQ(load(1, file, {{"x", 10}, {"y", 4}, {"width", 5}, {"height", 3}}).returned, 0);
    ASSERT_EQ(load(2, file, {{"x", 1}, {"width", 4}, {"height", 2}, {"transparency", imgfix::pattern(2, 0)}}).returned,
              0);
    ASSERT_EQ(load(3, imgfix::fixtures() / "rgba.png", {{"loadalpha", 1}, {"x", 2}, {"width", 3}}).returned, 0);
    ASSERT_EQ(load(4, file, {{"globalalpha", 40}, {"height", 1}}).returned, 0);
    // Until the rebuild a brush holds its decoded picture and no pixels, the reverse of a brush
    // loaded normally. Options that work on pixels must therefore be remembered by the node.
    for (int32_t id : {1, 2, 3, 4}) {
        BrushNode *b = find(id);
        EXPECT_EQ(b->bitmaps.pixels, nullptr) << id;
        EXPECT_NE(b->image, nullptr) << id;
    }
    EXPECT_EQ(attr(1, BRUSHATTR_WIDTH), 5) << "the size is the rectangle's already";
    // The tag is taken off before the rebuild, which then turns the remembered pictures and
    // options into bitmaps and lets the pictures go.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
    ASSERT_EQ(brush_RebuildBitmaps(L, 0, 0), 0);

    BrushNode *b = find(1);
    ASSERT_NE(b->bitmaps.pixels, nullptr);
    EXPECT_EQ(b->image, nullptr);
    EXPECT_EQ(pixels(b), patternRect(10, 4, 5, 3));
    EXPECT_EQ(b->depth, 24);

    b = find(2);
    std::vector<uint32_t> want = patternRect(1, 0, 4, 2);
    // The rectangle starts at x = 1, so index 1 of the expected list is column 2 of the file in
    // row 0.
    want[1] &= 0xFFFFFF;  // pixel (2, 0) has the transparent colour
    EXPECT_EQ(pixels(b), want);
    EXPECT_EQ(b->depth, 32);

    b = find(3);
    ASSERT_EQ(b->width, 3);
    ASSERT_NE(b->bitmaps.alpha, nullptr);
    const std::vector<uint8_t> alpha = plane(b->bitmaps.alpha, 3, 5);
    // The cut-out starts at column 2 of the file, so the alpha bytes of each row are 56, 84 and
    // 112. An alpha plane taken from column 0 would begin with 0.
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 3; x++)
            EXPECT_EQ(alpha[size_t(y * 3 + x)], uint8_t((x + 2) * 28)) << x << "," << y;
    EXPECT_EQ(b->depth, 32);

    b = find(4);
    EXPECT_EQ(plane(b->bitmaps.alpha, 100, 1), std::vector<uint8_t>(100, 40));
    EXPECT_EQ(brush_RebuildBitmaps(L, 0, 0), 0) << "built brushes are left alone";
}

TEST_F(BrushLib, DeclaredBrushesOfOneFileShareOneLoad)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    // While preloading, "__cache" stores the decoded picture under the given name and
    // "__cachedload" fetches it by that name.
    ASSERT_EQ(load(1, file, {{"width", 4}, {"height", 2}}, {{"__cache", file}}).returned, 0);
    EXPECT_EQ(gfx_ImageCacheCount(), 1);
    // The second takes the cached picture even though its file is not there at all.
    ASSERT_EQ(load(2, pictures() / "not-read.png", {{"x", 3}, {"width", 2}, {"height", 2}}, {{"__cachedload", file}})
                  .returned,
              0);
    // Both nodes point to one picture, but each keeps its own rectangle. The rebuild must
    // therefore cut brush 1 from column 0 and brush 2 from column 3 without spoiling the picture
    // for the other.
    EXPECT_EQ(find(1)->image, find(2)->image) << "one picture";
    // A name that is not in the cache is an error even though the file itself exists: there is no
    // falling back to reading it.
    EXPECT_EQ(load(3, file, {}, {{"__cachedload", pictures() / "other.png"}}).returned, ERR_CACHEERROR);
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
    ASSERT_EQ(brush_RebuildBitmaps(L, 0, 0), 0);
    EXPECT_EQ(pixels(find(1)), patternRect(0, 0, 4, 2));
    EXPECT_EQ(pixels(find(2)), patternRect(3, 0, 2, 2));
    EXPECT_EQ(attrString(2, BRUSHATTR_FORMAT), "PNG");
    // The cache is emptied by this explicit call, not by the rebuild. The count of 0 at the end
    // also shows that a load outside preloading adds nothing to it.
    gfx_FreeImageCache();
    // Outside preloading the cache names mean nothing.
    ASSERT_EQ(load(4, file, {{"width", 1}}, {{"__cachedload", pictures() / "other.png"}}).returned, 0);
    EXPECT_EQ(gfx_ImageCacheCount(), 0);
}

namespace {

// A declaration's brush part as the applet of that version stores it (big-endian).
std::vector<uint8_t> brushPart(int32_t major, int32_t minor, int16_t w, int16_t h, int16_t x, int16_t y,
                               int16_t globalAlpha, uint8_t hardware, uint32_t scaleWidth, uint32_t scaleHeight)
{
    // The length depends on the version: 10 bytes for 4.9, 11 for 5.2 with the hardware byte, 23
    // for 5.3 with three more words, and 27 for 6.0 with a fourth.
    std::vector<uint8_t> b;
    auto i16 = [&](int16_t v) {
        // The value is made unsigned before the shift, so -1 is written as the bytes FF FF.
        b.push_back(uint8_t(uint16_t(v) >> 8));
        b.push_back(uint8_t(v));
    };
    auto u32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    };
    for (int16_t v : {w, h, x, y, globalAlpha})
        i16(v);
    if (major >= 5)
        b.push_back(hardware);
    // The scale words begin at 5.3, so the minor version matters for major 5 alone.
    if (major >= 6 || (major == 5 && minor >= 3)) {
        u32(scaleWidth);
        u32(scaleHeight);
        u32(0);
        if (major >= 6)
            u32(0);
    }
    return b;
}

}  // namespace

TEST_F(BrushLib, DeclaredBrushesOfEachVersionBecomeTheirLoadBrushOptions)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";  // 100 x 40
    // A size of 0 means the rest of the picture, so 5.2 at 95, 38 gives 5 x 2. A global alpha of
    // -1 means none and leaves depth 24, while 200 gives 32. With a scale the rectangle applies to
    // the scaled picture, which is why 6.0 with size 0 ends up at 10 x 10.
    struct Row {
        int32_t major, minor;
        int16_t w, h, x, y, globalAlpha;
        uint8_t hardware;
        uint32_t scaleWidth, scaleHeight;
        int code;
        int32_t wantW, wantH, wantX, wantY, wantDepth;
    } rows[] = {
        {4, 9, 6, 3, 10, 2, -1, 0, 0, 0, 0, 6, 3, 10, 2, 24},
        {5, 2, 0, 0, 95, 38, 200, 1, 0, 0, 0, 5, 2, 95, 38, 32},   // hardware without an adapter: normal
        {5, 3, 4, 4, 0, 0, -1, 0, 50, 20, 0, 4, 4, 0, 0, 24},      // loaded at 50 x 20 first
        {6, 0, 0, 0, 0, 0, -1, 1, 10, 10, 0, 10, 10, 0, 0, 24},
        {6, 0, 5, 5, -1, 0, -1, 0, 0, 0, ERR_NEGCOORDS, 0, 0, 0, 0, 0},  // i16 widened with its sign
    };
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    for (const Row &r : rows) {
        const std::vector<uint8_t> part = brushPart(r.major, r.minor, r.w, r.h, r.x, r.y, r.globalAlpha, r.hardware,
                                                    r.scaleWidth, r.scaleHeight);
        char name[FILE_CHUNKNAME_SIZE];
        // The bytes are wrapped as a memory file and opened by the name written into the buffer,
        // so the reader goes through the ordinary file calls.
        MemoryFile *mf = file_CreateMemoryFile(nullptr, "decl", 0, part.data(), uint32_t(part.size()), name);
        ASSERT_NE(mf, nullptr);
        FileHandle *fh = file_Open(name, FILEMODE_READ, nullptr, nullptr);
        DeclaredObject obj{};
        obj.type = DECL_BRUSH;
        obj.id = 1;
        obj.extra1 = uint32_t(-1);
        ASSERT_EQ(brush_ReadDeclaredBrush(fh, &obj, r.major, r.minor), 0);
        uint8_t rest;
        // One byte more is asked for, and none may come. A reader that misjudged the version and
        // stopped early would leave bytes behind, which in an applet would shift whatever is read
        // next.
        EXPECT_EQ(file_Read(fh, &rest, 1), 0u) << r.major << "." << r.minor << " reads its whole part";
        // The handle reads from the memory file, so it is closed before that file is released.
        file_Close(fh);
        file_FreeMemoryFile(nullptr, mf);
        const int32_t e = gfx_CallDeclaredImageCommand(L, "LoadBrush", file.c_str(), &obj, nullptr);
        // Reading the declaration filled typeData and the load uses it, so it is released after
        // the load and before the assertion that could leave the test.
        os_Free(obj.typeData);
        vm_SetTop(L, 0);
        ASSERT_EQ(e, r.code) << r.major << "." << r.minor;
        if (r.code)
            continue;
        // Preloading is switched off just for the rebuild and on again for the next row, because
        // the next declared load must once more defer its bitmaps.
        plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
        ASSERT_EQ(brush_RebuildBitmaps(L, 0, 1), 0);
        plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
        BrushNode *b = find(1);
        ASSERT_EQ(b->width, r.wantW) << r.major << "." << r.minor;
        ASSERT_EQ(b->height, r.wantH);
        EXPECT_EQ(b->depth, r.wantDepth);
        EXPECT_EQ(b->hardware, 0u);
        // Scaled pictures no longer have the pattern's value at a given position, so they are
        // checked by size and depth. For the others the first pixel proves the offset, with the
        // alpha byte forced on both sides because one row has a global alpha of 200.
        if (!r.scaleWidth) {
            EXPECT_EQ(pixels(b).front() | 0xFF000000u,
                      0xFF000000u | imgfix::pattern(uint32_t(r.wantX), uint32_t(r.wantY)));
        }
    }
}

TEST_F(BrushLib, TheArgumentFormsOfLoadBrush)
{
    ASSERT_TRUE(pictures().ok);
    const std::string file = pictures() / "wide.png";
    // The top left pixel is black, so the key is 0. The forms below thus also show that zero as a
    // colour argument switches the mask on.
    const double key = imgfix::pattern(0, 0);
    // A colour as the third argument masks it.
    Call c = call("LoadBrush", [&] {
        vm_PushNumber(L, 1);
        vm_PushCString(L, file.c_str());
        vm_PushNumber(L, key);
    });
    ASSERT_EQ(c.returned, 0);
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTCOLOR), key);
    // A fourth argument without a fifth is not read.
    c = call("LoadBrush", [&] {
        vm_PushNumber(L, 2);
        vm_PushCString(L, file.c_str());
        vm_PushNumber(L, key);
        // A string stands where a number would belong, so the load would raise an error if it
        // looked at this argument. With four arguments it must behave as with three.
        vm_PushCString(L, "not a number");
    });
    ASSERT_EQ(c.raised, 0);
    ASSERT_EQ(c.returned, 0);
    EXPECT_EQ(attr(2, BRUSHATTR_HASMASK), 1);
    // The legacy five: colour, decoder value, decoder flag.
    c = call("LoadBrush", [&] {
        vm_PushNumber(L, 3);
        vm_PushCString(L, file.c_str());
        vm_PushNumber(L, key);
        vm_PushNumber(L, 0);
        vm_PushNumber(L, 1);
    });
    ASSERT_EQ(c.returned, 0);
    EXPECT_EQ(attr(3, BRUSHATTR_TRANSPARENTCOLOR), key);
    // Too many, and the wrong kind of third argument.
    c = call("LoadBrush", [&] {
        // Six arguments are one more than the longest form takes. The count is refused by a raised
        // error, not by a returned code, as is the string given as a colour below.
        for (int i = 0; i < 6; i++)
            vm_PushNumber(L, 1);
    });
    EXPECT_EQ(c.raised, ERR_TOOMANYARGS);
    c = call("LoadBrush", [&] {
        vm_PushNumber(L, 4);
        vm_PushCString(L, file.c_str());
        vm_PushCString(L, "red");
    });
    EXPECT_EQ(c.raised, ERR_NUMEXPECTED);
}
