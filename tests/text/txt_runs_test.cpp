// Rendering runs into text images: the block geometry and alignment on topaz, the output planes
// each kind of text gets, the synthetic styles of the 1-bit path, shadows and borders against
// independent references (ImageMagick's dilation, the soft edge on its own), frames, overflowing
// runs and failed allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/gfx_fixture.h"
#include "support/test_support.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_glyph.h"
#include "text/txt_runs.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

using gfxtest::Bytes;
using gfxtest::planeBytes;

namespace {

// One bit a pixel of a plane, as rows of '#' and '.'.
struct Picture {
    // The planes and images here are measured in pixels, and on must hold exactly w * h bytes, row
    // after row, because at() indexes it with y * w + x and does no check against its length.
    int32_t w = 0, h = 0;
    std::vector<uint8_t> on;
    // A point outside the picture reads as unset rather than being an error. The tests lean on
    // this: they probe shifted copies with expressions such as at(x - 1, y) or at(x - dx, y - dy),
    // where negative or too large coordinates are normal.
    bool at(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < w && y < h && on[size_t(y * w + x)]; }
    // Comparing two pictures through this text makes a failing EXPECT_EQ print both shapes. The
    // newline after each row also makes pictures of different width or height compare unequal, so
    // no separate size check is needed.
    std::string rows() const
    {
        std::string s;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++)
                s += at(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }
};

// Reads the mask one pixel at a time through gfx_ReadPixel, so the caller needs no knowledge of
// how the bits are packed. w and h must be the size of the image the mask belongs to.
Picture maskPicture(EngineBitmap *mask, int32_t w, int32_t h)
{
    Picture p{w, h, std::vector<uint8_t>(size_t(w * h))};
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            p.on[size_t(y * w + x)] = gfx_ReadPixel(mask, x, y, 1) ? 1 : 0;
    return p;
}

// Turns a plane of one byte a pixel into set and unset pixels: every value other than off counts
// as set. Alpha planes use the default 0, pen planes pass their transparent pen. b needs at least
// w * h bytes.
Picture bytePicture(const Bytes &b, int32_t w, int32_t h, uint8_t off = 0)
{
    Picture p{w, h, std::vector<uint8_t>(size_t(w * h))};
    for (size_t i = 0; i < p.on.size(); i++)
        p.on[i] = b[i] != off;
    return p;
}

// Copies the colours out and releases the buffer that gfx_ReadPixelsARGB hands over. The top byte
// is cleared so that the tests compare red, green and blue alone: 0xFFFF0000 and 0x00FF0000 both
// become 0xFF0000.
std::vector<uint32_t> argb(EngineBitmap *pixels, int32_t w, int32_t h)
{
    uint32_t *p = gfx_ReadPixelsARGB(pixels, 0, 0, w, h, 0);
    std::vector<uint32_t> v(p, p + size_t(w) * size_t(h));
    os_Free(p);
    for (uint32_t &c : v)
        c &= 0xFFFFFF;
    return v;
}

// The runs of a test, each over its own copy of the text.
struct Runs {
    // A deque, not a vector: push_back on a deque leaves the existing strings where they are, so
    // the character pointers given to txt_AddRun for earlier runs stay valid as more are added. A
    // growing vector would move short strings together with their characters.
    std::deque<std::string> texts;
    TextRunList list{};
    BulletLabel *labels = nullptr;
    int32_t spacing = 0;
    // The body runs before the members are destroyed, so the runs and labels are released while
    // the texts they were made over still exist.
    ~Runs()
    {
        txt_FreeRuns(list.first);
        txt_FreeBulletLabels(labels);
    }
    // Appends one run to the list and returns it, so that a test can later read what rendering
    // wrote into it, such as x or the pens. wordStart is 1 for a run that begins a word, which is
    // what justification counts as a gap.
    TextRun *add(const std::string &text, int32_t x, int32_t y, const TextStyle &style, uint32_t wordStart = 0,
                 int32_t item = 0)
    {
        texts.push_back(text);
        std::string &t = texts.back();
        TextRun *r = nullptr;
        // EXPECT rather than ASSERT, since googletest's fatal checks need a function returning
        // void. If the call fails, the test is marked failed and r may come back as null.
        EXPECT_EQ(txt_AddRun(x, y, t.data(), t.data() + t.size(), 0, 0, &style, &list, &labels, &r, spacing,
                             ENCODING_ISO8859_1, &wordStart, item, 0),
                  0);
        return r;
    }
    TextRun *first() const { return list.first; }
};

// Owns the planes of one render and frees them when the scope ends, including after an ASSERT that
// leaves the test early. rc starts at -1 so that an image which was never rendered can't pass for
// a success.
struct Image {
    TextImage t{};
    int32_t rc = -1;
    ~Image() { gfx_FreeBitmapSet(&t.pixels, &t.mask, &t.alpha, &t.pens, &t.palette); }
};

// The optional arguments of txt_RenderRuns with defaults for a left-aligned, unwrapped, 1-bit
// render. A test changes only the fields it is about.
struct Render {
    int32_t start = 0, wrap = 0;
    uint32_t antiAlias = 0;
    int32_t align = LEFT;
    uint32_t measureOnly = 0;
    int32_t blank = 8;
    uint32_t trueColor = 0;
    const DrawTags *tags = nullptr;
    uint32_t flags = 0x400;  // pixels with a mask or alpha unless a case asks otherwise
};

// Shared set-up: a temporary directory with generated fonts, the topaz handle and the draw data.
// The fixture object is new for each test, so changes to data do not carry over, but the font
// paths and the current output are global and have to be undone in TearDown.
class TextRuns : public ::testing::Test {
protected:
    mvtest::TempDir dir;
    FontHandle *topaz = nullptr;
    TextDrawData data{};

    // The order matters: the script writes the fonts, their directory is then registered, and only
    // after that can fonts be opened by name. A fatal failure here keeps googletest from running
    // the test body.
    void SetUp() override
    {
        const std::string cmd = "python3 " MV_SOURCE_DIR "/tests/text/gen_amiga_fixtures.py " + dir.path;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_EQ(font_AddFontPath((dir / "fonts").c_str()), 0);
        ASSERT_EQ(font_Init(&topaz), 0);
        txt_InitTextDrawData(&data);
        data.encoding = ENCODING_ISO8859_1;
    }
    void TearDown() override
    {
        // Some tests point the current output at a RenderTarget on their own stack. That object is
        // gone once the test body returns, so the global pointer has to be cleared before anything
        // else uses it.
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        font_FreeAll();
        font_FreeFontPaths();
    }

