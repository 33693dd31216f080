// The libraries of other platforms through their rows of the library table: every command that
// has no meaning here fails alike whatever it is given, GetAssignPaths and GetAsset answer, and
// the windows constants are registered.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/player/plr_libregistry.h"
#include "core/player/plr_libtable.h"
#include "io/stub_libs.h"
#include "support/command_call.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

using mvtest::CallCommand;
using mvtest::CommandStatus;

// Linear search on the exact, case-sensitive name. The loop variable is a reference, so the
// address handed out is that of the table's own row and stays valid after the return; a copy would
// leave a dangling pointer.
const LibraryRow *row(const char *name)
{
    for (const LibraryRow &r : plr_LibraryTable)
        if (std::strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

// Gives a test its own VM with the three libraries walked in from their table rows. The tests read
// results at absolute stack indexes such as 1, so they empty the stack with vm_SetTop(L, 0)
// between calls; a leftover value would shift what they look at.
class StubLibraries : public ::testing::Test {
protected:
    VMState *L = nullptr;

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        for (const char *name : {"amiga", "windows", "mobile"}) {
            const LibraryRow *r = row(name);
            ASSERT_NE(r, nullptr) << name;
            ASSERT_EQ(plr_WalkLibraryTable(L, r, 1), 0) << name;
        }
    }

    void TearDown() override
    {
        // The call takes no VM: the registry is kept outside the state, so it needs its own
        // release besides vm_CloseState.
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
    }
};

struct Unsupported {
    const char *library;
    std::vector<const char *> commands;
};

// The order matters twice. Entries are paired by index with the local list in
// TablesHoldTheirCommandsInOrderUnderTheirNames, and the commands are compared there in sequence.
// GetAssignPaths and GetAsset are left out because they answer.
const Unsupported kUnsupported[] = {
    {"amiga",
     {"SendRexxCommand", "RunRexxScript", "CreateRexxPort", "HaveRexxPort", "OpenAmigaGuide", "CloseAmigaGuide",
      "ShowRinghioMessage", "GetApplicationList", "SendApplicationMessage", "GetPubScreens", "ShowScreen",
      "HideScreen", "SetScreenTitle", "GetFrontScreen", "SetCXKey"}},
    {"windows",
     {"ReadRegistryKey", "WriteRegistryKey", "CreateRegistryKey", "OpenRegistryKey", "CloseRegistryKey",
      "NextRegistryKeyEntry", "CreateShortcut", "GetShortcutPath"}},
    {"mobile", {"ShowToast", "PerformSelector", "Vibrate", "CallJavaMethod", "ShowKeyboard", "HideKeyboard"}},
};

TEST_F(StubLibraries, EveryCommandWithoutMeaningFailsAsUnsupportedWhateverItGets)
{
    // No arguments, a table, and three of mixed types (nil among them): never an argument error.
    const std::vector<std::function<void()>> argumentSets = {
        [] {},
        [this] { vm_NewTable(L); },
        [this] {
            vm_PushNil(L);
            vm_PushCString(L, "text");
            vm_PushNumber(L, 7);
        },
    };
    for (const Unsupported &lib : kUnsupported) {
        for (const char *command : lib.commands) {
            // 15 + 8 + 6 commands times three sets make 87 calls; the trace names the one that
            // failed.
            for (size_t set = 0; set < argumentSets.size(); set++) {
                SCOPED_TRACE(std::string(lib.library) + "." + command + " set " + std::to_string(set));
                CommandStatus s = CallCommand(L, command, argumentSets[set]);
                // The code comes back as the command's return value and nothing is raised. An
                // argument check would show in raised instead, as ERR_MISSINGPARAMTR does for
                // GetAssignPaths.
                EXPECT_EQ(s.raised, 0);
                EXPECT_EQ(s.returned, ERR_UNSUPPORTEDFEAT);
                vm_SetTop(L, 0);
            }
        }
    }
}

TEST_F(StubLibraries, TablesHoldTheirCommandsInOrderUnderTheirNames)
{
    const std::vector<std::pair<const CommandRow *, const char *>> tables = {
        {amiga_Commands, "amiga"}, {windows_Commands, "windows"}, {mobile_Commands, "mobile"}};
    for (size_t t = 0; t < tables.size(); t++) {
        std::vector<std::string> got, expected;
        for (const CommandRow *r = tables[t].first; r->name; r++)
            got.push_back(r->name);
        // kUnsupported lists the failing commands alone, so GetAssignPaths is put in at index 14,
        // between GetFrontScreen and SetCXKey, and GetAsset goes at the end of mobile.
        for (const char *c : kUnsupported[t].commands)
            expected.push_back(c);
        // The two commands with an answer sit at their places in the tables.
        if (t == 0)
            expected.insert(expected.begin() + 14, "GetAssignPaths");
        if (t == 2)
            expected.push_back("GetAsset");
        EXPECT_EQ(got, expected) << tables[t].second;
        EXPECT_STREQ(plr_FindLibraryName(tables[t].first), tables[t].second);
    }
}

TEST_F(StubLibraries, GetAssignPathsTakesExactlyOneArgumentAndGivesAnEmptyTable)
{
    CommandStatus s = CallCommand(L, "GetAssignPaths", [] {});
    EXPECT_EQ(s.raised, ERR_MISSINGPARAMTR);
    vm_SetTop(L, 0);

    s = CallCommand(L, "GetAssignPaths", [this] { vm_PushCString(L, "SYS:"); });
    ASSERT_EQ(s.raised, 0);
    EXPECT_EQ(s.returned, 0);
    ASSERT_EQ(s.results, 1);
    ASSERT_EQ(vm_Type(L, 1), VT_TABLE);
    // A nil key asks vm_Next for the first entry, so an answer of 0 means the table is empty.
    vm_PushNil(L);
    EXPECT_EQ(vm_Next(L, 1), 0) << "the table has an entry";
    vm_SetTop(L, 0);

    // Two calls give two tables, not one shared.
    CallCommand(L, "GetAssignPaths", [this] { vm_PushNumber(L, 1); });
    CallCommand(L, "GetAssignPaths", [this] { vm_PushNumber(L, 1); });
    // The stack was not cleared between the two calls, so both tables are still there, at indexes
    // 1 and 2, to be compared by identity.
    ASSERT_EQ(vm_GetTop(L), 2);
    EXPECT_FALSE(vm_RawEqual(L, 1, 2));
    vm_SetTop(L, 0);

    s = CallCommand(L, "GetAssignPaths", [this] {
        vm_PushCString(L, "SYS:");
        vm_PushCString(L, "C:");
    });
    EXPECT_EQ(s.raised, ERR_TOOMANYARGS);
    vm_SetTop(L, 0);
}

TEST_F(StubLibraries, GetAssetGivesTheNameBack)
{
    struct Case {
        const char *what;
        std::function<void()> push;
        const char *expected;  // NULL: the raised code below
        int raised;
    };
    // The explicit length keeps all three bytes; built from the pointer alone the string would end
    // at the zero and hold just "a".
    const std::string withZero("a\0b", 3);
    // A number is accepted and comes back as text, 5 as "5". A nil counts as an argument of the
    // wrong type, while an empty argument list is a missing parameter.
    const Case cases[] = {
        {"name", [this] { vm_PushCString(L, "music/theme.ogg"); }, "music/theme.ogg", 0},
        {"number", [this] { vm_PushNumber(L, 5); }, "5", 0},
        {"empty", [this] { vm_PushCString(L, ""); }, "", 0},
        {"table", [this] { vm_NewTable(L); }, nullptr, ERR_STREXPECTED},
        {"nil", [this] { vm_PushNil(L); }, nullptr, ERR_STREXPECTED},
        {"none", [] {}, nullptr, ERR_MISSINGPARAMTR},
        {"two", [this] { vm_PushCString(L, "a"); vm_PushCString(L, "b"); }, nullptr, ERR_TOOMANYARGS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandStatus s = CallCommand(L, "GetAsset", c.push);
        // The test is for a null pointer, not for an empty string: the "empty" case expects "" and
        // belongs to the branch that succeeds.
        if (c.expected) {
            ASSERT_EQ(s.raised, 0);
            EXPECT_EQ(s.returned, 0);
            ASSERT_EQ(s.results, 1);
            ASSERT_EQ(vm_Type(L, 1), VT_STRING);
            EXPECT_STREQ(vm_ToString(L, 1), c.expected);
        } else {
            EXPECT_EQ(s.raised, c.raised);
        }
        vm_SetTop(L, 0);
    }
    // Bytes after a zero byte stay part of the name.
    CommandStatus s = CallCommand(L, "GetAsset", [&] { vm_PushStringLen(L, withZero.data(), withZero.size()); });
    ASSERT_EQ(s.results, 1);
    EXPECT_EQ(vm_StringLength(L, 1), 3u);
    vm_SetTop(L, 0);
}

TEST_F(StubLibraries, WindowsConstantsAreRegistered)
{
    const std::pair<const char *, double> expected[] = {{"REGISTRYKEY", 66},       {"HKEY_CLASSES_ROOT", 0},
                                                        {"HKEY_CURRENT_CONFIG", 1}, {"HKEY_LOCAL_MACHINE", 2},
                                                        {"HKEY_USERS", 3},          {"HKEY_CURRENT_USER", 4}};
    for (const auto &[name, value] : expected) {
        // Both outputs start with values that a lookup has to overwrite. HKEY_CLASSES_ROOT is 0,
        // so an n preset to 0 would hide a lookup that wrote nothing.
        double n = -1;
        const char *text = "unset";
        ASSERT_EQ(vm_LookupConstant(L, name, &text, &n), 1) << name;
        EXPECT_EQ(text, nullptr) << name;
        EXPECT_EQ(n, value) << name;
    }
    // The loop above proves that the six names exist; the count shows that the table holds no
    // further row.
    size_t rows = 0;
    for (const ConstantRow *r = windows_GetConstants(); r->name; r++)
        rows++;
    EXPECT_EQ(rows, 6u);
}

}  // namespace
