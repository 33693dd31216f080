// The plug-in manager and the plugin library with real plug-in files in a VM of their own: the
// plug-in folder search, requiring with every flag, library plug-ins in the globals, a named
// table and a method table, saver formats, and the five commands.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/player/plr_context.h"
#include "core/util/util.h"
#include "image/img_save.h"
#include "libs/sys.h"
#include "plugins/plug_fixture.h"
#include "plugins/plug_manager.h"
#include "plugins/plugin_lib.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

namespace fs = std::filesystem;
using plugtest::ErrorText;

// Each test gets its own temporary folder as the only sysroot path, a fresh VM with the plugin
// library's commands in its globals, and a report file whose path goes to the plug-ins through an
// environment variable. The tests judge calls into a plug-in by the lines found in that report,
// and loading by walking plug_PluginList.
class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/mvp_manager_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "Plugins");
        report_ = (dir_ / "report.txt").string();
        setenv("MVP_TEST_REPORT", report_.c_str(), 1);
        savedSysroot_ = plr_Globals.sysrootPaths;
        // Starting from a null head makes util_AddStringNode build a separate list holding only
        // dir_. The process-wide list stays whole in savedSysroot_ until TearDown puts it back.
        plr_Globals.sysrootPaths = nullptr;
        ASSERT_EQ(util_AddStringNode(&plr_Globals.sysrootPaths, dir_.c_str()), 0);
        plug_InstallEventHost();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(plugin_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }

    void TearDown() override
    {
        // This runs before the event types and the event host go, so the VM is closed and the
        // modules are unloaded while both still exist. If the test has already called it, it does
        // nothing.
        shutdown();
        plug_FreeEventTypes();
        plug_RemoveEventHost();
        evt_SetEventTypeList(nullptr);
        // The head here is the list built in SetUp. It must be freed before the saved pointer
        // overwrites it, or its nodes would be lost.
        util_FreeList(plr_Globals.sysrootPaths);
        plr_Globals.sysrootPaths = savedSysroot_;
        // The encoding is global, and an ASSERT that leaves a test halfway through its ISO 8859-1
        // pass would otherwise carry that setting into the next test.
        chr_SetEncoding(ENCODING_UTF8);
        unsetenv("MVP_TEST_REPORT");
        // With an error_code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The player's order: libraries freed while the VM lives, the modules after it closed.
    void shutdown()
    {
        // L doubles as the "still open" mark: a test may shut down early to read the closing
        // reports, and TearDown's second call then returns here.
        if (!L)
            return;
        plug_FreeLibraryPlugins(L);
        vm_CloseState(L);
        L = nullptr;
        plug_UnloadAll();
    }

    // The built test plug-in, under its own name or another, in the sysroot's plug-in folder.
    void install(const char *file, const std::string &as = "")
    {
        // A name given in "as" is used whole, extension included, while "file" alone gets ".mvp"
        // appended: "t" becomes Plugins/t.mvp. Installing the same name twice in one test throws,
        // because create_symlink refuses an existing path.
        fs::create_symlink(mvtest::PluginFile(file), dir_ / "Plugins" / (as.empty() ? std::string(file) + ".mvp" : as));
    }

    // Reading consumes the report: the file is deleted afterwards, so each call returns only the
    // lines written since the previous one. A missing file gives an empty list.
    std::vector<std::string> reports()
    {
        std::vector<std::string> lines;
        std::ifstream in(report_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        std::remove(report_.c_str());
        return lines;
    }

    // Counts exact matches but throws away the whole report with them, so two different lines
    // cannot be checked by two calls in a row; use reports() for that.
    size_t reported(const std::string &line)
    {
        const std::vector<std::string> lines = reports();
        return size_t(std::count(lines.begin(), lines.end(), line));
    }

    // Compares module names without regard to case and expects no ".mvp" in the argument. The
    // result is null when no such module is loaded, and the callers dereference it directly, so
    // they assert the load first.
    PluginBase *base(const char *module)
    {
        for (PluginNode *n = plug_PluginList; n; n = n->next)
            if (chr_StrCaseCmp(reinterpret_cast<const char *>(n->handle->base->words[PLUGWORD_MODULENAME]), module) == 0)
                return n->handle->base;
        return nullptr;
    }

    size_t loadedCount()
    {
        size_t n = 0;
        for (PluginNode *p = plug_PluginList; p; p = p->next)
            n++;
        return n;
    }

    // Calls the global command with string arguments (or, from pushArgs, any): the code and the
    // results as texts.
    int32_t call(const char *command, std::vector<std::string> args, std::vector<std::string> *results = nullptr,
                 const std::function<void()> &more = nullptr)
    {
        // An empty stack puts the function at index 1, which the argument count and the result
        // loop below both rely on.
        vm_SetTop(L, 0);
        vm_PushCString(L, command);
        vm_GetTable(L, VM_GLOBALSINDEX);
        for (const std::string &a : args)
            vm_PushCString(L, a.c_str());
        int n = int(args.size());
        // The callback may push any number of values after the strings, so the count is taken from
        // the stack, less the function itself. For "texts" followed by 3 and 4 the top is 4 and n
        // becomes 3.
        if (more) {
            more();
            n = vm_GetTop(L) - 1;
        }
        // -1 keeps every result. They replace the function and its arguments, so they start at
        // index 1.
        const int32_t code = vm_PCall(L, n, -1, 0);
        if (results) {
            results->clear();
            // After a failed call the loop does not run, so an error message left on the stack is
            // never taken for a result and the list stays empty.
            for (int i = 1; code == 0 && i <= vm_GetTop(L); i++)
                results->push_back(vm_ToString(L, i) ? vm_ToString(L, i) : "nil");
        }
        vm_SetTop(L, 0);
        return code;
    }

    // The value of a global command, or of a field of a global table, is a function.
    bool isFunction(const char *table, const char *name)
    {
        // The stack is emptied on entry and on every way out, so a test must not keep values on it
        // across this call.
        vm_SetTop(L, 0);
        if (table) {
            vm_PushCString(L, table);
            vm_GetTable(L, VM_GLOBALSINDEX);
            // A missing table answers false here; without the check the lookup below would index a
            // nil value.
            if (vm_Type(L, -1) != VT_TABLE) {
                vm_SetTop(L, 0);
                return false;
            }
            vm_PushCString(L, name);
            vm_GetTable(L, -2);
        } else {
            vm_PushCString(L, name);
            vm_GetTable(L, VM_GLOBALSINDEX);
        }
        const bool f = vm_Type(L, -1) == VT_FUNCTION;
        vm_SetTop(L, 0);
        return f;
    }

    // Null whenever no VM is open, which shutdown() depends on.
    VMState *L = nullptr;
    fs::path dir_;
    std::string report_;
    StringNode *savedSysroot_ = nullptr;
};

// A repeated request must hand back the very same PluginNode, so comparing pointers shows that no
// second load took place. The node count of 2 and the single "init FOO" line confirm it from the
// list's side and the plug-in's side.
TEST_F(Manager, TheSearchTriesNameThenUnderscoreNameInFolderOrderAndLoadsAFileOnce)
{
    install("_foo");
    install("t");
    PluginNode *node = nullptr;
    // "foo" is found as _foo.mvp; the module name FOO matches it.
    ASSERT_EQ(plug_LoadPlugin(L, "foo", PLUGLOAD_LIBRARY, &node), 0) << ErrorText(ERR_LOADPLUGIN);
    EXPECT_STREQ(node->name, "_foo.mvp");
    EXPECT_EQ(std::string(node->path), (dir_ / "Plugins/_foo.mvp").string());
    PluginNode *again = nullptr;
    EXPECT_EQ(plug_LoadPlugin(L, "foo", 0, &again), 0);
    EXPECT_EQ(again, node);
    // A plain name is searched under "name.mvp"; the loaded file answers every form of it.
    ASSERT_EQ(plug_LoadPlugin(L, "t", 0, &node), 0);
    EXPECT_STREQ(node->name, "t.mvp");
    for (const char *name : {"t.mvp", "T.MVP"}) {
        ASSERT_EQ(plug_LoadPlugin(L, name, 0, &again), 0);
        EXPECT_EQ(again, node) << name;
    }
    EXPECT_EQ(loadedCount(), 2u);
    EXPECT_EQ(reported("init FOO"), 1u);
    EXPECT_EQ(plug_LoadPlugin(L, "nosuch", 0, nullptr), ERR_LOADPLUGIN);
    EXPECT_EQ(ErrorText(ERR_LOADPLUGIN), "Error loading plugin \"nosuch\"!");
}

// One request per row on a fresh plug-in list: what it returns, whether RequirePlugin ran, and
// whether the plug-in is loaded afterwards.
struct RequireCase {
    const char *file;
    // Loads the file before the request, which separates "already loaded" from "loaded by this
    // request".
    bool preload;
    uint32_t flags;
    // The version asked for, compared as a pair. The error text names it only when one was given:
    // "t.mvp 2.1!" against plain "req.mvp!".
    int32_t version, revision;
    int32_t code;
    const char *text;  // the error's text, "" for none
    bool called;
    // Can be true beside an error: a plug-in refused for its version stays in the list.
    bool loaded;
};

TEST_F(Manager, RequiringFollowsEveryFlag)
{
    install("req");
    install("reqfile");
    install("t");
    // The three rows for t bracket its version 2.0: 2.1 is refused, 2.0 is met exactly, and 1.9
    // passes although its revision 9 is above 0, because the lower version decides first.
    const RequireCase cases[] = {
        {"req", false, PLUGLOAD_NOLOAD, 0, 0, ERR_REQUIREPLUGIN, "This program requires req.mvp!", false, false},
        {"req", false, PLUGLOAD_NOLOAD | PLUGLOAD_TOLERATE, 0, 0, 0, "", false, false},
        // A loaded plug-in under 0x10 is required only when it is a file or directory adapter.
        {"req", true, PLUGLOAD_NOLOAD, 0, 0, 0, "", false, true},
        {"reqfile", true, PLUGLOAD_NOLOAD, 0, 0, 0, "", true, true},
        {"nosuch", false, PLUGLOAD_IFLOADED, 0, 0, 0, "", false, false},
        {"nosuch", false, 0, 0, 0, ERR_REQUIREPLUGIN, "This program requires nosuch.mvp!", false, false},
        {"req", false, PLUGLOAD_IFLOADED | PLUGLOAD_APPLET, 0, 0, 0, "", false, false},
        {"req", true, PLUGLOAD_IFLOADED | PLUGLOAD_APPLET, 0, 0, 0, "", true, true},
        {"req", false, PLUGLOAD_TOLERATE, 3, 0, 0, "", false, true},
        {"req", false, PLUGLOAD_SKIPREQUIRE, 0, 0, 0, "", false, true},
        {"req", false, PLUGLOAD_NOREQUIRECALL, 0, 0, 0, "", false, true},
        {"req", false, PLUGLOAD_APPLET | PLUGLOAD_LIBRARY, 0, 0, 0, "", true, true},
        {"t", false, 0, 2, 1, ERR_REQUIREPLUGIN, "This program requires t.mvp 2.1!", false, true},
        {"t.mvp", false, 0, 1, 9, 0, "", true, true},
        {"t", false, 0, 2, 0, 0, "", true, true},
    };
    for (const RequireCase &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
        // Unloading also forgets that a plug-in was required; otherwise a later row for the same
        // file would see no RequirePlugin call.
        plug_UnloadAll();
        if (c.preload) {
            ASSERT_EQ(plug_LoadPlugin(L, c.file, 0, nullptr), 0);
        }
        // Drops the lines written by the previous row's unloading and by the preload, so that what
        // is read below comes from this request alone.
        reports();
        // A value no row expects, so the check at the end of the loop also proves that the word is
        // written when RequirePlugin is never called.
        uint32_t request = 0xDEAD;
        const int32_t code = plug_RequirePlugin(L, nullptr, c.file, c.version, c.revision, c.flags, nullptr, &request);
        EXPECT_EQ(code, c.code);
        if (code) {
            EXPECT_EQ(ErrorText(code), c.text);
        }
        const std::vector<std::string> lines = reports();
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        const bool called = std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
            return l.rfind("require ", 0) == 0;
        });
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(loadedCount(), c.loaded ? 1u : 0u);
        // The request word starts at 0; req answers 1 in it.
        EXPECT_EQ(request, called && std::string(c.file) == "req" ? 1u : 0u);
    }
}

