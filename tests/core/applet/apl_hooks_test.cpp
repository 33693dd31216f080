// The hooks the libraries lend the applet container: the phases call them in their fixed order,
// a declared type's row realises its declarations, empty slots answer as a library that is not
// built, start-up fills the slots and shutdown empties them.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "apl_preload_fixture.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_internal.h"
#include "core/applet/app_lib.h"
#include "core/player/plr_startup.h"
#include "display/disp_declared.h"
#include "libs/serialize/serialize_lib.h"
#include "support/host_env.h"
#include "support/test_support.h"
#include "vm/vm_const.h"

using namespace preloadtest;
using apltest::Sec;

namespace {

// What the registered hooks saw, in the order they were called, between the fixture's own
// command records.
void Log(const std::string &what)
{
    // Goes into the same list as the fixture's command records, so one list shows how hooks and
    // commands interleave. The error location and the preloading tag are copied now because later
    // steps change them.
    Call c;
    c.command = what;
    c.function = err_Words().currentFunction;
    c.line = vm_Words().currentLine;
    c.preloading = plr_GetRunTag(RUNTAG_PRELOADING);
    g_calls.push_back(c);
}

// Drops the recorded locations and keeps the order, which is what the tests compare.
std::vector<std::string> Commands()
{
    std::vector<std::string> out;
    for (const Call &c : g_calls)
        out.push_back(c.command);
    return out;
}

// Shared with the capture-less recorders: the request bits RequireRecorded hands back, whether
// adapters could be installed on each call so far, and how often the 8-bit notice came. A test
// must set them before it preloads.
uint32_t g_requests = 0;
uint32_t g_windowOpen = 0;
int g_announced = 0;

// Logs a DECL_PLUGIN2 with " if loaded" behind its name, so the two kinds of plug-in declaration
// can be told apart in the call list.
int32_t RequireRecorded(VMState *, PlayerContext *, DeclaredObject *obj, uint32_t *requests)
{
    Log("require " + std::string(obj->name ? obj->name : "") + (obj->type == DECL_PLUGIN2 ? " if loaded" : ""));
    // And-ed, so a single call outside the window leaves 0 for good. It has to start at 1 for the
    // result to mean anything.
    g_windowOpen &= plr_CanInstallAdapter();
    *requests = g_requests;
    return 0;
}

int32_t OpenFontRecorded(VMState *, const DeclaredPreload *job)
{
    Log(std::string("font ") + job->command + " " + job->fileArg);
    // Declaration id 99 is the agreed failing one; other ids succeed. A test picks the outcome by
    // the id it declares.
    return job->obj->id == 99 ? ERR_MEM : 0;
}

class AppletHooks : public PreloadTest {
protected:
    // The slots outlive a test, so the recorders set here are taken out again; otherwise a later
    // test would still call them and fill its own list with their entries.
    void TearDown() override
    {
        apl_SetIconService(nullptr);
        apl_SetPluginService(nullptr);
        apl_SetFontService(nullptr);
        apl_SetDeclaredTypeHooks(DECL_FONT, nullptr);
        chr_SetEncoding(startEncoding);
        PreloadTest::TearDown();
    }
};

// Every phase calls what its owner lent it, in the preloader's order: the application icon, the
// required plug-ins, the font engine, the shared images, the objects, the displays, the cache.
TEST_F(AppletHooks, EachPhaseCallsItsServiceInTheFixedOrder)
{
    static const AplIconService icon{[] {
        Log("application icon");
        return int32_t(0);
    }};
    static const AplPluginService plugins{RequireRecorded, nullptr};
    static const AplFontService fonts{[] {
        Log("font engine");
        return int32_t(0);
    }};
    static const AplImageCacheService cache{[](AppletSettings *) { Log("flag shared images"); },
                                            [] { Log("flush, displays " + std::to_string(g_displayCalls.size())); }};
    // The reader is left empty because a font record carries no type part; only the preload half
    // is lent.
    static const DeclaredTypeHooks fontRow{{}, OpenFontRecorded, 0};
    apl_SetIconService(&icon);
    apl_SetPluginService(&plugins);
    apl_SetFontService(&fonts);
    apl_SetImageCacheService(&cache);
    apl_SetDeclaredTypeHooks(DECL_FONT, &fontRow);
    // An image name in one row is what makes the preloader ask for the application icon.
    // ResetGlobals gives the names back through plr_FreeAppIconNames.
    plr_GetAppIconTable()[3].imageName = static_cast<char *>(os_Alloc(8, 1));

    // The plug-ins are declared between the brush and the font on purpose. That they come out
    // ahead of both shows the phase order at work, while brush, font and key keep the order of
    // their declarations.
    ASSERT_EQ(Load(DeclaringApplet({{DECL_BRUSH, 1, "b.png", {}, uint32_t(-1), 0, 3},
                                    {DECL_PLUGIN, 0, "first", {}, 0, 0, 4},
                                    {DECL_FONT, 2, "f.ttf", {}, 0, 0, 5},
                                    {DECL_PLUGIN2, 0, "second", {}, 0, 0, 6},
                                    {DECL_KEY, 3, "x", {}, 0, 0, 7}})),
              0);
    ASSERT_EQ(Preload(), 0);
    // No display is declared, yet the last entry counts one: the preloader adds the default
    // display itself, after the objects.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"application icon", "require first", "require second if loaded",
                                                     "font engine", "flag shared images", "loadbrush",
                                                     "font OpenFont f.ttf", "createkeydown", "flush, displays 1"}));
    // The font's row runs with the declaration as the error location, like every command.
    EXPECT_EQ(g_calls[6].function, "OpenFont");
    // Counted from 0, entry 6 is the font: icon, two plug-ins, font engine, flagging and loadbrush
    // come before it. Its declaration ends in line number 5, which is the line expected here.
    EXPECT_EQ(g_calls[6].line, 5);
    EXPECT_EQ(g_calls[6].preloading, 1u);
}

