// The font commands in a VM of the test's own, over the Amiga fixtures: font objects and their
// ids, the requests' loader lists, selecting and closing, the attributes, kerning, character
// maps, font folders and the declared fonts' call of openfont.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "gfx/gfx_style.h"
#include "support/command_call.h"
#include "support/test_support.h"
#include "text/font.h"
#include "text/font_attr.h"
#include "text/font_catalogue.h"
#include "text/txt.h"
#include "text/txt_fontobj.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// A request with this name is answered under the font's real name: attribute 32 of such a font
// reads "Bitstream Vera Sans".
constexpr const char *kSans = ":::default_sans";

// Gives each test its own VM and a temporary folder of generated fonts. The helpers run a command
// through the VM or ask the font module directly. The list of font objects, the text style and the
// error words are not members but program-wide state, which is why TearDown has to clean up beyond
// the VM.
struct FontCmds : ::testing::Test {
    VMState *L = nullptr;
    mvtest::TempDir dir;

    void SetUp() override
    {
        // The generator fills the folder, but its fonts are not found by name until a test passes
        // dir / "fonts" to AddFontPath.
        const std::string cmd = "python3 " MV_SOURCE_DIR "/tests/text/gen_amiga_fixtures.py " + dir.path;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // The library is initialised with the globals table on the stack; the stack is emptied
        // afterwards so that a test starts from index 1.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(txt_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // The VM goes first, so txt_FreeAll is handed null instead of a state. The style is reset
        // last, because tests set its font and flags and the next test would otherwise start with
        // them.
        vm_CloseState(L);
        txt_FreeAll(nullptr);
        gfx_ResetDrawStyles();
    }

    // The command's returned code; its results stay on the stack.
    int Call(const char *name, const std::function<void()> &push)
    {
        // Emptying the stack puts the command's first result at index 1, where the tests read it.
        // It also discards the results of the previous call.
        vm_SetTop(L, 0);
        const mvtest::CommandStatus s = mvtest::CallCommand(L, name, push);
        // Refusals are expected as returned codes; a command that raises an error instead fails
        // the test here, whatever code the caller expects.
        EXPECT_EQ(s.raised, 0) << name;
        return s.returned;
    }
    int OpenNumbered(int id, const char *name, double size)
    {
        // Three arguments and no options table, so the choice of engine and loader is left to the
        // command.
        return Call("OpenFont", [&] {
            vm_PushNumber(L, id);
            vm_PushCString(L, name);
            vm_PushNumber(L, size);
        });
    }
    FontHandle *FontOf(int id)
    {
        // A null pointer beside the number makes this a lookup by number. An automatic id is the
        // reverse: number 0 and the object's address.
        const ObjectId oid{id, nullptr};
        FontObject *object = nullptr;
        EXPECT_EQ(font_FindFont(&oid, &object), 0) << id;
        // A lookup that fails has already been reported by the expectation above; returning null
        // then avoids reading through a missing object.
        return object ? object->font : nullptr;
    }
    // The attribute of font object id (0: the current font) as text.
    std::string Attribute(int id, int attribute)
    {
        vm_SetTop(L, 0);
        ObjectId oid{id, nullptr};
        // This asks the font module directly, without the script command. Id 0 becomes a null id,
        // which selects the current font.
        const int32_t n = font_GetAttribute(L, attribute, id ? &oid : nullptr);
        // A success returns 1, the count of values pushed; anything else is taken as an error
        // code. An id that is not open thus gives "error 1334".
        if (n != 1)
            return "error " + std::to_string(n);
        std::string text;
        if (vm_Type(L, -1) == VT_TABLE) {
            text = "{";
            // Tables count from 0 and end at the first nil. Entries are joined by single spaces,
            // so n entries hold n - 1 spaces and an empty table gives "{}".
            for (int i = 0;; i++) {
                vm_RawGetIndex(L, -1, i);
                if (vm_Type(L, -1) == VT_NIL) {
                    vm_Pop(L, 1);
                    break;
                }
                text += (i ? " " : "") + std::to_string(uint32_t(vm_ToNumber(L, -1)));
                vm_Pop(L, 1);
            }
            text += "}";
        } else if (vm_Type(L, -1) == VT_STRING) {
            text = vm_ToString(L, -1);
        } else {
            char buf[32];
            // Printed without exponent or fraction, so that a full 32-bit value such as 4294967295
            // stays readable digit for digit.
            std::snprintf(buf, sizeof buf, "%.0f", vm_ToNumber(L, -1));
            text = buf;
        }
        vm_SetTop(L, 0);
        return text;
    }
    int AddFontPath(const std::string &folder)
    {
        return Call("AddFontPath", [&] { vm_PushCString(L, folder.c_str()); });
    }
};

