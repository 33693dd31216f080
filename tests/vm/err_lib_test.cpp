// The error library seen from running chunks: Error, Assert, ExitOnError, GetLastError,
// GetErrorName, RaiseOnError and the script's error handler, and its ERR_ constants.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "aux_helpers_test.h"
#include "core/player/plr_runtags.h"
#include "support/vm_script.h"
#include "vm/chr.h"
#include "vm/err/err_lib.h"
#include "vm/vm_const.h"

using aux_test::ErrorText;
using aux_test::Text;

namespace {

// A command that fails the way file loaders do: the file name is the error's argument.
int FailCmd(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    err_SetStringArg("/data/gfx/pic.png");
    return ERR_READFILE;
}

// Calls the installed handler for a failure of its own, as the VM does after a command fails
// while the handler is allowed; returns the handler's protected-call result.
int HandlerCmd(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    err_SetStringArg("/data/gfx/pic.png");
    int top = vm_GetTop(L);
    int r = err_CallErrorHandler(L, ERR_READFILE);
    vm_PushNumber(L, vm_GetTop(L) - top);  // what the handler left behind
    vm_PushNumber(L, r);
    return 2;
}

uint32_t g_trapSeen = 0;

int TrapCmd(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    g_trapSeen = plr_GetRunTag(RUNTAG_ERRORTRAP);
    return 0;
}

CommandRow kTestRows[] = {
    {"FailCmd", FailCmd}, {"HandlerCmd", HandlerCmd}, {"TrapCmd", TrapCmd}, {nullptr, nullptr}};

// The command table's spelling of a name, as the library registry answers it.
const char *FindCommandName(const char *name)
{
    for (const CommandRow *tables[] = {err_Commands, kTestRows}; const CommandRow *rows : tables)
        for (const CommandRow *r = rows; r->name; r++)
            if (chr_StrCaseCmp(r->name, name) == 0)
                return r->name;
    return nullptr;
}

uint32_t g_noDebug = 0;

class ErrLib : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        ErrorServices services{};
        services.getRunTag = plr_GetRunTag;
        services.findCommandName = FindCommandName;
        err_SetServices(&services);
        ErrorLibServices lib{};
        lib.setRunTags = plr_SetRunTags;
        lib.noDebugOutput = &g_noDebug;
        err_SetLibServices(&lib);
        g_noDebug = 0;
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(err_InitLibrary(L), 0);
        ASSERT_EQ(aux_RegisterCommands(L, nullptr, kTestRows, 0), 1);
        vm_Pop(L, 1);
    }
    void TearDown() override
    {
        err_FreeErrorHandler(L);
        err_SetLibServices(nullptr);
        err_SetServices(nullptr);
        plr_ResetRunTags();
        err_ResetLocation();
        vm_Words().endRequested = 0;
        vm_Words().lastErrorCode = 0;
        VMFixture::TearDown();
    }
    // Loads the listing and runs it in a protected call; its results stay on the stack.
    int Run(const std::string &listing)
    {
        return mvtest::RunListing(L, listing);
    }
    std::string Global(const char *name)
    {
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        std::string s = vm_Type(L, -1) == VT_NIL ? "<nil>" : Text(L, -1);
        vm_Pop(L, 1);
        return s;
    }
};

TEST_F(ErrLib, ErrorEndsTheRunWithExactlyItsMessage)
{
    for (const char *message : {"boom", "100% sure: %x %n %%"}) {
        std::string listing = "getglobal r0, \"error\"\n"
                              "loadconst r1, \"" +
                              std::string(message) +
                              "\"\n"
                              "call r0, args=1, results=0\n"
                              "loadconst r0, \"went on\"\n"
                              "return r0, values=1\n";
        EXPECT_EQ(Run(listing), ERR_ERRORCALLED) << message;
        EXPECT_EQ(ErrorText(ERR_ERRORCALLED), message);
        EXPECT_EQ(vm_GetTop(L), 0);
        vm_Words().endRequested = 0;
    }
}

