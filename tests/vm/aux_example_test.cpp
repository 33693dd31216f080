// The example library, opened the way start-up opens every library, and called as a script calls.
#include <functional>
#include <string>

#include "aux_example_lib.h"
#include "aux_helpers_test.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_linehook.h"
#include "vm/chr.h"

using aux_test::ErrorText;
using aux_test::Text;

namespace {

// Opens the example library through the same table walk as start-up, then calls its commands by
// name and checks results, error codes and error texts. A test hands Run a command name and a
// function that pushes the arguments; Run looks the command up in the globals and calls it under
// protection. Raised errors come back as Run's value, while codes a handler returns land in
// lastReturn, so a test has to look at the right one. Results stay on the stack, and tests clear
// them before counting from an empty stack again.
class AuxExample : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        const ExampleLibraryRow rows[] = {{"example", example_Init, example_GetConstants}};
        ASSERT_EQ(example_OpenLibraries(L, rows, 1), 0);
        ASSERT_EQ(vm_GetTop(L), 0);
    }
    void TearDown() override
    {
        // Blocks and library names sit outside the VM state, so without these calls the next test
        // would start with leftovers.
        example_FreeAll();
        plr_FreeLibraryRegistry();
        // The version test installs a settings object local to its body, which is gone by now; the
        // pointer to it must not stay installed.
        plr_InstallVMServices(nullptr);
        aux_SetEventServices(nullptr);
        VMFixture::TearDown();
    }
    // Calls the global command of that name (in any spelling) with the arguments args pushes;
    // the protected run's code, and the results left on the stack.
    int Run(const char *name, std::function<void(VMState *)> args = nullptr)
    {
        char lower[128];
        snprintf(lower, sizeof lower, "%s", name);
        chr_StrToLower(lower);
        vm_PushCString(L, lower);
        vm_GetTable(L, VM_GLOBALSINDEX);
        // Index of the command itself. With an empty stack and two arguments, base is 1; after the
        // insert the command sits at 2 and the top is 4, so vm_PCall gets 4 - 1 = 3 arguments: the
        // command and its two.
        int base = vm_GetTop(L);
        if (args)
            args(L);
        // vm_PCall gives the raised code; the code a handler returned comes back through
        // vm_Call, run here as the protected function's body.
        lastReturn = 0;
        vm_PushCClosure(L, CallWithCode, 0);
        vm_Insert(L, base);
        int code = vm_PCall(L, vm_GetTop(L) - base, -1, 0);
        return code;
    }
    static inline int lastReturn = 0;
    // Calls its first argument with the rest and keeps the code the command returned.
    static int CallWithCode(VMState *L)
    {
        // If the command raises, this assignment is never reached and lastReturn keeps the 0 that
        // Run stored. The call consumes the command and its arguments, so what remains on this
        // frame is exactly the results to pass on.
        lastReturn = vm_Call(L, vm_GetTop(L) - 1, -1);
        return vm_GetTop(L);
    }
};

// The lambda copies the list but not the numbers behind it, which live until the end of the
// calling full expression. Pass the result straight to Run; do not store it.
auto Nums(std::initializer_list<double> values)
{
    return [values](VMState *S) {
        for (double v : values)
            vm_PushNumber(S, v);
    };
}