TEST_F(FontCmds, ANumberedIdIsTakenOverAndAnAutomaticOneIsTheObjectsAddress)
{
    ASSERT_EQ(OpenNumbered(1, kSans, 20), 0);
    EXPECT_EQ(vm_GetTop(L), 0);
    FontHandle *first = FontOf(1);
    // Opening the same font again under the same id succeeds, and the handle stays the same: the
    // new object refers to the font that is already open.
    ASSERT_EQ(OpenNumbered(1, kSans, 20), 0);
    EXPECT_EQ(FontOf(1), first);
    // The second object replaced the first: one object answers to the id.
    int count = 0;
    // A lookup by id would find one object even if a stale one were left behind, so the list
    // itself is walked and counted.
    for (ObjectNode *n = *txt_FontObjectList(); n; n = n->next)
        count += n->id == 1;
    EXPECT_EQ(count, 1);

    // Nil in place of a number asks for an automatic id, which comes back as the only kind of
    // result this command leaves: a light userdata.
    ASSERT_EQ(Call("OpenFont", [&] {
                  vm_PushNil(L);
                  vm_PushCString(L, "topaz");
                  vm_PushNumber(L, 8);
              }),
              0);
    ASSERT_EQ(vm_Type(L, 1), VT_LIGHTUSERDATA);
    ObjectId automatic;
    aux_CheckObjectId(&automatic, L, 1);
    FontObject *object = nullptr;
    ASSERT_EQ(font_FindFont(&automatic, &object), 0);
    EXPECT_EQ(object->header.handle, static_cast<void *>(object));
    // No font plug-in is installed: "plugin|native" ends at the built-in default font.
    EXPECT_EQ(object->font, font_DefaultFont());

    // The two kinds of id fail with different codes. The address of count merely serves as a
    // pointer that belongs to no font object.
    const ObjectId missing{7, nullptr}, missingAuto{0, &count};
    EXPECT_EQ(font_FindFont(&missing, &object), ERR_FINDFONT2);
    // The failed lookup also records the id, so that the error message can name it.
    EXPECT_EQ(err_Words().numberArg, 7);
    EXPECT_EQ(font_FindFont(&missingAuto, &object), ERR_FINDARRAY);
    EXPECT_EQ(Call("UseFont", [&] { vm_PushNumber(L, 7); }), ERR_FINDFONT2);
    EXPECT_EQ(Call("CloseFont", [&] { vm_PushNumber(L, 7); }), ERR_FINDFONT2);
}

TEST_F(FontCmds, SizesBelowOneAreRefused)
{
    // 0.5 matters as much as the other two: it is above zero, so a check for positive sizes alone
    // would let it through.
    for (double size : {0.0, -3.0, 0.5}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(OpenNumbered(1, kSans, size), ERR_WRONGUSAGE);
        EXPECT_EQ(Call("SetFont", [&] {
                      vm_PushCString(L, kSans);
                      vm_PushNumber(L, size);
                  }),
                  ERR_WRONGUSAGE);
    }
}

// Needs no VM, since the list is a plain function of the engine number. Engine 1 has no named
// constant here and gets the same list as FONTENGINE_INBUILT.
TEST(FontEngines, EachEngineStandsForItsLoaderList)
{
    const struct {
        int32_t engine;
        const char *list;
    } rows[] = {
        {FONTENGINE_NATIVE, "plugin|native"},
        {FONTENGINE_PLUGIN, "plugin"},
        {FONTENGINE_INBUILT, "plugin|inbuilt|native"},
        {1, "plugin|inbuilt|native"},
    };
    for (const auto &row : rows) {
        char buffer[64];
        txt_LoaderForEngine(row.engine, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, row.list) << row.engine;
    }
}