TEST_F(Manager, RequirePluginIsCalledOnceWithTheVersionAndTheUserTags)
{
    install("req");
    UserTag tag{};
    char name[] = "mode";
    // The tag only points at the local array, so the array has to outlive all three requests.
    tag.name = name;
    tag.number = 1;
    tag.size = 8;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(plug_RequirePlugin(L, nullptr, "req", 1, 5, PLUGLOAD_LIBRARY, &tag, nullptr), 0);
    EXPECT_EQ(reported("require req 1.5 tags"), 1u);
    // The required state is kept twice, in the plug-in's own base and in the list node, and both
    // must agree. The head of the list is req, the only plug-in loaded here.
    EXPECT_EQ(base("req")->words[PLUGWORD_REQUIRED], 1u);
    EXPECT_EQ(plug_PluginList->required, 1u);
}

TEST_F(Manager, ALibraryInTheGlobalsWithItsConstantsInitialisedOnceAndFreedWhileTheVMLives)
{
    install("lib");
    const int top = vm_GetTop(L);
    ASSERT_EQ(plug_LoadPlugin(L, "lib", PLUGLOAD_LIBRARY | PLUGLOAD_CONSTANTS, nullptr), 0);
    // InitLibrary left a value behind; the stack is as it was.
    EXPECT_EQ(vm_GetTop(L), top);
    EXPECT_TRUE(isFunction(nullptr, "ping"));
    EXPECT_TRUE(isFunction(nullptr, "pong"));
    // A command the plug-in offers under this name must not reach the globals.
    EXPECT_FALSE(isFunction(nullptr, "skipped"));
    std::vector<std::string> out;
    EXPECT_EQ(call("ping", {}, &out), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"ping"}));
    double number = 0;
    const char *text = nullptr;
    // Constants are found without regard to case: this one is asked for in capitals, the next in
    // small letters. The lookup returns 1 when it finds a name and 0 when it does not, and fills
    // in the number or the text.
    EXPECT_EQ(vm_LookupConstant(L, "LIBTEST_ANSWER", &text, &number), 1);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(vm_LookupConstant(L, "libtest_word", &text, &number), 1);
    EXPECT_STREQ(text, "text");
    // Requiring it again registers nothing twice.
    ASSERT_EQ(plug_RequirePlugin(L, nullptr, "lib", 0, 0, PLUGLOAD_LIBRARY | PLUGLOAD_CONSTANTS, nullptr, nullptr), 0);
    const PluginBase *b = base("lib");
    // Three words at 1 each give 3, after a load and a further require that both asked for
    // commands and constants.
    EXPECT_EQ(b->words[PLUGWORD_LIBRARYINIT] + b->words[PLUGWORD_COMMANDSREGISTERED] +
                  b->words[PLUGWORD_CONSTANTSREGISTERED], 3u);
    // The "freelibrary" and "close" lines are written only during shutdown, so it is done here and
    // not left to TearDown. The base pointer b must not be used after this.
    shutdown();
    // Comparing the whole list checks the order too: the library is freed before its module
    // closes, and the later require adds its own line but no second "initlibrary".
    EXPECT_EQ(reports(), (std::vector<std::string>{"init lib", "initlibrary lib", "call ping",
                                                   "require lib 0.0", "freelibrary lib", "close lib"}));
}