// The icon table is left without an image name. Had the service been called all the same, its log
// entry would stand before "createkeydown".
TEST_F(AppletHooks, TheApplicationIconIsBuiltOnlyWhenTheIconTableHasAnImage)
{
    static const AplIconService icon{[] {
        Log("application icon");
        return int32_t(ERR_MEM);
    }};
    apl_SetIconService(&icon);
    ASSERT_EQ(Load(DeclaringApplet({{DECL_KEY, 3, "x"}})), 0);
    ASSERT_EQ(Preload(), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"createkeydown"}));
}

// The rows of a type: a registered one realises its declarations and its error is theirs; the
// empty row of a library that is not built realises nothing and is no error.
TEST_F(AppletHooks, ADeclaredTypesRowRealisesItAndTheEmptyRowDoesNothing)
{
    static const DeclaredTypeHooks fontRow{{}, OpenFontRecorded, 0};
    apl_SetDeclaredTypeHooks(DECL_FONT, &fontRow);
    // DECL_FONT2 comes first and has no recorder. Preloading passes over it and reaches font 99,
    // so the list holds bad.ttf alone.
    ASSERT_EQ(Load(DeclaringApplet({{DECL_FONT2, 1, "ok.ttf", {}, 0, 0, 2}, {DECL_FONT, 99, "bad.ttf", {}, 0, 0, 8}})),
              0);
    EXPECT_EQ(Preload(), ERR_MEM);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"font OpenFont bad.ttf"})) << "type 22 has a row of its own";
    EXPECT_STREQ(err_Words().currentFunction, "OpenFont");
    EXPECT_EQ(vm_Words().currentLine, 8);

    apl_SetDeclaredTypeHooks(DECL_FONT, nullptr);
    g_calls.clear();
    // Empties the block but keeps it usable, so the second applet is parsed into the same settings
    // without the declarations of the first.
    apl_FreeSettings(settings, 1);
    // Font 99 would fail if the recorder were still in its slot. Now neither the font nor the file
    // has a row, and preloading goes on to the key, which the preloader serves by a command.
    ASSERT_EQ(Load(DeclaringApplet({{DECL_FONT, 99, "bad.ttf"},
                                    {DECL_FILE, 2, "data.bin"},
                                    {DECL_KEY, 3, "x"}})),
              0);
    EXPECT_EQ(Preload(), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"createkeydown"}));
}