// The engine picks the loader when nothing else does; a "loader" option overrides it. The
// attributes then name the loader that opened the font.
TEST_F(FontCmds, TheLoaderThatOpenedTheFontIsItsEngine)
{
    // The last two columns are what was really used, not what was asked for. Row 4 requests engine
    // 4 but reports engine 0 and "native", because the loaders before native did not supply topaz.
    const struct {
        int id;
        const char *name;
        const char *options;  // Lua-free: engine number, or a loader list after "loader="
        const char *engine, *loader;
    } rows[] = {
        {1, "topaz", "", "0", "native"},
        {2, kSans, "", "4", "inbuilt"},
        {3, "Bitstream Vera Serif", "engine=4", "4", "inbuilt"},
        // The inbuilt engine has no topaz: the list goes on to native.
        {4, "topaz", "engine=4", "0", "native"},
        {5, "topaz", "loader=native", "0", "native"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        const std::string options = row.options;
        ASSERT_EQ(Call("OpenFont",
                       [&] {
                           vm_PushNumber(L, row.id);
                           vm_PushCString(L, row.name);
                           vm_PushNumber(L, 8);
                           // With no options the call ends at three arguments; an empty table
                           // would be a different request.
                           if (options.empty())
                               return;
                           vm_NewTable(L);
                           // Finding the prefix at position 0 tells the two forms apart. "engine="
                           // and "loader=" are both seven characters long, so the value starts at
                           // offset 7 in either case.
                           if (options.rfind("engine=", 0) == 0)
                               aux_SetIntegerField(L, "engine", std::atoi(options.c_str() + 7));
                           else
                               aux_SetStringField(L, "loader", options.c_str() + 7);
                       }),
                  0);
        EXPECT_EQ(Attribute(row.id, 117), row.engine);
        EXPECT_EQ(Attribute(row.id, 124), row.loader);
    }
}

TEST_F(FontCmds, AttributesOfBitmapVectorAndColourFonts)
{
    // Must come before the opens: "color" exists only in the generated folder.
    ASSERT_EQ(AddFontPath(dir / "fonts"), 0);
    ASSERT_EQ(OpenNumbered(1, "topaz", 8), 0);
    ASSERT_EQ(OpenNumbered(2, kSans, 20), 0);
    ASSERT_EQ(OpenNumbered(3, "color", 4), 0);
    // The last two rows separate the refusals: attribute 99 is unknown on a font that is open
    // (1080), while id 7 was never opened (1334).
    const struct {
        int id, attribute;
        const char *value;
    } rows[] = {
        {1, 30, "6"},           {1, 31, "2"},  {1, 32, "topaz"},  {1, 33, "8"},   {1, 34, "0"},
        {1, 113, "1"},          {1, 114, "{}"}, {1, 115, "4294967295"}, {1, 116, "0"},  {1, 125, "8"},
        {2, 32, "Bitstream Vera Sans"}, {2, 33, "20"}, {2, 34, "1"}, {2, 116, "2"}, {2, 114, "{}"},
        {2, 128, "TrueType"},   {3, 116, "1"}, {3, 113, "3"},
        {1, 99, "error 1080"},  {7, 30, "error 1334"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Attribute(row.id, row.attribute), row.value) << row.id << " " << row.attribute;
    // The colour font's palette: 2^depth colours.
    const std::string palette = Attribute(3, 114);
    // Attribute 113 gave 3 for this font, so 2^3 = 8 colours are due, and eight entries are joined
    // by seven spaces.
    EXPECT_EQ(std::count(palette.begin(), palette.end(), ' '), 7) << palette;
    // Without an id: the current font.
    EXPECT_EQ(Attribute(0, 32), "topaz");
}

TEST_F(FontCmds, SetFontAndUseFontSelectAndResetTheStyle)
{
    // Set by hand so that the reset can be seen: with the flags already at NORMAL the check below
    // would prove nothing.
    gfx_TextStyle.flags = BOLD;
    ASSERT_EQ(Call("SetFont", [&] {
                  vm_PushCString(L, kSans);
                  vm_PushNumber(L, 20);
              }),
              0);
    ASSERT_NE(gfx_TextStyle.font, nullptr);
    EXPECT_STREQ(gfx_TextStyle.font->name, "Bitstream Vera Sans");
    EXPECT_EQ(gfx_TextStyle.flags, uint32_t(NORMAL));
    EXPECT_EQ(Attribute(0, 33), "20");

    ASSERT_EQ(OpenNumbered(4, "topaz", 8), 0);
    gfx_TextStyle.flags = ITALIC;
    ASSERT_EQ(Call("UseFont", [&] { vm_PushNumber(L, 4); }), 0);
    // UseFont puts the object's own font handle into the style, so the pointers are equal, not
    // just the names.
    EXPECT_EQ(gfx_TextStyle.font, FontOf(4));
    EXPECT_EQ(gfx_TextStyle.flags, uint32_t(NORMAL));

    // Closing the object leaves the font itself open: the style still draws with it.
    FontHandle *current = gfx_TextStyle.font;
    ASSERT_EQ(Call("CloseFont", [&] { vm_PushNumber(L, 4); }), 0);
    EXPECT_EQ(gfx_TextStyle.font, current);
    EXPECT_STREQ(current->name, "topaz");
    EXPECT_EQ(Call("TextWidth", [&] { vm_PushCString(L, "abc"); }), 0);
    // Three characters of 8 pixels each: 3 * 8 = 24. The width is still measured with the font
    // whose object was closed.
    EXPECT_EQ(vm_ToNumber(L, 1), 24);
}

TEST_F(FontCmds, KerningOfThePairWithTheCurrentFont)
{
    // A negative encoding means the third argument is left out, which differs from passing a
    // number.
    const auto kerning = [&](const char *a, const char *b, int encoding = -1) {
        const int code = Call("GetKerningPair", [&] {
            vm_PushCString(L, a);
            vm_PushCString(L, b);
            if (encoding >= 0)
                vm_PushNumber(L, encoding);
        });
        // Error codes are moved far above any kerning value so that one integer can carry both:
        // code 1584 would come back as 101584.
        return code ? 100000 + code : int(vm_ToNumber(L, 1));
    };
    // topaz has no kerning.
    EXPECT_EQ(kerning("A", "V"), 0);
    ASSERT_EQ(Call("SetFont", [&] {
                  vm_PushCString(L, kSans);
                  vm_PushNumber(L, 20);
              }),
              0);
    // python-freetype's unscaled kerning of the pair, scaled by the engine's em size for a
    // 20-pixel line (the line spans the face's ink extents at 100 pixels).
    const std::string out = dir / "kern.txt";
    // The script takes the largest extent above (a) and below (b) the baseline at 100 pixels, and
    // the em size for a 20-pixel line is then 20*100 // (a+b). The kerning is negated before the
    // 16.16 arithmetic and negated back, because // rounds down and the result must round towards
    // zero. For example k = -100, 1000 units and em 17 give 6553*17 // 65536 = 1, so -1, where
    // flooring the negative value would give -2.
    const std::string script =
        "import freetype,sys\n"
        "f=freetype.Face(sys.argv[1])\n"
        "f.set_char_size(0,100*64,72,72)\n"
        "a=b=0\n"
        "for c in range(0x21,0x100):\n"
        "  if not f.get_char_index(c): continue\n"
        "  f.load_char(c,freetype.FT_LOAD_RENDER|freetype.FT_LOAD_NO_AUTOHINT)\n"
        "  g=f.glyph; a=max(a,g.bitmap_top); b=max(b,g.bitmap.rows-g.bitmap_top)\n"
        "k=f.get_kerning('A','V',freetype.FT_KERNING_UNSCALED).x\n"
        "em=20*100//(a+b)\n"
        "open(sys.argv[2],'w').write(str(-((((-k*65536)//f.units_per_EM)*em)//65536)))\n";
    mvtest::writeFile(dir / "kern.py", script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "kern.py") + " /usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf " +
                           out).c_str()),
              0);
    std::ifstream in(out);
    int expected = 0;
    in >> expected;
    // Guards the comparison that follows: if the file could not be read, expected would be 0 and a
    // font without kerning would match it.
    EXPECT_LT(expected, 0);
    EXPECT_EQ(kerning("A", "V"), expected);
    // An empty string on either side is no error; there is simply no pair to kern.
    EXPECT_EQ(kerning("", "V"), 0);
    EXPECT_EQ(kerning("A", ""), 0);
    EXPECT_EQ(kerning("A", "V", 2), 100000 + ERR_BADENCODING);
    ASSERT_EQ(Call("SetFont", [&] {
                  vm_PushCString(L, ":::default_mono");
                  vm_PushNumber(L, 20);
              }),
              0);
    // A fixed-width font keeps its pairs unkerned, which also shows that the value follows the
    // newly selected font.
    EXPECT_EQ(kerning("A", "V"), 0);
}