    // Opens one of the generated fonts by name. On failure the check records the name and the
    // handle stays whatever the call left, null to begin with, so the callers test it with
    // ASSERT_NE.
    static FontHandle *open(const char *name, int32_t size)
    {
        FontHandle *f = nullptr;
        EXPECT_EQ(font_OpenFont(name, size, 1, 0, 0, 0, nullptr, nullptr, nullptr, &f), 0) << name;
        return f;
    }
    FontHandle *vera(int32_t size = 20)
    {
        FontHandle *f = nullptr;
        EXPECT_EQ(font_OpenFont(":::default_sans", size, 0, 0, 0, 0, nullptr, nullptr, nullptr, &f), 0);
        return f;
    }
    // Builds a style whose text, shadow and border have three different colours (red, green, blue)
    // and three different pens (1, 2, 3), so that a pixel tells which layer it came from. Shadow
    // and border sizes are filled in even when flags doesn't ask for those effects. The top byte
    // of color is its transparency: 0x40FF0000 is red with an alpha of 255 - 64 = 191.
    TextStyle style(FontHandle *font, uint32_t flags = NORMAL, uint32_t color = 0xFF0000) const
    {
        TextStyle s{};
        s.flags = flags;
        s.color = color;
        s.shadowColor = 0x00FF00;
        s.borderColor = 0x0000FF;
        s.pen = 1;
        s.shadowPen = 2;
        s.borderPen = 3;
        s.shadowSize = 3;
        s.shadowDir = SHDWSOUTHEAST;
        s.borderSize = 1;
        s.font = font;
        return s;
    }
    // Only stores the return code and checks nothing, because some tests expect the render to
    // fail. Rendering also writes into the runs themselves (aligned positions, pens), so a run
    // list rendered twice does not start from the same state.
    void render(Runs &runs, Image &img, const Render &o = {})
    {
        img.rc = txt_RenderRuns(&data, o.start, o.wrap, o.antiAlias, o.align, o.measureOnly, runs.first(), &img.t,
                                o.blank, o.trueColor, o.tags, o.flags);
    }
    // The mask of a 1-bit render of the runs, over the image.
    Picture mask(Runs &runs, const Render &o = {})
    {
        // The image is local, so its bitmap is released on return and the Picture is an
        // independent copy. If no mask came back, the failure is recorded and an empty 0 x 0
        // picture is returned instead of reading through null.
        Image img;
        render(runs, img, o);
        EXPECT_EQ(img.rc, 0);
        EXPECT_NE(img.t.mask, nullptr);
        return img.t.mask ? maskPicture(img.t.mask, img.t.width, img.t.height) : Picture{};
    }
};

// ---------------------------------------------------------------------------------------------
// Geometry

TEST_F(TextRuns, GeometryOfTheBlockAndMeasureOnly)
{
    // Each row gives the run's style and the limits, then the geometry expected from them. A
    // border adds its size on both sides (16 + 2 = 18, 9 + 2 = 11) and moves the origin to -1; a
    // shadow adds its 3 pixels once and moves the origin only when it points north or west. With a
    // wrap of 10 and a border, the width ends at 10 - (-1) = 11.
    struct Row {
        const char *what;
        uint32_t flags;
        int32_t shadowDir;
        int32_t secondLineY;  // -1: one line
        int32_t start, wrap;
        int32_t offsetX, offsetY, width, height, startOffset;
    } rows[] = {
        // "AB" is 16 pixels wide, topaz 8 high: one more row below the line.
        {"plain", NORMAL, 0, -1, 0, 0, 0, 0, 16, 9, 0},
        {"capped at the wrap width", NORMAL, 0, -1, 0, 10, 0, 0, 10, 9, 0},
        {"border 1 grows every side", EDGE, 0, -1, 0, 0, -1, -1, 18, 11, 0},
        {"shadow south-east 3", SHADOW, SHDWSOUTHEAST, -1, 0, 0, 0, 0, 19, 12, 0},
        {"shadow north-west 3", SHADOW, SHDWNORTHWEST, -1, 0, 0, -3, -3, 19, 12, 0},
        {"border capped at wrap - minLeft", EDGE, 0, -1, 0, 10, -1, -1, 11, 11, 0},
        {"a second line adds its y", NORMAL, 0, 8, 0, 0, 0, 0, 16, 17, 0},
        {"start offset on the first line", NORMAL, 0, -1, 5, 0, -5, 0, 16, 9, 5},
        {"start offset dropped below it", NORMAL, 0, 8, 5, 0, 0, 0, 16, 17, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row is run twice, with and without drawing, since measuring has to give the same
        // numbers as a real render.
        for (uint32_t measureOnly = 0; measureOnly < 2; measureOnly++) {
            Runs runs;
            TextStyle s = style(topaz, r.flags);
            s.shadowDir = r.shadowDir;
            runs.add("AB", 0, 0, s);
            if (r.secondLineY >= 0)
                runs.add("CD", 0, r.secondLineY, s, 1);
            Render o;
            o.start = r.start;
            o.wrap = r.wrap;
            o.measureOnly = measureOnly;
            // Arms the allocation counter with a number so large that no allocation fails. The
            // later call with 0 switches it off and returns how many allocations took place in
            // between.
            const uint32_t before = os_FailNthAlloc(1u << 30);
            (void)before;
            Image img;
            render(runs, img, o);
            // Taken directly after the render, so that nothing but the render is counted.
            const uint32_t allocations = os_FailNthAlloc(0);
            ASSERT_EQ(img.rc, 0);
            EXPECT_EQ(img.t.offsetX, r.offsetX);
            EXPECT_EQ(img.t.offsetY, r.offsetY);
            EXPECT_EQ(img.t.width, r.width);
            // For these images depth carries the same value as the width, also when the width was
            // cut by the wrap limit.
            EXPECT_EQ(img.t.depth, r.width);
            EXPECT_EQ(img.t.height, r.height);
            EXPECT_EQ(img.t.startOffset, r.startOffset);
            // Measuring must neither allocate nor create planes. The else branch shows that the
            // counter does work: the same block drawn for real has to allocate something.
            if (measureOnly) {
                EXPECT_EQ(allocations, 0u);
                EXPECT_EQ(img.t.pixels, nullptr);
                EXPECT_EQ(img.t.mask, nullptr);
            } else {
                EXPECT_GT(allocations, 0u);
                EXPECT_NE(img.t.pixels, nullptr);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Alignment

TEST_F(TextRuns, AlignmentMovesEveryRunOfALine)
{
    // Two lines: "ABCD" (32 px) and "A" (8 px). The line end limit is capped one short of the
    // widest line's end (31), so that line's slack is -1 and the second line's 23.
    struct Row {
        // The last row passes a value that is no known alignment and expects it to act as LEFT.
        // For CENTER the slack is halved with the fraction dropped: 23 / 2 = 11 for the short line
        // and -1 / 2 = 0 for the long one, while RIGHT uses the full slack and moves the long line
        // to -1.
        int32_t align;
        int32_t firstX, secondX;
    } rows[] = {{LEFT, 0, 0}, {CENTER, 0, 11}, {RIGHT, -1, 23}, {-12345, 0, 0}};
    for (const Row &r : rows) {
        Runs runs;
        runs.add("ABCD", 0, 0, style(topaz));
        TextRun *second = runs.add("A", 0, 8, style(topaz), 1);
        Render o;
        o.align = r.align;
        // Alignment is part of measuring: the new x values are written into the runs even though
        // no plane is made.
        o.measureOnly = 1;
        Image img;
        render(runs, img, o);
        ASSERT_EQ(img.rc, 0);
        EXPECT_EQ(runs.first()->x, r.firstX) << r.align;
        EXPECT_EQ(second->x, r.secondX) << r.align;
    }
}

// A justified paragraph of one-character words on topaz: positions after the render.
TEST_F(TextRuns, JustifiedLines)
{
    struct Word {
        const char *text;
        int32_t x, y;
        uint32_t wordStart;
    };
    // One paragraph: its words with their positions before the render, the width of a blank, and
    // the x expected for each word afterwards, in the order the words were added.
    struct Row {
        const char *what;
        std::vector<Word> words;
        int32_t blank;
        // Take the two last-line rows: the slack is 31 with one gap. With a blank of 8 the bound
        // is 2 x 8 = 16, so 31 is too much and B stays at 16. With a blank of 16 the bound is 32,
        // so the line is stretched and B lands on 16 + 31 = 47.
        std::vector<int32_t> want;
    } rows[] = {
        // The first line continues in the next (8 below): its slack of 40 - 32 - 1 = 7... goes out
        // one pixel at a time over the three word starts from the second run on.
        {"continued line ends at the limit",
         {{"AAAAA", 0, 0, 0}, {"A", 0, 8, 0}, {"B", 16, 8, 1}, {"C", 32, 8, 1}},
         8,
         {0, 0, 16, 32}},
        {"continued line with slack",
         {{"A", 0, 0, 0}, {"B", 16, 0, 1}, {"C", 32, 0, 1}, {"DDDDDDD", 0, 8, 1}},
         8,
         // Limit 55, slack 55 - 39 - 1 = 15: B gets 8, C 15 (C after B also takes B's moves).
         {0, 24, 47, 0}},
        // A last line (nothing 8 below it) is justified only when slack / gaps <= 2 x blank. Here
        // the line "DDDDDDD" sets the limit 55; the last line "A B" has slack 55 - 23 - 1 = 31
        // over gaps that count the line's word starts (1) only.
        {"last line, slack per gap too big", {{"DDDDDDD", 0, 0, 0}, {"A", 0, 8, 0}, {"B", 16, 8, 1}}, 8, {0, 0, 16}},
        {"last line, slack per gap small enough",
         {{"DDDDDDD", 0, 0, 0}, {"A", 0, 8, 0}, {"B", 16, 8, 1}},
         16,
         {0, 0, 47}},
        // The gaps of a line that is not the last also take the next line's first word start:
        // "A B" on line 0, nothing at 8, "C" at 24 with a word start: slack 31 over 2 gaps.
        {"gaps take the next line's first word start",
         {{"DDDDDDD", 0, 16, 0}, {"A", 0, 0, 0}, {"B", 16, 0, 1}, {"C", 0, 24, 1}},
         8,
         {0, 0, 47, 0}},
        {"a line without word starts stays left",
         {{"A", 0, 0, 0}, {"B", 8, 0, 0}, {"DDDDDDD", 0, 8, 1}},
         8,
         {0, 8, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Runs runs;
        // Keeps the run pointers in the order of adding. That is the order of want, and it need
        // not be top to bottom: one paragraph adds its lowest-but-one line first.
        std::vector<TextRun *> made;
        for (const Word &w : r.words)
            made.push_back(runs.add(w.text, w.x, w.y, style(topaz), w.wordStart));
        Render o;
        o.align = JUSTIFIED;
        o.blank = r.blank;
        o.measureOnly = 1;
        Image img;
        render(runs, img, o);
        ASSERT_EQ(img.rc, 0);
        for (size_t i = 0; i < made.size(); i++)
            EXPECT_EQ(made[i]->x, r.want[i]) << "run " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Output modes

TEST_F(TextRuns, OutputPlanesOfEachKindOfText)
{
    FontHandle *colourFont = open("color", 4);
    FontHandle *sans = vera(12);
    ASSERT_NE(colourFont, nullptr);
    ASSERT_NE(sans, nullptr);
    // A grey ramp gives every pen its own colour. Entry 1 is 0x010101, which can't be mistaken for
    // the text's 0xFF0000, so the palette check below can tell a copy of the target's palette from
    // a colour table built out of the runs.
    uint32_t targetPalette[256];
    for (uint32_t i = 0; i < 256; i++)
        targetPalette[i] = i * 0x010101u;
    // A current output with a depth of 8 and a palette makes the renderer treat the destination as
    // a palette one. With no current output the same runs are rendered for true colour.
    RenderTarget paletteTarget{};
    paletteTarget.depth = 8;
    paletteTarget.palette = targetPalette;
    DrawTags transparentTags{};
    transparentTags.transparency = 10;

    // Each row combines a font, a style and draw options and names the planes that must come out.
    // Several rows differ in one setting only, such as drawFlags 0 against 0x400 or effectTags 0
    // against 1, so that the influence of that setting shows.
    struct Row {
        const char *what;
        FontHandle *font;
        uint32_t styleFlags, color;
        uint32_t antiAlias, drawFlags;
        const DrawTags *tags;
        uint32_t effectTags;
        bool paletteOutput;
        const char *planes;  // p pixels, m mask, a alpha, n pens, c palette
        int32_t transparentPen;
    } rows[] = {
        {"1-bit on true colour: a pen plane with the colours from 1", topaz, NORMAL, 0xFF0000, 0, 0, nullptr, 0,
         false, "nc", 0},
        {"1-bit without pen drawing: pixels and a mask", topaz, NORMAL, 0xFF0000, 0, 0x400, nullptr, 0, false, "pm",
         -1},
        {"a transparent colour: pixels and alpha", topaz, NORMAL, 0x40FF0000, 0, 0x400, nullptr, 0, false, "pa", -1},
        {"a transparency tag: alpha only, its colour in the pen word", topaz, NORMAL, 0xFF0000, 0, 0,
         &transparentTags, 0, false, "a", 0xFF0000},
        {"an effect tag keeps pixels", topaz, NORMAL, 0xFF0000, 0, 0, &transparentTags, 1, false, "pm", -1},
        {"a shadow keeps pixels", topaz, SHADOW, 0xFF0000, 0, 0, &transparentTags, 0, false, "pm", -1},
        {"anti-aliased: alpha only", sans, ANTIALIAS, 0xFF0000, 1, 0, nullptr, 0, false, "a", 0xFF0000},
        {"anti-aliased with pixels", sans, ANTIALIAS, 0xFF0000, 1, 0x400, nullptr, 0, false, "pa", -1},
        {"palette output: the target's palette, a free background pen", topaz, NORMAL, 0xFF0000, 0, 0, nullptr, 0,
         true, "nc", 0},
        {"pen font: its palette and transparent pen", colourFont, NORMAL, 0xFF0000, 0, 0, nullptr, 0, false, "nc",
         font_GetTransparentPen(colourFont)},
        {"pen font with an underline on true colour: pixels", colourFont, UNDERLINED, 0xFF0000, 0, 0, nullptr, 0,
         false, "pmc", font_GetTransparentPen(colourFont)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The output is global, so it is set again for every row. Otherwise a true-colour row
        // after a palette row would still render for the palette.
        disp_SetCurrentOutput(r.paletteOutput ? &paletteTarget : nullptr);
        data.effectTagsUsed = r.effectTags;
        Runs runs;
        const char *text = r.font == colourFont ? "01" : "AB";
        runs.add(text, 0, 0, style(r.font, r.styleFlags, r.color));
        Render o;
        o.antiAlias = r.antiAlias;
        o.flags = r.drawFlags;
        o.tags = r.tags;
        Image img;
        render(runs, img, o);
        ASSERT_EQ(img.rc, 0);
        const std::string planes = r.planes;
        // Comparing two booleans checks both directions: a plane that is missing fails, and so
        // does one that was made without being asked for.
        EXPECT_EQ(img.t.pixels != nullptr, planes.find('p') != std::string::npos);
        EXPECT_EQ(img.t.mask != nullptr, planes.find('m') != std::string::npos);
        EXPECT_EQ(img.t.alpha != nullptr, planes.find('a') != std::string::npos);
        EXPECT_EQ(img.t.pens != nullptr, planes.find('n') != std::string::npos);
        EXPECT_EQ(img.t.palette != nullptr, planes.find('c') != std::string::npos);
        EXPECT_EQ(img.t.transparentPen, r.transparentPen);
        const int32_t w = img.t.width, h = img.t.height;
        if (img.t.alpha) {
            const Bytes a = planeBytes(img.t.alpha, w, h);
            // The highest value in the plane is the alpha of fully covered pixels. For 0x40FF0000
            // that is 255 - 64 = 191. In the row with the transparency tag the colour's top byte
            // is 0, so 255 is expected: the tag does not lower the plane's values.
            const uint8_t top = *std::max_element(a.begin(), a.end());
            EXPECT_EQ(top, r.color >> 24 ? 255 - (r.color >> 24) : 255u);
        }
        // Shadowed text is left out because its mask also covers the green shadow pixels, and
        // anti-aliased text because its edge pixels need not hold the plain colour.
        if (img.t.pixels && !r.antiAlias && !(r.styleFlags & SHADOW)) {
            // The glyph's pixels are the colour where the mask is set.
            const std::vector<uint32_t> px = argb(img.t.pixels, w, h);
            const Picture cover = img.t.mask ? maskPicture(img.t.mask, w, h) : bytePicture(planeBytes(img.t.alpha, w, h), w, h);
            // Counts the compared pixels. Without the check after the loop, an empty mask would
            // let the test pass with nothing compared. The pen font is exempt because its glyphs
            // bring their own colours.
            int32_t set = 0;
            for (int32_t i = 0; i < w * h; i++)
                if (cover.on[size_t(i)] && r.font != colourFont) {
                    EXPECT_EQ(px[size_t(i)], r.color & 0xFFFFFF);
                    set++;
                }
            EXPECT_TRUE(r.font == colourFont || set > 0);
        }
        // Limited to topaz because a pen font's plane contains the pens of its glyphs, not just
        // text and background.
        if (img.t.pens && r.font == topaz) {
            // Pen 1 is the text: the first colour of the table, or the run's own pen on a palette
            // output; the rest is the background pen.
            const Bytes pens = planeBytes(img.t.pens, w, h);
            for (uint8_t p : pens)
                EXPECT_TRUE(p == 1 || p == uint8_t(img.t.transparentPen)) << int(p);
            EXPECT_EQ(img.t.palette[1], r.paletteOutput ? targetPalette[1] : 0xFF0000u);
        }
        if (r.font == colourFont) {
            const uint32_t *fontPalette = font_GetPalette(colourFont);
            for (int32_t i = 0; i < 8; i++)
                EXPECT_EQ(img.t.palette[i], fontPalette[i]) << i;
        }
    }
}

TEST_F(TextRuns, TrueColourRunsGetIndexesIntoTheColourTable)
{
    // Entries are handed out in order of first use, starting at 1, and a colour already present is
    // used again: red gets 1, its green shadow 2, B's green finds 2, and C's blue gets 3, as does
    // its blue border. style() gave all three runs pen 1, so the 2 and 3 seen afterwards were
    // written by the render.
    Runs runs;
    TextStyle red = style(topaz, SHADOW, 0xFF0000), green = style(topaz, NORMAL, 0x00FF00);
    red.shadowColor = 0x00FF00;
    TextRun *a = runs.add("A", 0, 0, red);
    TextRun *b = runs.add("B", 8, 0, green);
    TextRun *c = runs.add("C", 16, 0, style(topaz, EDGE, 0x0000FF));
    Render o;
    // Clears the default 0x400, which would ask for pixels and a mask instead of a pen plane with
    // its colour table.
    o.flags = 0;
    Image img;
    render(runs, img, o);
    ASSERT_EQ(img.rc, 0);
    EXPECT_EQ(a->style.pen, 1u);
    EXPECT_EQ(a->style.shadowPen, 2u);
    EXPECT_EQ(b->style.pen, 2u);
    EXPECT_EQ(c->style.pen, 3u);
    EXPECT_EQ(c->style.borderPen, 3u);  // its border colour 0x0000FF is the same entry
    ASSERT_NE(img.t.palette, nullptr);
    EXPECT_EQ(img.t.palette[1], 0xFF0000u);
    EXPECT_EQ(img.t.palette[2], 0x00FF00u);
    EXPECT_EQ(img.t.palette[3], 0x0000FFu);
}

// ---------------------------------------------------------------------------------------------
// Synthetic styles

TEST_F(TextRuns, SyntheticBoldIsTheGlyphsOredOnePixelRight)
{
    for (const char *text : {"I", "AW", "il"}) {
        // Two separate lists, because a render writes into the runs it is given.
        Runs plainRuns, boldRuns;
        plainRuns.add(text, 0, 0, style(topaz));
        boldRuns.add(text, 0, 0, style(topaz, BOLD));
        const Picture plain = mask(plainRuns), bold = mask(boldRuns);
        ASSERT_EQ(bold.w, plain.w + 1) << text;
        Picture want{bold.w, bold.h, std::vector<uint8_t>(bold.on.size())};
        // Rebuilds the bold text from the plain one. In column 0 only the unshifted glyph can
        // contribute, and in the extra last column only the shifted one; at() returns false for
        // the side that lies outside the plain picture.
        for (int32_t y = 0; y < bold.h; y++)
            for (int32_t x = 0; x < bold.w; x++)
                want.on[size_t(y * bold.w + x)] = plain.at(x, y) || plain.at(x - 1, y);
        EXPECT_EQ(bold.rows(), want.rows()) << text;
    }
}

TEST_F(TextRuns, SyntheticItalicShearsTwoRowsAPixel)
{
    // A bar three pixels wide on every row of an 11-pixel font, its baseline taken as 10.
    FontHandle *bar = open("sizes", 11);
    ASSERT_NE(bar, nullptr);
    const int32_t baseline = bar->baseline;
    // The shear depends on the baseline, so the handle gets a fixed one for this render. The
    // handle's own value is put back right afterwards, before the checks.
    bar->baseline = 10;
    Runs runs;
    runs.add("x", 0, 0, style(bar, ITALIC));
    const Picture p = mask(runs);
    bar->baseline = baseline;
    // The left edge of the bar in each row: (baseline - 1 - y) / 2, rounded down. With a baseline
    // of 10, rows 0 and 1 give 4, rows 8 and 9 give 0, and row 10 gives -1, so that the bar's
    // first column falls outside the image and only two of its three pixels remain.
    const std::vector<int32_t> left = {4, 4, 3, 3, 2, 2, 1, 1, 0, 0, -1};
    for (int32_t y = 0; y < 11; y++) {
        std::string want;
        // Builds the whole row, not just the bar, so stray pixels left or right of it make the
        // comparison fail as well.
        for (int32_t x = 0; x < p.w; x++)
            want += x >= left[size_t(y)] && x < left[size_t(y)] + 3 ? '#' : '.';
        std::string got;
        for (int32_t x = 0; x < p.w; x++)
            got += p.at(x, y) ? '#' : '.';
        EXPECT_EQ(got, want) << "row " << y;
    }
}

TEST_F(TextRuns, UnderlineThicknessAndPlace)
{
    FontHandle *bar = open("sizes", 11);
    ASSERT_NE(bar, nullptr);
    const int32_t baseline = bar->baseline;
    // The font is 11 rows high, so the descent is 11 minus the baseline, and it decides where the
    // underline goes and how thick it is. Row 11 lies in the extra row the block has below the
    // line; without that row the underlines for baselines 10 and 11 would have no place.
    struct Row {
        int32_t baseline;
        std::vector<int32_t> rows;  // the rows of the bar
    } rows[] = {
        {9, {10}},        // descent 2: one row below the baseline's next
        {10, {11}},       // descent 1: the row after the baseline
        {11, {11}},       // height equals baseline: one row at the baseline
        {2, {5, 6, 7}},   // descent 9: three rows from baseline + 3
    };
    for (const Row &r : rows) {
        bar->baseline = r.baseline;
        Runs plainRuns, underRuns;
        plainRuns.add("xx", 0, 0, style(bar));
        underRuns.add("xx", 0, 0, style(bar, UNDERLINED));
        const Picture plain = mask(plainRuns), under = mask(underRuns);
        ASSERT_EQ(under.w, plain.w);
        for (int32_t y = 0; y < under.h; y++) {
            const bool barRow = std::find(r.rows.begin(), r.rows.end(), y) != r.rows.end();
            // The underline is added to the glyphs, so a pixel must be set if either covers it. It
            // is expected over columns 0 to 7, and any columns beyond that have to match the plain
            // text.
            for (int32_t x = 0; x < under.w; x++)
                EXPECT_EQ(under.at(x, y), plain.at(x, y) || (barRow && x < 8))
                    << "baseline " << r.baseline << " at " << x << "," << y;
        }
    }
    // Undoes the changes made in the loop, so that whatever uses the handle next sees the font's
    // own baseline.
    bar->baseline = baseline;
}

TEST_F(TextRuns, AntiAliasedRunsGetNoSyntheticStyles)
{
    FontHandle *sans = vera(20);
    ASSERT_NE(sans, nullptr);
    // Compares with a direct font_RenderText call using the same flags. Since the planes have to
    // match byte for byte, the run renderer must not add its own bold smear or shear on top of
    // what the font drawing already does.
    for (uint32_t flags : {BOLD, ITALIC, BOLD | ITALIC}) {
        Runs runs;
        runs.add("Hi", 0, 0, style(sans, ANTIALIAS | flags));
        Render o;
        o.antiAlias = 1;
        Image img;
        render(runs, img, o);
        ASSERT_EQ(img.rc, 0);
        ASSERT_NE(img.t.alpha, nullptr);
        // The engine's own drawing of the style, at the place the renderer puts the run.
        const int32_t w = img.t.width, h = img.t.height;
        BitmapSet set{};
        set.alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        // offsetX is the left edge of the block relative to the run at x = 0, so its negative is
        // where the run starts inside the plane: an offset of -2 would place the text at column 2.
        ASSERT_EQ(font_RenderText(sans, &set, -img.t.offsetX, 0, "Hi", 2, ANTIALIAS | flags, 0, ENCODING_ISO8859_1,
                                  nullptr, -1, nullptr, nullptr),
                  0);
        EXPECT_EQ(planeBytes(img.t.alpha, w, h), planeBytes(set.alpha, w, h)) << flags;
        // The set is a bare BitmapSet and not an Image, so its alpha plane has to be freed by
        // hand.
        gfx_FreeAlpha(set.alpha);
    }
}

TEST_F(TextRuns, JustifiedUnderlinedWordsKeepAnUnbrokenUnderline)
{
    Runs runs;
    runs.add("A", 0, 0, style(topaz, UNDERLINED));
    runs.add("B", 16, 0, style(topaz, UNDERLINED), 1);
    runs.add("CCCCCCCC", 0, 8, style(topaz), 1);  // the paragraph goes on: the first line is stretched
    Render o;
    o.align = JUSTIFIED;
    const Picture p = mask(runs, o);
    // The render has already moved B, so its end is its new x plus the 8 pixels of one topaz
    // glyph. Row 7, the last of the font's eight rows, must be set from column 0 up to there,
    // including the gap between the words.
    const int32_t bEnd = runs.first()->next->x + 8;
    // Makes sure the line really was stretched. If B had stayed at 16, the loop below would say
    // nothing about the underline across a widened gap.
    ASSERT_GT(runs.first()->next->x, 16);
    for (int32_t x = 0; x < bEnd; x++)
        EXPECT_TRUE(p.at(x, 7)) << x;
}

// ---------------------------------------------------------------------------------------------
// Shadow and border

TEST_F(TextRuns, ShadowDirections)
{
    // The unstyled render is the reference for all directions: the expected picture is this one
    // drawn twice, once for the glyphs and once displaced for the shadow.
    Runs plainRuns;
    plainRuns.add("IT", 0, 0, style(topaz));
    const Picture plain = mask(plainRuns);
    struct Row {
        int32_t dir, dx, dy;
    } rows[] = {{SHDWNORTH, 0, -3},     {SHDWNORTHEAST, 3, -3}, {SHDWEAST, 3, 0},  {SHDWSOUTHEAST, 3, 3},
                {SHDWSOUTH, 0, 3},      {SHDWSOUTHWEST, -3, 3}, {SHDWWEST, -3, 0}, {SHDWNORTHWEST, -3, -3},
                {9, 3, 3}};
    // The last row's direction 9 is outside the known values and is expected to behave as
    // south-east.
    for (const Row &r : rows) {
        Runs runs;
        TextStyle s = style(topaz, SHADOW);
        s.shadowDir = r.dir;
        runs.add("IT", 0, 0, s);
        Image img;
        render(runs, img);
        ASSERT_EQ(img.rc, 0);
        const int32_t w = img.t.width, h = img.t.height;
        EXPECT_EQ(w, plain.w + std::abs(r.dx));
        EXPECT_EQ(h, plain.h + std::abs(r.dy));
        const Picture got = maskPicture(img.t.mask, w, h);
        const std::vector<uint32_t> px = argb(img.t.pixels, w, h);
        // The plain glyphs lie at -offset; the shadow at that plus (dx, dy), under the glyphs.
        const int32_t gx = -img.t.offsetX, gy = -img.t.offsetY;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                const bool glyph = plain.at(x - gx, y - gy), shadow = plain.at(x - gx - r.dx, y - gy - r.dy);
                EXPECT_EQ(got.at(x, y), glyph || shadow) << r.dir << " at " << x << "," << y;
                if (glyph || shadow) {
                    // Where glyph and shadow overlap the glyph's red must win, so the glyph is
                    // tested first. Pixels covered by neither have no expected colour.
                    EXPECT_EQ(px[size_t(y * w + x)], glyph ? 0xFF0000u : 0x00FF00u);
                }
            }
        }
    }
}

// A picture dilated by ImageMagick with a (2b + 1)-square, after padding it by b on every side.
Picture magickDilate(const Picture &p, int32_t b, const std::string &dir)
{
    // The dilation does not enlarge the image, so the margin has to be there beforehand: a picture
    // of 16 x 9 with b = 3 is written as 22 x 15, which is also the size of the bordered text it
    // is compared with.
    const int32_t w = p.w + 2 * b, h = p.h + 2 * b;
    {
        // The inner scope closes the stream, so that the file is completely written before the
        // external command opens it.
        std::ofstream out(dir + "/in.pgm");
        out << "P2\n" << w << " " << h << "\n255\n";
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                out << (p.at(x - b, y - b) ? 255 : 0) << (x + 1 < w ? ' ' : '\n');
    }
    // Square:b is a kernel of radius b, hence 2b + 1 pixels a side. Turning compression off makes
    // the output a plain-text PGM, with the header P2 and numbers that can be read with >>.
    const std::string cmd = "convert " + dir + "/in.pgm -morphology Dilate Square:" + std::to_string(b) +
                            " -compress none " + dir + "/out.pgm";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir + "/out.pgm");
    std::string magic;
    int32_t rw = 0, rh = 0, maxValue = 0;
    in >> magic >> rw >> rh >> maxValue;
    EXPECT_EQ(magic, "P2");
    Picture out{rw, rh, std::vector<uint8_t>(size_t(rw * rh))};
    for (uint8_t &v : out.on) {
        int32_t value = 0;
        in >> value;
        // Compares with half of the maximum found in the header, not with 255, so the result does
        // not depend on the range the tool chose to write.
        v = value > maxValue / 2;
    }
    return out;
}

// Places a picture on a canvas of w x h, moved by (dx, dy). Whatever leaves the canvas is cut off,
// and canvas pixels without a source stay unset.
Picture shifted(const Picture &p, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    Picture out{w, h, std::vector<uint8_t>(size_t(w * h))};
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            out.on[size_t(y * w + x)] = p.at(x - dx, y - dy);
    return out;
}

// Both pictures must have the same size: the loop runs over a's pixels and reads b at the same
// index without checking.
Picture unite(const Picture &a, const Picture &b)
{
    Picture out = a;
    for (size_t i = 0; i < out.on.size(); i++)
        out.on[i] = a.on[i] || b.on[i];
    return out;
}

TEST_F(TextRuns, OneBitBorderIsASquareDilation)
{
    Runs plainRuns;
    plainRuns.add("Ag", 0, 0, style(topaz));
    const Picture plain = mask(plainRuns);
    // Sizes from a single pixel up to the full height of the font, so that the borders of
    // neighbouring glyphs and the holes inside them also run together.
    for (int32_t b : {1, 3, 8}) {
        Runs runs;
        TextStyle s = style(topaz, EDGE);
        s.borderSize = b;
        runs.add("Ag", 0, 0, s);
        const Picture got = mask(runs);
        EXPECT_EQ(got.rows(), magickDilate(plain, b, dir.path).rows()) << "border " << b;
    }
}

TEST_F(TextRuns, PenFontBorderIsASquareDilation)
{
    FontHandle *colourFont = open("color", 4);
    ASSERT_NE(colourFont, nullptr);
    // The pen planes have no separate mask, so the pen font's transparent pen is what separates
    // background from drawn pixels when they are turned into pictures.
    const int32_t tp = font_GetTransparentPen(colourFont);
    // A palette output keeps the pens of a pen font through its effects.
    uint32_t targetPalette[256] = {};
    RenderTarget paletteTarget{};
    paletteTarget.depth = 8;
    paletteTarget.palette = targetPalette;
    disp_SetCurrentOutput(&paletteTarget);
    // Renders "01" once and returns a copy of its pen plane together with its size, because the
    // image is freed when the lambda returns. Border pen 7 replaces the default 3 of style().
    auto pens = [&](uint32_t flags, int32_t b, int32_t *w, int32_t *h) {
        Runs runs;
        TextStyle s = style(colourFont, flags);
        s.borderSize = b;
        s.borderPen = 7;
        runs.add("01", 0, 0, s);
        Image img;
        render(runs, img);
        EXPECT_EQ(img.rc, 0);
        EXPECT_NE(img.t.pens, nullptr);
        *w = img.t.width;
        *h = img.t.height;
        // The return value is checked again after the EXPECT, which does not stop the function.
        // Without a pen plane the result is empty.
        return img.t.pens ? planeBytes(img.t.pens, *w, *h) : Bytes{};
    };
    int32_t pw, ph;
    const Bytes plainPens = pens(NORMAL, 0, &pw, &ph);
    const Picture plain = bytePicture(plainPens, pw, ph, uint8_t(tp));
    for (int32_t b : {1, 3, 8}) {
        int32_t w, h;
        const Bytes got = pens(EDGE, b, &w, &h);
        // Fatal, because the loops below index the bordered plane with offsets that assume exactly
        // b extra pixels on each side.
        ASSERT_EQ(w, pw + 2 * b);
        EXPECT_EQ(bytePicture(got, w, h, uint8_t(tp)).rows(), magickDilate(plain, b, dir.path).rows()) << b;
        // The glyph's own pens over the border pen.
        for (int32_t y = 0; y < ph; y++)
            for (int32_t x = 0; x < pw; x++)
                if (plain.at(x, y)) {
                    // The glyph moves by b in both directions inside the bordered image, so its
                    // pixel (x, y) is found at (x + b, y + b) and must still have the pen it had
                    // without a border.
                    EXPECT_EQ(got[size_t((y + b) * w + x + b)], plainPens[size_t(y * pw + x)]);
                }
    }
}

TEST_F(TextRuns, ShadowOfABorderedTextIsTheShadowOfTheBorder)
{
    Runs plainRuns;
    plainRuns.add("Ag", 0, 0, style(topaz));
    const Picture plain = mask(plainRuns);
    Runs runs;
    TextStyle s = style(topaz, EDGE | SHADOW);
    s.borderSize = 2;
    runs.add("Ag", 0, 0, s);
    Image img;
    render(runs, img);
    ASSERT_EQ(img.rc, 0);
    const int32_t w = img.t.width, h = img.t.height;
    // The border of 2 alone moves the origin. The shadow points south-east and only adds to the
    // right and the bottom.
    EXPECT_EQ(img.t.offsetX, -2);
    const Picture bordered = magickDilate(plain, 2, dir.path);
    // The dilated text once in place and once moved by the shadow's 3 pixels. Both are put on a
    // canvas of the image's size first, since unite needs equal sizes.
    const Picture want = unite(shifted(bordered, 0, 0, w, h), shifted(bordered, 3, 3, w, h));
    EXPECT_EQ(maskPicture(img.t.mask, w, h).rows(), want.rows());
    // Border colour over the shadow, the glyph over both.
    const std::vector<uint32_t> px = argb(img.t.pixels, w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const uint32_t c = px[size_t(y * w + x)];
            if (want.at(x, y)) {
                // Checked from the top layer down: glyph, then border, and what is left of the
                // covered area must be shadow. The glyph is looked up at x - 2 and y - 2 because
                // the border pushed it inwards.
                EXPECT_EQ(c, plain.at(x - 2, y - 2) ? 0xFF0000u : bordered.at(x, y) ? 0x0000FFu : 0x00FF00u);
            }
        }
}

TEST_F(TextRuns, AntiAliasedBorderIsTheSoftEdge)
{
    FontHandle *sans = vera(20);
    ASSERT_NE(sans, nullptr);
    Render o;
    o.antiAlias = 1;
    // The text without a border provides the coverage plane from which the reference edge is
    // built, so both sides start from the same glyph rendering.
    Runs plainRuns;
    plainRuns.add("Ag", 0, 0, style(sans, ANTIALIAS));
    Image plain;
    render(plainRuns, plain, o);
    ASSERT_EQ(plain.rc, 0);
    const int32_t pw = plain.t.width, ph = plain.t.height;
    for (int32_t b : {1, 8, 64}) {
        SCOPED_TRACE(b);
        Runs runs;
        TextStyle s = style(sans, ANTIALIAS | EDGE);
        s.borderSize = b;
        runs.add("Ag", 0, 0, s);
        Image img;
        render(runs, img, o);
        ASSERT_EQ(img.rc, 0);
        const int32_t w = img.t.width, h = img.t.height;
        ASSERT_EQ(w, pw + 2 * b);
        ASSERT_EQ(h, ph + 2 * b);
        EngineBitmap *want = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        // The work table passed to txt_BuildEdgeAlpha has one column and one row more than the
        // destination, and its dimensions are passed along as accW and accH.
        const int32_t accW = w + 1, accH = h + 1;
        std::vector<uint32_t> acc(size_t(accW) * size_t(accH));
        ASSERT_EQ(txt_BuildEdgeAlpha(plain.t.alpha, acc.data(), nullptr, want, b, 0, 0, pw, ph, pw, ph, accW, accH, w,
                                     h, 0x0000FF, 0, 1),
                  0);
        // An exact match with no tolerance: the bordered run's alpha must be what
        // txt_BuildEdgeAlpha yields for the plain glyphs alone.
        EXPECT_EQ(planeBytes(img.t.alpha, w, h), planeBytes(want, w, h));
        gfx_FreeAlpha(want);
    }
}

TEST_F(TextRuns, TransparentTextOnAnAntiAliasedBorderLeavesAHollowOutline)
{
    FontHandle *sans = vera(20);
    ASSERT_NE(sans, nullptr);
    Render o;
    o.antiAlias = 1;
    Runs plainRuns;
    plainRuns.add("O", 0, 0, style(sans, ANTIALIAS));
    Image plain;
    render(plainRuns, plain, o);
    ASSERT_EQ(plain.rc, 0);
    const Bytes cover = planeBytes(plain.t.alpha, plain.t.width, plain.t.height);

    Runs runs;
    // The top byte 0xFF makes the text fully transparent: 255 - 255 leaves an alpha of 0. Drawn
    // over its border it has to cut the glyph's shape out of it instead of leaving the border
    // visible underneath.
    TextStyle s = style(sans, ANTIALIAS | EDGE, 0xFF00FF00);
    s.borderSize = 2;
    runs.add("O", 0, 0, s);
    Image img;
    render(runs, img, o);
    ASSERT_EQ(img.rc, 0);
    const int32_t w = img.t.width;
    const Bytes a = planeBytes(img.t.alpha, w, img.t.height);
    int32_t inside = 0;
    for (int32_t y = 0; y < plain.t.height; y++)
        for (int32_t x = 0; x < plain.t.width; x++) {
            const uint8_t c = cover[size_t(y * plain.t.width + x)];
            // Only pixels the glyph covers completely are certain to end at 0. On its soft rim,
            // part of the border may remain, so those pixels are skipped.
            if (c == 255) {
                EXPECT_EQ(a[size_t((y + 2) * w + x + 2)], 0) << x << "," << y;
                inside++;
            }
        }
    // Confirms that there were fully covered pixels to check, and the next check that the outline
    // itself still reaches full opacity. An entirely empty plane would otherwise pass.
    EXPECT_GT(inside, 0);
    EXPECT_EQ(*std::max_element(a.begin(), a.end()), 255);
}

TEST_F(TextRuns, AntiAliasedShadowOfABorderIsTheShiftedSoftEdge)
{
    FontHandle *sans = vera(20);
    ASSERT_NE(sans, nullptr);
    Render o;
    o.antiAlias = 1;
    Runs plainRuns;
    plainRuns.add("Ag", 0, 0, style(sans, ANTIALIAS));
    Image plain;
    render(plainRuns, plain, o);
    ASSERT_EQ(plain.rc, 0);
    // b is the border and d the shadow distance. The border counts on both sides and the shadow on
    // one, so the image is 2 x 2 + 3 = 7 pixels larger than the plain text each way.
    const int32_t pw = plain.t.width, ph = plain.t.height, b = 2, d = 3;

    Runs runs;
    TextStyle s = style(sans, ANTIALIAS | EDGE | SHADOW);
    s.borderSize = b;
    s.shadowSize = d;
    runs.add("Ag", 0, 0, s);
    Image img;
    render(runs, img, o);
    ASSERT_EQ(img.rc, 0);
    const int32_t w = img.t.width, h = img.t.height;
    ASSERT_EQ(w, pw + 2 * b + d);
    ASSERT_EQ(h, ph + 2 * b + d);
    // The soft edge of the glyphs alone, then read at the border's place and the shadow's.
    EngineBitmap *edge = gfx_AllocAlpha(w, h, 1, nullptr, 0);
    std::vector<uint32_t> acc(size_t(w + 1) * size_t(h + 1));
    ASSERT_EQ(txt_BuildEdgeAlpha(plain.t.alpha, acc.data(), nullptr, edge, b, 0, 0, pw, ph, pw, ph, w + 1, h + 1, w, h,
                                 0, 0, 1),
              0);
    const Bytes e = planeBytes(edge, w, h), a = planeBytes(img.t.alpha, w, h);
    gfx_FreeAlpha(edge);
    const std::vector<uint32_t> px = argb(img.t.pixels, w, h);
    int32_t shadowOnly = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const uint8_t border = e[size_t(y * w + x)];
            // The shadow is the same edge plane read d pixels further up and to the left. The
            // first d rows and columns have no source, so they count as 0; without the test the
            // index would leave its row or the plane.
            const uint8_t shadow = x >= d && y >= d ? e[size_t((y - d) * w + x - d)] : 0;
            // Where the border has no coverage the alpha must equal the shadow's exactly. Where it
            // has some, border, shadow and glyph mix, so only a non-zero value is asked for.
            if (border == 0) {
                EXPECT_EQ(a[size_t(y * w + x)], shadow) << x << "," << y;
                if (shadow == 255) {
                    // Green alone, to the rounding of repeated coverage blends.
                    const uint32_t c = px[size_t(y * w + x)];
                    // The mask picks out red and blue, which must be exactly zero: a trace of the
                    // red text or the blue border would show here. Green may fall a little short
                    // of 0xFF.
                    EXPECT_EQ(c & 0xFF00FF, 0u) << x << "," << y;
                    EXPECT_GE((c >> 8) & 0xFF, 0xF0u) << x << "," << y;
                    shadowOnly++;
                }
            } else {
                EXPECT_GT(a[size_t(y * w + x)], 0) << x << "," << y;
            }
        }
    // Without at least one pixel of full shadow outside the border, the colour checks above would
    // never have run.
    EXPECT_GT(shadowOnly, 0);
}

TEST_F(TextRuns, APenPlaneRefusalIsReturnedAtOnce)
{
    uint32_t targetPalette[256] = {};
    RenderTarget twoPens{};
    // A depth of 1 means two pens, 0 and 1, so the run's pen 5 can't be shown on this target.
    twoPens.depth = 1;
    twoPens.palette = targetPalette;
    disp_SetCurrentOutput(&twoPens);
    Runs runs;
    TextStyle s = style(topaz);
    s.pen = 5;
    runs.add("AB", 0, 0, s);
    const uint32_t before = os_FailNthAlloc(1u << 30);
    (void)before;
    Image img;
    render(runs, img, Render{});
    // Zero allocations between arming and disarming means the pen was refused before any plane or
    // work buffer was requested.
    EXPECT_EQ(os_FailNthAlloc(0), 0u);
    EXPECT_EQ(img.rc, ERR_PENRANGE);
    EXPECT_EQ(img.t.pens, nullptr);
    EXPECT_EQ(img.t.palette, nullptr);
    EXPECT_EQ(img.t.width, 16);  // the geometry is there all the same
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST_F(TextRuns, FrameSelection)
{
    // In full mode frame n draws the first n items, so 2 gives "110", while frame 0 gives all of
    // them. In single mode frame n draws item n - 1 alone, so 2 gives "010". The unknown mode 7
    // draws everything.
    struct Row {
        int32_t frame, mode;
        const char *drawn;  // of items 0, 1, 2
    } rows[] = {{0, FRAMEMODE_FULL, "111"},   {2, FRAMEMODE_FULL, "110"}, {3, FRAMEMODE_FULL, "111"},
                {2, FRAMEMODE_SINGLE, "010"}, {1, FRAMEMODE_SINGLE, "100"}, {2, 7, "111"}};
    for (const Row &r : rows) {
        data.frame = r.frame;
        data.frameMode = r.mode;
        Runs runs;
        // Item i is one topaz glyph at x = 8 * i, so the columns 8 * i to 8 * i + 7 belong to it
        // alone and any set pixel there shows that the item was drawn.
        for (int32_t i = 0; i < 3; i++)
            runs.add("I", 8 * i, 0, style(topaz), 0, i);
        const Picture p = mask(runs);
        std::string drawn;
        for (int32_t i = 0; i < 3; i++) {
            bool any = false;
            for (int32_t y = 0; y < p.h; y++)
                for (int32_t x = 8 * i; x < 8 * i + 8; x++)
                    any = any || p.at(x, y);
            drawn += any ? '1' : '0';
        }
        EXPECT_EQ(drawn, r.drawn) << r.frame << " mode " << r.mode;
    }
}

// ---------------------------------------------------------------------------------------------
// Overflowing runs and failures

class LaidRuns : public TextRuns {
protected:
    // A fixture whose runs come from the real layout of tagged text instead of being added one by
    // one. It owns one laid-out list at a time, and the base fixture's data carries the style and
    // spacing into the layout.
    VMState *L = nullptr;
    TextRun *runs = nullptr;
    BulletLabel *labels = nullptr;
    std::vector<char> output;
    // The base set-up comes first, because the fonts and the draw data have to exist before a test
    // can lay out text.
    void SetUp() override
    {
        TextRuns::SetUp();
        L = vm_OpenState();
    }
    // The reverse order of the set-up: runs and labels go first, then the VM state, and the fonts
    // the runs' styles refer to last, in the base class.
    void TearDown() override
    {
        txt_FreeRuns(runs);
        txt_FreeBulletLabels(labels);
        vm_CloseState(L);
        TextRuns::TearDown();
    }
    void lay(const std::string &text, FontHandle *font, uint32_t flags, int32_t wrap, int32_t spacing)
    {
        // The previous result has to go before output is refilled below, as it was laid out into
        // that buffer. Both pointers are then reset, so that if the layout fails, TearDown doesn't
        // free the same lists a second time.
        txt_FreeRuns(runs);
        txt_FreeBulletLabels(labels);
        runs = nullptr;
        labels = nullptr;
        data.style = style(font, flags);
        data.charSpacing = spacing;
        // A member, not a local, so the buffer given to the layout lives as long as the runs made
        // from it. Its size follows the source text including the tags, plus two bytes.
        output.assign(text.size() + 2, 0);
        // Sixteen words of working stack; the same number is passed to the call as the limit and
        // has to be changed along with it.
        std::vector<uint32_t> stack(16);
        int32_t endX, endY, blank;
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(txt_LayoutText(L, &data, text.c_str(), output.data(), stack.data(), 16, 0, 0, 0, 0, wrap, 0, LEFT,
                                 PALETTEMODE_PEN, &runs, &labels, &endX, &endY, &blank),
                  0);
    }
};

TEST_F(LaidRuns, RunsThatOverflowTheBlockStayInsideEveryBuffer)
{
    FontHandle *sans = vera(20);
    ASSERT_NE(sans, nullptr);
    // Each text is wider than its block or moves backwards: either a single word has to fit a wrap
    // of 20 pixels, or a spacing of -20 outweighs the advance of the glyphs.
    struct Row {
        const char *what;
        const char *text;
        FontHandle *font;
        uint32_t flags;
        int32_t wrap, spacing;
    } rows[] = {
        {"a bold word longer than the wrap", "[b]ABCDEFGHIJ[/b]", topaz, NORMAL, 20, 0},
        {"an italic bordered word longer than the wrap", "[i]ABCDEFGHIJ[/i]", topaz, EDGE | SHADOW, 20, 0},
        {"spacing that stops the pen, topaz", "ABCDEFG", topaz, BOLD | ITALIC | UNDERLINED, 0, -20},
        {"spacing that stops the pen, Vera", "ABCDEFG", sans, ANTIALIAS | EDGE | SHADOW, 0, -20},
        {"Vera overflowing the wrap", "WWWWWWWWWW", sans, ANTIALIAS | EDGE, 20, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        lay(r.text, r.font, r.flags, r.wrap, r.spacing);
        Render o;
        o.wrap = r.wrap;
        o.antiAlias = (r.flags & ANTIALIAS) ? 1 : 0;
        Image img;
        // Called directly, because render() expects a Runs object and these runs are a bare list
        // owned by the fixture.
        img.rc = txt_RenderRuns(&data, 0, r.wrap, o.antiAlias, LEFT, 0, runs, &img.t, 8, 0, nullptr, 0x400);
        EXPECT_EQ(img.rc, 0);
        if (r.wrap) {
            // The wrap limits the right edge, while offsetX is zero or negative and adds what
            // sticks out on the left. With a wrap of 20 and an offset of -1 the width may be 21.
            EXPECT_LE(img.t.width, r.wrap - img.t.offsetX);
        }
    }
}

TEST_F(LaidRuns, FailedAllocationsFreeEverything)
{
    FontHandle *sans = vera(20);
    ASSERT_NE(sans, nullptr);
    // Once through the 1-bit path and once through the anti-aliased one, which use different
    // planes and work buffers.
    for (FontHandle *font : {topaz, sans}) {
        const uint32_t aa = font == sans;
        lay("[i]Ab[/i] cd", font, (aa ? ANTIALIAS : NORMAL) | EDGE | SHADOW, 0, 0);
        // Warm the glyph caches so that the failures fall on the renderer's own blocks.
        {
            Image warm;
            warm.rc = txt_RenderRuns(&data, 0, 0, aa, LEFT, 0, runs, &warm.t, 8, 0, nullptr, 0x400);
            ASSERT_EQ(warm.rc, 0);
        }
        std::vector<int32_t> codes;
        // Fails the first allocation, then the second, and so on. Once n is larger than the number
        // of allocations in a render, none fails, the render succeeds and the loop ends; 200 only
        // bounds it.
        for (uint32_t n = 1; n < 200; n++) {
            os_FailNthAlloc(n);
            Image img;
            img.rc = txt_RenderRuns(&data, 0, 0, aa, LEFT, 0, runs, &img.t, 8, 0, nullptr, 0x400);
            // Switched off before anything else happens, so that a countdown still running can't
            // hit an allocation in the checks or in the codes vector.
            os_FailNthAlloc(0);
            if (img.rc == 0)
                break;
            codes.push_back(img.rc);
            // A failed render must not hand out a half-finished image: the pixels and alpha
            // pointers have to be null whichever allocation failed.
            EXPECT_EQ(img.t.pixels, nullptr);
            EXPECT_EQ(img.t.alpha, nullptr);
        }
        // Fatal because front() and back() below need a non-empty vector. At least three different
        // failure points must have been reached.
        ASSERT_GE(codes.size(), 3u);
        // The first block requested is a bitmap plane and the last one ordinary memory, and each
        // kind reports its own code. These two checks therefore depend on the order in which the
        // renderer allocates.
        EXPECT_EQ(codes.front(), ERR_BITMAP);
        EXPECT_EQ(codes.back(), ERR_MEM);
        for (int32_t c : codes)
            EXPECT_TRUE(c == ERR_BITMAP || c == ERR_MEM) << c;
    }
}

}  // namespace