TEST_F(Manager, ANamedTableAndAMethodTableNamedAfterTheModuleWithUpvaluesInEveryCommand)
{
    install("libnamed");
    install("libobj");
    install("libup");
    for (const char *file : {"libnamed", "libobj", "libup"})
        ASSERT_EQ(plug_LoadPlugin(L, file, PLUGLOAD_LIBRARY, nullptr), 0) << file;
    EXPECT_TRUE(isFunction("named", "ping"));
    EXPECT_TRUE(isFunction("named", "pong"));
    std::vector<std::string> out;
    // The global ping and pong come from libup, since the other two libraries put theirs into
    // tables. Each command returns its own name and then its two upvalues, 7 and "up".
    for (const char *command : {"ping", "pong"}) {
        ASSERT_EQ(call(command, {}, &out), 0);
        EXPECT_EQ(out, (std::vector<std::string>{command, "7", "up"}));
    }
    // The method table: registry["libobj.mvp.obj"], its own __index, none of it in the globals.
    EXPECT_FALSE(isFunction("obj", "ping"));
    // isFunction left the stack empty, so the metatable lands at index 1 and stays there for the
    // method loop below.
    aux_GetNamedMetatable(L, "libobj.mvp.obj");
    ASSERT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_PushCString(L, "__index");
    vm_GetTable(L, -2);
    // The lookup replaced the key with the value of __index, so this compares that value with the
    // metatable just under it.
    EXPECT_EQ(vm_RawEqual(L, -1, -2), 1);
    vm_Pop(L, 1);
    for (const char *method : {"ping", "pong"}) {
        vm_PushCString(L, method);
        vm_GetTable(L, 1);
        ASSERT_EQ(vm_Type(L, -1), VT_FUNCTION) << method;
        // The function sits at index 2, above the metatable, so its three results take indices 2
        // to 4.
        ASSERT_EQ(vm_PCall(L, 0, -1, 0), 0);
        ASSERT_EQ(vm_GetTop(L), 4);
        EXPECT_STREQ(vm_ToString(L, 2), method);
        EXPECT_EQ(vm_ToNumber(L, 3), 7);
        EXPECT_STREQ(vm_ToString(L, 4), "up");
        // Drops the results but keeps the metatable for the next method.
        vm_SetTop(L, 1);
    }
    vm_SetTop(L, 0);
}

