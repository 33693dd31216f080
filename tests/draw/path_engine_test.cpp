// The vector engine as the library calls it: a recording engine filled by the test stands in for
// the built-in one and keeps every request it is handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw/path_fixture.h"
#include "text/font.h"
#include "text/ttf.h"
#include "text/txt.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

using namespace pathtest;

namespace {

// Checks what the path library asks of a vector engine, and what it does with the answers. The
// functions below are installed in the engine's word table; each appends a record of its arguments
// to g_calls, and those that must answer return values the test can recognise. Tests run library
// commands, then compare the recorded calls, their order and the command's results. The record
// list is global and is emptied in SetUp, and again within a test wherever a new sequence begins.
struct Recorded {
    std::string call;
    const uint8_t *stream = nullptr;
    VectorDrawStyle style{};
    std::vector<double> dashes;
    uint32_t fillOnly = 0;
    int32_t lineWidth = 0;
    double dx = 0, dy = 0;
    double transform[4] = {};
    const void *argument = nullptr;
    uint32_t size = 0;
};

std::vector<Recorded> g_calls;
// The answer getPathExtents gives, in the order x1, y1, x2, y2. It is not reset between tests, so
// a test that depends on it sets it first.
double g_extents[4] = {0, 0, 0, 0};
// Only the addresses of these two matter: they serve as distinct handles for an opened font file
// and an engine font.
int g_openedFont, g_engineFont;

// The dash lengths are copied out because the style holds just a pointer to them, which need not
// stay valid after the call. Tests read dashes, not style.dashArray.
void recordStyle(Recorded &r, const VectorDrawStyle *style)
{
    r.style = *style;
    if (style->dashArray)
        r.dashes.assign(style->dashArray, style->dashArray + style->dashCount);
}

void getPathExtents(PathExtentsRequest *q)
{
    Recorded r;
    r.call = "GetPathExtents";
    r.stream = q->stream;
    recordStyle(r, q->style);
    r.fillOnly = q->fillOnly;
    r.lineWidth = q->lineWidth;
    r.dx = q->dx;
    r.dy = q->dy;
    std::copy(q->transform, q->transform + 4, r.transform);
    // The caller zeroed the outputs.
    EXPECT_EQ(q->x1, 0.0);
    EXPECT_EQ(q->y2, 0.0);
    g_calls.push_back(r);
    q->x1 = g_extents[0], q->y1 = g_extents[1], q->x2 = g_extents[2], q->y2 = g_extents[3];
}

void translatePath(PathTranslateRequest *q)
{
    Recorded r;
    r.call = "TranslatePath";
    r.stream = q->stream;
    r.dx = q->dx;
    r.dy = q->dy;
    g_calls.push_back(r);
}

void getCurrentPoint(const uint8_t *stream, const VectorDrawStyle *style, double *x, double *y)
{
    Recorded r;
    r.call = "GetCurrentPoint";
    r.stream = stream;
    recordStyle(r, style);
    g_calls.push_back(r);
    *x = 12.5;
    *y = -3;
}

void *createVectorFont(void *font)
{
    Recorded r;
    r.call = "CreateVectorFont";
    r.argument = font;
    g_calls.push_back(r);
    return &g_engineFont;
}

void freeVectorFont(void *font)
{
    Recorded r;
    r.call = "FreeVectorFont";
    r.argument = font;
    g_calls.push_back(r);
}

void *openFont(const void *data, uint32_t size)
{
    Recorded r;
    r.call = "OpenFont";
    r.argument = data;
    r.size = size;
    g_calls.push_back(r);
    return &g_openedFont;
}

void closeFont(void *font)
{
    Recorded r;
    r.call = "CloseFont";
    r.argument = font;
    g_calls.push_back(r);
}

// Replaces the current engine with the recording one for each test. The table is a member, so it
// stays valid as long as the fixture does, and entries not filled in SetUp are zero.
struct PathEngine : PathLib {
    PluginBase engine{};
    void SetUp() override
    {
        PathLib::SetUp();
        g_calls.clear();
        engine.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_VECTOR;
        engine.words[PLUGWORD_VEC_GETPATHEXTENTS] = reinterpret_cast<uintptr_t>(&getPathExtents);
        engine.words[PLUGWORD_VEC_TRANSLATEPATH] = reinterpret_cast<uintptr_t>(&translatePath);
        engine.words[PLUGWORD_VEC_GETCURRENTPOINT] = reinterpret_cast<uintptr_t>(&getCurrentPoint);
        engine.words[PLUGWORD_VEC_CREATEVECTORFONT] = reinterpret_cast<uintptr_t>(&createVectorFont);
        engine.words[PLUGWORD_VEC_FREEVECTORFONT] = reinterpret_cast<uintptr_t>(&freeVectorFont);
        engine.words[PLUGWORD_VEC_OPENFONT] = reinterpret_cast<uintptr_t>(&openFont);
        engine.words[PLUGWORD_VEC_CLOSEFONT] = reinterpret_cast<uintptr_t>(&closeFont);
        path_SetCurrentEngine(&engine);
    }
    std::vector<std::string> calls()
    {
        std::vector<std::string> names;
        for (const Recorded &r : g_calls)
            names.push_back(r.call);
        return names;
    }
};

TEST_F(PathEngine, ExtentsAreFilledUnlessTheFillStyleIsNone)
{
    ASSERT_EQ(code("SetLineJoin", {2.0}), 0);
    ASSERT_EQ(code("SetLineCap", {1.0}), 0);
    ASSERT_EQ(code("SetFillRule", {1.0}), 0);
    ASSERT_EQ(code("SetMiterLimit", {4.5}), 0);
    // The first number is the dash offset and the rest are lengths, so the engine should see
    // offset 0.5 and two dashes, 3 and 1.
    ASSERT_EQ(code("SetDash", {0.5, 3.0, 1.0}), 0);
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("AddBoxToPath", {1.0, 2.0, 3.0, 40.0, 50.0}), 0);
    g_extents[0] = 2, g_extents[1] = 3, g_extents[2] = 42, g_extents[3] = 53;
    gfx_ShapeStyle.outlineThickness = 7;
    // With a fill, the extents are those of the filled area and the line width is passed as 0;
    // without one, the outline thickness of 7 counts.
    struct Case {
        int32_t fillStyle;
        uint32_t fillOnly;
        int32_t lineWidth;
    } cases[] = {{FILLCOLOR, 1, 0}, {FILLNONE, 0, 7}};
    for (const Case &c : cases) {
        g_calls.clear();
        gfx_ShapeStyle.fillStyle = c.fillStyle;
        ASSERT_EQ(code("GetPathExtents", {1.0}), 0);
        ASSERT_EQ(vm_GetTop(L), 4);
        EXPECT_EQ(vm_ToNumber(L, 1), 2);
        EXPECT_EQ(vm_ToNumber(L, 2), 3);
        EXPECT_EQ(vm_ToNumber(L, 3), 42);
        EXPECT_EQ(vm_ToNumber(L, 4), 53);
        ASSERT_EQ(calls(), std::vector<std::string>{"GetPathExtents"});
        const Recorded &r = g_calls[0];
        // The engine is given the path's own buffer, not a copy.
        EXPECT_EQ(r.stream, path(1)->stream);
        EXPECT_EQ(r.fillOnly, c.fillOnly);
        EXPECT_EQ(r.lineWidth, c.lineWidth);
        EXPECT_EQ(r.dx, 0.0);
        EXPECT_EQ(r.dy, 0.0);
        EXPECT_EQ(std::vector<double>(r.transform, r.transform + 4), (std::vector<double>{1, 0, 0, 1}));
        EXPECT_EQ(r.style.join, 2);
        EXPECT_EQ(r.style.cap, 1);
        EXPECT_EQ(r.style.fillRule, 1);
        EXPECT_EQ(r.style.miterLimit, 4.5);
        EXPECT_EQ(r.style.dashOffset, 0.5);
        EXPECT_EQ(r.style.dashCount, 2);
        EXPECT_EQ(r.dashes, (std::vector<double>{3, 1}));
        // The library's own record has no shape style, so no anti-aliasing.
        EXPECT_EQ(r.style.antiAlias, 0u);
    }
}

