// The font manager: reuse, aliases, the ".font" ending, the search of .font files, the UTF-8
// decoder, scaling, and the plug-in branch with a test plug-in in the plug-in list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "core/player/plugin_caps.h"
#include "plugins/plug_api.h"
#include "gfx/gfx_style.h"
#include "text/font.h"
#include "text/font_fixture.h"
#include "text/font_plugin.h"
#include "text/txt.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using namespace fonttest;

namespace {

UserTag *Tag(const char *name, double number, UserTag *next = nullptr)
{
    const size_t len = std::strlen(name);
    // Record and name share one block, with the name right behind the record and one byte more for
    // its end. The block comes from calloc, so fields not set below are zero.
    auto *t = static_cast<UserTag *>(std::calloc(1, sizeof(UserTag) + len + 1));
    t->name = reinterpret_cast<char *>(t + 1);
    std::memcpy(t->name, name, len + 1);
    t->number = number;
    t->size = 8;
    t->next = next;
    return t;
}

TEST_F(FontFixtures, EqualRequestsShareOneFontAndOthersOpenAnother)
{
    UserTag *tags = Tag("quality", 2);
    // A list of its own with the name in other case: sharing the font with it shows that tags are
    // compared by content and without case, not by address.
    UserTag *sameTags = Tag("QUALITY", 2);
    UserTag *otherTags = Tag("quality", 3);
    FontHandle *font = Open("fixed", 7, "native", 1, "", tags);
    ASSERT_NE(font, nullptr);
    // A font that scales has its scale put back to 1 when it is shared again.
    font->scalable = 1;
    font_SetScale(font, 2.0, 2.5);
    // The height is 7 x 2.5 = 17.5 and the baseline 5 x 2.5 = 12.5; both are rounded up.
    EXPECT_EQ(font->height, 18);
    EXPECT_EQ(font->baseline, 13);
    EXPECT_EQ(Open("FIXED", 7, "native", 1, "", sameTags), font);
    EXPECT_EQ(font->scaleX, 1.0);
    EXPECT_EQ(font->scaleY, 1.0);
    EXPECT_EQ(font->height, 7);
    EXPECT_EQ(font->baseline, 5);
    // The file name's ending is dropped by the native loader, so it names the same font.
    EXPECT_EQ(Open("fixed.font", 7, "native", 1, "", tags), font);

    // Each row changes one thing against the first request: the cache number, the adapter, the
    // value of the tag, or whether there are tags at all.
    struct Other {
        const char *what;
        uint32_t cache;
        const char *adapter;
        const UserTag *tags;
    } others[] = {
        {"cache", 0, "", tags},
        {"adapter", 1, "zip", tags},
        {"user tags", 1, "", otherTags},
        {"no user tags", 1, "", nullptr},
    };
    for (const Other &o : others) {
        FontHandle *second = Open("fixed", 7, "native", o.cache, o.adapter, o.tags);
        EXPECT_NE(second, nullptr) << o.what;
        EXPECT_NE(second, font) << o.what;
        // The same request again must find the font just opened, so a differing request is
        // remembered as well as kept apart.
        EXPECT_EQ(Open("fixed", 7, "native", o.cache, o.adapter, o.tags), second) << o.what;
    }
    // Sizes in points skip bitmap fonts altogether.
    FontHandle *points = nullptr;
    EXPECT_EQ(font_OpenFont("fixed", 7, 1, 1, 0, 0, "native", "", tags, &points), ERR_OPENFONT);
    aux_FreeUserTags(tags);
    aux_FreeUserTags(sameTags);
    aux_FreeUserTags(otherTags);
}

TEST_F(FontFixtures, AliasesNameTheirFontAndLoader)
{
    FontHandle *font = nullptr;
    // The loader list names plug-ins alone, yet the default font comes back: the alias is settled
    // before the list counts.
    EXPECT_EQ(font_OpenFont(":::default_bitmap", 8, 1, 0, 0, 0, "plugin", nullptr, nullptr, &font), 0);
    EXPECT_EQ(font, font_DefaultFont());
    // The fourth argument asks for a size in points, which this alias refuses as wrong usage, not
    // as a font that cannot be opened.
    EXPECT_EQ(font_OpenFont(":::default_bitmap", 8, 1, 1, 0, 0, nullptr, nullptr, nullptr, &font), ERR_WRONGUSAGE);
    // Aliases are compared with case.
    EXPECT_EQ(font_OpenFont(":::DEFAULT_BITMAP", 8, 1, 0, 0, 0, "native", nullptr, nullptr, &font), ERR_OPENFONT);

    // A disk font named like the embedded Vera Sans is not what the alias opens: it goes to the
    // TrueType engine only.
    std::filesystem::copy_file(dir / "fonts/fixed.font", dir / "fonts/Bitstream Vera Sans.font");
    // The copied disk font has to open under its plain name first. Otherwise the TrueType kind
    // found below could simply mean that there was no rival.
    ASSERT_NE(Open("Bitstream Vera Sans", 7, "native"), nullptr);
    for (const char *alias : {":::default_sans", ":::default_truetype", ":::default_serif", ":::default_mono"}) {
        ASSERT_EQ(font_OpenFont(alias, 7, 1, 0, 0, 0, "plugin|native", nullptr, nullptr, &font), 0) << alias;
        EXPECT_EQ(font->kind, uint32_t(FONTKIND_TRUETYPE)) << alias;
    }
}

TEST_F(FontFixtures, TheErrorTextCopiesTheNameAsItIs)
{
    FontHandle *font = nullptr;
    // The name holds a format directive; used as a format string it would read an argument that
    // does not exist.
    EXPECT_EQ(font_OpenFont("100%s sure", 9, 1, 0, 0, 0, "native", nullptr, nullptr, &font), ERR_OPENFONT);
    EXPECT_EQ(ErrorText(ERR_OPENFONT), "Cannot open font 100%s sure with size 9!");
    // The name is longer than the 1100 bytes ErrorText reads into, so the message cannot arrive
    // whole and its beginning alone is compared.
    const std::string longName(2000, 'n');
    EXPECT_EQ(font_OpenFont(longName.c_str(), 9, 1, 0, 0, 0, "native", nullptr, nullptr, &font), ERR_OPENFONT);
    EXPECT_EQ(ErrorText(ERR_OPENFONT).rfind("Cannot open font nnn", 0), 0u);
}

class FontSearch : public ::testing::Test {
protected:
    mvtest::TempDir dir;
    char startDir[PATH_MAX] = {0};
    void SetUp() override
    {
        ASSERT_NE(getcwd(startDir, sizeof startDir), nullptr);
        // The built-in places are relative to the current folder, so the test moves into an empty
        // one. TearDown goes back before the destructor of dir runs.
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override
    {
        font_FreeFontPaths();
        EXPECT_EQ(chdir(startDir), 0);
    }
};

TEST_F(FontSearch, FoldersAreTriedInOrder)
{
    // Listed in the order of the search. The last three differ only in case, so this needs a file
    // system that tells case apart; elsewhere they would be a single file.
    const char *places[] = {"first/x.font", "second/x.font", "x.font", "Fonts/x.font", "FONTS/x.font",
                            "fonts/x.font"};
    for (const char *p : places) {
        // The parent of "x.font" is an empty path, which cannot be created as a folder, so the
        // current folder is named instead.
        std::filesystem::create_directories(std::filesystem::path(p).parent_path().empty()
                                                ? std::filesystem::path(".")
                                                : std::filesystem::path(p).parent_path());
        mvtest::writeFile(p, "x");
    }
    ASSERT_EQ(font_AddFontPath((dir / "first").c_str()), 0);
    ASSERT_EQ(font_AddFontPath((dir / "second").c_str()), 0);
    // A file in an added folder is reported with that folder in front, and the built-in places
    // give relative paths.
    const std::string expected[] = {dir / "first/x.font", dir / "second/x.font", "x.font", "Fonts/x.font",
                                    "FONTS/x.font", "fonts/x.font"};
    // All six files exist at first. Each round finds the first one left and removes it, so the
    // next round has to fall through to the following place.
    for (size_t i = 0; i < 6; i++) {
        char path[1024] = "";
        ASSERT_EQ(font_FindAmigaFontFile("x", path, sizeof path), 1) << i;
        EXPECT_EQ(std::string(path), expected[i]);
        char ended[1024] = "";
        ASSERT_EQ(font_FindAmigaFontFile("x.FONT", ended, sizeof ended), 0) << "the ending is kept as given";
        // The first two entries already contain the temporary folder; the others need it put in
        // front.
        std::filesystem::remove(i < 2 ? expected[i] : dir / expected[i]);
    }
    char path[1024] = "";
    EXPECT_EQ(font_FindAmigaFontFile("x", path, sizeof path), 0);
    mvtest::writeFile("y.font", "y");
    // A name that already has the ending gets no second one: "y.font.font" does not exist.
    EXPECT_EQ(font_FindAmigaFontFile("y.font", path, sizeof path), 1);
    EXPECT_STREQ(path, "y.font");
    // y.font still lies in the current folder, so finding something here would mean that the
    // leading "/" or "~/" had been dropped.
    for (const char *absolute : {"/y", "~/y"})
        EXPECT_EQ(font_FindAmigaFontFile(absolute, path, sizeof path), 0) << absolute;
}

// ---------------------------------------------------------------------------------------------
// UTF-8

struct DecodeCase {
    const char *name;
    std::string text;
    Encoding encoding;
    std::vector<uint32_t> codePoints;  // empty with bytes: the bytes are used
    // True where the decoder must answer nonzero, which tells the caller to use the text byte by
    // byte.
    bool bytes;
};

// C3 A9 carries the bits 00011 and 101001, which join to 0xE9. Lead bytes for up to five bytes are
// decoded: F8 88 80 80 80 is 8 shifted left by 18, or 0x200000. Longer leads and broken sequences
// turn the whole text back into bytes, even after good characters, as in "ab" before a cut
// sequence. Empty text is a success with no code points.
const DecodeCase kDecodeCases[] = {
    {"Latin1IsUsedAsBytes", "a\xE9", ENCODING_ISO8859_1, {}, true},
    {"Ascii", "abc", ENCODING_UTF8, {'a', 'b', 'c'}, false},
    {"TwoBytes", "\xC3\xA9", ENCODING_UTF8, {0xE9}, false},
    {"ThreeBytes", "\xE2\x82\xAC!", ENCODING_UTF8, {0x20AC, '!'}, false},
    {"FourBytes", "\xF0\x9F\x98\x80", ENCODING_UTF8, {0x1F600}, false},
    {"FiveBytes", "\xF8\x88\x80\x80\x80", ENCODING_UTF8, {0x200000}, false},
    {"LoneContinuation", "a\x80", ENCODING_UTF8, {}, true},
    {"SixOnes", "\xFC\x84\x80\x80\x80\x80", ENCODING_UTF8, {}, true},
    {"EightOnes", "\xFF", ENCODING_UTF8, {}, true},
    {"MissingContinuation", "\xC3" "a", ENCODING_UTF8, {}, true},
    {"CutSequence", "ab\xE2\x82", ENCODING_UTF8, {}, true},
    {"Empty", "", ENCODING_UTF8, {}, false},
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesCodePointsOrTheBytes)
{
    const DecodeCase &c = GetParam();
    uint32_t buffer[256];
    // The start values 7 and -1 are wrong on purpose: a decoder that leaves its outputs unset on
    // success fails the checks below.
    uint32_t *out = nullptr, allocated = 7;
    int32_t count = -1;
    const int32_t r = font_DecodeText(c.text.data(), int32_t(c.text.size()), c.encoding, buffer, sizeof buffer, &out,
                                      &count, &allocated);
    EXPECT_EQ(r != 0, c.bytes);
    // The outputs are looked at on success alone; after a nonzero answer nothing is assumed about
    // them.
    if (!c.bytes) {
        ASSERT_EQ(count, int32_t(c.codePoints.size()));
        EXPECT_EQ(std::vector<uint32_t>(out, out + count), c.codePoints);
        EXPECT_EQ(allocated, 0u);
        EXPECT_EQ(out, buffer);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DecodeLong, PastTheCallersBufferItAllocates)
{
    uint32_t buffer[256];
    uint32_t *out = nullptr, allocated = 0;
    int32_t count = 0;
    // Exactly full: 256 letters give 256 code points of 4 bytes, the 1024 bytes of the buffer, and
    // nothing is allocated.
    const std::string fits(256, 'a');
    ASSERT_EQ(font_DecodeText(fits.data(), 256, ENCODING_UTF8, buffer, sizeof buffer, &out, &count, &allocated), 0);
    EXPECT_EQ(allocated, 0u);
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "\xC3\xA9";
    // These 400 bytes hold just 200 characters, which would fit into the 256 places. The decoder
    // allocates all the same, so the choice follows the length in bytes, the upper bound for the
    // count, and not the characters found.
    ASSERT_EQ(font_DecodeText(text.data(), int32_t(text.size()), ENCODING_UTF8, buffer, sizeof buffer, &out, &count,
                              &allocated),
              0);
    EXPECT_EQ(allocated, 1u);
    EXPECT_NE(out, buffer);
    ASSERT_EQ(count, 200);
    EXPECT_EQ(out[199], 0xE9u);
    // With allocated at 1 the array belongs to the caller, who hands it back here. When it is 0
    // the result is the caller's own buffer and must not be freed.
    font_FreeCodePoints(out);
    // A broken sequence at the end frees the allocation again (the leak checker would see it).
    text += "\xC3";
    EXPECT_NE(font_DecodeText(text.data(), int32_t(text.size()), ENCODING_UTF8, buffer, sizeof buffer, &out, &count,
                              &allocated),
              0);
}

// ---------------------------------------------------------------------------------------------
// The text library's start

TEST(TextFonts, TheFirstStartMakesTopazCurrentAndLaterStartsKeepIt)
{
    // The current font is global state, so this holds only while no earlier start in the same
    // process is still in force.
    EXPECT_EQ(txt_CurrentFont(), nullptr);
    ASSERT_EQ(txt_InitFonts(), 0);
    FontHandle *current = txt_CurrentFont();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, font_DefaultFont());
    EXPECT_STREQ(current->name, "topaz");
    // The current text style draws in it from now on, and lets go of it with the fonts.
    EXPECT_EQ(gfx_TextStyle.font, current);
    ASSERT_EQ(txt_InitFonts(), 0);
    EXPECT_EQ(txt_CurrentFont(), current);
    // One call undoes both starts, so starts are not counted. The text style has to drop its
    // pointer too, or it would keep naming a freed font.
    txt_FreeAll(nullptr);
    EXPECT_EQ(gfx_TextStyle.font, nullptr);
    EXPECT_EQ(txt_CurrentFont(), nullptr);
    EXPECT_EQ(font_DefaultFont(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Plug-in fonts

struct FontPlugin {
    // The node points to the handle and the handle to the base, all inside this object, so an
    // instance must stay where it was built and not be copied.
    PluginBase base{};
    PluginHandle handle{};
    PluginNode node{};
    // The callbacks are static and get no pointer to the object, so they find it here. One
    // instance at a time can therefore be in use.
    static FontPlugin *current;

    // The answer LoadFont gives.
    uint32_t *palette = nullptr;
    // The defaults describe a plain font of depth 1 without palette, which the manager accepts.
    // Tests change them before loading, since loadFont reads them at the call.
    uint32_t flags = 0;
    int32_t depth = 1;
    // Null leaves the font without a name of its own, and the handle then takes the requested one.
    const char *name = nullptr;
    const char *format = "Test format";
    int32_t height = 20, baseline = 15, transparentPen = 3;
    int loads = 0, frees = 0, measures = 0, renders = 0, scales = 0;
    // The request as it arrived, before the answer is written over it. The pointers in it are
    // copied as pointers, so what they name must still exist when a test looks.
    FontLoadRequest request{};
    std::string requestedName;
    TextRenderOptions options{};
    FontRenderTarget target{};
    double transform[4] = {};
    int32_t scaleHeight = 0;
    bool sawTags = false;
    // Its address serves as the plug-in's font pointer, which lets freeFont tell that it gets back
    // what loadFont gave out.
    int marker = 0;

    FontPlugin()
    {
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_FONT;
        // The base is a table of words, and the functions go in as integers at the index by which
        // the manager looks them up.
        base.words[PLUGWORD_LOADFONT] = reinterpret_cast<uintptr_t>(&loadFont);
        base.words[PLUGWORD_FREEFONT] = reinterpret_cast<uintptr_t>(&freeFont);
        base.words[PLUGWORD_MEASURETEXT] = reinterpret_cast<uintptr_t>(&measureText);
        base.words[PLUGWORD_RENDERTEXT] = reinterpret_cast<uintptr_t>(&renderText);
        base.words[PLUGWORD_GETKERNING] = reinterpret_cast<uintptr_t>(&getKerning);
        base.words[PLUGWORD_SETFONTSCALE] = reinterpret_cast<uintptr_t>(&setFontScale);
        base.words[PLUGWORD_GETFONTFORMAT] = reinterpret_cast<uintptr_t>(&getFontFormat);
        handle.base = &base;
        node.handle = &handle;
        node.capabilities = PLUGINCAPS_FONT;
        // Goes in at the head of the list, keeping the former head behind it.
        node.next = plug_PluginList;
        plug_PluginList = &node;
        current = this;
    }
    ~FontPlugin()
    {
        // Takes out the head, which is right only while this node is still the first. Anything put
        // in front later has to leave before.
        plug_PluginList = node.next;
        current = nullptr;
    }
    static void *loadFont(const char *n, int32_t, FontLoadRequest *r, void *)
    {
        FontPlugin *p = current;
        p->loads++;
        // The same record carries question and answer, so the copy must come before the fields are
        // overwritten below.
        p->request = *r;
        p->requestedName = n;
        r->name = p->name;
        r->palette = p->palette;
        r->flags = p->flags;
        r->depth = p->depth;
        r->height = p->height;
        r->baseline = p->baseline;
        r->transparentPen = p->transparentPen;
        return &p->marker;
    }
    static void freeFont(void *font)
    {
        EXPECT_EQ(font, &current->marker);
        current->frees++;
    }
    static int32_t measureText(void *, const char *, int32_t, int32_t, int32_t *m, TextRenderOptions *o, void *)
    {
        current->measures++;
        // The options are read without a null check, so the manager has to pass a record even when
        // its own caller gave none.
        current->options = *o;
        // The plug-in's order is minX, minY, maxX, maxY, width, height. Six different values make
        // any mix-up in the manager's conversion show.
        const int32_t answer[6] = {-1, -12, 30, 4, 33, 20};
        std::memcpy(m, answer, sizeof answer);
        return 0;
    }
    static int32_t renderText(void *, const char *, int32_t, int32_t, FontRenderTarget *t, const double *transform,
                              TextRenderOptions *o, uintptr_t)
    {
        current->renders++;
        current->target = *t;
        current->options = *o;
        // The size comes from the member array, 4 doubles; the parameter is a mere pointer, and
        // its size would copy too little. It must not be null, so the manager supplies a matrix
        // for callers without one.
        std::memcpy(current->transform, transform, sizeof current->transform);
        return 0;
    }
    static int32_t getKerning(void *, const char *pair, int32_t, uintptr_t)
    {
        return pair[0] == 'A' && pair[1] == 'V' ? -2 : 0;
    }
    static void setFontScale(void *, double *, double *sy, const PluginTag *tags)
    {
        current->scales++;
        int32_t *height = nullptr, *baseline = nullptr;
        // The list ends at a tag of 0. The values are addresses of the manager's own numbers, so
        // writing through them changes its result.
        for (const PluginTag *t = tags; t->tag; t++) {
            if (t->tag == FONTSCALETAG_HEIGHT)
                height = reinterpret_cast<int32_t *>(t->value);
            if (t->tag == FONTSCALETAG_BASELINE)
                baseline = reinterpret_cast<int32_t *>(t->value);
        }
        current->sawTags = height && baseline;
        if (height) {
            // The manager's height has to be kept before the next line replaces it: for a scale of
            // 1.5 it is 30 here and 31 afterwards.
            current->scaleHeight = *height;
            *height = int32_t(20 * *sy) + 1;  // the plug-in's own rounding
        }
    }
    static const char *getFontFormat(void *)
    {
        return current->format;
    }
};
FontPlugin *FontPlugin::current = nullptr;

struct Acceptance {
    const char *name;
    bool palette;
    uint32_t flags;
    int32_t depth;
    bool accepted;
};

// With a palette, depths 1 and 8 pass, 0 and 9 lie just outside, and anti-aliasing is refused.
// Without one, anti-aliased fonts pass at depths 8 and 32, plain ones at 1 and 32. So depth 8
// without a palette depends on the flag alone.
const Acceptance kAcceptance[] = {
    {"PenDepth1", true, 0, 1, true},        {"PenDepth8", true, 0, 8, true},
    {"PenDepth9", true, 0, 9, false},       {"PenDepth0", true, 0, 0, false},
    {"PenAntiAliased", true, FONTLOAD_ANTIALIAS, 8, false},
    {"Coverage8", false, FONTLOAD_ANTIALIAS, 8, true},
    {"Coverage32", false, FONTLOAD_ANTIALIAS, 32, true},
    {"CoverageDepth1", false, FONTLOAD_ANTIALIAS, 1, false},
    {"CoverageDepth4", false, FONTLOAD_ANTIALIAS, 4, false},
    {"Plain1", false, 0, 1, true},          {"Plain32", false, 0, 32, true},
    {"Plain8", false, 0, 8, false},         {"Plain16", false, 0, 16, false},
};

class PluginAcceptance : public ::testing::TestWithParam<Acceptance> {};

TEST_P(PluginAcceptance, TakesTheDrawableKindsAndGivesTheRestBack)
{
    const Acceptance &c = GetParam();
    FontPlugin plugin;
    uint32_t palette[256] = {};
    plugin.palette = c.palette ? palette : nullptr;
    plugin.flags = c.flags;
    plugin.depth = c.depth;
    FontHandle font{};
    EXPECT_EQ(font_LoadPluginFont(&plugin.base, "Face", 14, 0, nullptr, nullptr, &font), c.accepted ? 1 : 0);
    EXPECT_EQ(plugin.loads, 1);
    // The plug-in has already made its font when the manager turns it down, so a refusal must give
    // it back at once. An accepted font stays until it is closed.
    EXPECT_EQ(plugin.frees, c.accepted ? 0 : 1);
    if (c.accepted) {
        font_PluginCloseFont(&font);
        EXPECT_EQ(plugin.frees, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginAcceptance, ::testing::ValuesIn(kAcceptance),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PluginFonts, TheRequestAndTheAnswerFillTheHandle)
{
    FontPlugin plugin;
    uint32_t palette[256] = {};
    plugin.palette = palette;
    plugin.depth = 4;
    plugin.flags = FONTLOAD_SCALABLE | FONTLOAD_WHOLETEXT;
    UserTag *tags = Tag("x", 1);
    FontHandle font{};
    ASSERT_EQ(font_LoadPluginFont(&plugin.base, "Face", 14, 1, "zip", tags, &font), 1);
    EXPECT_EQ(plugin.requestedName, "Face");
    // The request's flags hold the wish for points and nothing else; the scalable and whole-text
    // flags are part of the answer.
    EXPECT_EQ(plugin.request.flags, uint32_t(FONTLOAD_POINTS));
    EXPECT_EQ(plugin.request.depth, 1);
    EXPECT_EQ(plugin.request.height, 14);
    // The record is filled before the plug-in sees it: the height is the size asked for, and the
    // baseline here is one less.
    EXPECT_EQ(plugin.request.baseline, 13);
    EXPECT_STREQ(plugin.request.adapter, "zip");
    EXPECT_EQ(plugin.request.userTags, tags);
    EXPECT_EQ(plugin.request.name, nullptr);

    EXPECT_EQ(font.kind, uint32_t(FONTKIND_PLUGIN));
    EXPECT_EQ(font.loader, reinterpret_cast<uintptr_t>(&plugin.base));
    EXPECT_EQ(font.engineData, &plugin.marker);
    // The size stays as requested, 14, while the height is the plug-in's 20. The base values keep
    // the unscaled measures beside those that scaling changes.
    EXPECT_EQ(font.size, 14);
    EXPECT_EQ(font.height, 20);
    EXPECT_EQ(font.baseHeight, 20);
    EXPECT_EQ(font.baseline, 15);
    EXPECT_EQ(font.baseBaseline, 15);
    EXPECT_EQ(font.scalable, 1u);
    EXPECT_EQ(font.antiAlias, 0u);
    EXPECT_EQ(font.drawsWholeText, 1u);
    EXPECT_EQ(font.palette, palette);
    EXPECT_STREQ(font.name, "Face");
    EXPECT_STREQ(font.typeName, "Test format");
    // Depth, palette and transparent pen come from the plug-in's answer, and the kerning below
    // from a call to getKerning.
    EXPECT_EQ(font_GetGlyphDepth(&font), 4);
    EXPECT_EQ(font_GetPalette(&font), palette);
    EXPECT_EQ(font_GetTransparentPen(&font), 3);
    EXPECT_EQ(font_GetKerning(&font, "AV", ENCODING_ISO8859_1), -2);
    font_PluginCloseFont(&font);

    plugin.name = "Given Name";
    plugin.format = nullptr;
    plugin.palette = nullptr;
    // Plain fonts without a palette are taken at depth 1, so the depth changes together with the
    // palette to keep this load acceptable.
    plugin.depth = 1;
    FontHandle named{};
    ASSERT_EQ(font_LoadPluginFont(&plugin.base, "Face", 14, 0, nullptr, nullptr, &named), 1);
    EXPECT_EQ(plugin.request.flags, 0u);
    EXPECT_STREQ(named.name, "Given Name");
    EXPECT_STREQ(named.typeName, "");
    font_PluginCloseFont(&named);
    aux_FreeUserTags(tags);
}

TEST(PluginFonts, MeasuresGetAZeroedRecordAndAnswerInTheManagersOrder)
{
    FontPlugin plugin;
    FontHandle font{};
    ASSERT_EQ(font_LoadPluginFont(&plugin.base, "Face", 14, 0, nullptr, nullptr, &font), 1);
    TextMetrics m;
    ASSERT_EQ(font_MeasureText(&font, "Hi", 2, FONTSTYLE_ANTIALIAS | FONTSTYLE_BOLD, 3, ENCODING_UTF8, &m, nullptr),
              0);
    // Two style bits go in and one comes out: bold does not reach the plug-in through these flags.
    EXPECT_EQ(plugin.options.flags, uint32_t(TEXTOPT_ANTIALIAS));
    EXPECT_EQ(plugin.options.charSpacing, 3);
    EXPECT_EQ(plugin.options.color, 0u);
    EXPECT_EQ(plugin.options.tabStops, nullptr);
    // The answer {-1, -12, 30, 4, 33, 20} ends with width and height, so each field here is
    // checked against its own position.
    EXPECT_EQ(m.width, 33);
    EXPECT_EQ(m.height, 20);
    EXPECT_EQ(m.minX, -1);
    EXPECT_EQ(m.minY, -12);
    EXPECT_EQ(m.maxX, 30);
    EXPECT_EQ(m.maxY, 4);
    // The caller's record goes through as it is.
    TextRenderOptions mine{};
    mine.align = 2;
    mine.charSpacing = 9;
    // The argument still says 3, but the record's 9 must arrive: with a record from the caller,
    // the separate spacing does not replace it.
    ASSERT_EQ(font_MeasureText(&font, "Hi", 2, 0, 3, ENCODING_UTF8, &m, &mine), 0);
    EXPECT_EQ(plugin.options.align, 2);
    EXPECT_EQ(plugin.options.charSpacing, 9);
    font_PluginCloseFont(&font);
}

struct TargetCase {
    const char *name;
    int32_t depth;
    bool palette;
    uint32_t style;
    // Names the pointer the plug-in must find set in its target; the test derives the row length
    // and the bitmap to take away from it as well.
    const char *slot;  // "mask", "coverage", "pens", "pixels"
    int32_t format;    // -1: the pixel bitmap's format
};

// A palette leads to pens, and depth 32 to pixels. For depth 8 without a palette the style
// decides: anti-aliased text goes into the coverage plane, other text into the mask, although the
// font is the same.
const TargetCase kTargets[] = {
    {"Depth1", 1, false, 0, "mask", FONTTARGET_MASK},
    {"Depth8Plain", 8, false, 0, "mask", FONTTARGET_MASK},
    {"Depth8AntiAliased", 8, false, FONTSTYLE_ANTIALIAS, "coverage", FONTTARGET_PLANE},
    {"Depth8Pens", 8, true, 0, "pens", FONTTARGET_PLANE},
    {"Depth4Pens", 4, true, 0, "pens", FONTTARGET_PLANE},
    {"Depth32", 32, false, 0, "pixels", -1},
};

class PluginTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(PluginTarget, LocksWhatTheDepthDrawsInto)
{
    const TargetCase &c = GetParam();
    FontPlugin plugin;
    uint32_t palette[256] = {};
    plugin.palette = c.palette ? palette : nullptr;
    plugin.depth = c.depth;
    // Coverage fonts of depth 8 draw into a mask when the text is not anti-aliased.
    plugin.flags = !c.palette && c.depth == 8 ? uint32_t(FONTLOAD_ANTIALIAS) : 0u;
    FontHandle font{};
    ASSERT_EQ(font_LoadPluginFont(&plugin.base, "Face", 14, 0, nullptr, nullptr, &font), 1);
    constexpr int32_t W = 30, H = 12;
    BitmapSet set{};
    // All four bitmaps are there in every case, so the choice must come from the font and the
    // style and not from what happens to be available.
    set.mask = gfx_AllocMask(nullptr, W, H, 1, nullptr, 0);
    set.alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
    set.pens = gfx_AllocPenPlane(W, H, 1);
    set.pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    ASSERT_TRUE(set.mask && set.alpha && set.pens && set.pixels);
    const double matrix[4] = {2.0, 0.5, 0.0, 1.0};
    // The matrix is passed in the first case alone. The other cases pass null, for which the
    // plug-in must see the identity matrix.
    ASSERT_EQ(font_RenderText(&font, &set, 4, 5, "Hi", 2, c.style, 1, ENCODING_UTF8, nullptr, -1,
                              std::string(c.name) == "Depth1" ? matrix : nullptr, nullptr),
              0);
    ASSERT_EQ(plugin.renders, 1);
    const FontRenderTarget &t = plugin.target;
    EXPECT_EQ(t.x, 4);
    EXPECT_EQ(t.y, 5);
    EXPECT_EQ(t.width, W);
    EXPECT_EQ(t.height, H);
    const std::string slot = c.slot;
    EXPECT_EQ(t.mask != nullptr, slot == "mask");
    EXPECT_EQ(t.pens != nullptr, slot == "pens");
    // A font of depth 32 draws into two bitmaps at once, the colours into the pixels and the
    // coverage into the alpha plane.
    EXPECT_EQ(t.coverage != nullptr, slot == "coverage" || slot == "pixels");
    EXPECT_EQ(t.pixels != nullptr, slot == "pixels");
    if (c.format >= 0) {
        EXPECT_EQ(t.format, c.format);
    } else {
        EXPECT_EQ(t.format, int32_t(gfx_GetBitmapAttr(set.pixels, BMATTR_FORMAT)));
        // Counted in pixels and not in bytes, so it is compared with the width itself.
        EXPECT_GE(t.pixelsPerRow, W);
    }
    const int32_t rowBytes = slot == "mask" ? t.maskBytesPerRow : slot == "pens" ? t.penBytesPerRow
                                                                                 : t.coverageBytesPerRow;
    // A mask packs 8 pixels into a byte, so 30 pixels need (30 + 7) / 8 = 4 bytes. Pens and
    // coverage take a byte for each pixel and need 30.
    EXPECT_GE(rowBytes, slot == "mask" ? (W + 7) / 8 : W);
    EXPECT_EQ(plugin.options.charSpacing, 1);
    const double identity[4] = {1.0, 0.0, 0.0, 1.0};
    const double *wantMatrix = std::string(c.name) == "Depth1" ? matrix : identity;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(plugin.transform[i], wantMatrix[i]);

    // Without the bitmap it needs, the plug-in is not called.
    BitmapSet missing = set;
    (slot == "mask" ? missing.mask : slot == "pens" ? missing.pens : missing.alpha) = nullptr;
    // For the pixel case the alpha bitmap is the one taken away: the pixels are still there, but
    // half of the pair is not enough.
    EXPECT_EQ(font_RenderText(&font, &missing, 0, 0, "Hi", 2, c.style, 0, ENCODING_UTF8, nullptr, -1, nullptr,
                              nullptr),
              ERR_LOCKBMAP);
    EXPECT_EQ(plugin.renders, 1);
    // The copy used above shares its bitmaps with this set, so they are freed once, through the
    // set that still has them all.
    gfx_FreeBitmapSetSlots(&set);
    font_PluginCloseFont(&font);
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginTarget, ::testing::ValuesIn(kTargets),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PluginFonts, ScalingPassesHeightAndBaselineToThePlugin)
{
    FontPlugin plugin;
    plugin.flags = FONTLOAD_SCALABLE;
    FontHandle font{};
    ASSERT_EQ(font_LoadPluginFont(&plugin.base, "Face", 14, 0, nullptr, nullptr, &font), 1);
    // The handle began zeroed. With both scales put to 1 here, the next call asks for what is
    // already in force.
    font.scaleX = font.scaleY = 1.0;
    font_SetScale(&font, 1.0, 1.0);
    EXPECT_EQ(plugin.scales, 0) << "an unchanged scale is no change";
    // One changed axis is enough to reach the plug-in.
    font_SetScale(&font, 1.0, 1.5);
    EXPECT_EQ(plugin.scales, 1);
    EXPECT_TRUE(plugin.sawTags);
    EXPECT_EQ(plugin.scaleHeight, 30);  // ceil(20 x 1.5), before the plug-in corrects it
    // The plug-in wrote 31 through the height tag and that stays, while the baseline it left alone
    // keeps the manager's 22.5 rounded up to 23.
    EXPECT_EQ(font.height, 31);
    EXPECT_EQ(font.baseline, 23);       // ceil(15 x 1.5)
    EXPECT_EQ(font.scaleY, 1.5);
    // Fonts that do not scale stay as they are.
    font.scalable = 0;
    font_SetScale(&font, 3.0, 3.0);
    EXPECT_EQ(plugin.scales, 1);
    EXPECT_EQ(font.height, 31);
    font_PluginCloseFont(&font);
}

}  // namespace