TEST_F(FontCmds, CharacterMapsOfTheCurrentFont)
{
    ASSERT_EQ(Call("GetCharMaps", nullptr), 0);
    // The result table counts from 0, so nil at index 0 means it is empty. No font has been
    // selected yet, so this is the default font.
    vm_RawGetIndex(L, 1, 0);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL) << "topaz has no character maps";
    ASSERT_EQ(Call("SetFont", [&] {
                  vm_PushCString(L, kSans);
                  vm_PushNumber(L, 20);
              }),
              0);
    const FontHandle *sans = gfx_TextStyle.font;
    // Without at least one map the loop below would check only the closing nil.
    ASSERT_GT(sans->charmapCount, 0u);
    ASSERT_EQ(Call("GetCharMaps", nullptr), 0);
    // Runs one index past the last map on purpose: the nil there proves that the table holds no
    // more entries than the font has maps.
    for (uint32_t i = 0; i <= sans->charmapCount; i++) {
        vm_RawGetIndex(L, 1, int(i));
        if (i == sans->charmapCount)
            EXPECT_EQ(vm_Type(L, -1), VT_NIL);
        else
            EXPECT_EQ(vm_ToNumber(L, -1), sans->charmapKinds[i]);
        vm_Pop(L, 1);
    }
}

TEST_F(FontCmds, AFolderIsAddedOnceAndAMissingOneIsNamed)
{
    ASSERT_EQ(AddFontPath(dir / "fonts"), 0);
    // The repeat is accepted with code 0 as well; only the count below shows that it added
    // nothing.
    ASSERT_EQ(AddFontPath(dir / "fonts"), 0);
    int count = 0;
    // font_GetFontPath returns null past the last folder, which ends the count.
    while (font_GetFontPath(uint32_t(count)))
        count++;
    EXPECT_EQ(count, 1);
    const std::string missing = dir / "nowhere";
    EXPECT_EQ(AddFontPath(missing), ERR_LOCK2);
    EXPECT_EQ(std::string(err_Words().stringArg), missing);
    // The refused folder was not kept: index 0 still holds the first one and index 1 stays empty.
    EXPECT_EQ(font_GetFontPath(1), nullptr);
}