TEST_F(Manager, ADeferredLibraryWaitsUntilItIsRequired)
{
    install("liblate");
    ASSERT_EQ(plug_LoadPlugin(L, "liblate", PLUGLOAD_LIBRARY | PLUGLOAD_CONSTANTS, nullptr), 0);
    EXPECT_FALSE(isFunction(nullptr, "ping"));
    EXPECT_EQ(vm_LookupConstant(L, "libtest_answer", nullptr, nullptr), 0);
    // This also empties the report, so the count after the require covers only what the require
    // caused.
    EXPECT_EQ(reported("initlibrary liblate"), 0u);
    // A require with commands alone registers the constants as well.
    ASSERT_EQ(plug_RequirePlugin(L, nullptr, "liblate", 0, 0, PLUGLOAD_LIBRARY, nullptr, nullptr), 0);
    EXPECT_TRUE(isFunction(nullptr, "ping"));
    EXPECT_EQ(vm_LookupConstant(L, "libtest_answer", nullptr, nullptr), 1);
    EXPECT_EQ(reported("initlibrary liblate"), 1u);
}

TEST_F(Manager, AMethodTableNameOf64CharactersFailsAndKeepsTheCommandsRegisteredBefore)
{
    install("liblong");
    // The load returns an error, yet the plug-in stays in the list and the commands of its first
    // library stay usable: nothing is rolled back.
    EXPECT_EQ(plug_LoadPlugin(L, "liblong", PLUGLOAD_LIBRARY | PLUGLOAD_CONSTANTS, nullptr), ERR_INTERNAL);
    // The first library went into the globals; the second got no table.
    EXPECT_TRUE(isFunction(nullptr, "ping"));
    // The type name after "liblong.mvp." is six runs of ten characters plus "abcd", which makes
    // 64.
    aux_GetNamedMetatable(L, "liblong.mvp.a123456789b123456789c123456789d123456789e123456789f123456789abcd");
    EXPECT_NE(vm_Type(L, -1), VT_TABLE);
    vm_SetTop(L, 0);
    EXPECT_EQ(loadedCount(), 1u);
}

