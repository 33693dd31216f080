// The system library's commands called from assembled chunks the way a script calls them, checked
// against what the rest of the player reads (default lists, legacy flags, encodings, the line-hook
// switch) and against the host's own facts.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "core/os/os.h"
#include "core/player/plr_encodings.h"
#include "core/player/plr_linehook.h"
#include "core/player/plr_runtags.h"
#include "core/player/plr_startup.h"
#include "display/desktop/dsk.h"
#include "vm/vm_do.h"
#include "support/host_env.h"
#include "system_lib_fixture.h"

using aux_test::ErrorText;
using systest::SystemLibrary;

namespace {

class SystemCommands : public SystemLibrary {
protected:
    void TearDown() override
    {
        // The settings are the player's own words: the next test starts from the player's start.
        std::memset(plr_Run.defaultLoaders, 0, sizeof plr_Run.defaultLoaders);
        std::memset(plr_Run.defaultAdapters, 0, sizeof plr_Run.defaultAdapters);
        *plr_GetLegacyFlags() = LegacyFlags{0, 0};
        sys_SetLegacyOption(SYS_LEGACY_MALIBUKLUDGE, 0);
        *plr_GetDefaultEncodings() = DefaultEncodings{ENCODING_UTF8, ENCODING_UTF8};
        plr_SetLineHookDisabled(0);
        SystemLibrary::TearDown();
    }