TEST_F(FontCmds, GlyphCachesAreFreedForAllOrOneFont)
{
    ASSERT_EQ(OpenNumbered(1, kSans, 20), 0);
    // With 0 no id follows; with 1 the second argument names a font object, and an id that is not
    // open is refused like in the other commands.
    EXPECT_EQ(Call("FreeGlyphCache", [&] { vm_PushNumber(L, 0); }), 0);
    EXPECT_EQ(Call("FreeGlyphCache", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 1);
              }),
              0);
    EXPECT_EQ(Call("FreeGlyphCache", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 9);
              }),
              ERR_FINDFONT2);
}

// What the script's openfont is handed for a declared font: the flag word unpacked, the cache
// inverted, loader and adapter only when set.
std::vector<std::string> g_openfontCalls;

// Takes the place of the script's openfont and turns its arguments into one line: id, name and
// size from 1 to 3, then the options from the table at 4. The keys are read in a fixed order, so
// the text does not depend on the table's own order, and an absent key adds nothing.
int recordOpenFont(VMState *L)
{
    std::string text = std::to_string(int(vm_ToNumber(L, 1))) + " " + vm_ToString(L, 2) + " " +
                       std::to_string(int(vm_ToNumber(L, 3)));
    for (const char *key : {"engine", "cache", "usepoints", "charmap", "loader", "adapter", "usertags"}) {
        vm_PushCString(L, key);
        vm_RawGet(L, 4);
        if (vm_Type(L, -1) == VT_NUMBER)
            text += std::string(" ") + key + "=" + std::to_string(int(vm_ToNumber(L, -1)));
        else if (vm_Type(L, -1) == VT_STRING)
            text += std::string(" ") + key + "=" + vm_ToString(L, -1);
        else if (vm_Type(L, -1) == VT_TABLE)
            text += std::string(" ") + key + "={}";
        // The lookup replaced the key with its value, so one pop restores the stack before the
        // next key.
        vm_Pop(L, 1);
    }
    g_openfontCalls.push_back(text);
    return 0;
}