// Copies the plug-in's format array up to the entry whose id is 0; a null array gives an empty
// list. The copies still share their name pointers with the original, so the plug-in has to stay
// loaded while they are used.
std::vector<SaverFormat> formatsOf(const PluginBase *b)
{
    std::vector<SaverFormat> list;
    for (auto *f = reinterpret_cast<const SaverFormat *>(b->words[PLUGWORD_IMAGESAVERFORMATS]); f && f->id; f++)
        list.push_back(*f);
    return list;
}

TEST_F(Manager, SaverFormatsBecomeAListAndConstantsAndBoundedEnumerations)
{
    install("saver");
    install("saverforever");
    install("saverlonger");
    for (const char *file : {"saver", "saverforever", "saverlonger"})
        ASSERT_EQ(plug_LoadPlugin(L, file, 0, nullptr), 0) << file;
    // Two passes over the plug-in's three formats: the second pass started at the first again.
    const std::vector<SaverFormat> three = formatsOf(base("saver"));
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].id, 901u);
    EXPECT_EQ(three[1].id, 902u);
    EXPECT_EQ(three[2].id, 903u);
    EXPECT_STREQ(three[2].name, "PPMThree");
    EXPECT_EQ(three[2].flags, 1u);
    // Each format's name is registered behind "IMGFMT_" with its id as the value, and the mixed
    // spellings show again that case does not matter.
    const std::pair<const char *, double> constants[] = {
        {"IMGFMT_PPM", 901}, {"imgfmt_ppmtwo", 902}, {"ImgFmt_PPMThree", 903}};
    for (const auto &[name, value] : constants) {
        double number = 0;
        EXPECT_EQ(vm_LookupConstant(L, name, nullptr, &number), 1) << name;
        EXPECT_EQ(number, value) << name;
    }
    // A plug-in that always asks for more is asked a bounded number of times.
    EXPECT_EQ(formatsOf(base("saverforever")).size(), 1024u);
    // One whose second enumeration runs longer gets what the first one counted.
    const std::vector<SaverFormat> one = formatsOf(base("saverlonger"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, 901u);
    // The image writer finds the format through the list.
    PluginBase *found = plug_FindSaverPlugin(902, PLUGINCAPS_SAVEIMAGE, nullptr);
    EXPECT_EQ(found, base("saver"));
    // 903 is the format whose flags were read as 1 above; that value stands for true colour
    // without palette support.
    EXPECT_EQ(img_FormatSupportsTrueColor(903), 1);
    EXPECT_EQ(img_FormatSupportsPalette(903), 0);
}