TEST_F(PathEngine, NormalizeAsksForTheFilledExtentsThenMovesByTheirCorner)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("MoveTo", {1.0, 5.0, -7.0}), 0);
    // The corner (5, -7) has to move to the origin, so the expected translation is (-5, 7).
    g_extents[0] = 5, g_extents[1] = -7, g_extents[2] = 9, g_extents[3] = 1;
    // With this style GetPathExtents would ask for the outline; NormalizePath must still ask for
    // the fill alone.
    gfx_ShapeStyle.fillStyle = FILLNONE;
    ASSERT_EQ(code("NormalizePath", {1.0}), 0);
    ASSERT_EQ(calls(), (std::vector<std::string>{"GetPathExtents", "TranslatePath"}));
    EXPECT_EQ(g_calls[0].fillOnly, 1u);
    EXPECT_EQ(g_calls[1].stream, path(1)->stream);
    EXPECT_EQ(g_calls[1].dx, -5.0);
    EXPECT_EQ(g_calls[1].dy, 7.0);

    g_calls.clear();
    // A move by zero on both axes ends before the engine. One axis being zero is not enough, as
    // the next call shows.
    ASSERT_EQ(code("TranslatePath", {1.0, 0.0, 0.0}), 0);
    EXPECT_TRUE(g_calls.empty());
    ASSERT_EQ(code("TranslatePath", {1.0, 0.0, -2.5}), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"TranslatePath"});
    EXPECT_EQ(g_calls[0].dx, 0.0);
    EXPECT_EQ(g_calls[0].dy, -2.5);

    g_calls.clear();
    ASSERT_EQ(code("GetCurrentPoint", {1.0}), 0);
    ASSERT_EQ(vm_GetTop(L), 2);
    EXPECT_EQ(vm_ToNumber(L, 1), 12.5);
    EXPECT_EQ(vm_ToNumber(L, 2), -3);
    ASSERT_EQ(calls(), std::vector<std::string>{"GetCurrentPoint"});
    EXPECT_EQ(g_calls[0].stream, path(1)->stream);
    EXPECT_EQ(g_calls[0].style.miterLimit, 10.0);
}