    std::string DefaultLoader(uint32_t kind)
    {
        char buffer[256];
        plr_GetDefaultLoader(buffer, kind);
        return buffer;
    }
    std::string DefaultAdapter(uint32_t kind)
    {
        char buffer[256];
        plr_GetDefaultAdapter(buffer, kind);
        return buffer;
    }
    // The string fields of the table result n, by key.
    std::map<std::string, std::string> StringFields(int n)
    {
        std::map<std::string, std::string> fields;
        vm_PushNil(L);
        while (vm_Next(L, 2 + n)) {
            fields[aux_test::Text(L, -2)] = vm_Type(L, -1) == VT_STRING ? aux_test::Text(L, -1) : "<not a string>";
            vm_Pop(L, 1);
        }
        return fields;
    }
};

TEST_F(SystemCommands, TheLibraryStartSwitchesOnSingleMusic)
{
    sys_Shutdown(L);
    plr_GetLegacyFlags()->singleMusic = 0;
    vm_PushValue(L, VM_GLOBALSINDEX);
    ASSERT_EQ(sys_Init(L), 0);
    vm_SetTop(L, 0);
    EXPECT_EQ(plr_GetLegacyFlags()->singleMusic, 1);
    EXPECT_EQ(plr_GetLegacyFlags()->lineBasedShapes, 0);
}

TEST_F(SystemCommands, WithoutLibnotifyTheLibraryStartsAndNotificationsFail)
{
    sys_Shutdown(L);
    dsk_SetNotifyLibraryNames(nullptr, "libnotify-missing.so.4");
    vm_PushValue(L, VM_GLOBALSINDEX);
    EXPECT_EQ(sys_Init(L), 0);
    vm_SetTop(L, 0);
    EXPECT_EQ(Call("shownotification", {"\"title\"", "\"text\""}), ERR_OPENLIB);
    EXPECT_EQ(ErrorText(ERR_OPENLIB), "Cannot open libnotify !");
    // The rest of the library works.
    EXPECT_EQ(Call("getmemoryinfo", {"0"}), 0);
    sys_Shutdown(L);
    dsk_SetNotifyLibraryNames(nullptr, nullptr);
}

TEST_F(SystemCommands, NotificationAndFolderOptionsMustBeTables)
{
    EXPECT_EQ(Raised("shownotification", {"\"t\"", "\"x\"", "5"}), ERR_TABEXPECTED);
    EXPECT_EQ(Raised("showdirectory", {"\"/tmp\"", "\"opts\""}), ERR_TABEXPECTED);
    EXPECT_EQ(Raised("shownotification", {"\"t\""}), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Raised("openurl", {"\"a\"", "\"b\""}), ERR_TOOMANYARGS);
}

TEST_F(SystemCommands, DefaultListsAreTheOnesTheLibrariesRead)
{
    for (int kind = 0; kind < 6; kind++) {
        const std::string list = "\"plugin|inbuilt" + std::to_string(kind) + "\"";
        ASSERT_EQ(Call("setdefaultloader", {std::to_string(kind), list}), 0) << kind;
        EXPECT_EQ(DefaultLoader(kind), "plugin|inbuilt" + std::to_string(kind));
        ASSERT_EQ(Call("getdefaultloader", {std::to_string(kind)}), 0);
        EXPECT_EQ(String(0), "plugin|inbuilt" + std::to_string(kind));
    }
    for (int kind = 0; kind < 3; kind++) {
        const std::string list = "\"zip" + std::to_string(kind) + "|inbuilt\"";
        ASSERT_EQ(Call("setdefaultadapter", {std::to_string(kind), list}), 0) << kind;
        EXPECT_EQ(DefaultAdapter(kind), "zip" + std::to_string(kind) + "|inbuilt");
        ASSERT_EQ(Call("getdefaultadapter", {std::to_string(kind)}), 0);
        EXPECT_EQ(String(0), "zip" + std::to_string(kind) + "|inbuilt");
    }
    // The other kinds keep what they had.
    EXPECT_EQ(DefaultLoader(2), "plugin|inbuilt2");
}

TEST_F(SystemCommands, ALongListIsCutTo255Bytes)
{
    const std::string longList(300, 'a');
    ASSERT_EQ(Call("setdefaultloader", {"4", "\"" + longList + "\""}), 0);
    EXPECT_EQ(DefaultLoader(4), longList.substr(0, 255));
    ASSERT_EQ(Call("setdefaultadapter", {"1", "\"" + longList + "\""}), 0);
    EXPECT_EQ(DefaultAdapter(1), longList.substr(0, 255));
}

TEST_F(SystemCommands, KindsOutOfRangeAreWrongUsage)
{
    struct Case {
        const char *command;
        std::vector<std::string> args;
    } cases[] = {
        {"setdefaultloader", {"6", "\"inbuilt\""}},  {"setdefaultloader", {"-1", "\"inbuilt\""}},
        {"getdefaultloader", {"6"}},                 {"getdefaultloader", {"-1"}},
        {"setdefaultadapter", {"3", "\"inbuilt\""}}, {"setdefaultadapter", {"-1", "\"inbuilt\""}},
        {"getdefaultadapter", {"3"}},                {"getdefaultadapter", {"-1"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Call(c.command, c.args), ERR_WRONGUSAGE) << c.command << " " << c.args[0];
    for (uint32_t kind = 0; kind < 6; kind++)
        EXPECT_EQ(DefaultLoader(kind), "");
}

TEST_F(SystemCommands, DefaultEncodings)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        Encoding text, string;  // afterwards, from {UTF-8, UTF-8}
    } cases[] = {
        {{"0", "0"}, 0, ENCODING_ISO8859_1, ENCODING_ISO8859_1},
        {{"0"}, 0, ENCODING_ISO8859_1, ENCODING_UTF8},
        {{"0", "-1"}, 0, ENCODING_ISO8859_1, ENCODING_UTF8},
        // The text encoding is set before the string encoding is found wrong.
        {{"0", "5"}, ERR_BADENCODING, ENCODING_ISO8859_1, ENCODING_UTF8},
        {{"2", "0"}, ERR_BADENCODING, ENCODING_UTF8, ENCODING_UTF8},
        {{"-1"}, ERR_BADENCODING, ENCODING_UTF8, ENCODING_UTF8},
    };
    for (const Case &c : cases) {
        *plr_GetDefaultEncodings() = DefaultEncodings{ENCODING_UTF8, ENCODING_UTF8};
        EXPECT_EQ(Call("setdefaultencoding", c.args), c.code) << c.args[0];
        EXPECT_EQ(plr_GetDefaultEncodings()->text, c.text) << c.args[0];
        EXPECT_EQ(plr_GetDefaultEncodings()->string, c.string) << c.args[0];
        ASSERT_EQ(Call("getdefaultencoding"), 0);
        ASSERT_EQ(Results(), 2);
        EXPECT_EQ(Number(0), c.text);
        EXPECT_EQ(Number(1), c.string);
    }
    *plr_GetDefaultEncodings() = DefaultEncodings{ENCODING_ISO8859_1, ENCODING_ISO8859_1};
    EXPECT_EQ(Call("setdefaultencoding", {"1", "5"}), ERR_BADENCODING);
    EXPECT_EQ(ErrorText(ERR_BADENCODING), "Encoding not recognized!");
    EXPECT_EQ(plr_GetDefaultEncodings()->text, ENCODING_UTF8);
    EXPECT_EQ(plr_GetDefaultEncodings()->string, ENCODING_ISO8859_1);
}

TEST_F(SystemCommands, LegacySwitches)
{
    ASSERT_EQ(Call("legacycontrol", {"\"SingleMusic\"", "0"}), 0);
    EXPECT_EQ(plr_GetLegacyFlags()->singleMusic, 0);
    ASSERT_EQ(Call("legacycontrol", {"\"LINEBASEDSHAPES\"", "1"}), 0);
    EXPECT_EQ(plr_GetLegacyFlags()->lineBasedShapes, 1);
    ASSERT_EQ(Call("legacycontrol", {"\"malibuKludge\"", "1"}), 0);
    EXPECT_EQ(sys_GetMalibuKludge(), 1);
    // Accepted with a value of any kind, which changes nothing.
    ASSERT_EQ(Call("legacycontrol", {"\"LegacyRequesters\"", "\"whatever\""}), 0);
    EXPECT_EQ(plr_GetLegacyFlags()->singleMusic, 0);
    EXPECT_EQ(plr_GetLegacyFlags()->lineBasedShapes, 1);
    EXPECT_EQ(sys_GetMalibuKludge(), 1);
    // The switches that take the value read it as a number.
    EXPECT_EQ(Raised("legacycontrol", {"\"singlemusic\"", "\"on\""}), ERR_NUMEXPECTED);
    EXPECT_EQ(plr_GetLegacyFlags()->singleMusic, 0);
}

TEST_F(SystemCommands, AnUnknownLegacySwitchIsNamedInTheError)
{
    for (const char *name : {"x", "singlemusics", "single music", ""}) {
        EXPECT_EQ(Call("legacycontrol", {std::string("\"") + name + "\"", "1"}), ERR_UNKNOWNTAG) << name;
        EXPECT_EQ(ErrorText(ERR_UNKNOWNTAG), std::string("Unknown tag \"") + name + "\"!");
    }
    // A name that only begins like a switch, up to a zero byte, is none.
    EXPECT_EQ(Call("legacycontrol", {"\"singlemusic\\0x\"", "0"}), ERR_UNKNOWNTAG);
    EXPECT_EQ(plr_GetLegacyFlags()->singleMusic, 1);
}

int PushFullUserdata(VMState *L)
{
    vm_NewUserdata(L, 16);
    return 1;
}

TEST_F(SystemCommands, TypeNumbersAreTheBaseLibrarysOnes)
{
    mvtest::SetGlobalFunction(L, "newuserdata", PushFullUserdata);
    int anchor = 0;
    SetGlobalPointer("light", &anchor);
    ASSERT_EQ(Run(R"(
  getglobal r0, "gettype"
  loadnil r1, r1
  call r0, args=1, results=1
  getglobal r1, "gettype"
  loadconst r2, 1.5
  call r1, args=1, results=1
  getglobal r2, "gettype"
  loadconst r3, "text"
  call r2, args=1, results=1
  getglobal r3, "gettype"
  newtable r4, 0, 0
  call r3, args=1, results=1
  getglobal r4, "gettype"
  getglobal r5, "gettype"
  call r4, args=1, results=1
  getglobal r5, "gettype"
  closure r6, f
  call r5, args=1, results=1
  getglobal r6, "gettype"
  getglobal r7, "newuserdata"
  call r7, args=0, results=1
  call r6, args=1, results=1
  getglobal r7, "gettype"
  getglobal r8, "light"
  call r7, args=1, results=1
  getglobal r8, "gettype"
  getglobal r9, "createcoroutine"
  closure r10, f
  call r9, args=1, results=1
  call r8, args=1, results=1
  return r0, values=9
  function f
    return
  end
)"),
              0);
    ASSERT_EQ(vm_GetTop(L), 9);
    const double expected[] = {0, 2, 3, 4, 5, 5, 8, 9, 10};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(vm_ToNumber(L, i + 1), expected[i]) << "value " << i;
    // Scripts make no booleans, but plug-ins can hand one over.
    vm_PushBoolean(L, 1);
    EXPECT_EQ(sys_ScriptType(L, -1), -1);
}

TEST_F(SystemCommands, IsNil)
{
    ASSERT_EQ(Call("isnil", {"nil"}), 0);
    EXPECT_EQ(Number(0), 1);
    for (const char *v : {"0", "\"\"", "@isnil"}) {
        ASSERT_EQ(Call("isnil", {v}), 0);
        EXPECT_EQ(Number(0), 0) << v;
    }
    EXPECT_EQ(Raised("isnil"), ERR_MISSINGPARAMTR);
}

TEST_F(SystemCommands, ConstantsByName)
{
    ASSERT_EQ(Call("getconstant", {"\"#BYTE\""}), 0);
    EXPECT_EQ(Number(0), 7);
    ASSERT_EQ(Call("getconstant", {"\"#cr_dead\""}), 0);
    EXPECT_EQ(Number(0), 2);
    ASSERT_EQ(Call("getconstant", {"\"#MARIVELLE\""}), 0);
    ASSERT_EQ(vm_Type(L, 2), VT_STRING);
    EXPECT_EQ(String(0).rfind("$VER: MarivellePlayer 11.0", 0), 0u);
    EXPECT_EQ(Call("getconstant", {"\"BYTE\""}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("getconstant", {"\"#NOSUCHCONSTANT\""}), ERR_FINDCST);
}

TEST_F(SystemCommands, CollectGarbageCollectsAtOnce)
{
    ASSERT_EQ(Run(R"(
  getglobal r0, "collectgarbage"
  loadconst r1, 1000000
  call r0, args=1, results=0
  getglobal r0, "gcinfo"
  call r0, args=0, results=2
  loadconst r2, 1
  loadconst r3, 20000
  loadconst r4, 1
  sub r2, r2, r4
  jump next
body:
  newtable r6, 8, 0
  setindex r6, 1, "garbage"
next:
  forstep r2, body
  getglobal r2, "gcinfo"
  call r2, args=0, results=1
  getglobal r3, "collectgarbage"
  call r3, args=0, results=0
  getglobal r3, "gcinfo"
  call r3, args=0, results=1
  return r0, values=4
)"),
              0);
    ASSERT_EQ(vm_GetTop(L), 4);
    const double before = vm_ToNumber(L, 1), threshold = vm_ToNumber(L, 2);
    const double withGarbage = vm_ToNumber(L, 3), after = vm_ToNumber(L, 4);
    EXPECT_EQ(threshold, 1000000);
    EXPECT_GT(withGarbage, before + 500) << "20000 tables are more than 500 KB";
    EXPECT_LT(after, withGarbage - 500);
    // A threshold set with the collection: twice what stays in use, as after every collection.
    ASSERT_EQ(Call("gcinfo"), 0);
    EXPECT_LT(Number(1), 1000000);
}

TEST_F(SystemCommands, PointersMoveOnFullAddresses)
{
    void *high = reinterpret_cast<void *>(uintptr_t(0xFFFF80001234F000ull));
    SetGlobalPointer("p", high);
    ASSERT_EQ(Call("increasepointer", {"@p", "0x1010"}), 0);
    ASSERT_EQ(vm_Type(L, 2), VT_LIGHTUSERDATA);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vm_ToUserdata(L, 2)), 0xFFFF800012350010ull);
    ASSERT_EQ(Call("decreasepointer", {"@p", "0x12350000"}), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vm_ToUserdata(L, 2)), 0xFFFF7FFFFFFFF000ull);
    ASSERT_EQ(Call("increasepointer", {"@p", "-16"}), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vm_ToUserdata(L, 2)), 0xFFFF80001234EFF0ull);
    // Offsets beyond 32 bits and fractions toward zero.
    ASSERT_EQ(Call("decreasepointer", {"@p", "4294967296.9"}), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vm_ToUserdata(L, 2)), 0xFFFF7FFF1234F000ull);

    // A full userdata gives its payload's address.
    mvtest::SetGlobalFunction(L, "newuserdata", PushFullUserdata);
    ASSERT_EQ(Run(R"(
  getglobal r0, "newuserdata"
  call r0, args=0, results=1
  getglobal r1, "increasepointer"
  move r2, r0
  loadconst r3, 8
  call r1, args=2, results=1
  return r0, values=2
)"),
              0);
    EXPECT_EQ(static_cast<char *>(vm_ToUserdata(L, 2)), static_cast<char *>(vm_ToUserdata(L, 1)) + 8);

    EXPECT_EQ(Raised("increasepointer", {"5", "1"}), ERR_UDEXPECTED);
    EXPECT_EQ(Raised("decreasepointer", {"@p", "\"x\""}), ERR_NUMEXPECTED);
}

