// Drawing text records on real displays (an Xvfb of the test's own): the fast direct path against
// the general path pixel for pixel, the decision between them condition by condition, the checks,
// colour tags, scaled and rotated fonts, the Print cursor, brushes, alpha channels and layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/refresh_fixture.h"
#include "e2e/display_run.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_fixture.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "layers/layer_scale.h"
#include "support/test_support.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_draw.h"
#include "text/txt_runs.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"


namespace {

// A record over a text of the test's; the arrays a draw leaves are freed with it.
struct Record {
    // d.text points into this string's own buffer, so the string must live as long as d is in use,
    // and records are handed to the helpers by reference.
    std::string text;
    TextDrawData d{};
    Record(const std::string &t, FontHandle *font, uint32_t flags = NORMAL, uint32_t color = 0xFF0000,
           Encoding encoding = ENCODING_ISO8859_1)
        : text(t)
    {
        // Runs before the assignments below, so that what they set is what a test starts from.
        txt_InitTextDrawData(&d);
        d.text = text.data();
        d.encoding = encoding;
        d.type = OBJ_TEXTOUT;
        d.style.flags = flags;
        d.style.color = color;
        d.style.pen = 1;
        // Shadow green and border blue differ from the default red text. Setting them switches
        // nothing on: the plain row of the layer test carries the same values and expects neither
        // effect.
        d.style.shadowColor = 0x00FF00;
        d.style.borderColor = 0x0000FF;
        d.style.shadowSize = 2;
        d.style.borderSize = 1;
        d.style.shadowDir = SHDWSOUTHEAST;
        d.style.font = font;
    }
    ~Record()
    {
        // The block may come from a draw or from the test itself: the breakWords row of the
        // fast-path test puts one from os_Alloc here, which is the allocator os_Free belongs to.
        os_Free(d.breakWords);
        os_Free(d.tabChoices);
    }
};

// Copies a rectangle of the bitmap into a vector and frees the buffer the read returned. The top
// byte is masked off, so results compare directly with 0xRRGGBB literals whatever the read puts
// there.
std::vector<uint32_t> argb(EngineBitmap *pixels, int32_t x, int32_t y, int32_t w, int32_t h)
{
    uint32_t *p = gfx_ReadPixelsARGB(pixels, x, y, w, h, 0);
    std::vector<uint32_t> v(p, p + size_t(w) * size_t(h));
    os_Free(p);
    for (uint32_t &c : v)
        c &= 0xFFFFFF;
    return v;
}

// Counts ink as the pixels that differ from the background. The tests use it to rule out that two
// pictures are equal merely because both are blank.
size_t countNot(const std::vector<uint32_t> &v, uint32_t background)
{
    size_t n = 0;
    for (uint32_t c : v)
        n += c != background;
    return n;
}

// Fixture that gives each test its own X server, generated fonts and VM state. Draw runs the real
// drawing call, Fast asks only for the choice of path, and both work on the current display and
// output. A test that changes either of those must therefore set them before calling, and put back
// what it borrowed before its locals go.
class TextDraw : public mvtest::RefreshTest {
protected:
    mvtest::TempDir dir;
    FontHandle *topaz = nullptr;
    VMState *vm = nullptr;