TEST_F(AuxExample, OpenedLikeEveryLibrary)
{
    for (const char *name : {"createblock", "foreachbyte", "freeblock", "hexdump", "peekbyte"}) {
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        vm_Pop(L, 1);
    }
    const char *s = nullptr;
    double n = 0;
    // The spelling differs from the registered EXAMPLE_MAXSIZE on purpose: constant lookup ignores
    // case. A numeric constant leaves the string pointer null.
    EXPECT_EQ(vm_LookupConstant(L, "Example_MaxSize", &s, &n), 1);
    EXPECT_EQ(n, 256.0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(vm_LookupConstant(L, "EXAMPLE_NAME", &s, &n), 1);
    EXPECT_STREQ(s, "example");
    EXPECT_STREQ(plr_FindLibraryName(example_Commands), "example");
}

TEST_F(AuxExample, CommandsWorkEndToEnd)
{
    EXPECT_EQ(Run("CreateBlock", [](VMState *S) {
                  vm_PushNumber(S, 1);
                  vm_PushNumber(S, 4);
                  vm_NewTable(S);
                  vm_PushCString(S, "fill");
                  vm_PushNumber(S, 0xAB);
                  vm_RawSet(S, -3);
              }),
              0);
    EXPECT_EQ(vm_GetTop(L), 0);
    ASSERT_EQ(Run("PEEKBYTE", Nums({1, 3})), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 171.0);
    vm_SetTop(L, 0);
    ASSERT_EQ(Run("hexdump", [](VMState *S) {
                  vm_PushNumber(S, 1);
                  vm_PushCString(S, ":");
              }),
              0);
    EXPECT_EQ(Text(L, -1), "ab:ab:ab:ab");
    vm_SetTop(L, 0);
    ASSERT_EQ(Run("CreateBlock", Nums({2, 256})), 0);
    ASSERT_EQ(Run("HexDump", Nums({2})), 0);
    // 256 bytes give 512 digits and 255 one-character separators, 767 in all.
    EXPECT_EQ(vm_StringLength(L, -1), 256u * 3 - 1);
    vm_SetTop(L, 0);
}

TEST_F(AuxExample, ArgumentErrorsRaiseAndReturnedCodesComeBack)
{
    // Raised by the prologue and the readers.
    EXPECT_EQ(Run("PeekByte", Nums({1})), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Run("PeekByte", Nums({1, 2, 3})), ERR_TOOMANYARGS);
    EXPECT_EQ(Run("PeekByte", [](VMState *S) {
                  vm_PushNumber(S, 1);
                  vm_PushCString(S, "two");
              }),
              ERR_NUMEXPECTED);
    EXPECT_EQ(ErrorText(ERR_NUMEXPECTED), "Number expected in argument 2!");
    EXPECT_EQ(Run("CreateBlock", [](VMState *S) {
                  vm_PushNumber(S, 1);
                  vm_PushNumber(S, 4);
                  vm_NewTable(S);
                  vm_PushCString(S, "fill");
                  vm_PushCString(S, "lots");
                  vm_RawSet(S, -3);
              }),
              ERR_NUMTABLEARG);
    EXPECT_EQ(ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"fill\"!");

    // Returned by the handler: vm_Call hands the code back to its native caller.
    EXPECT_EQ(Run("PeekByte", Nums({9, 0})), 0);
    EXPECT_EQ(lastReturn, ERR_FINDMEMBLK);
    EXPECT_EQ(ErrorText(ERR_FINDMEMBLK), "Could not find memory block 9!");
    EXPECT_EQ(Run("CreateBlock", Nums({1, 2})), 0);
    // Block 1 has two bytes, so offsets 0 and 1 exist and 2 is the first one outside.
    EXPECT_EQ(Run("PeekByte", Nums({1, 2})), 0);
    EXPECT_EQ(lastReturn, ERR_MEMRANGE);
    // Size 0 passes the handler's test for negative sizes and is turned down by the engine.
    EXPECT_EQ(Run("CreateBlock", Nums({1, 0})), 0);
    EXPECT_EQ(lastReturn, ERR_WRONGUSAGE);
    EXPECT_EQ(vm_GetTop(L), 0);
}

TEST_F(AuxExample, HexDumpNeedsVersionSeven)
{
    AppletSettings settings{};
    settings.versionChecks = 1;
    settings.requiredVersion = {6, 9};
    plr_InstallVMServices(&settings);
    // CreateBlock asks for version 0.0, so it still runs under these settings, while HexDump asks
    // for 7.0.
    ASSERT_EQ(Run("CreateBlock", Nums({1, 2})), 0);
    EXPECT_EQ(Run("HexDump", Nums({1})), ERR_OLDAPPLET);
    EXPECT_EQ(ErrorText(ERR_OLDAPPLET),
              "This functionality is only available to applets compiled by Marivelle 7.0 or higher!");
    // No second install is needed: the check reads this object through the installed pointer.
    settings.requiredVersion = {7, 0};
    EXPECT_EQ(Run("HexDump", Nums({1})), 0);
    // Two bytes with the default fill of 0 and the default separator, a space.
    EXPECT_EQ(Text(L, -1), "00 00");
}

std::vector<std::pair<int, int>> g_seen;

int StopAtThird(VMState *L)
{
    g_seen.push_back({int(vm_ToNumber(L, 1)), int(vm_ToNumber(L, 2))});
    // Answers 0, 0, then 1. ForEachByte counts a byte before it looks at the answer, so the
    // stopping call is included and the result is 3 of the block's 5 bytes.
    vm_PushNumber(L, g_seen.size() == 3 ? 1 : 0);
    return 1;
}

int FreeTheBlock(VMState *L)
{
    example_FreeBlock(1);
    (void)L;
    // Leaves no result, which ForEachByte takes as "go on"; its lookup for offset 1 then finds no
    // block.
    return 0;
}

int AnswerATable(VMState *L)
{
    vm_NewTable(L);
    return 1;
}

TEST_F(AuxExample, CallbacksRunUntilTheyAskToStop)
{
    ASSERT_EQ(Run("CreateBlock", [](VMState *S) {
                  vm_PushNumber(S, 1);
                  vm_PushNumber(S, 5);
                  vm_NewTable(S);
                  vm_PushCString(S, "fill");
                  vm_PushNumber(S, 7);
                  vm_RawSet(S, -3);
              }),
              0);
    g_seen.clear();
    auto with = [](CommandHandler f) {
        // f is captured by value because the inner lambda outlives this call.
        return [f](VMState *S) {
            vm_PushNumber(S, 1);
            vm_PushCClosure(S, f, 0);
        };
    };
    ASSERT_EQ(Run("ForEachByte", with(StopAtThird)), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 3.0);
    EXPECT_EQ(g_seen, (std::vector<std::pair<int, int>>{{0, 7}, {1, 7}, {2, 7}}));
    vm_SetTop(L, 0);

    // A callback that returns a table: reported as the handler's code.
    ASSERT_EQ(Run("ForEachByte", with(AnswerATable)), 0);
    EXPECT_EQ(lastReturn, ERR_NUMCALLBACK);
    // A callback that frees the block: the next lookup fails cleanly.
    ASSERT_EQ(Run("ForEachByte", with(FreeTheBlock)), 0);
    EXPECT_EQ(lastReturn, ERR_FINDMEMBLK);
    EXPECT_EQ(vm_GetTop(L), 0);
}

} // namespace
