// Measuring with a style, and the readers of the layout's option tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/player/plugin_caps.h"
#include "plugins/plug_api.h"
#include "text/font_plugin.h"
#include "text/txt_layout_fixture.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using namespace txttest;

namespace {

// A plug-in font whose glyphs are 32 bits deep.
struct DeepFont {
    // base is what the font loader gets a pointer to; the callbacks are static, so they need
    // nothing from the object but the table of words.
    PluginBase base{};
    int marker = 0;
    DeepFont()
    {
        // Each entry point is stored as an integer in its slot of words, so the signatures below
        // have to match what the caller casts them back to; the compiler cannot check that here.
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_FONT;
        base.words[PLUGWORD_LOADFONT] = reinterpret_cast<uintptr_t>(&loadFont);
        base.words[PLUGWORD_FREEFONT] = reinterpret_cast<uintptr_t>(&freeFont);
        base.words[PLUGWORD_MEASURETEXT] = reinterpret_cast<uintptr_t>(&measureText);
        base.words[PLUGWORD_GETFONTFORMAT] = reinterpret_cast<uintptr_t>(&format);
    }
    static const char *format(void *) { return "Deep"; }
    static void *loadFont(const char *, int32_t, FontLoadRequest *r, void *)
    {
        // The address of a static serves as the font handle: it is non-null and outlives each
        // font, which is why freeFont has nothing to release.
        static int marker;
        r->depth = 32;
        r->height = 20;
        r->baseline = 15;
        r->transparentPen = -1;
        return &marker;
    }
    static void freeFont(void *) {}
    static int32_t measureText(void *, const char *, int32_t, int32_t, int32_t *m, TextRenderOptions *, void *)
    {
        // The answer is the same for whatever string comes in, so results with this font depend on
        // the style and the depth, not on the text. The copy writes six int32_t values, and m must
        // have room for them.
        const int32_t answer[6] = {0, -12, 30, 4, 33, 20};
        std::memcpy(m, answer, sizeof answer);
        return 0;
    }
};

// Runs the same two characters through one style after another and compares each result with the
// unstyled measurement. Bold and italic move the extents and the ink width, while edge and shadow
// leave those alone and show up in the four effect margins. The width stays 16 throughout.
TEST_F(Layout, MeasuringWithAStyle)
{
    // The expected numbers below are worked out from a font 8 high with its baseline at 6, so
    // another fixture font would need a new table.
    ASSERT_EQ(topaz->height, 8);
    ASSERT_EQ(topaz->baseline, 6);
    TextMetrics plain;
    ASSERT_EQ(font_MeasureText(topaz, "ab", 2, 0, 0, ENCODING_ISO8859_1, &plain, nullptr), 0);
    ASSERT_EQ(plain.width, 16);
    ASSERT_EQ(plain.maxX, 15);
    struct Row {
        const char *what;
        uint32_t flags;
        int32_t shadowDir;
        // Margins are signed: top and left are zero or negative, bottom and right zero or
        // positive. In each row ink is 16 plus the maxX column, so italic gives 16 + 3 = 19 and
        // the step of -1 on the left is not added. Effects sum per side: a west shadow (-4) with
        // an edge (-2) gives left -6, while right keeps the 2 of the edge. Direction 9 gives the
        // same margins as south-east.
        int32_t maxX, minX, ink, top, bottom, left, right;  // maxX and minX against the plain ones
    } rows[] = {
        {"plain", NORMAL, SHDWSOUTHEAST, 0, 0, 16, 0, 0, 0, 0},
        {"bold", BOLD, SHDWSOUTHEAST, 1, 0, 17, 0, 0, 0, 0},
        {"bold antialiased", BOLD | ANTIALIAS, SHDWSOUTHEAST, 0, 0, 16, 0, 0, 0, 0},
        // Half the baseline (6) and half of 8 - 6 below it.
        {"italic", ITALIC, SHDWSOUTHEAST, 3, -1, 19, 0, 0, 0, 0},
        {"bold italic", BOLD | ITALIC, SHDWSOUTHEAST, 4, -1, 20, 0, 0, 0, 0},
        {"edge", EDGE, SHDWSOUTHEAST, 0, 0, 16, -2, 2, -2, 2},
        {"shadow north", SHADOW, SHDWNORTH, 0, 0, 16, -4, 0, 0, 0},
        {"shadow north-east", SHADOW, SHDWNORTHEAST, 0, 0, 16, -4, 0, 0, 4},
        {"shadow east", SHADOW, SHDWEAST, 0, 0, 16, 0, 0, 0, 4},
        {"shadow south-east", SHADOW, SHDWSOUTHEAST, 0, 0, 16, 0, 4, 0, 4},
        {"shadow south", SHADOW, SHDWSOUTH, 0, 0, 16, 0, 4, 0, 0},
        {"shadow south-west", SHADOW, SHDWSOUTHWEST, 0, 0, 16, 0, 4, -4, 0},
        {"shadow west", SHADOW, SHDWWEST, 0, 0, 16, 0, 0, -4, 0},
        {"shadow north-west", SHADOW, SHDWNORTHWEST, 0, 0, 16, -4, 0, -4, 0},
        {"shadow out of range", SHADOW, 9, 0, 0, 16, 0, 4, 0, 4},
        {"shadow and edge", SHADOW | EDGE, SHDWWEST, 0, 0, 16, -2, 2, -6, 2},
    };
    for (const Row &r : rows) {
        // A fresh copy per row keeps flags from leaking into the next one; all other style fields
        // stay as the fixture set them.
        TextStyle s = data.style;
        s.flags = r.flags;
        s.shadowDir = r.shadowDir;
        TextMetrics m;
        ASSERT_EQ(txt_MeasureStyledText("ab", 2, 0, ENCODING_ISO8859_1, &m, &s), 0) << r.what;
        EXPECT_EQ(m.width, 16) << r.what;
        EXPECT_EQ(m.maxX - plain.maxX, r.maxX) << r.what;
        EXPECT_EQ(m.minX - plain.minX, r.minX) << r.what;
        EXPECT_EQ(m.inkWidth, r.ink) << r.what;
        EXPECT_EQ(m.effectTop, r.top) << r.what;
        EXPECT_EQ(m.effectBottom, r.bottom) << r.what;
        EXPECT_EQ(m.effectLeft, r.left) << r.what;
        EXPECT_EQ(m.effectRight, r.right) << r.what;
    }
}

// With glyphs 32 bits deep a south shadow reaches 10 further down than the 4 seen with the
// fixture's font, while the edge stays at 2 whatever the depth.
TEST_F(Layout, DeepGlyphsCastLongerShadows)
{
    DeepFont plugin;
    FontHandle font{};
    // Success is 1 here, unlike the measuring and reading calls, which return 0.
    ASSERT_EQ(font_LoadPluginFont(&plugin.base, "Deep", 20, 0, nullptr, nullptr, &font), 1);
    ASSERT_EQ(font_GetGlyphDepth(&font), 32);
    TextStyle s = data.style;
    s.font = &font;
    s.flags = SHADOW;
    s.shadowDir = SHDWSOUTH;
    TextMetrics m;
    ASSERT_EQ(txt_MeasureStyledText("ab", 2, 0, ENCODING_ISO8859_1, &m, &s), 0);
    EXPECT_EQ(m.effectBottom, 4 + 10);
    s.flags = EDGE;
    ASSERT_EQ(txt_MeasureStyledText("ab", 2, 0, ENCODING_ISO8859_1, &m, &s), 0);
    EXPECT_EQ(m.effectBottom, 2);
    // The font is closed while plugin is still in scope, since its callbacks are reached through
    // plugin.base.
    font_PluginCloseFont(&font);
}

// Sizes are clamped to 1..64, so 0 becomes 1 and 65 or 100 becomes 64. A direction outside 0..7 is
// not clamped but replaced by south-east: 8 and -1 both end there, while 7 is kept.
TEST(TextStyles, ClampAndDefaults)
{
    struct Row {
        int32_t shadowSize, borderSize, shadowDir;
        int32_t wantShadow, wantBorder, wantDir;
    } rows[] = {{0, 0, 8, 1, 1, SHDWSOUTHEAST}, {65, 100, -1, 64, 64, SHDWSOUTHEAST}, {7, 9, 7, 7, 9, 7}};
    for (const Row &r : rows) {
        TextStyle s{};
        s.shadowSize = r.shadowSize;
        s.borderSize = r.borderSize;
        s.shadowDir = r.shadowDir;
        txt_ClampTextStyle(&s);
        EXPECT_EQ(s.shadowSize, r.wantShadow);
        EXPECT_EQ(s.borderSize, r.wantBorder);
        EXPECT_EQ(s.shadowDir, r.wantDir);
    }
    // The current encoding is shared state that txt_InitTextDrawData copies into the new data, so
    // it is saved here and put back at the end for the tests that follow.
    const Encoding saved = chr_GetEncoding();
    chr_SetEncoding(ENCODING_UTF8);
    TextDrawData d{};
    // A value other than the default, so that the check below shows the field is really
    // overwritten.
    d.frameMode = 7;
    txt_InitTextDrawData(&d);
    EXPECT_EQ(d.frameMode, FRAMEMODE_FULL);
    EXPECT_EQ(d.frameCount, 1);
    EXPECT_EQ(d.encoding, ENCODING_UTF8);
    EXPECT_EQ(d.align, LEFT);
    chr_SetEncoding(saved);
}

// An option table on the stack top, built by fill.
class OptionTables : public Layout {
protected:
    // Clearing the stack first puts the new table at index 1, which is also -1. The tests use
    // either index, and a stack top of 1 after a read means the reader left nothing behind.
    void table(const std::function<void()> &fill)
    {
        vm_SetTop(L, 0);
        vm_NewTable(L);
        fill();
    }
    void num(const char *key, double v)
    {
        vm_PushCString(L, key);
        vm_PushNumber(L, v);
        // With key and value pushed, the table sits at -3; the call pops both and leaves the table
        // on top for the next key.
        vm_RawSet(L, -3);
    }
    void str(const char *key, const char *v)
    {
        vm_PushCString(L, key);
        vm_PushCString(L, v);
        vm_RawSet(L, -3);
    }
    // key = {[first] = values[0], ...}
    void list(const char *key, int32_t first, std::initializer_list<double> values)
    {
        vm_PushCString(L, key);
        vm_NewTable(L);
        int32_t i = first;
        for (double v : values) {
            vm_PushNumber(L, i++);
            vm_PushNumber(L, v);
            vm_RawSet(L, -3);
        }
        // The inner table is now the value and key lies below it, so -3 is the outer table here,
        // whereas inside the loop it was the inner one.
        vm_RawSet(L, -3);
    }
    // The text for ERR_NUMTABLEARG names a key although only the code is passed in, so ask for it
    // right after the read that failed.
    std::string errorText(int32_t code)
    {
        char buffer[256];
        err_GetErrorText(code, buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(OptionTables, ListKeys)
{
    // Starts at 9 so that a found of 0 proves the reader wrote it.
    uint32_t found = 9;
    table([] {});
    ASSERT_EQ(txt_ReadListOptions(L, -1, &data, 1, &found), 0);
    EXPECT_EQ(found, 0u);
    for (int32_t i = 0; i < TXT_LISTSLOTS; ++i) {
        EXPECT_EQ(data.listBullet[i], BULLET_DASH);
        EXPECT_EQ(data.listIndent[i], 4);
        EXPECT_EQ(data.listOffset[i], 0);
        EXPECT_EQ(data.listSpacing[i], 0);
    }
    EXPECT_EQ(vm_GetTop(L), 1);

    // A default key fills all slots and the matching list then overrides single ones: bullets 0
    // and 1 come from the list, slot 2 falls back to BULLET_NUMERIC. Offsets have no default key
    // here, so slot 0 gets the built-in 0. A spacing entry may be negative, as the -7 shows.
    table([&] {
        num("deflistbullet", BULLET_NUMERIC);
        list("listbullet", 0, {BULLET_LROMAN, BULLET_BOX});
        num("deflistindent", 2);
        list("listindent", 31, {9});
        list("listoffset", 1, {5});
        num("deflistspacing", 3);
        list("listspacing", 2, {-7});
    });
    ASSERT_EQ(txt_ReadListOptions(L, 1, &data, 1, &found), 0);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(data.listBullet[0], BULLET_LROMAN);
    EXPECT_EQ(data.listBullet[1], BULLET_BOX);
    EXPECT_EQ(data.listBullet[2], BULLET_NUMERIC);
    EXPECT_EQ(data.listIndent[30], 2);
    EXPECT_EQ(data.listIndent[31], 9);
    EXPECT_EQ(data.listOffset[0], 0);
    EXPECT_EQ(data.listOffset[1], 5);
    EXPECT_EQ(data.listSpacing[1], 3);
    EXPECT_EQ(data.listSpacing[2], -7);
    EXPECT_EQ(vm_GetTop(L), 1);

    // Without reset the values set before stay where no key speaks.
    table([&] { list("listoffset", 0, {1}); });
    ASSERT_EQ(txt_ReadListOptions(L, -1, &data, 0, &found), 0);
    EXPECT_EQ(data.listBullet[0], BULLET_LROMAN);
    EXPECT_EQ(data.listOffset[0], 1);
    EXPECT_EQ(data.listOffset[1], 5);
}

TEST_F(OptionTables, ListKeyErrors)
{
    // The fill functions only run when table() calls them in the loop, so each row starts from an
    // empty table. A null message means that only the code is checked.
    struct Row {
        const char *what;
        std::function<void()> fill;
        int32_t err;
        const char *message;  // with the key for 1189
    } rows[] = {
        {"negative default bullet", [&] { num("deflistbullet", -1); }, ERR_WRONGUSAGE, nullptr},
        {"negative default indent", [&] { num("deflistindent", -1); }, ERR_WRONGUSAGE, nullptr},
        {"negative default offset", [&] { num("deflistoffset", -1); }, ERR_WRONGUSAGE, nullptr},
        {"negative default spacing", [&] { num("deflistspacing", -1); }, ERR_WRONGUSAGE, nullptr},
        {"negative entry", [&] { list("listindent", 3, {-1}); }, ERR_WRONGUSAGE, nullptr},
        {"not a table", [&] { num("listoffset", 3); }, ERR_TABEXPECTED3, "Table expected!"},
        {"string instead of a table", [&] { str("listspacing", "x"); }, ERR_TABEXPECTED3, nullptr},
        {"string entry", [&] {
             vm_PushCString(L, "listbullet");
             vm_NewTable(L);
             vm_PushNumber(L, 4);
             vm_PushCString(L, "x");
             vm_RawSet(L, -3);
             vm_RawSet(L, -3);
         },
         ERR_NUMTABLEARG, "Number expected in table argument \"listbullet\"!"},
    };
    for (const Row &r : rows) {
        uint32_t found = 0;
        table(r.fill);
        EXPECT_EQ(txt_ReadListOptions(L, -1, &data, 1, &found), r.err) << r.what;
        // The stack must be balanced on failure too, even when the bad entry sits inside a nested
        // table.
        EXPECT_EQ(vm_GetTop(L), 1) << r.what;
        if (r.message) {
            EXPECT_EQ(errorText(r.err), r.message) << r.what;
        }
    }
}

TEST_F(OptionTables, TabStops)
{
    uint32_t found = 9;
    table([] {});
    ASSERT_EQ(txt_ReadTabOptions(L, -1, &data, &found), 0);
    EXPECT_EQ(found, 0u);
    // Index 0 and what follows a gap are not stops.
    table([&] {
        list("tabs", 1, {300, 100, 200});
        // Fetches the list just stored to add two more entries to it: 5 at index 0, and 50 at
        // index 5 with index 4 left empty. The count of 3 below shows that neither is taken, and
        // the stops 300, 100, 200 come out in ascending order.
        vm_PushCString(L, "tabs");
        vm_RawGet(L, -2);
        vm_PushNumber(L, 0);
        vm_PushNumber(L, 5);
        vm_RawSet(L, -3);
        vm_PushNumber(L, 5);
        vm_PushNumber(L, 50);
        vm_RawSet(L, -3);
        // Drops the inner table so that the option table is on top again, as the reader's index -1
        // requires.
        vm_Pop(L, 1);
    });
    ASSERT_EQ(txt_ReadTabOptions(L, -1, &data, &found), 0);
    EXPECT_EQ(found, 1u);
    ASSERT_EQ(data.tabCount, 3);
    EXPECT_EQ(data.tabStops[0], 100);
    EXPECT_EQ(data.tabStops[1], 200);
    EXPECT_EQ(data.tabStops[2], 300);
    EXPECT_EQ(vm_GetTop(L), 1);

    // Builds n stops in descending order, from 10 * (n - 1) down to 0, and returns the reader's
    // code. For n = 31 the largest is 300, which sorting moves to the last place, index 30.
    auto stops = [&](int32_t n) {
        table([&] {
            vm_PushCString(L, "tabs");
            vm_NewTable(L);
            for (int32_t i = 1; i <= n; ++i) {
                vm_PushNumber(L, i);
                vm_PushNumber(L, 10 * (n - i));
                vm_RawSet(L, -3);
            }
            vm_RawSet(L, -3);
        });
        return txt_ReadTabOptions(L, -1, &data, &found);
    };
    ASSERT_EQ(stops(31), 0);
    EXPECT_EQ(data.tabCount, 31);
    EXPECT_EQ(data.tabStops[30], 300);
    // 31 stops are the most that fit; one more is refused with an error instead of being cut off,
    // and tabCount still reads 31.
    EXPECT_EQ(stops(32), ERR_INTERNAL);
    EXPECT_EQ(data.tabCount, 31);
    EXPECT_EQ(vm_GetTop(L), 1);

    table([&] { num("tabs", 4); });
    EXPECT_EQ(txt_ReadTabOptions(L, -1, &data, &found), ERR_TABEXPECTED3);
    table([&] {
        vm_PushCString(L, "tabs");
        vm_NewTable(L);
        vm_PushNumber(L, 1);
        vm_PushCString(L, "wide");
        vm_RawSet(L, -3);
        vm_RawSet(L, -3);
    });
    EXPECT_EQ(txt_ReadTabOptions(L, -1, &data, &found), ERR_NUMTABLEARG);
    EXPECT_EQ(errorText(ERR_NUMTABLEARG), "Number expected in table argument \"tabs\"!");
    EXPECT_EQ(vm_GetTop(L), 1);
}

}  // namespace