uint64_t memFreeBytes()
{
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("MemFree:", 0) == 0)
            return std::stoull(line.substr(8)) * 1024;
    return 0;
}

TEST_F(SystemCommands, FreeMemoryIsTheKernelsMemFree)
{
    const double tolerance = 64.0 * 1024 * 1024;
    for (const char *type : {"0", "1"}) {
        ASSERT_EQ(Call("getmemoryinfo", {type}), 0);
        const double reference = double(memFreeBytes());
        ASSERT_GT(reference, 0);
        EXPECT_NEAR(Number(0), reference, tolerance) << type;
        EXPECT_EQ(std::fmod(Number(0), 1024), 0);
    }
    for (const char *type : {"2", "-1"})
        EXPECT_EQ(Call("getmemoryinfo", {type}), ERR_WRONGUSAGE) << type;
}

TEST_F(SystemCommands, SystemInfoHasThisPlatformsFoldersOnly)
{
    mvtest::TempDir home;
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string account = pw->pw_name;
    for (const char *user : {static_cast<const char *>(nullptr), "someone"}) {
        mvtest::EnvScope env{{"HOME", home.path},
                             {"USER", user ? std::optional<std::string>(user) : std::nullopt}};
        ASSERT_EQ(Call("getsysteminfo"), 0);
        std::map<std::string, std::string> fields = StringFields(0);
        char prefs[4096], temp[4096];
        ASSERT_TRUE(os_GetSpecialFolder(SPECIALFOLDER_PREFERENCES, prefs, sizeof prefs));
        ASSERT_TRUE(os_GetSpecialFolder(SPECIALFOLDER_TEMPFILES, temp, sizeof temp));
        const std::map<std::string, std::string> expected = {
            {"userhome", home.path},
            {"username", user ? user : account},
            {"preferences", prefs},
            {"tempfiles", temp},
        };
        EXPECT_EQ(fields, expected);
        EXPECT_EQ(std::string(prefs), home.path + "/.marivelle-kit/preferences");
        struct stat st;
        EXPECT_EQ(stat(prefs, &st), 0);
        // An argument is accepted.
        EXPECT_EQ(Call("getsysteminfo", {"1"}), 0);
    }
}