TEST_F(FontCmds, ADeclaredFontCallsTheScriptsOpenFont)
{
    // The key and then the function are pushed, and setting the pair in the globals table replaces
    // the real command, so no font is opened in this test.
    vm_PushCString(L, "openfont");
    vm_PushCClosure(L, recordOpenFont, 0);
    vm_SetTable(L, VM_GLOBALSINDEX);
    // In the flag word, 0x10000 turns the cache off, 0x20000 turns usepoints on and the bits from
    // 24 up hold the character map. 4 | 0x10000 therefore gives engine=4 cache=0, and 2 << 24
    // gives charmap=2. The low bits are passed on unchanged, as 6 shows.
    const struct {
        uint32_t flags;
        const char *loader, *adapter;
        bool tags;
        const char *call;
    } rows[] = {
        {0, "", "", false, "3 Vera 16 engine=0 cache=1 usepoints=0 charmap=0"},
        {4 | 0x10000, "", "", false, "3 Vera 16 engine=4 cache=0 usepoints=0 charmap=0"},
        {0x20000 | (2u << 24), "native", "", false, "3 Vera 16 engine=0 cache=1 usepoints=1 charmap=2 loader=native"},
        {6, "", "zip", true, "3 Vera 16 engine=6 cache=1 usepoints=0 charmap=0 adapter=zip usertags={}"},
    };
    for (const auto &row : rows) {
        g_openfontCalls.clear();
        // Zeroed for each row, so that nothing carries over from the previous one.
        DeclaredObject obj{};
        obj.type = DECL_FONT;
        obj.id = 3;
        obj.extra1 = 16;
        obj.extra2 = row.flags;
        std::snprintf(obj.loader, sizeof obj.loader, "%s", row.loader);
        std::snprintf(obj.adapter, sizeof obj.adapter, "%s", row.adapter);
        UserTag *tags = nullptr;
        if (row.tags) {
            // User tags are read out of a script table, so one is built here as an outer table
            // whose "usertags" field holds k = "v". At the inner SetTable the key and value lie
            // above the outer table, which is why it is at -3.
            vm_NewTable(L);
            vm_PushCString(L, "usertags");
            vm_NewTable(L);
            aux_SetStringField(L, "k", "v");
            vm_SetTable(L, -3);
            ASSERT_EQ(aux_GetUserTags(L, vm_GetTop(L), "usertags", nullptr, &tags), 0);
            vm_Pop(L, 1);
        }
        obj.tags = tags;
        // The tags now live outside the stack, so it can be emptied before the call.
        vm_SetTop(L, 0);
        EXPECT_EQ(txt_OpenDeclaredFont(L, "Vera", &obj), 0);
        // The test owns the tags: the declared object only points to them, so they are released
        // after the call has used them. Rows without tags pass null.
        aux_FreeUserTags(tags);
        ASSERT_EQ(g_openfontCalls.size(), 1u);
        EXPECT_EQ(g_openfontCalls[0], row.call);
    }
}

}  // namespace