// What the required plug-ins asked for reaches the declared displays; adapters may be installed
// only while they load; in 8-bit mode the plug-ins hear of it after each one.
TEST_F(AppletHooks, ThePluginHostsRequestsReachTheDisplaysAndItHearsOf8BitStrings)
{
    for (const Encoding mode : {ENCODING_UTF8, ENCODING_ISO8859_1}) {
        SCOPED_TRACE(mode);
        static const AplPluginService plugins{RequireRecorded, [](VMState *) { g_announced++; }};
        apl_SetPluginService(&plugins);
        // Set before the load so that the plug-in phase already runs in the mode under test.
        chr_SetEncoding(mode);
        g_calls.clear();
        g_displayCalls.clear();
        g_announced = 0;
        // Both recorded calls must find the window open for this to stay 1; the check after
        // Preload then shows that it was shut again.
        g_windowOpen = 1;
        g_requests = DISP_PLUGINREQ_HIDE;
        apl_FreeSettings(settings, 1);
        ASSERT_EQ(Load(DeclaringApplet({{DECL_PLUGIN, 0, "a"}, {DECL_PLUGIN2, 0, "b"}})), 0);
        ASSERT_EQ(Preload(), 0);
        EXPECT_EQ(Commands(), (std::vector<std::string>{"require a", "require b if loaded"}));
        EXPECT_EQ(g_windowOpen, 1u);
        EXPECT_EQ(plr_CanInstallAdapter(), 0u);
        // Two plug-ins are required, so ISO 8859-1 gives one notice after each, 2 in all, and
        // UTF-8 gives none.
        EXPECT_EQ(g_announced, mode == ENCODING_UTF8 ? 0 : 2);
        ASSERT_EQ(g_displayCalls.size(), 1u);
        ASSERT_EQ(g_displayCalls[0].args.size(), 2u);
        // The hide request came from the plug-ins, not from the applet, which declares no display.
        // It reaches the default display as hidden=1 in the second argument of the recorded call.
        EXPECT_NE(g_displayCalls[0].args[1].find("hidden=1"), std::string::npos) << g_displayCalls[0].args[1];
    }
}

// ---------------------------------------------------------------------------------------------
// The parser without the display library

struct SectionCase {
    // Used twice: as the suffix of the test's name and, through it, as the hint which section
    // broke.
    const char *name;
    mvasm::AppletSection section;
};

class WithoutDisplayReaders : public apltest::AppletTest, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(WithoutDisplayReaders, ItsSectionsCannotBeFollowed)
{
    // SetUp has already lent the display readers, so they must be taken away before the load.
    disp_UnregisterAppletHooks();
    mvasm::AppletOptions o;
    // The section under test has no length the parser could skip by, so the title behind it cannot
    // be reached. A title of "after" would mean that the parser had guessed.
    o.sections = {GetParam().section, mvasm::SectionText(11, "after")};
    EXPECT_EQ(LoadWith(o), ERR_UNSUPPORTEDFEAT);
    EXPECT_STREQ(settings->title, "");
}

// One display record up to the end of the part that records of each type share: type byte, eight
// words, loader, adapter and a tag count of 0. The display's own rows are left out, since without
// a reader the parser gives up before them.
apltest::Bytes DeclaredDisplayRecord()
{
    apltest::Bytes d;
    apltest::PutU32(d, 1);
    d.push_back(DECL_DISPLAY);
    // id 2, no name or data, no extras, line 0
    for (int i = 0; i < 8; i++)
        apltest::PutU32(d, i == 0 ? 2 : 0);
    apltest::PutStr(d, "");
    apltest::PutStr(d, "");
    apltest::PutU32(d, 0);
    return d;
}