TEST_F(SystemCommands, VersionTableDescribesThisHost)
{
    ASSERT_EQ(Call("getversion"), 0);
    std::map<std::string, std::string> strings = StringFields(0);
    EXPECT_EQ(strings["application"], "MarivellePlayer");
    EXPECT_EQ(strings["version"], "11.0");
    EXPECT_EQ(strings["version_date"], "10.01.26");
    EXPECT_EQ(strings["kernel"], "11.0");
    EXPECT_EQ(strings["kernel_date"], "10.01.26");
    EXPECT_EQ(strings["platform"], "Linux");
    std::string cpu = mvtest::runChecked("uname -m");
    while (!cpu.empty() && cpu.back() == '\n')
        cpu.pop_back();
    EXPECT_EQ(strings["cpu"], cpu);
    auto number = [&](const char *key) {
        vm_PushCString(L, key);
        vm_GetTable(L, 2);
        double v = vm_Type(L, -1) == VT_NUMBER ? vm_ToNumber(L, -1) : -999;
        vm_Pop(L, 1);
        return v;
    };
    EXPECT_EQ(number("beta"), 0);
    EXPECT_EQ(number("bigendian"), std::endian::native == std::endian::big ? 1 : 0);
    vm_PushCString(L, "plugins");
    vm_GetTable(L, 2);
    ASSERT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_PushNil(L);
    EXPECT_EQ(vm_Next(L, -2), 0) << "no plug-in is loaded";
    vm_Pop(L, 1);
    EXPECT_EQ(strings.size(), 10u);
    EXPECT_EQ(Call("getversion", {"0"}), 0);
}