    void SetUp() override
    {
        RefreshTest::SetUp();
        ASSERT_TRUE(UseServer(24));
        // The script writes the font files that the next steps look for, so it has to finish
        // before the font path is added and font_Init fetches topaz. MV_SOURCE_DIR is a string
        // literal and joins its neighbours at compile time; dir.path is appended at run time.
        const std::string cmd = "python3 " MV_SOURCE_DIR "/tests/text/gen_amiga_fixtures.py " + dir.path;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_EQ(font_AddFontPath((dir / "fonts").c_str()), 0);
        ASSERT_EQ(font_Init(&topaz), 0);
        vm = vm_OpenState();
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override
    {
        // A fatal assertion in SetUp ends it early, yet TearDown still runs, so vm can be null
        // here.
        if (vm)
            vm_CloseState(vm);
        RefreshTest::TearDown();
        // Fonts go after the VM state and the base fixture's displays, and the search paths last,
        // the reverse of the order in which SetUp made them.
        font_FreeAll();
        font_FreeFontPaths();
    }
    // Opens the scalable sans font at the given size. A failed open is recorded without ending the
    // test and f starts as null, so a caller that cannot go on without the font has to assert on
    // the result.
    FontHandle *vera(int32_t size = 20)
    {
        FontHandle *f = nullptr;
        EXPECT_EQ(font_OpenFont(":::default_sans", size, 0, 0, 0, 0, nullptr, nullptr, nullptr, &f), 0);
        return f;
    }
    // A white display of w x h, current.
    DisplayRecord *Screen(int32_t w = 320, int32_t h = 120)
    {
        DisplayRecord *d = MakeDisplay(MakePicture(w, h, 0xFFFFFF));
        // Pushes the whole picture to the window once, so that window and back buffer start from
        // the same white. Tests that read the window rely on this for the pixels the text does not
        // touch.
        disp_RefreshRect(d->backgroundCopy.pixels, 0, 0, d, 0, 0, w, h, nullptr, nullptr, REFRESH_FORCE);
        return d;
    }
    int32_t Draw(Record &r, int32_t kind = OBJ_TEXTOUT, const DrawTransform *tr = nullptr, DrawTags *tags = nullptr,
                 uint32_t flags = 0, TextImage *out = nullptr, uint32_t noTags = 0)
    {
        // The kind is given twice, in the record and as an argument. Setting the record here keeps
        // the two equal when one Record is drawn as different kinds.
        r.d.type = kind;
        return txt_DrawText(vm, 0, nullptr, &r.d, kind, noTags, 0, tr, tags, flags, out);
    }
    // Scans the text as its encoding demands and puts the result to the path decision, without
    // drawing. Tests call it just before Draw to pin down which path the draw is about to take.
    bool Fast(Record &r, int32_t kind = OBJ_TEXTOUT, const DrawTransform *tr = nullptr)
    {
        TextScan scan;
        txt_ScanText(r.d.text, r.d.encoding, 0, &scan);
        DisplayRecord *d = disp_GetCurrentDisplay();
        // Print starts at the cursor, the other kinds at image.x. This matters for special
        // positions and for the wrap check, which counts from the start.
        const int32_t startX = kind == OBJ_PRINT ? r.d.cursorX : r.d.image.x;
        return txt_TakesFastPath(&r.d, kind, 0, tr, scan, d, disp_GetCurrentOutput(), startX, 0);
    }
    // Reads the back buffer and not the window, so the result does not depend on a refresh having
    // reached the screen.
    static std::vector<uint32_t> Back(DisplayRecord *d, int32_t w, int32_t h)
    {
        return argb(d->backgroundCopy.pixels, 0, 0, w, h);
    }
};

// ---------------------------------------------------------------------------------------------
// The two paths

TEST_F(TextDraw, FastAndGeneralPathsGiveTheSamePixelsInBufferAndWindow)
{
    FontHandle *sans = vera(20);
    ASSERT_NE(sans, nullptr);
    struct Row {
        const char *what;
        FontHandle *font;
        uint32_t flags;
    } rows[] = {{"topaz", topaz, NORMAL}, {"vera anti-aliased", sans, ANTIALIAS}};
    struct Shown {
        std::vector<uint32_t> buffer;
        std::vector<unsigned long> window;
        e2e::Capture xwd;
    };
    // Draws the text on a fresh display: what its buffer, its window and xwd show.
    auto show = [&](const Row &row, const char *text, bool fast) {
        DisplayRecord *d = Screen();
        Record r(text, row.font, row.flags, 0x2040C0);
        r.d.image.x = 7;
        r.d.image.y = 9;
        // The path is checked before the draw; without this the test could end up comparing one
        // path with itself and still pass.
        EXPECT_EQ(Fast(r), fast);
        EXPECT_EQ(Draw(r), 0);
        // The buffer and the window are read after the draw, and the empty third member is filled
        // below by an outside capture of the same window.
        Shown s{Back(d, 320, 120), Read(d, 0, 0, 320, 120), {}};
        char id[32];
        // The capture finds the window by its X id in hexadecimal text.
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(Win(d)->window));
        s.xwd = e2e::CaptureWindow(*server, dir, id);
        return s;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Shown a = show(row, "Hello, Marivelle", true);
        // The empty pair [b][/b] changes no character and makes nothing bold, but being a tag it
        // forces the general path. The same trick serves the later tests that need both paths for
        // one text.
        const Shown b = show(row, "[b][/b]Hello, Marivelle", false);
        // Two empty pictures would also be equal, so the first must hold more than 50 pixels of
        // ink.
        EXPECT_GT(countNot(a.buffer, 0xFFFFFF), 50u);
        EXPECT_EQ(a.buffer, b.buffer);
        EXPECT_EQ(a.window, b.window);
        // The size is asserted before the loop indexes the capture with 3 * i, which needs 320 x
        // 120 triples.
        ASSERT_EQ(a.xwd.width, 320);
        ASSERT_EQ(a.xwd.height, 120);
        EXPECT_EQ(a.xwd.rgb, b.xwd.rgb);
        // The window shows what the buffer holds.
        for (size_t i = 0; i < a.buffer.size(); i++) {
            // Packs three bytes into one value: 0x20, 0x40, 0xC0 become 0x2040C0, the form the
            // buffer vector holds.
            const uint32_t shot = uint32_t(a.xwd.rgb[3 * i]) << 16 | uint32_t(a.xwd.rgb[3 * i + 1]) << 8 |
                                  a.xwd.rgb[3 * i + 2];
            if ((a.window[i] & 0xFFFFFF) != a.buffer[i] || shot != a.buffer[i]) {
                // Stops at the first difference, as one wrong offset could otherwise report up to
                // 38400 failures.
                ADD_FAILURE() << "window differs from buffer at " << i;
                break;
            }
        }
    }
}

// Builds two records for each row, one without the feature under test and one with it. The first
// must take the fast path and the second must leave it, so the named condition alone accounts for
// the change.
TEST_F(TextDraw, EachFastPathConditionFlipsThePathAlone)
{
    FontHandle *sans = vera(12);
    DisplayRecord *d = Screen();
    // change is null where the text or the kind itself is the difference. kind applies to the
    // second record only; the baseline is asked as OBJ_TEXTOUT.
    struct Row {
        const char *what;
        const char *text;
        Encoding encoding;
        void (*change)(TextDrawData &);
        int32_t kind;
    } rows[] = {
        {"CENTER", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.image.x = CENTER; }, OBJ_TEXTOUT},
        {"CENTER+4999", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.image.x = CENTER + 4999; }, OBJ_TEXTOUT},
        {"LEFT-4999", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.image.x = LEFT - 4999; }, OBJ_TEXTOUT},
        {"RIGHT", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.image.x = RIGHT; }, OBJ_TEXTOUT},
        {"RIGHT+4999", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.image.x = RIGHT + 4999; }, OBJ_TEXTOUT},
        {"bold", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.style.flags = BOLD; }, OBJ_TEXTOUT},
        {"bold anti-aliased", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.style.flags = BOLD | ANTIALIAS; },
         OBJ_TEXTOUT},
        {"transparent colour", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.style.color = 0x80FF0000; },
         OBJ_TEXTOUT},
        {"tab", "pl\tain", ENCODING_ISO8859_1, nullptr, OBJ_TEXTOUT},
        {"U+00AD", "pl\xC2\xAD" "ain", ENCODING_UTF8, nullptr, OBJ_TEXTOUT},
        {"U+200B", "pl\xE2\x80\x8B" "ain", ENCODING_UTF8, nullptr, OBJ_TEXTOUT},
        {"a tag", "[b]plain", ENCODING_ISO8859_1, nullptr, OBJ_TEXTOUT},
        {"a lone ]", "pla]in", ENCODING_ISO8859_1, nullptr, OBJ_TEXTOUT},
        {"breakWords", "plain", ENCODING_ISO8859_1,
         [](TextDrawData &t) { t.breakWords = static_cast<int32_t *>(os_Alloc(sizeof(int32_t), 1)); }, OBJ_TEXTOUT},
        {"wrap narrower than the text", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.wrapWidth = 10; },
         OBJ_TEXTOUT},
        {"wrap with two lines", "plain\nx", ENCODING_ISO8859_1, [](TextDrawData &t) { t.wrapWidth = 1000; },
         OBJ_TEXTOUT},
        {"list mode", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.listMode = 1; }, OBJ_TEXTOUT},
        {"alignment", "plain", ENCODING_ISO8859_1, [](TextDrawData &t) { t.align = RIGHT; }, OBJ_TEXTOUT},
        {"a text object", "plain", ENCODING_ISO8859_1, nullptr, OBJ_TEXTOBJECT},
    };
    // The baseline of each row takes the fast path.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string base = row.text;
        // Strips what the row adds: "pl\tain", "[b]plain" and "pla]in" all become "plain". "[b]"
        // has to come before "]" in this list, or the bracket of the tag would go first and leave
        // "[bplain" behind.
        for (const char *from : {"\t", "\xC2\xAD", "\xE2\x80\x8B", "[b]", "]"}) {
            for (size_t at; (at = base.find(from)) != std::string::npos;)
                base.erase(at, std::strlen(from));
        }
        const size_t nl = base.find('\n');
        const bool twoLines = nl != std::string::npos;
        // A line feed is taken out as well, so "plain\nx" gives the one-line baseline "plainx".
        Record before(twoLines ? base.substr(0, nl) + base.substr(nl + 1) : base, sans, NORMAL, 0xFF0000,
                      row.encoding);
        before.d.image.x = 10;
        EXPECT_TRUE(Fast(before, OBJ_TEXTOUT));
        Record after(row.text, sans, NORMAL, 0xFF0000, row.encoding);
        // Set before change runs, since some rows replace x by a special position and must have
        // the last word.
        after.d.image.x = 10;
        if (row.change)
            row.change(after.d);
        EXPECT_FALSE(Fast(after, row.kind));
    }
    // Styles 1, 16 and 17 keep it; a wrap wider than the one line too.
    for (uint32_t style : {NORMAL, ANTIALIAS, NORMAL | ANTIALIAS}) {
        // The same text in each style, with x left as the record's initialisation has it.
        Record r("plain", sans, style);
        EXPECT_TRUE(Fast(r)) << style;
    }
    Record wide("plain", sans);
    wide.d.wrapWidth = 1000;
    EXPECT_TRUE(Fast(wide));
    // Print wraps at the right margin, counted from 0: the same text at a cursor near it leaves.
    Record printed("plain", sans);
    printed.d.wrapWidth = 1000;
    printed.d.cursorX = 0;
    EXPECT_TRUE(Fast(printed, OBJ_PRINT));
    // From 990 only 10 of the 1000 pixels are left, the width that is already too narrow for this
    // text in the wrap row above.
    printed.d.cursorX = 990;
    EXPECT_FALSE(Fast(printed, OBJ_PRINT));
    // An anchor with two lines leaves it, with one line keeps it.
    DrawTransform anchored;
    gfx_GetDefaultDrawTransform(&anchored);
    anchored.anchorX = 0.5;
    Record one("plain", sans), two("pl\nain", sans);
    EXPECT_TRUE(Fast(one, OBJ_TEXTOUT, &anchored));
    // Two lines without a transform stay on the fast path, which shows that it is the anchor
    // together with the second line that makes the next check fail, and not the line feed alone.
    EXPECT_TRUE(Fast(two, OBJ_TEXTOUT));
    EXPECT_FALSE(Fast(two, OBJ_TEXTOUT, &anchored));
    // A shaped clip region leaves it, a rectangular one keeps it.
    RenderTarget *t = disp_GetCurrentOutput();
    ClipRegion region{};
    region.width = 100;
    region.height = 50;
    // The target only borrows this local region, so the pointer is taken back out below before the
    // region goes out of scope.
    t->clipRegion = &region;
    EXPECT_TRUE(Fast(one));
    // The same region gains a shape and nothing else changes, so the mask alone flips the
    // decision.
    region.shape = gfx_AllocMask(nullptr, 100, 50, 1, nullptr, 0);
    ASSERT_NE(region.shape, nullptr);
    EXPECT_FALSE(Fast(one));
    gfx_FreeMask(region.shape);
    t->clipRegion = nullptr;
    // Layers on leave it.
    d->layersOn = 1;
    // The flag is set by hand and no layer exists; that is enough here because only the decision
    // is asked for and nothing is drawn.
    EXPECT_FALSE(Fast(one));
    d->layersOn = 0;
}