TEST_F(PathEngine, AnEmptyPathAsksNothingAndAnswersZeros)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    // Nines would show up in the results if the engine were asked after all.
    g_extents[0] = g_extents[1] = g_extents[2] = g_extents[3] = 9;
    struct Case {
        const char *command;
        std::vector<Arg> args;
        int results;
    } cases[] = {{"GetPathExtents", {1.0}, 4}, {"GetCurrentPoint", {1.0}, 2}, {"TranslatePath", {1.0, 3.0, 4.0}, 0},
                 {"NormalizePath", {1.0}, 0}};
    // The first round meets a path that never had an element, the second one that was filled and
    // then cleared.
    for (int round = 0; round < 2; round++) {
        for (const Case &c : cases) {
            ASSERT_EQ(code(c.command, c.args), 0) << c.command;
            ASSERT_EQ(vm_GetTop(L), c.results) << c.command;
            for (int i = 1; i <= c.results; i++)
                EXPECT_EQ(vm_ToNumber(L, i), 0.0) << c.command;
        }
        // Cleared again after an element.
        ASSERT_EQ(code("LineTo", {1.0, 1.0, 1.0}), 0);
        ASSERT_EQ(code("ClearPath", {1.0}), 0);
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(PathEngine, AnEngineWithoutEntryPointsAnswersZeros)
{
    // A null engine selects the built-in one.
    path_SetCurrentEngine(nullptr);
    EXPECT_TRUE(path_IsBuiltinEngine(path_CurrentEngine()));
    EXPECT_FALSE(path_IsBuiltinEngine(&engine));
    // All words are zero, so this engine has no entry points: the extents come back as zeros and
    // the translation leaves MoveTo at 5, 6.
    PluginBase bare{};
    path_SetCurrentEngine(&bare);
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("MoveTo", {1.0, 5.0, 6.0}), 0);
    ASSERT_EQ(code("GetPathExtents", {1.0}), 0);
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(vm_ToNumber(L, i), 0.0);
    ASSERT_EQ(code("TranslatePath", {1.0, 3.0, 4.0}), 0);
    EXPECT_EQ(allItems(1.0), std::vector<std::string>{"rel=0 type=\"MoveTo\" x=5 y=6"});
    EXPECT_TRUE(g_calls.empty());
    // The bare engine is a local that ends with this test, so it must not remain current for the
    // teardown.
    path_SetCurrentEngine(nullptr);
}

// Adds a TrueType font to the recording engine, since text elements need a font the engine can
// turn into its own.
struct PathText : PathEngine {
    FontHandle *sans = nullptr;
    void SetUp() override
    {
        PathEngine::SetUp();
        ASSERT_EQ(txt_InitFonts(), 0);
        ASSERT_EQ(font_OpenFont(":::default_sans", 20, 0, 0, 0, 0, nullptr, nullptr, nullptr, &sans), 0);
        ASSERT_EQ(sans->kind, uint32_t(FONTKIND_TRUETYPE));
    }
    // The base teardown runs while the font handles still exist; the fonts are freed after it.
    void TearDown() override
    {
        PathEngine::TearDown();
        txt_FreeAll(nullptr);
    }
    // Appends text to path 1, which the test must have started. The length passed is in bytes, and
    // a null font means sans.
    int add(const char *text, int32_t encoding, FontHandle *font = nullptr)
    {
        const ObjectId id{1, nullptr};
        return path_AddText(&id, font ? font : sans, text, uint32_t(std::strlen(text)), encoding);
    }
};