namespace {

// What fc-scan says of a font file: "family|fontformat".
std::string FcScan(const std::string &file)
{
    // The output is written beside the scanned font, so that font's folder must be writable.
    const std::string out = file + ".fc";
    const std::string cmd = "fc-scan --format '%{family[0]}|%{fontformat}' '" + file + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::string line;
    // The format prints no newline, so the whole answer is one line. Only the first family name is
    // asked for, as a font may carry several.
    std::getline(in, line);
    return line;
}

TEST_F(FontCmds, AnInstalledFontsNameAndFormatAreFcScans)
{
    const std::string file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string fc = FcScan(file);
    ASSERT_EQ(OpenNumbered(5, "DejaVu Sans", 12), 0);
    // Both attributes are joined in fc-scan's own layout, so a single comparison covers the name
    // and the format.
    EXPECT_EQ(Attribute(5, 32) + "|" + Attribute(5, 128), fc);
    EXPECT_EQ(Attribute(5, 116), "2");
}

// The listing of a fixture folder added by AddFontPath and of $HOME/.fonts/truetype.
TEST_F(FontCmds, AvailableFontsListTheAddedFoldersAndTheHomeFolder)
{
    const std::string home = dir / "home", extra = dir / "extra";
    ASSERT_EQ(std::system(("mkdir -p '" + home + "/.fonts/truetype' '" + extra + "' && cp " +
                           "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraMono.ttf '" + home +
                           "/.fonts/truetype/' && cp /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf '" + extra +
                           "/'")
                              .c_str()),
              0);
    const char *oldHome = std::getenv("HOME");
    // Copied before HOME is changed, because the pointer from getenv may not survive setenv.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);

    // One row of the listing, with sizes reduced to their count.
    struct Entry {
        std::string name, family;
        int bitmap, weight, slant, sizes;
    };
    const auto list = [&] {
        std::vector<Entry> entries;
        EXPECT_EQ(Call("GetAvailableFonts", nullptr), 0);
        for (int i = 0;; i++) {
            vm_RawGetIndex(L, 1, i);
            if (vm_Type(L, -1) != VT_TABLE)
                break;
            // An absolute index, because the reads below push values and would shift a relative
            // one.
            const int t = vm_GetTop(L);
            Entry e{};
            char text[256];
            aux_GetStringField(L, t, "name", text, sizeof text, nullptr);
            e.name = text;
            aux_GetStringField(L, t, "family", text, sizeof text, nullptr);
            e.family = text;
            aux_GetIntegerField(L, t, "bitmap", &e.bitmap, nullptr);
            aux_GetIntegerField(L, t, "weight", &e.weight, nullptr);
            aux_GetIntegerField(L, t, "slant", &e.slant, nullptr);
            vm_PushCString(L, "sizes");
            vm_RawGet(L, t);
            // Sizes are counted by probing from index 0 until something other than a number turns
            // up. If the field is no table, the loop does not run and the count stays 0.
            for (; vm_Type(L, -1) == VT_TABLE; e.sizes++) {
                vm_RawGetIndex(L, -1, e.sizes);
                const bool more = vm_Type(L, -1) == VT_NUMBER;
                vm_Pop(L, 1);
                if (!more)
                    break;
            }
            // Drops the entry and everything pushed above it, leaving the listing itself at index
            // 1 for the next round.
            vm_SetTop(L, t - 1);
            entries.push_back(e);
        }
        return entries;
    };
    // Returns a position instead of a pointer, with -1 for a family that is not listed; callers
    // check it before indexing.
    const auto find = [](const std::vector<Entry> &entries, const std::string &family) {
        for (const Entry &e : entries)
            if (e.family == family)
                return &e - entries.data();
        return std::ptrdiff_t(-1);
    };

    ASSERT_EQ(AddFontPath(extra), 0);
    std::vector<Entry> entries = list();
    const std::string serif = FcScan(extra + "/DejaVuSerif.ttf");
    const std::string mono = FcScan(home + "/.fonts/truetype/VeraMono.ttf");
    for (const std::string &fc : {serif, mono}) {
        const std::string family = fc.substr(0, fc.find('|'));
        const std::ptrdiff_t at = find(entries, family);
        ASSERT_GE(at, 0) << family;
        const Entry &e = entries[size_t(at)];
        // The name may continue after the family, for instance with a style, so only its beginning
        // is compared.
        EXPECT_EQ(e.name.rfind(family, 0), 0u) << e.name;
        EXPECT_EQ(e.bitmap, 0);
        EXPECT_EQ(e.sizes, 0);
    }
    // Establishes the state before the fixtures are added; without it, finding "fixed" later would
    // not show that the new folder was picked up.
    EXPECT_LT(find(entries, "fixed"), 0) << "the Amiga fixtures are not added yet";

    // A folder added later is listed at once (the listing lets the catalogue go each time): the
    // Amiga fixtures, bitmap fonts with their sizes.
    ASSERT_EQ(AddFontPath(dir / "fonts"), 0);
    entries = list();
    // The listing leaves no catalogue behind, so the next one has to scan the folders again.
    EXPECT_EQ(font_GetCatalogue(), nullptr);
    const std::ptrdiff_t fixed = find(entries, "fixed");
    ASSERT_GE(fixed, 0);
    EXPECT_EQ(entries[size_t(fixed)].bitmap, 1);
    EXPECT_EQ(entries[size_t(fixed)].sizes, 1);

    // HOME belongs to the whole process, so later tests need it back; if it was not set before, it
    // is removed, not left as an empty string.
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