TEST_F(SystemCommands, ACoroutineThatResumedAnotherCannotBeResumedByIt)
{
    // outer(self) resumes inner(self); inner resumes outer, which is running its resume: refused,
    // and outer goes on with the code inner gave back and its own values intact.
    ASSERT_EQ(Run(R"(
  getglobal r0, "createcoroutine"
  closure r1, outer
  call r0, args=1, results=1
  getglobal r1, "resumecoroutine"
  move r2, r0
  move r3, r0
  call r1, args=2, results=3
  getglobal r4, "getcoroutinestatus"
  move r5, r0
  call r4, args=1, results=1
  return r1, values=4
  function outer params=1
    loadconst r1, 42
    getglobal r2, "createcoroutine"
    closure r3, inner
    call r2, args=1, results=1
    getglobal r3, "resumecoroutine"
    move r4, r2
    move r5, r0
    call r3, args=2, results=1
    move r2, r3
    return r1, values=2
    function inner params=1
      getglobal r1, "resumecoroutine"
      move r2, r0
      loadconst r3, "lost"
      callcode r1, args=2, results=1
      return r1, values=1
    end
  end
)"),
              0);
    ASSERT_EQ(vm_GetTop(L), 4);
    EXPECT_EQ(vm_ToNumber(L, 1), 42);
    EXPECT_EQ(vm_ToNumber(L, 2), ERR_NONSUSPENDEDRESUME);
    EXPECT_EQ(vm_Type(L, 3), VT_NIL);
    EXPECT_EQ(vm_ToNumber(L, 4), SYS_CR_DEAD);
}