// ---- the commands -----------------------------------------------------------------------------------

TEST_F(Manager, HavePluginAnswersTwiceAndComparesVersionPairs)
{
    install("texts");  // version 3.4
    ASSERT_EQ(plug_LoadPlugin(L, "texts", 0, nullptr), 0);
    struct HaveCase {
        const char *name;
        // None, one or two numbers, passed after the name as version and revision.
        std::vector<double> versions;
        const char *answer;
    };
    // Against 3.4, the pair 2, 9 passes because the lower version decides before the revision is
    // looked at. 3.9 and 4.9 pass because the fractions are cut off to 3 and 4; rounding would ask
    // for 4.5 and give "0". A version without a revision asks for 3.0.
    const HaveCase cases[] = {
        {"texts", {}, "1"},           {"TEXTS.MVP", {}, "1"},      {"texts", {3, 4}, "1"},
        {"texts", {3, 5}, "0"},       {"texts", {2, 9}, "1"},      {"texts", {4, 0}, "0"},
        {"texts", {3.9, 4.9}, "1"},   {"texts", {3}, "1"},         {"other", {}, "0"},
    };
    for (const HaveCase &c : cases) {
        std::vector<std::string> out;
        // call() runs this after pushing the name, so the numbers follow it as further arguments.
        auto numbers = [&] {
            for (double v : c.versions)
                vm_PushNumber(L, v);
        };
        ASSERT_EQ(call("haveplugin", {c.name}, &out, numbers), 0);
        EXPECT_EQ(out, (std::vector<std::string>{c.answer, c.answer})) << c.name << " " << c.versions.size();
    }
}

TEST_F(Manager, DisableAndEnableTakeModuleNames)
{
    install("texts");
    ASSERT_EQ(plug_LoadPlugin(L, "texts", 0, nullptr), 0);
    // The commands take the name with or without ".mvp" and in any case, and the error text below
    // shows the name with the extension removed.
    EXPECT_EQ(call("disableplugin", {"texts.mvp"}), 0);
    EXPECT_EQ(base("texts")->words[PLUGWORD_DISABLED], 1u);
    EXPECT_EQ(call("enableplugin", {"TEXTS"}), 0);
    EXPECT_EQ(base("texts")->words[PLUGWORD_DISABLED], 0u);
    EXPECT_EQ(call("disableplugin", {"nosuch.mvp"}), ERR_FINDPLUGIN);
    EXPECT_EQ(ErrorText(ERR_FINDPLUGIN), "Cannot find plugin nosuch!");
    // The plug-in exists, so the surplus argument alone is what gets refused.
    EXPECT_EQ(call("enableplugin", {"texts", "2"}), ERR_TOOMANYARGS);
}