TEST_F(ErrLib, AssertFailsOnlyForNilAndTheNumberZero)
{
    struct Case {
        const char *value;
        int code;
        const char *result;
    } cases[] = {
        {"0", ERR_ASSERTFAILED, nullptr},
        {"nil", ERR_ASSERTFAILED, nullptr},
        {"\"\"", 0, ""},     // the empty string is false for the script's tests, not for Assert
        {"\"0\"", 0, "0"},  // a string, even one that reads as 0
        {"1", 0, "1"},
        {"-0.5", 0, "-0.5"},
    };
    for (const Case &c : cases) {
        std::string listing = "getglobal r0, \"assert\"\n"
                              "loadconst r1, " +
                              std::string(c.value) +
                              "\n"
                              "call r0, args=1, results=1\n"
                              "return r0, values=1\n";
        ASSERT_EQ(Run(listing), c.code) << c.value;
        if (c.code) {
            EXPECT_EQ(ErrorText(c.code), "Assertion failed!");
            vm_Words().endRequested = 0;
        } else {
            EXPECT_EQ(Text(L, -1), c.result) << c.value;
        }
        vm_SetTop(L, 0);
    }
}

TEST_F(ErrLib, WithNoDebugAssertPassesSilently)
{
    g_noDebug = 1;
    const char *listing = "getglobal r0, \"assert\"\n"
                          "loadconst r1, %s\n"
                          "call r0, args=1, results=all\n"
                          "return r0, values=top\n";
    for (const char *value : {"0", "1"}) {
        char text[256];
        snprintf(text, sizeof text, listing, value);
        ASSERT_EQ(Run(text), 0) << value;
        // No result at all, not even the value.
        EXPECT_EQ(vm_GetTop(L), 0) << value;
        vm_SetTop(L, 0);
    }
}

TEST_F(ErrLib, ExitOnErrorZeroLetsTheScriptGoOnWithTheCodeRecorded)
{
    ASSERT_EQ(Run("getglobal r0, \"exitonerror\"\n"
                  "loadconst r1, 0\n"
                  "call r0, args=1, results=0\n"
                  "getglobal r0, \"failcmd\"\n"
                  "call r0, args=0, results=0\n"
                  "loadconst r0, \"went on\"\n"
                  "return r0, values=1\n"),
              0);
    EXPECT_EQ(Text(L, -1), "went on");
    EXPECT_EQ(plr_GetRunTag(RUNTAG_EXITONERROR), 0u);
    EXPECT_EQ(vm_Words().lastErrorCode, ERR_READFILE);
    vm_SetTop(L, 0);

    // Back on, the same failure ends the run.
    EXPECT_EQ(Run("getglobal r0, \"exitonerror\"\n"
                  "loadconst r1, 1\n"
                  "call r0, args=1, results=0\n"
                  "getglobal r0, \"failcmd\"\n"
                  "call r0, args=0, results=0\n"
                  "loadconst r0, \"went on\"\n"
                  "return r0, values=1\n"),
              ERR_READFILE);
}

TEST_F(ErrLib, GetLastErrorReadsTheLastErrorCode)
{
    // Called straight, as the interpreter leaves the code alone for this one command.
    vm_Words().lastErrorCode = ERR_READFILE;
    ASSERT_EQ(err_GetLastErrorCommand(L), 1);
    EXPECT_EQ(vm_ToNumber(L, -1), double(ERR_READFILE));
    vm_SetTop(L, 0);
    EXPECT_EQ(aux_test::Call(
                  L, err_GetLastErrorCommand,
                  [](VMState *S) {
                      vm_PushNumber(S, 1);
                      return 1;
                  }),
              ERR_TOOMANYARGS);
}