// The start of a main function that makes a coroutine of the nested function given, keeps it
// in the global "co" and has ResumeCoroutine in r0 and the coroutine in r1, ready for its
// arguments from r2 on.
std::string ResumeNewCoroutine(const char *function)
{
    return std::string(R"(
  getglobal r0, "createcoroutine"
  closure r1, )") + function + R"(
  call r0, args=1, results=1
  setglobal r0, "co"
  getglobal r0, "resumecoroutine"
  getglobal r1, "co"
)";
}

TEST_F(SystemCommands, MoreValuesThanACommandsFreeSlotsComeBackWhole)
{
    // The coroutine yields 40 values, then returns 40 more: each resume gives them all.
    std::string yields = "    getglobal r0, \"yieldcoroutine\"\n";
    for (int i = 1; i <= 40; i++)
        yields += "    loadconst r" + std::to_string(i) + ", " + std::to_string(i) + "\n";
    std::string listing = ResumeNewCoroutine("many") + R"(  call r0, args=1, results=40
  getglobal r40, "resumecoroutine"
  getglobal r41, "co"
  call r40, args=1, results=40
  return r0, values=80
  function many
)" + yields + "    call r0, args=40, results=0\n" + yields.substr(yields.find('\n') + 1) +
                          "    return r1, values=40\n  end\n";
    ASSERT_EQ(Run(listing), 0);
    ASSERT_EQ(vm_GetTop(L), 80);
    for (int i = 0; i < 80; i++)
        EXPECT_EQ(vm_ToNumber(L, i + 1), i % 40 + 1) << i;
}

TEST_F(SystemCommands, ManyValuesGoInAndComeOutOfACoroutine)
{
    // 60 arguments start the coroutine, which yields them back; 60 more resume it, and it
    // returns those. Both ways need more room than a fresh stack or a command's free slots.
    std::string load, echo;
    for (int i = 0; i < 60; i++) {
        load += "  loadconst r" + std::to_string(i + 2) + ", " + std::to_string(i + 1) + "\n";
        echo += "    move r" + std::to_string(i + 61) + ", r" + std::to_string(i) + "\n";
    }
    std::string again;
    for (int i = 0; i < 60; i++)
        again += "  loadconst r" + std::to_string(i + 62) + ", " + std::to_string(i + 101) + "\n";
    std::string listing = ResumeNewCoroutine("echo") + load + R"(  call r0, args=61, results=60
  getglobal r60, "resumecoroutine"
  getglobal r61, "co"
)" + again + R"(  call r60, args=61, results=all
  return r0, values=top
  function echo params=60
    getglobal r60, "yieldcoroutine"
)" + echo + R"(    call r60, args=60, results=all
    return r60, values=top
  end
)";
    ASSERT_EQ(Run(listing), 0);
    ASSERT_EQ(vm_GetTop(L), 120);
    for (int i = 0; i < 120; i++)
        EXPECT_EQ(vm_ToNumber(L, i + 1), i < 60 ? i + 1 : i - 60 + 101) << i;
}

