// Preloading declared objects: the calls the commands receive, the error location of a failing
// declaration, the phases, and the release of the unpacked applet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apl_preload_fixture.h"
#include "core/capture.h"
#include "display/disp.h"
#include "display/disp_declared.h"
#include "display/disp_desc.h"
#include "gfx/gfx_declared.h"

using namespace preloadtest;
using apltest::Sec;

namespace {

// Packs the four signed values as consecutive 16-bit words in the order x, y, w, h. A negative
// value goes through its two's complement form: -20 is stored as 65516, and the expected argument
// "-20" shows that it is read back as signed.
Bytes Button(int16_t x, int16_t y, int16_t w, int16_t h)
{
    Bytes b;
    for (int16_t v : {x, y, w, h})
        apltest::PutU16(b, uint16_t(v));
    return b;
}

// ---------------------------------------------------------------------------------------------
// The generic call and the other command calls

struct CallCase {
    const char *name;
    // Filled by position: type, id, name, linked bytes, two numbers whose meaning depends on the
    // type, line, loader, adapter, user tags, then the bytes of the type's own part. The two
    // numbers are transparency and flags for a brush, but major and minor version for a plug-in.
    Decl decl;
    const char *command;
    // Arguments in the text form the recording commands produce: strings keep their quotes, and a
    // table is written as one string with its keys in sorted order. An expected table must
    // therefore list its keys alphabetically.
    std::vector<std::string> args;
};

class CommandCalls : public PreloadTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CommandCalls, ReceiveTheIdTheFileAndTheOptionsOfTheRecord)
{
    const CallCase &c = GetParam();
    // Loading parses the applet into declared objects and preloading acts on them, so Load has to
    // succeed first.
    ASSERT_EQ(Load(DeclaringApplet({c.decl})), 0);
    ASSERT_EQ(Preload(), 0);
    // A fatal check, because the lines below index the first call and would read past the end of
    // an empty list.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].command, c.command);
    EXPECT_EQ(g_calls[0].args, c.args);
}

// Optional parts show up only when they are given: a music with 0 in its extra number gets two
// arguments, while 1 adds {timedprotracker=1}. Tag names arrive in lower case, so "Quality"
// becomes quality. The brush's 0xFF00FF is 16711935, which the six-digit number format prints as
// 1.67119e+07.
INSTANTIATE_TEST_SUITE_P(
    Types, CommandCalls,
    ::testing::Values(
        CallCase{"PlainMusic", {DECL_MUSIC, 3, "song.mod"}, "openmusic", {"3", "\"song.mod\""}},
        CallCase{"TimedMusic",
                 {DECL_MUSIC, 3, "song.mod", {}, 1},
                 "openmusic",
                 {"3", "\"song.mod\"", "{timedprotracker=1}"}},
        CallCase{"SampleExtra", {DECL_SAMPLE, 4, "a.wav", {}, 7}, "loadsample", {"4", "\"a.wav\"", "{hardware=0}"}},
        CallCase{"SampleLoaderAdapter",
                 {DECL_SAMPLE, 4, "a.wav", {}, 0, 0, 0, "myloader", "myadapter"},
                 "loadsample",
                 {"4", "\"a.wav\"", "{adapter=\"myadapter\",loader=\"myloader\"}"}},
        CallCase{"VideoTags",
                 {DECL_VIDEO, 9, "v.avi", {}, 0, 0, 0, "", "", {{"Quality", "high"}}},
                 "openvideo",
                 {"9", "\"v.avi\"", "{usertags={quality=\"high\"}}"}},
        CallCase{"IconFile", {DECL_ICONFILE, 2, "i.png"}, "loadicon", {"2", "\"i.png\""}},
        CallCase{"PaletteFile", {DECL_PALETTEFILE, 5, "p.iff", {}, 0, 0, 0, "inbuilt"}, "loadpalette",
                 {"5", "\"p.iff\"", "{loader=\"inbuilt\"}"}},
        CallCase{"Button", {DECL_BUTTON, 6, "", {}, 0, 0, 0, "", "", {}, Button(10, -20, 30, 40)}, "createbutton",
                 {"6", "10", "-20", "30", "40"}},
        CallCase{"Key", {DECL_KEY, 7, "ESC"}, "createkeydown", {"7", "\"ESC\""}},
        // Brushes reach their load command through the graphics core, which adds the
        // declaration's own load options.
        CallCase{"Brush", {DECL_BRUSH, 8, "b.png", {}, 0xFF00FF, 1 | 2}, "loadbrush",
                 {"8", "\"b.png\"", "{loadalpha=1,transparency=1.67119e+07}"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PreloadTest, EachObjectRunsQuietWithItsCommandAndLineThenTheLocationIsReset)
{
    // An arbitrary line that no declaration uses. Finding 77 again at the end shows that
    // preloading restores the earlier line instead of leaving 15, the line of the last object.
    vm_Words().currentLine = 77;
    // Starts at 0, so the 1 that the commands observe must come from preloading itself.
    ctx->quiet = 0;
    ASSERT_EQ(Load(DeclaringApplet({{DECL_BRUSH, 1, "b.png", {}, uint32_t(-1), 0, 12},
                                    {DECL_WARNING, 0, "careful", {}, 0, 0, 13},
                                    {DECL_PLUGIN2, 0, "extra", {}, 0, 0, 14},
                                    {DECL_SAMPLE, 2, "s.wav", {}, 0, 0, 15}})),
              0);
    {
        // Capturing covers only the preloading, and the block ends it before the checks on the
        // recorded calls run.
        StdoutCapture out;
        ASSERT_EQ(Preload(), 0);
        EXPECT_EQ(out.finish(), "*** WARNING careful ***\n");
    }
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].command, "loadbrush");
    EXPECT_EQ(g_calls[0].function, "LoadBrush");
    EXPECT_EQ(g_calls[0].line, 12);
    EXPECT_EQ(g_calls[1].function, "LoadSample");
    EXPECT_EQ(g_calls[1].line, 15);
    // These values were sampled while each command ran. They have to be compared with the checks
    // after the loop, where the same tags are back to 0.
    for (const Call &c : g_calls) {
        EXPECT_EQ(c.quiet, 1u);
        EXPECT_EQ(c.preloading, 1u);
        EXPECT_EQ(c.lineInfo, 1u);
    }
    // No transparent colour: no "transparency" key.
    EXPECT_EQ(g_calls[0].args.size(), 3u);
    // A brush gets its options table even when there is nothing to put in it, unlike a music or
    // sample, whose third argument is left out.
    EXPECT_EQ(g_calls[0].args[2], "{}");
    // "----" is the name that stands for no current function, so a later error is not blamed on
    // the last preloaded command.
    EXPECT_STREQ(err_Words().currentFunction, "----");
    EXPECT_EQ(vm_Words().currentLine, 77);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_QUIET), 0u);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_PRELOADING), 0u);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_LINEINFO), 0u);
    // After a successful run the list of declarations is gone. Tests that want to inspect it have
    // to make an object fail.
    EXPECT_EQ(settings->declaredObjects, nullptr);
}