// The interpreter leaves the last error code alone when it calls GetLastError and clears it
// before every other native call.
TEST_F(ErrLib, GetLastErrorAfterAFailureAndTheNextCallClearsIt)
{
    ASSERT_EQ(Run("getglobal r0, \"exitonerror\"\n"
                  "loadconst r1, 0\n"
                  "call r0, args=1, results=0\n"
                  "getglobal r0, \"failcmd\"\n"
                  "call r0, args=0, results=0\n"
                  "getglobal r0, \"getlasterror\"\n"
                  "call r0, args=0, results=1\n"
                  "getglobal r1, \"trapcmd\"\n"
                  "call r1, args=0, results=0\n"
                  "getglobal r1, \"getlasterror\"\n"
                  "call r1, args=0, results=1\n"
                  "return r0, values=2\n"),
              0);
    EXPECT_EQ(vm_ToNumber(L, 1), double(ERR_READFILE));
    EXPECT_EQ(vm_ToNumber(L, 2), 0.0);
}

TEST_F(ErrLib, GetErrorNameFormatsTheFilePartOfTheErrorArgument)
{
    ASSERT_EQ(Run("getglobal r0, \"failcmd\"\n"
                  "callcode r0, args=0, results=1\n"
                  "getglobal r0, \"geterrorname\"\n"
                  "loadconst r1, 1045\n"
                  "call r0, args=1, results=1\n"
                  "return r0, values=1\n"),
              0);
    EXPECT_EQ(Text(L, -1), "Cannot read file pic.png !");
    vm_SetTop(L, 0);
    ASSERT_EQ(Run("getglobal r0, \"geterrorname\"\n"
                  "loadconst r1, 5\n"
                  "call r0, args=1, results=1\n"
                  "return r0, values=1\n"),
              0);
    EXPECT_EQ(Text(L, -1), "Unknown error code!");
}

// The handler stores what it receives in globals and returns values that must be dropped.
const char *const kHandlerChunk = "function main source=\"@demo.mvs\"\n"
                                  "  .line 1\n"
                                  "  closure r0, handler\n"
                                  "  getglobal r1, \"raiseonerror\"\n"
                                  "  move r2, r0\n"
                                  "  call r1, args=1, results=0\n"
                                  "  .line 7\n"
                                  "  getglobal r1, \"handlercmd\"\n"
                                  "  call r1, args=0, results=2\n"
                                  "  return r1, values=2\n"
                                  "  function handler params=4\n"
                                  "    .line 20\n"
                                  "    setglobal r0, \"h_code\"\n"
                                  "    setglobal r1, \"h_text\"\n"
                                  "    setglobal r2, \"h_func\"\n"
                                  "    setglobal r3, \"h_line\"\n"
                                  "    getglobal r0, \"trapcmd\"\n"
                                  "    call r0, args=0, results=0\n"
                                  "    %FAIL%"
                                  "    loadconst r0, 11\n"
                                  "    loadconst r1, 12\n"
                                  "    return r0, values=2\n"
                                  "  end\n"
                                  "end\n";

std::string HandlerChunk(const char *fail)
{
    std::string s = kHandlerChunk;
    s.replace(s.find("%FAIL%"), 6, fail);
    return s;
}

TEST_F(ErrLib, TheHandlerReceivesCodeTextCommandNameAndLine)
{
    ASSERT_EQ(Run(HandlerChunk("")), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 0.0);  // nothing left behind by the handler
    EXPECT_EQ(vm_ToNumber(L, 2), 0.0);  // the protected call went through
    EXPECT_EQ(Global("h_code"), "1045");
    EXPECT_EQ(Global("h_text"), "Cannot read file pic.png !");
    EXPECT_EQ(Global("h_func"), "HandlerCmd");  // the command table's spelling
    EXPECT_EQ(Global("h_line"), "8");  // stored from 0, seen from 1
    // The handler ran trapped; the trap is closed again and the location reset.
    EXPECT_EQ(g_trapSeen, 1u);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 0u);
    EXPECT_STREQ(err_Words().currentFunction, "----");
    EXPECT_EQ(vm_Words().endRequested, 0);
}