// A chain of `count` coroutines, each holding the next as its child: resumed with v, one hands
// v + 1 to its child and yields back what the child yielded; the last yields v + 1. main primes
// every link (their first resume starts them up to their first yield), then sends 0, 100 and 1000
// down the chain from the top. Resumes of links waiting in their yield switch threads inside the
// interpreter's loop, as deep as that chain goes, and nest beyond it.
std::string ChainListing(int count)
{
    return R"(
  loadnil r3, r3
  loadconst r0, 0
  loadconst r1, )" + std::to_string(count) + R"(
  loadconst r2, 1
  jump mk_next
mk_body:
  getglobal r4, "createcoroutine"
  closure r5, link
  call r4, args=1, results=1
  getglobal r5, "resumecoroutine"
  move r6, r4
  move r7, r3
  call r5, args=2, results=0
  move r3, r4
mk_next:
  forstep r0, mk_body
  setglobal r3, "top"
  getglobal r4, "resumecoroutine"
  move r5, r4
  move r6, r3
  loadconst r7, 0
  call r5, args=2, results=1
  move r8, r4
  move r9, r3
  loadconst r10, 100
  call r8, args=2, results=1
  move r11, r4
  move r12, r3
  loadconst r13, 1000
  call r11, args=2, results=1
  move r6, r8
  move r7, r11
  return r5, values=3
  function link params=1
    getglobal r1, "yieldcoroutine"
    move r2, r1
    call r2, args=0, results=1
  again:
    add r2, r2, 1
    testvalue r3, r0, 1
    jump down
    jump up
  down:
    getglobal r3, "resumecoroutine"
    move r4, r0
    move r5, r2
    call r3, args=2, results=1
    move r2, r3
  up:
    move r3, r1
    move r4, r2
    call r3, args=1, results=1
    move r2, r3
    jump again
    return
  end
)";
}

TEST_F(SystemCommands, ValuesTravelDownAndUpAChainOfCoroutines)
{
    for (int count : {1, 5, 40}) {
        ASSERT_EQ(Run(ChainListing(count)), 0) << count;
        ASSERT_EQ(vm_GetTop(L), 3);
        EXPECT_EQ(vm_ToNumber(L, 1), count);
        EXPECT_EQ(vm_ToNumber(L, 2), 100 + count);
        EXPECT_EQ(vm_ToNumber(L, 3), 1000 + count);
        EXPECT_EQ(Call("getcoroutinestatus", {"@top"}), 0);
        EXPECT_EQ(Number(0), SYS_CR_SUSPENDED);
    }
}

TEST_F(SystemCommands, AChainOfCoroutinesTooDeepForTheNativeStackIsRefused)
{
    // Each resume holds its share of the native stack, also where the loop switches threads:
    // far down the chain the resume fails, and with it every link above.
    EXPECT_EQ(Run(ChainListing(250)), ERR_STACK);
    // An error that no trap took ends the run; the next one starts afresh.
    vm_SetEndRequested(0);
    EXPECT_EQ(Call("getcoroutinestatus", {"@top"}), 0);
    EXPECT_EQ(Number(0), SYS_CR_DEAD);
    // Nothing of the chain holds the native stack any more.
    ASSERT_EQ(Run(ChainListing(40)), 0);
    EXPECT_EQ(vm_ToNumber(L, 3), 1040);
}

TEST_F(SystemCommands, AnErrorAfterManyTurnsEndsTheCoroutineAndIsTheResumesError)
{
    // The coroutine counts its turns in the global "turns" and fails on the fifth; main resumes
    // it until then. The error comes out of main's resume, the coroutine is dead afterwards and
    // its stack empty.
    const std::string listing = R"(
  getglobal r0, "createcoroutine"
  closure r1, counter
  call r0, args=1, results=1
  setglobal r0, "co"
  getglobal r5, "resumecoroutine"
  loadconst r2, 0
  loadconst r3, 10
  loadconst r4, 1
  jump next
body:
  move r6, r5
  move r7, r0
  call r6, args=1, results=1
next:
  forstep r2, body
  return
  function counter
    loadconst r0, 0
    getglobal r1, "yieldcoroutine"
  again:
    add r0, r0, 1
    setglobal r0, "turns"
    loadconst r2, 5
    testeq 1, r0, r2
    jump fail
    move r2, r1
    call r2, args=0, results=0
    jump again
  fail:
    getglobal r2, "nosuchcommand"
    call r2, args=0, results=0
    return
  end
)";
    EXPECT_EQ(Run(listing), ERR_FUNCDECLA);
    vm_SetEndRequested(0);
    vm_PushCString(L, "turns");
    vm_GetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(vm_ToNumber(L, -1), 5);
    vm_PushCString(L, "co");
    vm_GetTable(L, VM_GLOBALSINDEX);
    VMState *co = vm_ToThread(L, -1);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(vm_GetTop(co), 0);
    EXPECT_EQ(co->errorJmp, nullptr);
    EXPECT_EQ(Call("getcoroutinestatus", {"@co"}), 0);
    EXPECT_EQ(Number(0), SYS_CR_DEAD);
    EXPECT_EQ(Raised("resumecoroutine", {"@co"}), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), ERR_DEADRESUME);
    // No trapped call is left open by the coroutine's turns.
    EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 0u);
}