TEST_F(Manager, LoadPluginLoadsRequiresAndRefusesDoublesAndBadOptions)
{
    install("ppm");
    install("t");
    // Without a RequirePlugin entry point a second load is no double; "skiprequire" is.
    EXPECT_EQ(call("loadplugin", {"ppm"}), 0);
    EXPECT_EQ(call("loadplugin", {"ppm.mvp"}), 0);
    // Leaves a new table on top of the stack, which call() then counts as the second argument.
    auto skip = [this] {
        vm_NewTable(L);
        aux_SetIntegerField(L, "skiprequire", 1);
    };
    EXPECT_EQ(call("loadplugin", {"ppm"}, nullptr, skip), ERR_PLUGINDOUBLET);
    EXPECT_EQ(ErrorText(ERR_PLUGINDOUBLET), "Plugin ppm.mvp has already been loaded!");
    // A require plug-in: required by the first load, a double from then on.
    auto options = [this] {
        vm_NewTable(L);
        // With no revision given, 2 reaches the plug-in as 2.0. The "mode" entry is handed on as a
        // user tag, hence "tags" in the report line.
        aux_SetIntegerField(L, "version", 2);
        aux_SetStringField(L, "mode", "fast");
    };
    EXPECT_EQ(call("loadplugin", {"t"}, nullptr, options), 0);
    EXPECT_EQ(reported("require t 2.0 tags"), 1u);
    EXPECT_EQ(call("loadplugin", {"t"}), ERR_PLUGINDOUBLET);
    // The second argument is the string "5", not an options table.
    EXPECT_EQ(call("loadplugin", {"t", "5"}), ERR_TABEXPECTED);
    auto badKey = [this] {
        vm_NewTable(L);
        vm_PushNumber(L, 1);
        vm_PushNumber(L, 2);
        // Takes the key and value off the stack and leaves the table, now holding 2 under the
        // number 1, as the argument. Option keys have to be strings.
        vm_SetTable(L, -3);
    };
    EXPECT_EQ(call("loadplugin", {"t"}, nullptr, badKey), ERR_WRONGUSAGE);
    // The command reports a missing plug-in as a failed requirement, whereas plug_LoadPlugin
    // itself returns ERR_LOADPLUGIN for the same name.
    EXPECT_EQ(call("loadplugin", {"nosuch"}), ERR_REQUIREPLUGIN);
    EXPECT_EQ(loadedCount(), 2u);
}

TEST_F(Manager, LoadPluginWithAFolderLoadsThatPathUnlessOthersMayWriteIt)
{
    // The folder lies beside Plugins, so only the explicit path leads to it. The plug-in is copied
    // and not linked, because chmod follows a link and would change the built file.
    const fs::path own = dir_ / "own";
    fs::create_directory(own);
    fs::copy_file(mvtest::PluginFile("ppm"), own / "ppm.mvp");
    ::chmod((own / "ppm.mvp").c_str(), 0755);
    ::chmod(own.c_str(), 0777);
    // The file's own mode is fine at 0755; the folder open to everyone is enough for a refusal.
    EXPECT_EQ(call("loadplugin", {(own / "ppm.mvp").string()}), ERR_LOADPLUGIN);
    ::chmod(own.c_str(), 0755);
    ::chmod((own / "ppm.mvp").c_str(), 0757);
    // Now the folder is 0755 and the file, at 0757, is writable by others. The identical request
    // succeeds below once only the file's mode has changed, so the mode was the cause.
    EXPECT_EQ(call("loadplugin", {(own / "ppm").string()}), ERR_LOADPLUGIN);
    EXPECT_EQ(loadedCount(), 0u);
    ::chmod((own / "ppm.mvp").c_str(), 0755);
    EXPECT_EQ(call("loadplugin", {(own / "ppm").string()}), 0);
    ASSERT_EQ(loadedCount(), 1u);
    // The request left out the extension, and the node records the full path with ".mvp" added.
    EXPECT_EQ(std::string(plug_PluginList->path), (own / "ppm.mvp").string());
}