// Payloads are laid out byte by byte, high byte first: {0, 10, 0, 20} is a size of 10 by 20, and
// the scale section is a flag byte, the words 1 and 2, and another flag byte.
INSTANTIATE_TEST_SUITE_P(
    Sections, WithoutDisplayReaders,
    ::testing::Values(SectionCase{"Size", Sec(3, {0, 10, 0, 20})}, SectionCase{"Flag", Sec(18, {1})},
                      SectionCase{"Scale", Sec(28, {1, 0, 0, 0, 1, 0, 0, 0, 2, 0})},
                      SectionCase{"Backfill", Sec(17, {1, 0, 0, 0, 9})},
                      SectionCase{"DeclaredDisplay", Sec(2, DeclaredDisplayRecord())}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Start-up fills the slots, shutdown empties them

TEST(HookLifecycle, StartUpFillsTheSlotsOfTheBuiltLibrariesAndShutdownEmptiesThem)
{
    auto *ctx = static_cast<PlayerContext *>(os_Alloc(sizeof(PlayerContext), 1));
    auto *settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
    apl_InitSettings(settings);
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    // The applet path names no file and plr_Init must still answer 0, so the slots are filled by
    // start-up itself and not by loading an applet. The arrays are writable because argv takes
    // char pointers.
    char arg0[] = "marivelleplayer", arg1[] = "-QUIET", arg2[] = "/nonexistent/applet.mva";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    ASSERT_EQ(plr_Init(L, ctx, settings, 3, argv), 0);

    // Types whose library lends both halves of a row, a preload function and a reader for the type
    // part. Types with one half only are checked apart below.
    const uint32_t lent[] = {DECL_BGPIC, DECL_BRUSH,  DECL_ANIM,   DECL_SPRITE,
                             DECL_DISPLAY, DECL_MENU, DECL_PALETTE, DECL_ICON};
    for (uint32_t type : lent) {
        EXPECT_NE(apl_DeclaredTypeRow(type).preload, nullptr) << type;
        EXPECT_NE(apl_DeclaredTypeRow(type).reader.read, nullptr) << type;
    }
    // The dos library realises files, directories and catalogs; only the trees have a type part.
    for (uint32_t type : {DECL_FILE, DECL_DIRECTORY, DECL_CATALOG})
        EXPECT_NE(apl_DeclaredTypeRow(type).preload, nullptr) << type;
    EXPECT_EQ(apl_DeclaredTypeRow(DECL_FILE).reader.read, nullptr);
    EXPECT_NE(apl_DeclaredTypeRow(DECL_DIRECTORY).reader.read, nullptr);
    EXPECT_NE(apl_DeclaredTypeRow(DECL_CATALOG).reader.read, nullptr);
    // The text library realises declared fonts; they have no type part.
    for (uint32_t type : {DECL_FONT, DECL_FONT2}) {
        EXPECT_NE(apl_DeclaredTypeRow(type).preload, nullptr) << type;
        EXPECT_EQ(apl_DeclaredTypeRow(type).reader.read, nullptr) << type;
    }
    EXPECT_NE(apl_IconService().buildApplicationIcon, nullptr);
    EXPECT_NE(apl_PluginService().requirePlugin, nullptr);
    EXPECT_NE(apl_PluginService().stringsAre8Bit, nullptr);
    EXPECT_NE(apl_FontService().initFonts, nullptr);
    EXPECT_NE(apl_DisplayService().readDefaultDisplaySection, nullptr);
    EXPECT_NE(apl_ImageCacheService().flushCache, nullptr);
    EXPECT_NE(apl_PrefsSerializer().writeItems, nullptr);

    // Gets the VM and both blocks, and the test uses none of the three afterwards. Only the slots,
    // which live outside them, are looked at from here on.
    plr_Shutdown(0, L, ctx, settings);
    for (uint32_t type : {DECL_FILE, DECL_DIRECTORY, DECL_CATALOG})
        EXPECT_EQ(apl_DeclaredTypeRow(type).preload, nullptr) << type;
    for (uint32_t type : lent) {
        EXPECT_EQ(apl_DeclaredTypeRow(type).preload, nullptr) << type;
        EXPECT_EQ(apl_DeclaredTypeRow(type).reader.read, nullptr) << type;
    }
    EXPECT_EQ(apl_PluginService().requirePlugin, nullptr);
    EXPECT_EQ(apl_FontService().initFonts, nullptr);
    EXPECT_EQ(apl_IconService().buildApplicationIcon, nullptr);
    EXPECT_EQ(apl_DisplayService().readDefaultDisplaySection, nullptr);
    EXPECT_EQ(apl_ImageCacheService().flushCache, nullptr);
    EXPECT_EQ(apl_PrefsSerializer().writeItems, nullptr);
    // The run tags are process-wide, and this test passed -QUIET through a real command line, so
    // they are put back for the tests that follow.
    plr_ResetRunTags();
}

// ---------------------------------------------------------------------------------------------
// The preferences file and the serialize library

class PrefsSerializer : public ::testing::Test {
protected:
    mvtest::TempDir home;
    // Built from home.path, so home has to stay declared before it. HOME points into the temporary
    // folder, which keeps the user's own preferences out of the test.
    mvtest::EnvScope env{{"HOME", home.path}};
    VMState *L = nullptr;
    AppletSettings settings{};

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        util_StrCopy(settings.identifier, sizeof settings.identifier, "hooks.test");
        // apl_WritePrefs and apl_ReadPrefs are handed only the VM, so the settings reach them
        // through this registry entry. The identifier set above becomes the file's name.
        vm_SetRegistryPointer(L, "applet", &settings);
        // Leaves the table {a = 7} at stack index 1, the index the tests pass to apl_WritePrefs.
        // The table made later to read into lands at index 2.
        vm_NewTable(L);
        vm_PushCString(L, "a");
        vm_PushNumber(L, 7);
        vm_SetTable(L, 1);
    }
    void TearDown() override
    {
        serialize_UnregisterPrefsSerializer();
        vm_CloseState(L);
    }

    // A folder that does not exist counts as no files. Names with a leading dot are left out,
    // which also drops the "." and ".." entries.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        if (DIR *d = opendir((home.path + "/.marivelle-kit/preferences").c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    // The index must be absolute, because the key is pushed before the table is looked up. A
    // missing field converts to 0, so 0 stands for "not there"; the stack is left as it was found.
    double FieldA(int32_t index)
    {
        vm_PushCString(L, "a");
        vm_GetTable(L, index);
        const double v = vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        return v;
    }
};

// Without the serialize library no serializer is found, the built-in one included, and the
// file the save began is taken away again.
TEST_F(PrefsSerializer, WithoutTheLibraryNothingIsWrittenOrRead)
{
    for (const char *name : {"inbuilt", "default"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(apl_WritePrefs(L, 1, name, nullptr), ERR_FINDPLUGIN);
        // The error carries the name the caller asked for, so the two rounds of the loop give
        // different arguments.
        EXPECT_STREQ(err_Words().stringArg, name);
        EXPECT_TRUE(Files().empty());
    }

    serialize_RegisterPrefsSerializer();
    ASSERT_EQ(apl_WritePrefs(L, 1, "inbuilt", nullptr), 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"hooks.test"}));
    EXPECT_EQ(mvtest::readFile(home.path + "/.marivelle-kit/preferences/hooks.test").substr(0, 4), "PRFS");

    serialize_UnregisterPrefsSerializer();
    vm_NewTable(L);
    // The file written above is still on disk, so the failure comes from the missing serializer
    // and not from missing data.
    EXPECT_EQ(apl_ReadPrefs(L, 2, "inbuilt", nullptr), ERR_FINDPLUGIN);
    EXPECT_EQ(FieldA(2), 0);  // left as it was

    serialize_RegisterPrefsSerializer();
    ASSERT_EQ(apl_ReadPrefs(L, 2, "inbuilt", nullptr), 0);
    // The 7 can only have come from the file, since table 2 was made empty and the failed read
    // left it so.
    EXPECT_EQ(FieldA(2), 7);
}

}  // namespace