int g_lines = 0;
void countLine(VMState *)
{
    g_lines++;
}

TEST_F(SystemCommands, CoroutinesRunTheLineHookUnlessItIsSwitchedOff)
{
    AuxEventServices saved = *aux_EventServices();
    AuxEventServices counting{};
    counting.checkEventTimeout = countLine;
    aux_SetEventServices(&counting);
    // The hook runs on every line while a plug-in watches the lines (otherwise only when
    // something raised attention).
    vm_SetAttentionTrace(1);
    // The main function has no hook here: every line counted runs inside a coroutine.
    const std::string listing = R"(
  getglobal r0, "createcoroutine"
  closure r1, body
  call r0, args=1, results=1
  getglobal r1, "resumecoroutine"
  move r2, r0
  call r1, args=1, results=0
  return
  function body
    .line 1
    loadconst r0, 1
    .line 2
    add r0, r0, 1
    .line 3
    return r0, values=1
  end
)";
    g_lines = 0;
    ASSERT_EQ(Run(listing), 0);
    const int lines = g_lines;
    EXPECT_GE(lines, 2);

    ASSERT_EQ(Call("disablelinehook"), 0);
    EXPECT_EQ(plr_GetLineHookDisabled(), 1u);
    g_lines = 0;
    ASSERT_EQ(Run(listing), 0);
    EXPECT_EQ(g_lines, 0);

    ASSERT_EQ(Call("enablelinehook"), 0);
    EXPECT_EQ(plr_GetLineHookDisabled(), 0u);
    g_lines = 0;
    ASSERT_EQ(Run(listing), 0);
    EXPECT_EQ(g_lines, lines);
    vm_SetAttentionTrace(0);
    aux_SetEventServices(&saved);
    EXPECT_EQ(Raised("disablelinehook", {"1"}), ERR_TOOMANYARGS);
}

TEST_F(SystemCommands, ThreadsSwitchedInTheLoopSeeTheLinesTheNestedResumeSees)
{
    AuxEventServices saved = *aux_EventServices();
    AuxEventServices counting{};
    counting.checkEventTimeout = countLine;
    aux_SetEventServices(&counting);
    vm_SetAttentionTrace(1);
    // Ten turns of a coroutine that yields in a loop over three lines.
    const std::string listing = R"(
  getglobal r0, "createcoroutine"
  closure r1, body
  call r0, args=1, results=1
  getglobal r5, "resumecoroutine"
  loadconst r2, 0
  loadconst r3, 10
  loadconst r4, 1
  jump next
loop:
  move r6, r5
  move r7, r0
  call r6, args=1, results=0
next:
  forstep r2, loop
  return
  function body
    .line 1
    getglobal r0, "yieldcoroutine"
  again:
    .line 2
    move r1, r0
    .line 3
    call r1, args=0, results=0
    .line 4
    jump again
    return
  end
)";
    g_lines = 0;
    ASSERT_EQ(Run(listing), 0);
    const int switched = g_lines;
    // The same with every resume nested, as the commands do it themselves.
    vm_SetCoroutineCommands(nullptr);
    g_lines = 0;
    ASSERT_EQ(Run(listing), 0);
    const int nested = g_lines;
    sys_InstallCoroutineSwitch();
    vm_SetAttentionTrace(0);
    aux_SetEventServices(&saved);
    EXPECT_GE(nested, 20);
    EXPECT_EQ(switched, nested);
}

}  // namespace