// Field of the subtable at -1 as text, "(absent)" for nil.
std::string field(VMState *L, const char *key)
{
    vm_PushCString(L, key);
    vm_GetTable(L, -2);
    // Keeps a field that is missing apart from one that holds an empty string, a difference the
    // tests check.
    std::string value = vm_Type(L, -1) == VT_NIL ? "(absent)" : vm_ToString(L, -1) ? vm_ToString(L, -1) : "?";
    vm_Pop(L, 1);
    return value;
}

TEST_F(Manager, GetPluginsListsFieldsFileTypesAndTextsInTheScriptsCharacterSet)
{
    vm_SetTop(L, 0);
    ASSERT_EQ(plug_GetPluginsTable(L), 0);
    // Entries count from 0, so nil at 0 means an empty table when no plug-in is loaded.
    vm_RawGetIndex(L, 1, 0);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);

    install("t");
    install("texts");
    // Loading order fixes the indices read below: t becomes entry 0 and texts entry 1.
    ASSERT_EQ(plug_LoadPlugin(L, "t", 0, nullptr), 0);
    ASSERT_EQ(plug_LoadPlugin(L, "texts", 0, nullptr), 0);
    for (const Encoding encoding : {ENCODING_UTF8, ENCODING_ISO8859_1}) {
        chr_SetEncoding(encoding);
        vm_SetTop(L, 0);
        ASSERT_EQ(plug_GetPluginsTable(L), 0);
        vm_RawGetIndex(L, 1, 1);
        ASSERT_EQ(vm_Type(L, -1), VT_TABLE);
        EXPECT_EQ(field(L, "version"), "3");
        EXPECT_EQ(field(L, "revision"), "4");
        EXPECT_EQ(field(L, "capabilities"), std::to_string(PLUGINCAPS_REQUIRE | PLUGINCAPS_EXTENSION));
        EXPECT_EQ(field(L, "modulename"), "texts");
        EXPECT_EQ(field(L, "disabled"), "0");
        EXPECT_EQ(field(L, "path"), (dir_ / "Plugins/texts.mvp").string());
        // Texts the plug-in left NULL: absent for four, empty for the other four.
        EXPECT_EQ(field(L, "description"), "(absent)");
        EXPECT_EQ(field(L, "copyright"), "(absent)");
        EXPECT_EQ(field(L, "url"), "");
        EXPECT_EQ(field(L, "date"), "");
        EXPECT_EQ(field(L, "helpfile"), "");
        // One text in each encoding: both come out in the script's.
        const std::string cafe = encoding == ENCODING_UTF8 ? "Caf\xc3\xa9" : "Caf\xe9";
        EXPECT_EQ(field(L, "name"), cafe);
        EXPECT_EQ(field(L, "author"), cafe);
        vm_PushCString(L, "filetypes");
        vm_GetTable(L, -2);
        vm_RawGetIndex(L, -1, 0);
        EXPECT_EQ(field(L, "type"), "0");
        EXPECT_EQ(field(L, "name"), "Test picture");
        EXPECT_EQ(field(L, "extensions"), "tst|tpic");
        EXPECT_EQ(field(L, "mimetype"), "image/x-test");
        EXPECT_EQ(field(L, "formatid"), "77");
        EXPECT_EQ(field(L, "flags"), "1");
        // Removes the entry so that the file type table is on top again for the next index.
        vm_Pop(L, 1);
        vm_RawGetIndex(L, -1, 1);
        EXPECT_EQ(field(L, "mimetype"), "");
        EXPECT_EQ(field(L, "formatid"), "0");  // no save flag: no format
        vm_Pop(L, 1);
        vm_RawGetIndex(L, -1, 2);
        // Nil at index 2 shows that the list ends after its two entries.
        EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    }
    chr_SetEncoding(ENCODING_UTF8);
    // GetVersion's "plugins" is the same table.
    vm_SetTop(L, 0);
    ASSERT_EQ(sys_PushVersionTable(L), 0);
    vm_PushCString(L, "plugins");
    vm_GetTable(L, -2);
    vm_RawGetIndex(L, -1, 0);
    EXPECT_EQ(field(L, "modulename"), "t");
    EXPECT_EQ(field(L, "path"), (dir_ / "Plugins/t.mvp").string());
    vm_SetTop(L, 0);
}

}  // namespace
