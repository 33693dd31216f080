// Raising errors, formatting them with their location, and the error requester.
#include "err_frames_test.h"

#include <string>

#include "vm/vm_const.h"

namespace errtest {
namespace {

// Plays an interpreter whose native command fails and follows the error from err_Raise through
// err_FormatError to err_ShowErrorRequester. RunCommand builds the frames, and the run tags choose
// the outcome: 3 is trap, 4 exit on error, 5 line info. Raising leaves the code, line and function
// in the global vm_Words() and err_Words(), where formatting and the requester find them, so tests
// of the later stages can also set these words by hand. The 7 set by this command becomes the
// number in "Could not find brush 7!".
int FindBrushFails(VMState *)
{
    err_SetNumberArg(7);
    return ERR_FINDBRUSH;
}

class ErrRaise : public ErrFrames {
protected:
    // The main chunk of demo.mvs calls LoadBrush on line 4 (0-based 3); what an interpreter does
    // with the command's result: an error code goes to err_Raise while the command's frame is the
    // running one. Returns what err_Raise returned, or the result count.
    int RunCommand(CommandHandler handler)
    {
        ProtoRecipe main{{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_LOADFLAG, 1, 7, 0), EncodeABC(OP_CALL, 0, 2, 1),
                        EncodeABC(OP_RETURN, 0, 1, 0)},
                       {2, 2, 3, 4},
                       {"loadbrush"},
                       "/work/scripts/demo.mvs"};
        CallRecord *m = EnterScript(L, L->top, MakeScriptFunction(L, main), 2);
        EnterNative(L, m->base, MakeNative(L, handler));
        int r = handler(L);
        // Results below 1000 are result counts, from 1000 up they are error codes.
        if (r >= 1000)
            r = err_Raise(L, r);
        // Not reached when err_Raise throws; a caller that goes on after a throw has to reset the
        // frames itself.
        L->ci = L->baseCi;
        L->top = L->base = L->ci->base;
        return r;
    }
};

// lineAfter is 0-based, and -1 goes with the function name "----" when no location is known.
struct RaiseCase {
    uint32_t trap;
    uint32_t exitOnError;
    bool thrown;
    bool endRequested;
    const char *functionAfter;
    int32_t lineAfter;
};

TEST_F(ErrRaise, FourCasesOfTrapAndExitOnError)
{
    const RaiseCase cases[] = {
        {0, 1, true, true, "LoadBrush", 3},   // recorded, the run ends
        {0, 0, false, false, "----", -1},     // only the code is kept; the location is reset
        {1, 1, true, false, "LoadBrush", 3},  // thrown to the callback's protected call, no end
        {1, 0, false, false, "Earlier", 42},  // nothing happens; the location stays
    };
    for (const RaiseCase &c : cases) {
        FakeRunTags::tags[3] = c.trap;
        FakeRunTags::tags[4] = c.exitOnError;
        vm_Words().endRequested = 0;
        vm_Words().lastErrorCode = 0;
        strcpy(err_Words().currentFunction, "Earlier");
        vm_Words().currentLine = 42;
        // Cases that expect a new record start from a reset location. The others keep "Earlier"
        // and 42, so that a reset by err_Raise can be told from a location left alone.
        if (c.functionAfter == std::string("LoadBrush")) {
            err_ResetLocation();
        }
        int returned = -1;
        int status = vm_test_Protect(L, [&](VMState *) { returned = RunCommand(FindBrushFails); });
        EXPECT_EQ(status, c.thrown ? ERR_FINDBRUSH : 0) << c.trap << c.exitOnError;
        if (!c.thrown) {
            EXPECT_EQ(returned, 0);
        }
        // The code is kept in all four cases, even where trap without exit on error leaves the
        // location alone.
        EXPECT_EQ(vm_Words().lastErrorCode, ERR_FINDBRUSH);
        EXPECT_EQ(vm_Words().endRequested, c.endRequested ? 1 : 0);
        EXPECT_STREQ(err_Words().currentFunction, c.functionAfter);
        EXPECT_EQ(vm_Words().currentLine, c.lineAfter);
        // A throw skips the cleanup in RunCommand, and the next case must start from the base
        // frame.
        L->ci = L->baseCi;
        L->top = L->base = L->ci->base;
    }
    EXPECT_EQ(FakeRequester::calls, 0);  // raising never shows anything
}

TEST_F(ErrRaise, FailingCommandEndsTheRunWithFileLineAndFunction)
{
    FakeRunTags::tags[5] = 1;
    vm_SetRegistryString(L, "script", "/work/scripts/demo.mvs");
    vm_SetRegistryNumber(L, "beginline", 0);
    int status = vm_test_Protect(L, [&](VMState *) { RunCommand(FindBrushFails); });
    ASSERT_EQ(status, ERR_FINDBRUSH);
    EXPECT_EQ(vm_Words().endRequested, 1);

    char text[1024];
    const char *file = nullptr;
    int32_t line = 0;
    EXPECT_EQ(err_FormatError(L, status, text, sizeof text, &file, &line), text);
    EXPECT_STREQ(text, "Could not find brush 7!");
    EXPECT_STREQ(file, "/work/scripts/demo.mvs");
    EXPECT_EQ(line, 4);

    EXPECT_EQ(err_ShowErrorRequester(L, text, 0, 2), 0);
    EXPECT_EQ(FakeRequester::calls, 1);
    EXPECT_EQ(FakeRequester::title, "MarivellePlayer");
    EXPECT_EQ(FakeRequester::text,
              "Could not find brush 7!\nFile: demo.mvs (current line: 4 - In function: LoadBrush)");
    EXPECT_FALSE(FakeRequester::buttonsGiven);
    EXPECT_EQ(FakeRequester::kind, 2);
}

TEST_F(ErrRaise, WithExitOnErrorOffTheScriptGoesOn)
{
    FakeRunTags::tags[4] = 0;
    int returned = -1;
    int status = vm_test_Protect(L, [&](VMState *) { returned = RunCommand(FindBrushFails); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(vm_Words().lastErrorCode, ERR_FINDBRUSH);
    EXPECT_EQ(vm_Words().endRequested, 0);
}

TEST_F(ErrRaise, FormatErrorWithoutLineInfoGivesNoLocation)
{
    char text[64];
    // Values that differ from the expected nullptr and 0 prove that both outputs are written even
    // when there is no location.
    const char *file = "unchanged";
    int32_t line = 5;
    err_SetStringArg("/a/b.png");
    err_FormatError(L, ERR_READFILE, text, sizeof text, &file, &line);
    EXPECT_STREQ(text, "Cannot read file b.png !");
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
    // Neither asked for: only the text.
    err_FormatError(L, ERR_MEM, text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ(text, "Out of memory!");
}

// The location line needs lineInfo on and plain at 0. An unknown function, "----", drops just the
// function part and keeps file and line.
struct RequesterCase {
    const char *what;
    uint32_t lineInfo;
    int32_t plain;
    const char *function;
    const char *expected;
};

TEST_F(ErrRaise, RequesterBodyForms)
{
    vm_SetRegistryString(L, "script", "/home/u/My Scripts/game.mvs");
    vm_SetRegistryNumber(L, "beginline", 0);
    vm_Words().currentLine = 11;
    const RequesterCase cases[] = {
        {"with a function", 1, 0, "Foo", "Boom 50%s\nFile: game.mvs (current line: 12 - In function: Foo)"},
        {"main chunk", 1, 0, "<<unnamed>>", "Boom 50%s\nFile: game.mvs (current line: 12 - In function: <<unnamed>>)"},
        {"no function known", 1, 0, "----", "Boom 50%s\nFile: game.mvs (current line: 12)"},
        {"plain", 1, 1, "Foo", "Boom 50%s"},
        {"line info off", 0, 0, "Foo", "Boom 50%s"},
    };
    for (const RequesterCase &c : cases) {
        FakeRunTags::tags[5] = c.lineInfo;
        strcpy(err_Words().currentFunction, c.function);
        // The message holds "%s" to show that it is copied and not used as a format.
        err_ShowErrorRequester(L, "Boom 50%s", c.plain, 0);
        EXPECT_EQ(FakeRequester::text, c.expected) << c.what;
        EXPECT_EQ(FakeRequester::title, "MarivellePlayer");
    }
}

TEST_F(ErrRaise, RequesterBodyIsCutAt1023Characters)
{
    std::string longText(3000, 'e');
    FakeRunTags::tags[5] = 0;
    err_ShowErrorRequester(L, longText.c_str(), 1, 0);
    EXPECT_EQ(FakeRequester::text, longText.substr(0, 1023));
    FakeRunTags::tags[5] = 1;
    strcpy(err_Words().currentFunction, "Foo");
    // The limit covers message and location together: 3000 characters already fill the 1023, so
    // nothing of the location is left.
    err_ShowErrorRequester(L, longText.c_str(), 0, 0);
    EXPECT_EQ(FakeRequester::text, longText.substr(0, 1023));
}

TEST_F(ErrRaise, AppletRequesterShowsTheIncludedFile)
{
    static char source[] = "/build/src/levels/level1.mvs";
    static char chunk[] = "main";
    FakeIncludeMap::records = {{20, 40, 0, source, chunk}};
    vm_SetRegistryString(L, "script", ":none:");
    strcpy(err_Words().currentSource, "main");
    vm_Words().currentLine = 25;
    strcpy(err_Words().currentFunction, "Level1");
    FakeRunTags::tags[5] = 1;
    err_ShowErrorRequester(L, "Oops", 0, 0);
    EXPECT_EQ(FakeRequester::text, "Oops\nFile: level1.mvs (current line: 6 - In function: Level1)");
}

TEST_F(ErrRaise, DefaultRequesterWritesTheBodyToStandardError)
{
    // With no services set, the built-in requester adds a newline and copies the "%" unchanged.
    err_SetServices(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(err_ShowErrorRequester(L, "Plain 100% text", 1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Plain 100% text\n");
}

}  // namespace
}  // namespace errtest