// The engine font is kept with the library's font, so the second text reuses it and causes no
// further call. Both elements carry the same engine pointer.
TEST_F(PathText, TextTakesTheEnginesFontMadeOncePerFont)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(add("A\xE9z", ENCODING_ISO8859_1), 0);
    ASSERT_EQ(add("\xC3\xA9", ENCODING_UTF8), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"CreateVectorFont"});
    EXPECT_EQ(g_calls[0].argument, ttf_GetFace(sans));
    // Each element is the number 9, the engine's font, the size 20 and the text in UTF-8; one zero
    // ends the stream. The Latin-1 byte E9 becomes C3 A9, so three bytes grow to four and, with
    // the padding, take 8. The two-byte text takes 4.
    const std::vector<uint8_t> want = [] {
        Bytes b;
        b.u32(9).ptr(&g_engineFont).u32(20).text("A\xC3\xA9z", 8);
        b.u32(9).ptr(&g_engineFont).u32(20).text("\xC3\xA9", 4);
        b.u32(0);
        return b.b;
    }();
    EXPECT_EQ(stream(1), want);
    EXPECT_EQ(allItems(1.0)[0], "size=20 text=\"A\xC3\xA9z\" type=\"Text\"");

    // Shutdown gives the engine font back through its engine.
    g_calls.clear();
    path_FreeAll(L);
    EXPECT_EQ(calls(), std::vector<std::string>{"FreeVectorFont"});
    EXPECT_EQ(sans->vectorFonts, nullptr);
}

// With this extension the engine gets the raw font data and its size instead of the library's
// face, and CreateVectorFont receives the handle OpenFont returned. Both happen once for the two
// texts. Release runs the other way round: the vector font goes before the opened file it was made
// from.
TEST_F(PathText, AnEngineThatTakesFontFilesOpensTheFontsData)
{
    engine.words[PLUGWORD_VEC_EXTENSIONS] = VECENGINE_FONTFILES;
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(add("hi", ENCODING_UTF8), 0);
    ASSERT_EQ(add("there", ENCODING_UTF8), 0);
    ASSERT_EQ(calls(), (std::vector<std::string>{"OpenFont", "CreateVectorFont"}));
    EXPECT_EQ(g_calls[0].argument, ttf_VeraSans);
    EXPECT_EQ(g_calls[0].size, ttf_VeraSansSize);
    EXPECT_EQ(g_calls[1].argument, &g_openedFont);
    g_calls.clear();
    path_FreeAll(L);
    EXPECT_EQ(calls(), (std::vector<std::string>{"FreeVectorFont", "CloseFont"}));
}

TEST_F(PathText, TheFontKindAndTheEncodingAreChecked)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    // The default font is not a TrueType one, which makes it the wrong kind for the checks here.
    ASSERT_EQ(txt_CurrentFont(), font_DefaultFont());
    EXPECT_EQ(add("x", ENCODING_UTF8, font_DefaultFont()), ERR_VFONTTYPE);
    EXPECT_EQ(add("x", 2), ERR_WRONGUSAGE);
    EXPECT_EQ(add("x", -1), ERR_WRONGUSAGE);
    // Through the command: the current font is topaz, and the option is read first.
    EXPECT_EQ(code("AddTextToPath", {1.0, std::string("x")}), ERR_VFONTTYPE);
    // Font and encoding are both wrong here, so the error tells which is looked at first.
    EXPECT_EQ(code("AddTextToPath", {1.0, std::string("x"), Options{{"encoding", 2}}}), ERR_WRONGUSAGE);
    // The rejected calls left no partial element in the path and never reached the engine.
    EXPECT_TRUE(stream(1).empty());
    EXPECT_TRUE(g_calls.empty());
    // An engine that makes no font.
    engine.words[PLUGWORD_VEC_CREATEVECTORFONT] = 0;
    // Font kind and encoding are right this time; the error comes from the missing entry point,
    // and no entry is left on the font's list.
    EXPECT_EQ(add("x", ENCODING_UTF8), ERR_VFONT);
    EXPECT_EQ(sans->vectorFonts, nullptr);
}

}  // namespace