// ---------------------------------------------------------------------------------------------
// Checks

TEST_F(TextDraw, ChecksComeInTheirOrder)
{
    Screen();
    // Rows that break two rules at once show the order of the checks: the code that comes back
    // belongs to the check that ran first. The two spacing rows mark the limit for topaz, 8 pixels
    // high: -9 is refused and -8 still draws.
    struct Row {
        const char *what;
        void (*change)(TextDrawData &);
        int32_t expected;
    } rows[] = {
        {"anti-aliased topaz", [](TextDrawData &t) { t.style.flags = ANTIALIAS; }, ERR_ANTIALIAS},
        {"anti-aliased topaz before invalid UTF-8",
         [](TextDrawData &t) {
             t.style.flags = ANTIALIAS;
             t.encoding = ENCODING_UTF8;
             // 0xC3 announces a two-byte sequence, but the 'e' of "text" that follows is no
             // continuation byte, so the text is invalid UTF-8.
             t.text[0] = char(0xC3);
         },
         ERR_ANTIALIAS},
        {"invalid UTF-8 before spacing",
         [](TextDrawData &t) {
             t.encoding = ENCODING_UTF8;
             // 0xFF occurs nowhere in UTF-8. The spacing of -1000 would be refused on its own as
             // well, so ERR_INVALIDUTF8 proves that the encoding is checked earlier.
             t.text[0] = char(0xFF);
             t.lineSpacing = -1000;
         },
         ERR_INVALIDUTF8},
        {"line spacing below minus the height", [](TextDrawData &t) { t.lineSpacing = -9; }, ERR_WRONGUSAGE},
        {"line spacing of minus the height", [](TextDrawData &t) { t.lineSpacing = -8; }, 0},
        {"list mode centred", [](TextDrawData &t) {
             t.listMode = 1;
             t.align = CENTER;
         }, ERR_WRONGUSAGE},
        {"negative wrap", [](TextDrawData &t) { t.wrapWidth = -1; }, ERR_WRONGUSAGE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs a fresh record, because change may write into the text itself.
        Record r("text", topaz);
        r.d.image.x = 5;
        row.change(r.d);
        EXPECT_EQ(Draw(r), row.expected);
    }
    // On a palette output anti-aliasing is dropped, not refused: anti-aliased topaz draws.
    DisplayRecord *pens = MakeDisplay(MakePenPicture(64, 16, 0, {0xFFFFFF, 0xFF0000}));
    Record smooth("text", topaz, ANTIALIAS, 0xFF0000);
    ASSERT_EQ(Draw(smooth), 0);
    // The draw clears the flag in the caller's record too, not just for its own use.
    EXPECT_EQ(smooth.d.style.flags & ANTIALIAS, 0u);
    size_t red = 0;
    // Pen 1 is the red entry of the palette given above.
    for (uint8_t b : gfxtest::planeBytes(pens->backgroundCopy.pens, 64, 16))
        red += b == 1;
    EXPECT_GT(red, 10u);
}

// Python's strict decoder is the judge of which byte strings are UTF-8.
TEST_F(TextDraw, InvalidUtf8IsRefusedExactlyWherePythonRefusesIt)
{
    Screen();
    FontHandle *sans = vera(12);
    std::vector<std::string> texts;
    // The values sit at the edges of the UTF-8 rules. C0 and C1 can only start overlong forms, C2
    // and DF bound the two-byte leads, and F5 lies beyond the last one. E0 80 80 is overlong while
    // E0 A0 80 is valid; ED 9F 80 is valid while ED A0 80 is a surrogate. With 20 x 20 x 4
    // combinations there are 1600 texts.
    const uint8_t bytes[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE2, 0xED, 0xEF,
                             0xF0, 0xF4, 0xF5, 0xFF, 0x8B, 0xA0, 0x9F, 0xAD};
    for (uint8_t a : bytes)
        for (uint8_t b : bytes)
            for (uint8_t c : {uint8_t(0x80), uint8_t(0xA0), uint8_t(0xBF), uint8_t(0x41)})
                texts.push_back(std::string{char(a), char(b), char(c)});
    const std::string input = (dir / "utf8.txt");
    {
        FILE *f = std::fopen(input.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const std::string &t : texts) {
            // Hex digits keep arbitrary bytes intact in a text file; each text becomes one line of
            // six digits.
            for (unsigned char ch : t)
                std::fprintf(f, "%02x", ch);
            std::fputc('\n', f);
        }
        // Closing writes out what is still buffered, which must happen before Python opens the
        // file.
        std::fclose(f);
    }
    const std::string verdicts = (dir / "verdicts.txt");
    // Prints 1 or 0 for each input line in the same order, so the loop below can read verdicts and
    // texts in step. The escaped line feeds become real ones inside the shell's double quotes and
    // separate the Python statements.
    const std::string cmd = "python3 -c \"import sys\nfor l in open(sys.argv[1]):\n"
                            "  b=bytes.fromhex(l.strip())\n  try:\n    b.decode('utf-8','strict'); print(1)\n"
                            "  except UnicodeDecodeError: print(0)\" " +
                            input + " > " + verdicts;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE *f = std::fopen(verdicts.c_str(), "r");
    ASSERT_NE(f, nullptr);
    size_t refused = 0;
    for (const std::string &t : texts) {
        int ok = -1;
        ASSERT_EQ(std::fscanf(f, "%d", &ok), 1);
        Record r(t, sans, NORMAL, 0x000000, ENCODING_UTF8);
        r.d.image.x = 4;
        const int32_t rc = Draw(r);
        // For a text Python accepts, only ERR_INVALIDUTF8 is ruled out. Another result is allowed,
        // because this test judges nothing but the encoding.
        if (ok)
            EXPECT_NE(rc, ERR_INVALIDUTF8) << std::hex << int(uint8_t(t[0])) << " " << int(uint8_t(t[1]));
        else
            EXPECT_EQ(rc, ERR_INVALIDUTF8) << std::hex << int(uint8_t(t[0])) << " " << int(uint8_t(t[1]));
        refused += !ok;
    }
    std::fclose(f);
    // Makes sure the judge refused a fair number; a list of valid texts would prove little.
    EXPECT_GT(refused, 100u);
}


// ---------------------------------------------------------------------------------------------
// What is drawn

// The ink's bounding box in a true-colour buffer, as x, y, width, height (all 0 when empty).
std::array<int32_t, 4> inkBox(const std::vector<uint32_t> &v, int32_t w, uint32_t background)
{
    // The limits start inverted, so the first ink pixel sets all four. In a picture 320 wide,
    // index 645 is x 5, y 2, and alone it gives the box 5, 2, 1, 1. The comparison is exact, so
    // pale anti-aliased pixels count as ink too.
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != background) {
            const int32_t x = int32_t(i % size_t(w)), y = int32_t(i / size_t(w));
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    // x1 is still -1 only if no pixel differed from the background.
    if (x1 < 0)
        return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST_F(TextDraw, ColourTagsDrawThreeColoursAndALoneBracketIsASyntaxErrorOnBothPaths)
{
    DisplayRecord *d = Screen();
    // The record's own colour is black, so red, green and blue can only come from the tags.
    Record r("[\tcolor=$FF0000]a[\tcolor=$00FF00]b[\tcolor=$0000FF]c", topaz, NORMAL, 0x000000);
    r.d.image.x = 2;
    r.d.image.y = 2;
    ASSERT_EQ(Draw(r), 0);
    const std::vector<uint32_t> v = Back(d, 320, 120);
    for (uint32_t c : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
        size_t n = 0;
        for (uint32_t p : v)
            n += p == c;
        EXPECT_GT(n, 5u) << std::hex << c;
    }
    // Each colour lies in its own character cell.
    const std::array<int32_t, 4> red = inkBox([&] {
        // Turns the red pixels black and everything else white, so that inkBox measures the red
        // letter alone.
        std::vector<uint32_t> only(v);
        for (uint32_t &p : only)
            p = p == 0xFF0000 ? 0 : 0xFFFFFF;
        return only;
    }(), 320, 0xFFFFFF);
    EXPECT_GE(red[0], 2);
    // The cell starts at x 2 and is 8 wide, so the ink may reach up to 10, counted as the first
    // column after it.
    EXPECT_LT(red[0] + red[2], 2 + 8 + 1);

    for (const char *text : {"a]b", "[b]a]b"}) {
        Record lone(text, topaz);
        lone.d.image.x = 2;
        EXPECT_EQ(Draw(lone), ERR_TEXTSYNTAX) << text;
    }
    // "[[" and "]]" are one bracket each on the fast path, as on the general one.
    DisplayRecord *fast = Screen(), *general = Screen();
    // The second Screen call left its own display current, so the first one has to be selected
    // again. Display and output are switched together, since Fast consults both and a mixed pair
    // would not describe one picture.
    disp_SetCurrentDisplay(fast);
    disp_SetCurrentOutput(&reinterpret_cast<BGPicNode *>(fast->bgpic)->target);
    Record pairs("a[[b]]c", topaz);
    ASSERT_TRUE(Fast(pairs));
    ASSERT_EQ(Draw(pairs), 0);
    disp_SetCurrentDisplay(general);
    disp_SetCurrentOutput(&reinterpret_cast<BGPicNode *>(general->bgpic)->target);
    Record pairsTagged("[b][/b]a[[b]]c", topaz);
    ASSERT_EQ(Draw(pairsTagged), 0);
    EXPECT_EQ(Back(fast, 320, 120), Back(general, 320, 120));
}

TEST_F(TextDraw, AnEmptyTextDrawsNothingAndIsOneBlankWideAndOneLineHigh)
{
    DisplayRecord *d = Screen();
    for (const char *tags : {"", "[b][/b]"}) {
        Record r(tags, topaz);
        r.d.image.x = 3;
        EXPECT_EQ(Draw(r), 0);
    }
    EXPECT_EQ(countNot(Back(d, 320, 120), 0xFFFFFF), 0u);
    // The block of a blank, and nothing in it.
    Record object("", topaz), blank(" ", topaz);
    // Each draw leaves its block in one of these. The test owns the bitmaps in them and frees both
    // sets at the end.
    TextImage image{}, blankImage{};
    ASSERT_EQ(Draw(object, OBJ_TEXTOBJECT, nullptr, nullptr, 0x60, &image), 0);
    ASSERT_EQ(Draw(blank, OBJ_TEXTOBJECT, nullptr, nullptr, 0x60, &blankImage), 0);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.width, blankImage.width);
    EXPECT_EQ(image.height, blankImage.height);
    // At least one line and less than two, which leaves room for a few extra rows but not for a
    // second line.
    EXPECT_GE(image.height, topaz->height);
    EXPECT_LT(image.height, 2 * topaz->height);
    // The block may come without a mask; if there is one, none of its pixels may be set.
    if (image.mask) {
        for (int32_t y = 0; y < image.height; y++)
            for (int32_t x = 0; x < image.width; x++)
                EXPECT_EQ(gfx_ReadPixel(image.mask, x, y, 1), 0u) << x << "," << y;
    }
    gfx_FreeBitmapSet(&image.pixels, &image.mask, &image.alpha, &image.pens, &image.palette);
    gfx_FreeBitmapSet(&blankImage.pixels, &blankImage.mask, &blankImage.alpha, &blankImage.pens, &blankImage.palette);
}

TEST_F(TextDraw, PrintMovesTheDisplayCursorOnlyWithoutRedrawFlags)
{
    DisplayRecord *d = Screen();
    struct Row {
        const char *what;
        const char *text;
        uint32_t flags;
        bool moves;
    } rows[] = {
        {"fast", "abc", 0, true},
        {"general", "[b][/b]abc", 0, true},
        {"redraw", "[b][/b]abc", TXTDRAW_REDRAW, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Set again for each row, because the draws before may have moved it.
        d->cursorX = 40;
        d->cursorY = 16;
        d->textMarginLeft = 0;
        Record r(row.text, topaz);
        // CENTER must have no effect on Print, which starts at the cursor; the box measured after
        // the loop confirms it.
        r.d.image.x = CENTER;
        r.d.cursorX = 40;
        r.d.cursorY = 16;
        ASSERT_EQ(Draw(r, OBJ_PRINT, nullptr, nullptr, row.flags), 0);
        // Three topaz characters of 8 pixels move the cursor from 40 to 64. With the redraw flag
        // it stays at 40.
        EXPECT_EQ(d->cursorX, row.moves ? 40 + 3 * 8 : 40);
        EXPECT_EQ(d->cursorY, 16);
        // Only the display's cursor moves. The record keeps its starting point.
        EXPECT_EQ(r.d.cursorX, 40);
        EXPECT_EQ(r.d.cursorY, 16);
    }
    // The text continues the line at the cursor.
    const std::array<int32_t, 4> box = inkBox(Back(d, 320, 120), 320, 0xFFFFFF);
    EXPECT_GE(box[0], 40);
    EXPECT_GE(box[1], 16);
    // The line starts at y 16 and is 8 high, so its ink ends at 24 at the latest.
    EXPECT_LT(box[1] + box[3], 16 + 9);
    // A line feed goes to the left margin, one line down.
    d->cursorX = 40;
    d->cursorY = 16;
    d->textMarginLeft = 4;
    Record twoLines("ab\ncd", topaz);
    twoLines.d.image.x = CENTER;
    twoLines.d.cursorX = 40;
    twoLines.d.cursorY = 16;
    ASSERT_EQ(Draw(twoLines, OBJ_PRINT), 0);
    // The second line starts at margin 4 and its two characters end at 20; the 40 of the first
    // line no longer counts.
    EXPECT_EQ(d->cursorX, 4 + 2 * 8);
    EXPECT_EQ(d->cursorY, 16 + topaz->height);
}

TEST_F(TextDraw, BrushAlphaChannelAndPenPlaneGetTheValueOfTheColour)
{
    DisplayRecord *d = Screen();
    // A brush selected: its pixels get the colour.
    EngineBitmap *brush = gfx_AllocPixelBitmap(64, 16, 0, nullptr);
    gfx_FillBitmapRect(brush, 0, 0, 64, 16, 0xFFFFFF);
    RenderTarget brushTarget{};
    gfx_InitRenderTarget(&brushTarget, OBJ_BRUSH, nullptr, 0, nullptr, brush, nullptr, nullptr, nullptr, 64, 16, 0, 1);
    brushTarget.prepared = 1;
    // The selection is about to point at bitmaps and a palette owned by this test, so it is kept
    // for restoring before they go.
    const SelectionState saved = d->selection;
    d->selection.targetType = SELTARGET_PIXELS;
    d->selection.pixels = brush;
    // The selection and the output have to name the same brush, as the draw uses the current
    // output while the display holds the selection.
    disp_SetCurrentOutput(&brushTarget);
    Record r("MV", topaz, NORMAL, 0x3060A0);
    ASSERT_TRUE(Fast(r));
    ASSERT_EQ(Draw(r), 0);
    std::vector<uint32_t> v = argb(brush, 0, 0, 64, 16);
    EXPECT_GT(countNot(v, 0xFFFFFF), 10u);
    // Without anti-aliasing there are no mixed shades, so a pixel is either background or exactly
    // the text colour.
    for (uint32_t c : v)
        EXPECT_TRUE(c == 0xFFFFFF || c == 0x3060A0) << std::hex << c;
    // Down the general path, clipped to the brush.
    gfx_FillBitmapRect(brush, 0, 0, 64, 16, 0xFFFFFF);
    Record tagged("[b][/b]MV", topaz, NORMAL, 0x3060A0);
    ASSERT_EQ(Draw(tagged), 0);
    EXPECT_EQ(argb(brush, 0, 0, 64, 16), v);

    // An alpha channel with a grey palette: the nearest pen.
    EngineBitmap *alpha = gfx_AllocAlpha(64, 16, 1, nullptr, 0);
    uint32_t grey[256];
    for (uint32_t i = 0; i < 256; i++)
        grey[i] = i * 0x010101u;
    d->selection.targetType = ALPHACHANNEL;
    d->selection.pixels = nullptr;
    d->selection.alpha = alpha;
    d->selection.palette = grey;
    d->selection.depth = 8;
    Record a("MV", topaz, NORMAL, 0x818181);
    ASSERT_TRUE(Fast(a));
    ASSERT_EQ(Draw(a), 0);
    size_t set = 0;
    for (uint8_t b : gfxtest::planeBytes(alpha, 64, 16)) {
        EXPECT_TRUE(b == 0 || b == 0x81) << int(b);
        set += b != 0;
    }
    EXPECT_GT(set, 10u);
    // Selection and output return to the display before the brush and the alpha channel are freed,
    // and before the local palette and target go out of scope.
    d->selection = saved;
    disp_SetCurrentOutput(&reinterpret_cast<BGPicNode *>(d->bgpic)->target);
    gfx_FreeAlpha(alpha);
    gfx_FreePixelBitmap(brush);

    // A display whose back buffer is a pen plane: the nearest pen of its palette.
    DisplayRecord *pens = MakeDisplay(MakePenPicture(64, 16, 0, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF}));
    // 0x00F000 is not in the palette. Pure green, pen 2, is just 15 away in one channel, far
    // nearer than white, red or blue.
    Record p("MV", topaz, NORMAL, 0x00F000);
    ASSERT_EQ(Draw(p), 0);
    size_t green = 0;
    for (uint8_t b : gfxtest::planeBytes(pens->backgroundCopy.pens, 64, 16)) {
        EXPECT_TRUE(b == 0 || b == 2) << int(b);
        green += b == 2;
    }
    EXPECT_GT(green, 10u);
}

TEST_F(TextDraw, OnADoubleBufferedDisplayADrawIntoABrushMarksItsRectangleDirty)
{
    DisplayRecord *d = Screen();
    EngineBitmap *brush = gfx_AllocPixelBitmap(200, 40, 0, nullptr);
    gfx_FillBitmapRect(brush, 0, 0, 200, 40, 0xFFFFFF);
    RenderTarget brushTarget{};
    gfx_InitRenderTarget(&brushTarget, OBJ_BRUSH, nullptr, 0, nullptr, brush, nullptr, nullptr, nullptr, 200, 40, 0,
                         1);
    brushTarget.prepared = 1;
    const SelectionState saved = d->selection;
    d->selection.targetType = SELTARGET_PIXELS;
    d->selection.pixels = brush;
    disp_SetCurrentOutput(&brushTarget);
    d->doubleBuffering = 1;
    // Replaces the display's list by one with room for 16 entries. The old block is freed first,
    // as its pointer is overwritten.
    os_Free(d->dirty.entries);
    d->dirty.entries = static_cast<DirtyRect *>(os_Alloc(16 * sizeof(DirtyRect), 1));
    d->dirty.capacity = 16;
    for (const char *text : {"MV", "[b][/b]MV"}) {
        SCOPED_TRACE(text);
        // Starts from an empty list for each text, so both the fast and the general path must add
        // exactly one rectangle of their own.
        d->dirty.count = 0;
        Record r(text, topaz);
        r.d.image.x = 30;
        r.d.image.y = 10;
        EXPECT_EQ(Draw(r), 0);
        if (d->dirty.count != 1) {
            ADD_FAILURE() << d->dirty.count << " rectangles";
            // Goes on to the next text instead of leaving the test, so the clean-up after the loop
            // still runs.
            continue;
        }
        const DirtyRect &rect = d->dirty.entries[0];
        EXPECT_LE(rect.x1, 30);
        EXPECT_LE(rect.y1, 10);
        // Two cells of 8 from x 30 end at 46. The bounds allow small gaps at the edges of the
        // letters: x2 at least 44, y2 at least 16, and a width under 20, so a rectangle covering
        // the whole brush would fail.
        EXPECT_GE(rect.x2, 30 + 2 * 8 - 2);
        EXPECT_GE(rect.y2, 10 + topaz->height - 2);
        EXPECT_LT(rect.x2 - rect.x1, 2 * 8 + 4);
    }
    d->doubleBuffering = 0;
    d->dirty.count = 0;
    d->selection = saved;
    disp_SetCurrentOutput(&reinterpret_cast<BGPicNode *>(d->bgpic)->target);
    gfx_FreePixelBitmap(brush);
}

TEST_F(TextDraw, ScaledFontsDrawAtTheirFinalSizeAndComeBackToScaleOne)
{
    FontHandle *sans = vera(20);
    DisplayRecord *d = Screen(400, 200);
    Record plain("Hg", sans, ANTIALIAS, 0x000000);
    plain.d.image.x = 10;
    plain.d.image.y = 10;
    ASSERT_EQ(Draw(plain), 0);
    // The box at scale one is the measure for both the doubled and the turned text.
    const std::array<int32_t, 4> one = inkBox(Back(d, 400, 200), 400, 0xFFFFFF);

    DisplayRecord *d2 = Screen(400, 200);
    DrawTransform twice;
    gfx_GetDefaultDrawTransform(&twice);
    twice.m0 = twice.m3 = 2.0;
    Record scaled("Hg", sans, ANTIALIAS, 0x000000);
    scaled.d.image.x = 10;
    scaled.d.image.y = 10;
    ASSERT_EQ(Draw(scaled, OBJ_TEXTOUT, &twice), 0);
    // The scale lives in the shared font handle. If it stayed at 2.0, later draws with this font
    // would come out at the wrong size.
    EXPECT_EQ(sans->scaleX, 1.0);
    EXPECT_EQ(sans->scaleY, 1.0);
    const std::vector<uint32_t> big = Back(d2, 400, 200);
    const std::array<int32_t, 4> two = inkBox(big, 400, 0xFFFFFF);
    EXPECT_NEAR(two[2], 2 * one[2], 3);
    EXPECT_NEAR(two[3], 2 * one[3], 3);
    // At its final size the edges stay sharp: an image scaled by 2 would have pairs of equal
    // columns everywhere.
    size_t grey = 0;
    for (uint32_t c : big)
        grey += c != 0xFFFFFF && c != 0x000000;
    EXPECT_GT(grey, 10u);

    // A quarter turn: the box turns.
    DisplayRecord *d3 = Screen(400, 200);
    DrawTransform turn;
    gfx_GetDefaultDrawTransform(&turn);
    // A quarter turn swaps the axes, so the width of the turned box is compared with the plain
    // height and the other way round.
    turn.m0 = 0.0, turn.m1 = 1.0, turn.m2 = -1.0, turn.m3 = 0.0;
    Record turned("Hg", sans, ANTIALIAS, 0x000000);
    turned.d.image.x = 100;
    turned.d.image.y = 60;
    ASSERT_EQ(Draw(turned, OBJ_TEXTOUT, &turn), 0);
    const std::array<int32_t, 4> rotated = inkBox(Back(d3, 400, 200), 400, 0xFFFFFF);
    EXPECT_NEAR(rotated[2], one[3], 2);
    EXPECT_NEAR(rotated[3], one[2], 2);
    EXPECT_EQ(sans->scaleX, 1.0);

    // A failure after the scale was set still leaves the font at 1.0.
    for (uint32_t n = 1; n < 12; n++) {
        Record failing("[b]Hg", sans, ANTIALIAS, 0x000000);
        failing.d.image.x = 10;
        os_FailNthAlloc(n);
        const int32_t rc = Draw(failing, OBJ_TEXTOUT, &twice);
        // Switched off before the next record is made, so that only allocations within the draw
        // can fail.
        os_FailNthAlloc(0);
        EXPECT_EQ(sans->scaleX, 1.0) << n << " " << rc;
        EXPECT_EQ(sans->scaleY, 1.0) << n;
        EXPECT_EQ(failing.d.wrapWidth, 0);
    }
}

TEST_F(TextDraw, WithLayersATextOutBecomesATextLayerWhoseTagsHoldItsEffects)
{
    DisplayRecord *d = Screen();
    ASSERT_EQ(layer_EnableLayers(vm, d), 0);
    BGPicNode *picture = reinterpret_cast<BGPicNode *>(d->bgpic);
    struct Row {
        const char *what;
        uint32_t flags;
        uint32_t color;
        bool shadow, border;
        int32_t transparency;
    } rows[] = {
        {"plain", NORMAL, 0xFF0000, false, false, 0},
        {"shadow and border", NORMAL | SHADOW | EDGE, 0xFF0000, true, true, 0},
        {"transparent", NORMAL, 0x80FF0000, false, false, 0x80},
    };
    // The block of the text alone, as a text object renders it.
    Record alone("Text", topaz);
    TextImage block{};
    // Layers are off for this one draw, so the reference block is made without adding to the layer
    // count.
    d->layersOn = 0;
    ASSERT_EQ(Draw(alone, OBJ_TEXTOBJECT, nullptr, nullptr, 0x60, &block), 0);
    // Only the bitmaps are given back; width and height stay in block and are compared in the
    // loop.
    gfx_FreeBitmapSet(&block.pixels, &block.mask, &block.alpha, &block.pens, &block.palette);
    d->layersOn = 1;
    // Layers pile up from row to row, so this is both the expected total and the number of the
    // newest layer.
    int32_t count = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Record r("Text", topaz, row.flags, row.color);
        r.d.image.x = 10;
        r.d.image.y = 20;
        // A fresh copy for each row, because the draw writes the effects into it and they must not
        // carry over.
        DrawTags tags = gfx_DefaultTags;
        ASSERT_EQ(Draw(r, OBJ_TEXTOUT, nullptr, &tags), 0);
        ASSERT_EQ(layer_CountLayers(picture), ++count);
        mvLayer *layer = layer_GetNthLayer(&picture->target, count);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->type, OBJ_TEXTOUT);
        EXPECT_EQ(tags.shadow.enabled != 0, row.shadow);
        EXPECT_EQ(tags.border.enabled != 0, row.border);
        // The 0x80 is the top byte of the colour 0x80FF0000: transparency given with the colour
        // becomes transparency of the layer.
        EXPECT_EQ(tags.transparency, row.transparency);
        EXPECT_EQ(layer->shadow.enabled != 0, row.shadow);
        EXPECT_EQ(layer->border.enabled != 0, row.border);
        // The block itself has neither: four topaz cells, one line.
        LayerImage *image = layer->data[LAYERDATA_CURRENT];
        EXPECT_EQ(image->sourceWidth, block.width);
        EXPECT_EQ(image->sourceHeight, block.height);
        // The layer's image is the first part of a whole text record, which is how the text and
        // style can be reached from it. The cast holds only for layers made from text.
        auto *kept = reinterpret_cast<TextDrawData *>(image);
        EXPECT_STREQ(kept->text, "Text");
        // The effects belong to the layer now. Left in the kept style as well, they would be
        // present twice.
        EXPECT_EQ(kept->style.flags & (SHADOW | EDGE), 0u);
        // Checked for the first row only, as the later layers lie on the same spot and cover it.
        if (count == 1) {
            // Without effects it is on the screen at once.
            size_t red = 0;
            for (unsigned long p : Read(d, 0, 0, 320, 120))
                red += (p & 0xFFFFFF) == 0xFF0000;
            EXPECT_GT(red, 10u);
        }
    }
    // Anti-aliased Vera gives a block without pixels: the layer keeps its colour and depth.
    Record smooth("Text", vera(20), ANTIALIAS, 0x0000FF);
    smooth.d.image.x = 10;
    smooth.d.image.y = 60;
    ASSERT_EQ(Draw(smooth), 0);
    mvLayer *last = layer_GetNthLayer(&picture->target, ++count);
    ASSERT_NE(last, nullptr);
    const TargetBitmaps &planes = last->data[LAYERDATA_CURRENT]->source;
    // The checks inside apply only to a block without a pixel bitmap, where the alpha channel
    // holds the shape and the layer has to supply the colour.
    if (!planes.pixels) {
        EXPECT_NE(planes.alpha, nullptr);
        EXPECT_EQ(last->paletteOverride.depth, 8);
        EXPECT_EQ(last->paletteOverride.transparentPen, 0x0000FF);
    }
    size_t blue = 0;
    // Reads only from y 50 down. The bordered layer at y 20 has a blue border in the same colour,
    // which must not be counted as the text at y 60.
    for (unsigned long p : Read(d, 0, 50, 320, 40))
        blue += (p & 0xFFFFFF) == 0x0000FF;
    EXPECT_GT(blue, 10u);
    // The layers are freed while the display still counts as layered; the flag goes off
    // afterwards.
    layer_FreeAllLayers(vm, picture, 1, 1);
    d->layersOn = 0;
}
}  // namespace