TEST_F(PreloadTest, WarningsAreSilentWithNoDebug)
{
    ASSERT_EQ(Load(DeclaringApplet({{DECL_WARNING, 0, "careful"}})), 0);
    // The same kind of declaration prints its text when this flag is clear, so the empty output
    // below depends on the flag alone. Preloading still succeeds.
    plr_Globals.noDebugOutput = 1;
    StdoutCapture out;
    ASSERT_EQ(Preload(), 0);
    EXPECT_EQ(out.finish(), "");
}

// ---------------------------------------------------------------------------------------------
// Failing declarations

struct FailCase {
    const char *name;
    Decl decl;
    // Empty for the plug-in case: there the error comes from the plug-in not being found, so no
    // command has to be made to fail.
    const char *command;
    int32_t behaviour;  // code returned, -1 raised
    // The code Preload must return. It equals the behaviour when the command returns an error, but
    // a raised error (-1) has its own code, here ERR_NUMEXPECTED.
    int32_t code;
    const char *function;
};

class FailingDeclarations : public PreloadTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailingDeclarations, EndPreloadingWithTheCodeAtTheDeclaration)
{
    const FailCase &c = GetParam();
    // Has to be set before Preload, since the command looks up its behaviour when it is called.
    g_fail[c.command] = c.behaviour;
    ASSERT_EQ(Load(DeclaringApplet({c.decl, {DECL_SAMPLE, 9, "later.wav", {}, 0, 0, 99}})), 0);
    EXPECT_EQ(Preload(), c.code);
    EXPECT_STREQ(err_Words().currentFunction, c.function);
    EXPECT_EQ(vm_Words().currentLine, int32_t(c.decl.line));
    // Stays at 1 after a failure, whereas a successful run clears it. The function and line
    // checked above then remain valid for whoever reports the error.
    EXPECT_EQ(plr_GetRunTag(RUNTAG_LINEINFO), 1u);
    // Nothing after the failing declaration is loaded; the records stay for shutdown.
    for (const Call &call : g_calls)
        EXPECT_NE(call.command, "loadsample");
    EXPECT_NE(settings->declaredObjects, nullptr);
    // The stack must be balanced on both failure paths, including the one where the command raises
    // and never returns normally.
    EXPECT_EQ(vm_GetTop(L), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FailingDeclarations,
    ::testing::Values(FailCase{"BrushReturns", {DECL_BRUSH, 1, "b.png", {}, 0, 0, 21}, "loadbrush",
                               ERR_FINDBRUSH, ERR_FINDBRUSH, "LoadBrush"},
                      FailCase{"BrushRaises", {DECL_BRUSH, 1, "b.png", {}, 0, 0, 22}, "loadbrush", -1,
                               ERR_NUMEXPECTED, "LoadBrush"},
                      FailCase{"MusicReturns", {DECL_MUSIC, 1, "m.mod", {}, 0, 0, 23}, "openmusic", ERR_MEM,
                               ERR_MEM, "OpenMusic"},
                      FailCase{"RequiredPlugin", {DECL_PLUGIN, 0, "missing", {}, 2, 3, 24}, "", 0,
                               ERR_REQUIREPLUGIN, "@REQUIRE"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PreloadTest, ADeclarationWhoseCommandIsMissingFailsAtTheDeclaration)
{
    // Stores nil under the command's name in the globals table, so the lookup during preloading
    // finds nothing to call.
    vm_PushCString(L, "openmusic");
    vm_PushNil(L);
    vm_SetTable(L, VM_GLOBALSINDEX);
    ASSERT_EQ(Load(DeclaringApplet({{DECL_MUSIC, 1, "m.mod", {}, 0, 0, 31}})), 0);
    EXPECT_EQ(Preload(), ERR_FUNCDECLA);
    EXPECT_STREQ(err_Words().currentFunction, "OpenMusic");
    EXPECT_EQ(vm_Words().currentLine, 31);
    EXPECT_EQ(vm_GetTop(L), 0);
}

TEST_F(PreloadTest, AMissingPluginIsNamedWithItsVersionAndAdaptersAreForbiddenAgain)
{
    ASSERT_EQ(Load(DeclaringApplet({{DECL_PLUGIN, 0, "plugins/missing.mvp", {}, 2, 3, 5}})), 0);
    EXPECT_EQ(Preload(), ERR_REQUIREPLUGIN);
    char text[256];
    err_GetErrorText(ERR_REQUIREPLUGIN, text, sizeof text);
    // The message takes only the file part of the declared path and joins the two version numbers
    // with a dot: "plugins/missing.mvp" with 2 and 3 gives "missing.mvp 2.3".
    EXPECT_STREQ(text, "This program requires missing.mvp 2.3!");
    // The permission to install adapters must be withdrawn on the failure path too, not only after
    // a complete run.
    EXPECT_EQ(plr_CanInstallAdapter(), 0u);
    // Nothing was loaded before the plug-ins.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(PreloadTest, APluginActedOnOnlyWhenLoadedIsNoRequirement)
{
    // Granted beforehand so that the 0 checked after preloading proves the permission was taken
    // away, rather than never having been given.
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(Load(DeclaringApplet({{DECL_PLUGIN2, 0, "optional", {}, 1, 0, 5}, {DECL_KEY, 1, "a"}})), 0);
    EXPECT_EQ(Preload(), 0);
    EXPECT_EQ(plr_CanInstallAdapter(), 0u);
    // The one call belongs to the key. The absent optional plug-in neither stops preloading nor
    // leaves a call of its own.
    EXPECT_EQ(g_calls.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Linked data and the unpacked applet

enum class Form { Plain, PackedMemory, PackedFile, Joined, JoinedPacked };

struct LinkCase {
    const char *name;
    Form form;
};

class LinkedData : public PreloadTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedData, ArrivesAsAChunkNameOfTheLinkedBytes)
{
    const LinkCase &c = GetParam();
    // The first byte lies outside ASCII, which checks that the data travels as raw bytes. The hex
    // escape ends at the P because P is not a hex digit.
    const std::string pixels = "\x89PNG-linked-pixels";
    Bytes applet = DeclaringApplet({{DECL_BRUSH, 4, "gfx/logo.png", Bytes(pixels.begin(), pixels.end()), uint32_t(-1)}});
    std::string file = "test.mva";
    // Packing comes before the program bytes are put in front, so in the joined form the offset
    // points at the start of the packed applet.
    if (c.form != Form::Plain && c.form != Form::Joined)
        applet = mvasm::PackApplet(applet);
    // Must be chosen before Load, because that is where the applet is unpacked, either to memory
    // or to a temporary file.
    ctx->unpackToFile = c.form == Form::PackedFile ? 1 : 0;
    if (c.form == Form::Joined || c.form == Form::JoinedPacked) {
        // Filler standing for the executable the applet is attached to. Its length and
        // joinedOffset have to agree: with 2000 bytes in front, the applet's first byte is at
        // offset 2000.
        Bytes program(2000, 0x55);
        program.insert(program.end(), applet.begin(), applet.end());
        applet = program;
        plr_Globals.isJoined = 1;
        plr_Globals.joinedOffset = 2000;
        file = "program";
    }
    ASSERT_EQ(Load(applet, file), 0);
    // Copied before Preload, which clears the pointer and removes the file. In the forms without a
    // temporary file the pointer is null, so an empty string takes its place and the check on the
    // disk is skipped.
    const std::string tempFile = plr_Globals.appletTempFile ? plr_Globals.appletTempFile : "";
    ASSERT_EQ(Preload(), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    ASSERT_EQ(g_calls[0].args.size(), 3u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The leading quote is there because recorded strings keep their quotes. The rest of the name
    // is not fixed.
    EXPECT_EQ(g_calls[0].args[1].rfind("\":::chunk", 0), 0u) << g_calls[0].args[1];
    // The bytes were read through the chunk name during the call, so this shows the name could be
    // opened at that moment, before the unpacked applet was released.
    EXPECT_EQ(g_calls[0].data, pixels);
    // Nothing reads the unpacked applet any more: it is gone as soon as preloading ends.
    EXPECT_EQ(plr_Globals.unpackedApplet, nullptr);
    EXPECT_EQ(plr_Globals.appletTempFile, nullptr);
    if (!tempFile.empty()) {
        struct stat st;
        EXPECT_NE(stat(tempFile.c_str(), &st), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, LinkedData,
                         ::testing::Values(LinkCase{"Plain", Form::Plain}, LinkCase{"PackedMemory", Form::PackedMemory},
                                           LinkCase{"PackedFile", Form::PackedFile},
                                           LinkCase{"Joined", Form::Joined},
                                           LinkCase{"JoinedPacked", Form::JoinedPacked}),
                         [](const auto &info) { return std::string(info.param.name); });

Bytes LinkedFileSection()
{
    Bytes d;
    PutU32(d, 1);
    PutU32(d, 0);
    PutStr(d, "data.txt");
    // Matches the number of content bytes appended next, so the two have to change together.
    PutU32(d, 3);
    d.insert(d.end(), {'a', 'b', 'c'});
    return d;
}

struct KeepCase {
    const char *name;
    std::vector<Decl> decls;
    // Adds the linked file section to the applet, which is a reason to keep the unpacked data that
    // does not depend on the declarations.
    bool linkedFile;
};

class UnpackedAppletKept : public PreloadTest, public ::testing::WithParamInterface<KeepCase> {};

// The counterpart of LinkedData: there the command is done with the bytes once it returns, while
// here something may still read them after preloading.
TEST_P(UnpackedAppletKept, WhileAReaderRemains)
{
    const KeepCase &c = GetParam();
    std::vector<mvasm::AppletSection> more;
    if (c.linkedFile)
        more.push_back(Sec(26, LinkedFileSection()));
    ASSERT_EQ(Load(mvasm::PackApplet(DeclaringApplet(c.decls, more))), 0);
    // Shows that Load really produced an unpacked applet. Without this a later failure could not
    // be told from one that was never unpacked.
    ASSERT_NE(plr_Globals.unpackedApplet, nullptr);
    ASSERT_EQ(Preload(), 0);
    EXPECT_NE(plr_Globals.unpackedApplet, nullptr);
}

// Each case has exactly one reason to keep the data. The key declaration carries no linked bytes,
// so in the first case only the linked file section counts; in the other two it is the
// declaration's own bytes.
INSTANTIATE_TEST_SUITE_P(
    Readers, UnpackedAppletKept,
    ::testing::Values(KeepCase{"LinkedFiles", {{DECL_KEY, 1, "a"}}, true},
                      KeepCase{"FileWithLinkedData", {{DECL_FILE, 1, "f.txt", {'x', 'y'}}}, false},
                      KeepCase{"VideoWithLinkedData", {{DECL_VIDEO, 1, "v.avi", {'x', 'y'}}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PreloadTest, AMusicThatStillReadsKeepsTheUnpackedAppletUntilItLetsGo)
{
    g_retainOnOpenMusic = true;
    ASSERT_EQ(Load(mvasm::PackApplet(DeclaringApplet({{DECL_MUSIC, 1, "m.mod", {'M', 'K'}}}))), 0);
    ASSERT_EQ(Preload(), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].data, "MK");
    EXPECT_NE(plr_Globals.unpackedApplet, nullptr);
    // One release is enough to free the data, because preloading has already given up its own hold
    // and the music's is the last.
    apl_ReleaseUnpackedApplet();  // the music lets go
    EXPECT_EQ(plr_Globals.unpackedApplet, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Display options and the object-data loader

TEST_F(PreloadTest, CommandLineDisplayOptionsGoToDisplayOneOrToEveryDisplay)
{
    DisplayDesc d;
    gfx_InitDisplayDesc(&d);
    // Both displays start from the same description, yet each must own a separate one: writing
    // options to display 1 may not show up in display 2. The local d stays unchanged and supplies
    // the expected defaults.
    for (uint32_t id : {1u, 2u})
        apl_AddDeclaredObject(settings, DECL_DISPLAY, id, nullptr, nullptr, nullptr, nullptr, &d);
    settings->displayMode = 2;
    settings->screenWidth = 800;
    settings->windowWidth = 320;
    settings->scaleFactor = 2.0;
    settings->hideTitleBar = 1;
    settings->displayFlags = 0x10;
    util_StrCopy(settings->xServer, sizeof settings->xServer, ":1");
    disp_ApplyOptionsToDeclared(settings, ctx);
    const DisplayDesc *one = disp_FindDeclaredDisplay(settings, 1);
    // Objects are listed in the order they were added, so the second entry is display 2. The
    // pointer is used again after the second call, which relies on options being written into the
    // description in place.
    const DisplayDesc *two = static_cast<DisplayDesc *>(settings->declaredObjects->next->typeData);
    EXPECT_EQ(one->mode.mode, 2);
    EXPECT_EQ(one->mode.screenWidth, 800);
    // No height was given as an option, so the description's own value survives beside the new
    // width of 800.
    EXPECT_EQ(one->mode.screenHeight, d.mode.screenHeight);
    EXPECT_EQ(one->restoreWidth, 320);
    EXPECT_DOUBLE_EQ(one->scaleFactor, 2.0);
    EXPECT_EQ(one->mode.backfill.hideTitleBar, 1u);
    // Option flags are added to the declared ones instead of replacing them.
    EXPECT_EQ(one->flags, d.flags | 0x10);
    EXPECT_STREQ(one->xServer, ":1");
    EXPECT_EQ(two->mode.mode, d.mode.mode);
    ctx->allDisplays = 1;
    disp_ApplyOptionsToDeclared(settings, ctx);
    EXPECT_EQ(two->mode.mode, 2);
}

TEST_F(PreloadTest, ObjectDataReadsTheNameFromTheBaseIntoATerminatedBuffer)
{
    const std::string path = Path("obj.bin");
    packtest::WriteAll(path, Bytes{'j', 'u', 'n', 'k', 'N', 'A', 'M', 'E', 'X'});
    FileHandle *f = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // An arbitrary position away from the start, so the later check can tell a restored position
    // from a rewound file.
    file_Seek(f, 2, SEEK_BEGINNING);
    DeclaredObject o{};
    // Counted from the base passed to the loader: base 2 plus offset 2 is byte 4, the N. Four
    // bytes give "NAME", and the X behind them would show up in the string if the terminator were
    // missing.
    o.nameOffset = 2;
    o.nameSize = 4;
    ASSERT_EQ(apl_LoadObjectData(f, 2, &o, "container.mva"), 0);
    ASSERT_NE(o.name, nullptr);
    EXPECT_STREQ(o.name, "NAME");
    EXPECT_STREQ(o.container, "container.mva");
    EXPECT_EQ(file_Seek(f, 0, SEEK_CURRENT), 2);  // back where it was
    // Base 2 plus offset 6 is byte 8, the last of nine, so only one of the four requested bytes
    // exists and the read fails.
    o.nameOffset = 6;  // runs past the end
    EXPECT_EQ(apl_LoadObjectData(f, 2, &o, "container.mva"), ERR_READ);
    // A failed read leaves the earlier name in place, so it is still valid and is freed once
    // below.
    EXPECT_STREQ(o.name, "NAME");
    // The name is a separate allocation that the caller has to release.
    os_Free(o.name);
    file_Close(f);
}

}  // namespace

namespace {

// The default display is declared before the objects load, so a failing object leaves it in the
// list for inspection.
class DefaultDisplay : public PreloadTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DefaultDisplay, IsAddedWithTheCommandLineOptionsUnlessTheAppletForbidsThem)
{
    const uint32_t noUser = GetParam();
    ctx->noUserDefaultDisplay = noUser;
    settings->screenDepth = 16;
    g_fail["loadbrush"] = ERR_FINDBRUSH;
    ASSERT_EQ(Load(DeclaringApplet({{DECL_BRUSH, 1, "b.png"}})), 0);
    ASSERT_EQ(Preload(), ERR_FINDBRUSH);
    DeclaredObject *o = settings->declaredObjects;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, uint32_t(DECL_BRUSH));
    // The default display is appended behind the applet's own objects, hence second in the list
    // after the brush.
    ASSERT_NE(o->next, nullptr);
    EXPECT_EQ(o->next->type, uint32_t(DECL_DISPLAY));
    EXPECT_EQ(o->next->id, 1u);
    const DisplayDesc *d = disp_FindDeclaredDisplay(settings, 1);
    ASSERT_NE(d, nullptr);
    DisplayDesc fresh;
    gfx_InitDisplayDesc(&fresh);
    // With 0 the command line's depth of 16 is applied. With 1 the display is still added, but
    // keeps the depth of a freshly initialised description.
    EXPECT_EQ(d->mode.screenDepth, noUser ? fresh.mode.screenDepth : 16);
}

INSTANTIATE_TEST_SUITE_P(Both, DefaultDisplay, ::testing::Values(0u, 1u));

// The image declarations' parts read by the readers the graphics library installs, as a version
// 11 applet stores them, reach the load commands as options.
TEST_F(PreloadTest, ImagePartsReachTheirLoadCommandsAsOptions)
{
    // Comes before Load so the readers are in place when the type parts of the declarations are
    // read.
    gfx_InstallDeclaredImageReaders();
    auto i16s = [](std::initializer_list<int16_t> values) {
        Bytes b;
        for (int16_t v : values)
            apltest::PutU16(b, uint16_t(v));
        return b;
    };
    // The records mix 8-, 16- and 32-bit fields with no padding, so each run of equal width is
    // built separately and the bytes are put end to end.
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    auto u32s = [](std::initializer_list<uint32_t> values) {
        Bytes b;
        for (uint32_t v : values)
            PutU32(b, v);
        return b;
    };
    // Size, position, no global alpha; hardware 0; scale 100 x 50 smooth, no display.
    const Bytes brush = join({i16s({32, 16, 1, 2, -1}), {0}, u32s({100, 50, 1, 0})});
    // From disk, the frame geometry, loop frames skipped, no deinterlacing.
    const Bytes anim = join({{1}, i16s({64, 48, 8, 4, 0, 0}), {1, 0}});
    // Six 16-bit values: 10 and 20 become width and height, the two 2s the frame count and frames
    // per row, and 3 and 4 the position x and y.
    const Bytes sprite = i16s({10, 20, 2, 2, 3, 4});
    // A colour fill; the gradient's record with no stops; scale 640 x 480; pen 5.
    const Bytes bgpic = join({{FILLCOLOR}, u32s({291, 0}), i16s({0}), u32s({0, 0, 0}), {LINEAR},
                              u32s({500000, 500000, 500000, 0}), {0}, u32s({640, 480, 0, 5})});
    // 0xFFFFFFFF means no transparent colour, which is why no transparency key appears in the
    // tables expected below.
    Decl b{DECL_BRUSH, 1, "b.png", {}, 0xFFFFFFFF};
    b.typePart = brush;
    Decl a{DECL_ANIM, 2, "a.gif", {}, 0xFFFFFFFF};
    a.typePart = anim;
    Decl s{DECL_SPRITE, 3, "s.png", {}, 0xFFFFFFFF};
    s.typePart = sprite;
    Decl p{DECL_BGPIC, 2, "p.png", {}, 0xFFFFFFFF};
    p.typePart = bgpic;
    // Calls are recorded in declaration order, so the indexes below follow this list. The anim and
    // the BGPic both use id 2, as ids are separate for each type.
    ASSERT_EQ(Load(DeclaringApplet({b, a, s, p})), 0);
    ASSERT_EQ(Preload(), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].command, "loadbrush");
    // Fields holding their "none" value produce no key: the global alpha of -1 and the display of
    // 0 are missing, while hardware=0 is written out.
    EXPECT_EQ(g_calls[0].args, (std::vector<std::string>{"1", "\"b.png\"",
                                                          "{hardware=0,height=16,scaleheight=50,scalewidth=100,"
                                                          "smoothscale=1,width=32,x=1,y=2}"}));
    EXPECT_EQ(g_calls[1].command, "loadanim");
    EXPECT_EQ(g_calls[1].args, (std::vector<std::string>{"2", "\"a.gif\"",
                                                          "{deinterlace=0,fpr=4,frames=8,fromdisk=1,height=48,"
                                                          "skiploopframes=1,width=64,x=0,y=0}"}));
    EXPECT_EQ(g_calls[2].command, "loadsprite");
    EXPECT_EQ(g_calls[2].args,
              (std::vector<std::string>{"3", "\"s.png\"", "{fpr=2,frames=2,height=20,width=10,x=3,y=4}"}));
    EXPECT_EQ(g_calls[3].command, "loadbgpic");
    // The gradient without stops leaves no trace in the options. The values 291 and 5 come back as
    // fillcolor and fillpen, and the smooth flag of 0 is still written because a scale is given.
    EXPECT_EQ(g_calls[3].args, (std::vector<std::string>{"2", "\"p.png\"",
                                                          "{fillcolor=291,fillpen=5,fillstyle=1,scaleheight=480,"
                                                          "scalewidth=640,smoothscale=0}"}));
}

TEST_F(PreloadTest, ADeclaredDisplayOneIsNotDuplicated)
{
    // The failing brush stops preloading before the list is released, so the displays can be
    // counted.
    g_fail["loadbrush"] = ERR_FINDBRUSH;
    DisplayDesc d;
    gfx_InitDisplayDesc(&d);
    ASSERT_EQ(Load(DeclaringApplet({{DECL_BRUSH, 1, "b.png"}})), 0);
    // Added after Load and before Preload, so it is already in the list when preloading decides
    // whether a default display is needed.
    apl_AddDeclaredObject(settings, DECL_DISPLAY, 1, nullptr, nullptr, nullptr, nullptr, &d);
    ASSERT_EQ(Preload(), ERR_FINDBRUSH);
    int displays = 0;
    for (DeclaredObject *o = settings->declaredObjects; o; o = o->next)
        displays += o->type == DECL_DISPLAY;
    // A default added regardless of the declared display would make this 2.
    EXPECT_EQ(displays, 1);
}

}  // namespace

namespace {

// A declared display reaches createdisplay as its id and the option table built from its
// description, with the declaration's line and "CreateDisplay" as the error location.
struct DeclaredDisplayCase {
    const char *name;
    // A plain function pointer, so the lambdas in the cases must not capture anything. It edits a
    // freshly initialised description, which keeps each case down to its differences from the
    // default.
    void (*change)(DisplayDesc *d);
    // Nonzero when the applet declares BGPic 1. It matters only for display 1 and only when the
    // description names no BGPic itself.
    uint32_t bgpic1;
    uint32_t pluginFlags;
    const char *table;
};

class DeclaredDisplayTable : public PreloadTest, public ::testing::WithParamInterface<DeclaredDisplayCase> {};

TEST_P(DeclaredDisplayTable, HoldsTheKeysOfTheDescription)
{
    const DeclaredDisplayCase &c = GetParam();
    DisplayDesc d;
    gfx_InitDisplayDesc(&d);
    c.change(&d);
    DeclaredObject obj{};
    obj.type = DECL_DISPLAY;
    obj.id = 1;
    obj.line = 7;
    // Points at the local description, which has to outlive the call below. The object is built by
    // hand, so no applet needs to be loaded.
    obj.typeData = &d;
    ASSERT_EQ(disp_CreateDeclaredDisplay(L, ctx, &obj, c.bgpic1, c.pluginFlags), 0);
    // Display calls are recorded in their own list, so the default display does not disturb the
    // counts other tests take from g_calls.
    ASSERT_EQ(g_displayCalls.size(), 1u);
    const Call &call = g_displayCalls[0];
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(call.args[0], "1");
    EXPECT_EQ(call.args[1], c.table);
    EXPECT_EQ(call.function, "CreateDisplay");
    EXPECT_EQ(call.line, 7);
    EXPECT_EQ(call.quiet, 1u);
}

// CreateDisplay's refusal is the declaration's error, located at its line under the command's
// name.
TEST_F(PreloadTest, ARefusedDeclaredDisplayFailsAtItsDeclaration)
{
    for (int32_t answer : {int32_t(ERR_WRONGUSAGE), int32_t(ERR_MONITORRANGE)}) {
        SCOPED_TRACE(answer);
        // Clears the location left by the previous round, so the second code cannot pass on the
        // first one's function and line.
        err_ResetLocation();
        g_fail["createdisplay"] = answer;
        DisplayDesc d;
        gfx_InitDisplayDesc(&d);
        DeclaredObject obj{};
        obj.type = DECL_DISPLAY;
        obj.id = 2;
        obj.line = 9;
        obj.typeData = &d;
        const int32_t e = disp_CreateDeclaredDisplay(L, ctx, &obj, 0, 0);
        EXPECT_EQ(e, answer);
        EXPECT_STREQ(err_Words().currentFunction, "CreateDisplay");
        EXPECT_EQ(vm_Words().currentLine, 9);
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Descriptions, DeclaredDisplayTable,
    ::testing::Values(
        DeclaredDisplayCase{"Initial", [](DisplayDesc *) {}, 0, 0,
                            "{active=0,backfill={hidetitlebar=0},color=0,desktop=0,fillstyle=1,height=480,"
                            "immersivemode=0,mode=\"windowed\",monitor=1,orientation=0,scrdepth=0,scrheight=0,"
                            "scrwidth=0,title=\"Marivelle\",width=640,x=-100000,y=-100000}"},
        // A named BGPic replaces the size and the fill; BGPic 1 stands in for display 1 when the
        // applet declares it. Plug-in requests hide, smooth and scale by the system.
        DeclaredDisplayCase{"BGPicAndRequests",
                            [](DisplayDesc *d) {
                                d->flags |= DISPDESC_FLAG_BGPIC | DISPDESC_FLAG_ACTIVE;
                                // Wins over BGPic 1, although this case also passes 1 for it: the
                                // table holds bgpic=4.
                                d->bgpic = 4;
                                // The field counts monitors from 0 and the option from 1, so 1
                                // here appears as monitor=2.
                                d->monitor = 1;
                            },
                            1, DISP_PLUGINREQ_HIDE | DISP_PLUGINREQ_SMOOTHSCALE | DISP_PLUGINREQ_SYSTEMSCALE,
                            "{active=1,backfill={hidetitlebar=0},bgpic=4,desktop=0,hidden=1,immersivemode=0,"
                            "mode=\"systemscale\",monitor=2,orientation=0,scrdepth=0,scrheight=0,scrwidth=0,"
                            "smoothscale=1,title=\"Marivelle\",x=-100000,y=-100000}"},
        DeclaredDisplayCase{"BGPic1OnlyForDisplay1", [](DisplayDesc *) {}, 1, 0,
                            "{active=0,backfill={hidetitlebar=0},bgpic=1,desktop=0,immersivemode=0,"
                            "mode=\"windowed\",monitor=1,orientation=0,scrdepth=0,scrheight=0,scrwidth=0,"
                            "title=\"Marivelle\",x=-100000,y=-100000}"},
        // Flags become their keys; the given-bits of smoothing, proportions and scale switching
        // bring their keys with the flag's value.
        DeclaredDisplayCase{"FlagsScalingAndRegions",
                            [](DisplayDesc *d) {
                                d->flags |= DISPF_BORDERLESS | DISPF_SCALEAUTO | DISPF_REMEMBERPOSITION;
                                // The given-bit is set without the flag for the proportions
                                // themselves, so the key appears with the value 0. A missing key
                                // would instead mean that nothing was said about proportions.
                                d->extraFlags |= DISPXF_KEEPPROPGIVEN | DISPXF_SCALESWITCH | DISPXF_VSYNC;
                                d->scaleFactor = 1.5;
                                // Only the width is set, so there is a scalewidth key but no
                                // scaleheight.
                                d->scaleWidth = 960;
                                d->restoreWidth = 300;
                                // The fields are type, x, y, width and height, and the region
                                // appears in the table under index 0.
                                d->dragRegions[0] = DisplayRegion{14, 1, 2, 3, 4};
                                // Has to be set along with the array entry, since it tells how
                                // many regions are in use.
                                d->dragCount = 1;
                                d->menu = 3;
                                // A number with no mode name, which shows that an unknown mode
                                // becomes "(not found)" rather than an error.
                                d->mode.mode = 55;
                                // Any backfill beyond the default expands the subtable from
                                // hidetitlebar alone to the full set of keys; kind 1 is named
                                // "color".
                                d->mode.backfill.kind = 1;
                                // Appears twice in the table, as color=255 and as startcolor=255.
                                d->mode.backfill.startColor = 0xFF;
                            },
                            0, 0,
                            "{__restorewidth=300,active=0,backfill={brush=0,brushfile=\"\",color=255,endcolor=-1,"
                            "hidetitlebar=0,scalepicture=0,smoothscale=0,startcolor=255,type=\"color\",x=-100000,"
                            "y=-100000},borderless=1,color=0,desktop=0,dragregion={0={height=4,type=14,width=3,x=1,"
                            "y=2}},fillstyle=1,height=480,immersivemode=0,keepproportions=0,menu=3,"
                            "mode=\"(not found)\",monitor=1,orientation=0,rememberposition=1,scalefactor=1.5,"
                            "scalemode=1,scaleswitch=1,scalewidth=960,scrdepth=0,scrheight=0,scrwidth=0,"
                            "title=\"Marivelle\",vsync=1,width=640,x=-100000,y=-100000}"},
        DeclaredDisplayCase{"TextureFill",
                            [](DisplayDesc *d) {
                                // The texture fill brings its brush and offset keys and drops the
                                // color key. Unlike a BGPic, it leaves width and height in the
                                // table.
                                d->fillStyle = FILLTEXTURE;
                                d->textureBrush = 2;
                                d->textureX = 5;
                                d->textureY = 6;
                                d->flags |= DISPDESC_FLAG_HIDDEN;
                            },
                            0, 0,
                            "{active=0,backfill={hidetitlebar=0},desktop=0,fillstyle=3,height=480,hidden=1,"
                            "immersivemode=0,mode=\"windowed\",monitor=1,orientation=0,scrdepth=0,scrheight=0,"
                            "scrwidth=0,texturebrush=2,texturex=5,texturey=6,title=\"Marivelle\",width=640,"
                            "x=-100000,y=-100000}"}),
    [](const ::testing::TestParamInfo<DeclaredDisplayCase> &i) { return std::string(i.param.name); });