TEST_F(ErrLib, AnErrorInsideTheHandlerComesBackAsItsResult)
{
    ASSERT_EQ(Run(HandlerChunk("getglobal r0, \"failcmd\"\n call r0, args=0, results=0\n")), 0);
    // The failure inside the trapped call was thrown to the handler's own protected call: the
    // script did not end and the handler was not entered again.
    EXPECT_EQ(vm_ToNumber(L, 2), double(ERR_READFILE));
    EXPECT_EQ(vm_ToNumber(L, 1), 0.0);
    EXPECT_EQ(vm_Words().endRequested, 0);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 0u);
}

TEST_F(ErrLib, RaiseOnErrorWithAnythingElseRemovesTheHandler)
{
    ASSERT_EQ(Run("closure r0, handler\n"
                  "getglobal r1, \"raiseonerror\"\n"
                  "move r2, r0\n"
                  "call r1, args=1, results=0\n"
                  "return\n"
                  "function handler\n"
                  "  return\n"
                  "end\n"),
              0);
    int32_t ref = err_ErrorHandlerRef();
    ASSERT_GE(ref, AUX_FIRST_REF);
    ASSERT_EQ(Run("getglobal r1, \"raiseonerror\"\n"
                  "loadconst r2, 0\n"
                  "call r1, args=1, results=0\n"
                  "return\n"),
              0);
    EXPECT_EQ(err_ErrorHandlerRef(), AUX_REFNIL);
    // Its registry slot was given back.
    vm_PushNumber(L, 1);
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), ref);
    // Without a handler the code comes back as it is.
    EXPECT_EQ(err_CallErrorHandler(L, ERR_READFILE), ERR_READFILE);
}

// With ExitOnError on and no trap active, a failing command calls the script's handler.
TEST_F(ErrLib, AFailingCommandCallsTheHandlerInsteadOfStopping)
{
    ASSERT_EQ(Run("function main source=\"@demo.mvs\"\n"
                  "  .line 1\n"
                  "  closure r0, handler\n"
                  "  getglobal r1, \"raiseonerror\"\n"
                  "  move r2, r0\n"
                  "  call r1, args=1, results=0\n"
                  "  .line 4\n"
                  "  getglobal r1, \"failcmd\"\n"
                  "  call r1, args=0, results=1\n"
                  "  loadconst r2, \"went on\"\n"
                  "  return r1, values=2\n"
                  "  function handler params=4\n"
                  "    setglobal r0, \"h_code\"\n"
                  "    setglobal r2, \"h_func\"\n"
                  "    setglobal r3, \"h_line\"\n"
                  "    getglobal r0, \"failcmd\"\n"
                  "    call r0, args=0, results=0\n"
                  "    return\n"
                  "  end\n"
                  "end\n"),
              ERR_READFILE);
    // The handler ran once (the failure inside it did not call it again) and ended the run.
    EXPECT_EQ(Global("h_code"), "1045");
    EXPECT_EQ(Global("h_func"), "FailCmd");
    EXPECT_EQ(Global("h_line"), "5");
}

TEST_F(ErrLib, TheConstantsNameEveryErrorCode)
{
    const ConstantRow *rows = err_GetConstants();
    unsigned n = 0;
    for (; rows[n].name; n++) {
        EXPECT_EQ(strncmp(rows[n].name, "ERR_", 4), 0) << rows[n].name;
        EXPECT_EQ(rows[n].string, nullptr);
    }
    EXPECT_EQ(n, err_ConstantCount);
    vm_RegisterConstants(L, "error", rows, 0);
    struct {
        const char *name;
        double code;
    } cases[] = {{"ERR_NONE", 0}, {"err_mem", 1000}, {"ERR_READFILE", 1045}, {"ERR_FINDCST", 1042},
                 {"ERR_ERRORCALLED", 1239}, {"ERR_ASSERTFAILED", 1493}};
    for (const auto &c : cases) {
        double v = -1;
        const char *s = "x";
        ASSERT_EQ(vm_LookupConstant(L, c.name, &s, &v), 1) << c.name;
        EXPECT_EQ(v, c.code) << c.name;
        EXPECT_EQ(s, nullptr);
    }
}

} // namespace
