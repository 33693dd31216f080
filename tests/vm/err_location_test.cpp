// The error location: source, function name and line from the running calls; the file and line
// as the user sees them.
#include "err_frames_test.h"

#include "vm/vm_const.h"

namespace errtest {
namespace {

// Checks how the error system works out where a failure happened and how it shows that place to
// the user. The naming tests build a caller frame stopped at a call instruction, put the called
// function in the call's register, run the location walk and read the shared location words. A
// function or line that is already known survives a walk, so repeated walks need a reset in
// between. The later tests set those words, the registry entries and the include records directly,
// and check the file and the line counted from 1 that come out.
int NoOp(VMState *)
{
    return 0;
}

// Operands from kRkBase upward select a constant instead of a register, so K(1) is the second
// string of the recipe.
constexpr uint32_t K(uint32_t k) { return uint32_t(kRkBase) + k; }

struct NamingCase {
    const char *what;
    ProtoRecipe caller;
    int callPc;           // the call instruction
    uint32_t calleeReg;   // its register A
    const char *global;   // the native is also stored under this global, or NULL
    const char *expected;
};

class ErrLocation : public ErrFrames {
protected:
    // Main chunk running the call at callPc, the native in its register; then the walk.
    void RecordFromNative(const ProtoRecipe &caller, int callPc, uint32_t reg, const char *global)
    {
        VMClosure *main = MakeScriptFunction(L, caller);
        VMClosure *native = MakeNative(L, NoOp);
        if (global)
            SetGlobal(L, global, native);
        CallRecord *m = EnterScript(L, L->top, main, callPc);
        // The slot has to be register A of the caller's call instruction, because the walk looks
        // for a name through that register.
        EnterNative(L, m->base + reg, native);
        err_RecordLocation(L);
    }
};

TEST_F(ErrLocation, NativeIsNamedAsTheScriptCalledIt)
{
    const uint32_t ret = EncodeABC(OP_RETURN, 0, 1, 0);
    // The name comes from whatever last put the function into the call's register. In the first
    // case the call at pc 2 uses r0, which pc 0 loaded from the global "loadbrush", and the
    // command table turns that into LoadBrush. In the jump case, pc 1 skips one instruction and
    // lands on pc 3, so the write at pc 2 does not count and Taken wins. In the globals case, the
    // open-ended call at pc 1 may overwrite r1, so Unrelated is dropped and the native is looked
    // up by value.
    const NamingCase cases[] = {
        {"global, command-table spelling",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_LOADFLAG, 1, 7, 0), EncodeABC(OP_CALL, 0, 2, 1), ret},
          {}, {"loadbrush"}},
         2, 0, nullptr, "LoadBrush"},
        {"global without a command",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_CALL, 0, 1, 1), ret}, {}, {"MyHelper"}},
         1, 0, nullptr, "MyHelper"},
        {"local",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_CALL, 0, 1, 1), ret}, {}, {"x"}, "@demo.mvs", 0,
          {{"showit", 1, 3}}},
         1, 0, nullptr, "showit"},
        {"field",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_GETINDEX, 1, 0, K(1)), EncodeABC(OP_CALL, 1, 1, 1), ret},
          {}, {"brush", "displaybrush"}},
         2, 1, nullptr, "DisplayBrush"},
        {"field with a register key",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_GETINDEX, 1, 0, 2), EncodeABC(OP_CALL, 1, 1, 1), ret},
          {}, {"brush"}},
         2, 1, nullptr, "?"},
        {"method",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_METHOD, 1, 0, K(1)), EncodeABC(OP_CALL, 1, 2, 1), ret},
          {}, {"obj", "Paint"}},
         2, 1, nullptr, "Paint"},
        {"move from a lower register",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_MOVE, 3, 0, 0), EncodeABC(OP_CALL, 3, 1, 1), ret},
          {}, {"Error"}},
         2, 3, nullptr, "Error"},
        {"a forward jump is followed",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeJump(1, 0), EncodeABx(OP_GETGLOBAL, 0, 1),
           EncodeABC(OP_CALL, 0, 1, 1), ret},
          {}, {"Taken", "Skipped"}},
         3, 0, nullptr, "Taken"},
        {"written by a call, found among the globals",
         {{EncodeABx(OP_GETGLOBAL, 1, 0), EncodeABC(OP_CALL, 0, 1, 0), EncodeABC(OP_CALL, 1, 1, 1), ret},
          {}, {"Unrelated"}},
         2, 1, "StoredCmd", "StoredCmd"},
        {"closure binding words are not writes",
         {{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABx(OP_CLOSURE, 1, 0), EncodeABC(OP_MOVE, 0, 0, 0),
           EncodeABC(OP_CALL, 0, 1, 1), ret},
          {}, {"Bound"}, "@demo.mvs", 0, {}, 8, 1},
         3, 0, nullptr, "Bound"},
        {"nameless: the main chunk names the place",
         {{EncodeABC(OP_LOADNIL, 0, 0, 0), EncodeABC(OP_CALL, 0, 1, 1), ret}, {}, {}},
         1, 0, nullptr, "<<unnamed>>"},
    };
    for (const NamingCase &c : cases) {
        // Without this the first case's name would count as known and stay for all later cases.
        err_ResetLocation();
        RecordFromNative(c.caller, c.callPc, c.calleeReg, c.global);
        EXPECT_STREQ(err_Words().currentFunction, c.expected) << c.what;
        // Drops the two frames so that the next case builds on an empty stack. Each case also
        // makes a new native, so StoredCmd cannot match a later one.
        L->ci = L->baseCi;
        L->base = L->ci->base;
        L->top = L->base;
    }
}

TEST_F(ErrLocation, LineComesFromTheCallerAndSourceFromTheFirstScriptLevel)
{
    // The call sits at pc 2, whose entry in the line table is 3; the value is checked as stored,
    // still counted from 0.
    ProtoRecipe main{{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_LOADFLAG, 1, 7, 0), EncodeABC(OP_CALL, 0, 2, 1),
                    EncodeABC(OP_RETURN, 0, 1, 0)},
                   {2, 2, 3, 4},
                   {"LoadBrush"},
                   "/work/scripts/demo.mvs"};
    RecordFromNative(main, 2, 0, nullptr);
    EXPECT_STREQ(err_Words().currentSource, "/work/scripts/demo.mvs");
    EXPECT_STREQ(err_Words().currentFunction, "LoadBrush");
    EXPECT_EQ(vm_Words().currentLine, 3);

    // A known line and a known function stay; the source is copied again.
    vm_Words().currentLine = 99;
    strcpy(err_Words().currentFunction, "Earlier");
    strcpy(err_Words().currentSource, "old");
    // A second walk over the same two frames, this time with the words already filled in.
    err_RecordLocation(L);
    EXPECT_EQ(vm_Words().currentLine, 99);
    EXPECT_STREQ(err_Words().currentFunction, "Earlier");
    EXPECT_STREQ(err_Words().currentSource, "/work/scripts/demo.mvs");
}

TEST_F(ErrLocation, SourcesStartingWithEqualsOrQuestionMarkAreSkipped)
{
    ProtoRecipe inner{{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_CALL, 0, 1, 1), EncodeABC(OP_RETURN, 0, 1, 0)},
                    {7, 8, 9}, {"LoadBrush"}, "?generated", 3};
    ProtoRecipe main{{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_CALL, 0, 1, 1), EncodeABC(OP_RETURN, 0, 1, 0)},
                   {1, 2, 3}, {"Inner"}, "main.mvs"};
    CallRecord *m = EnterScript(L, L->top, MakeScriptFunction(L, main), 1);
    // The inner function sits in r0 of main and holds the native in its own r0, giving three
    // levels: native, generated code, main chunk.
    CallRecord *i = EnterScript(L, m->base, MakeScriptFunction(L, inner), 1);
    EnterNative(L, i->base, MakeNative(L, NoOp));
    strcpy(err_Words().currentSource, "before");
    err_RecordLocation(L);
    EXPECT_STREQ(err_Words().currentSource, "main.mvs");
    EXPECT_STREQ(err_Words().currentFunction, "LoadBrush");
    EXPECT_EQ(vm_Words().currentLine, 8);
}

// A VM error raised by script code names the script function, or "<<unnamed>>" in the main chunk.
TEST_F(ErrLocation, RaisedVmErrorNamesTheScriptFunction)
{
    ProtoRecipe foo{{EncodeABC(OP_LOADFLAG, 0, 1, 0), EncodeABC(OP_DIV, 0, 0, 0), EncodeABC(OP_RETURN, 0, 1, 0)},
                  {11, 12, 13}, {}, "inc.mvs", 10};
    ProtoRecipe main{{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_CALL, 0, 1, 1), EncodeABC(OP_RETURN, 0, 1, 0)},
                   {1, 2, 3}, {"Foo"}, "main.mvs"};
    VMClosure *mainFn = MakeScriptFunction(L, main);
    VMClosure *fooFn = MakeScriptFunction(L, foo);
    // The test makes no call to err_RecordLocation; raising the error has to record the place by
    // itself while the frames are still there.
    int code = vm_test_Protect(L, [&](VMState *S) {
        CallRecord *m = EnterScript(S, S->top, mainFn, 1);
        EnterScript(S, m->base, fooFn, 1);
        vm_RaiseError(S, ERR_ZERODIVISION);
    });
    EXPECT_EQ(code, ERR_ZERODIVISION);
    EXPECT_STREQ(err_Words().currentFunction, "Foo");
    EXPECT_STREQ(err_Words().currentSource, "inc.mvs");
    EXPECT_EQ(vm_Words().currentLine, 12);

    err_ResetLocation();
    // The frames were opened by hand, so they are also closed by hand before the second error is
    // raised.
    L->ci = L->baseCi;
    L->top = L->base = L->ci->base;
    code = vm_test_Protect(L, [&](VMState *S) {
        EnterScript(S, S->top, mainFn, 0);
        vm_RaiseError(S, ERR_WRONGOP);
    });
    EXPECT_EQ(code, ERR_WRONGOP);
    EXPECT_STREQ(err_Words().currentFunction, "<<unnamed>>");
    EXPECT_EQ(vm_Words().currentLine, 1);
}

TEST_F(ErrLocation, FunctionThatLostTailCallsIsNotNamedByItsCaller)
{
    ProtoRecipe foo{{EncodeABC(OP_RETURN, 0, 1, 0)}, {5}, {}, "inc.mvs", 4};
    ProtoRecipe main{{EncodeABx(OP_GETGLOBAL, 0, 0), EncodeABC(OP_CALL, 0, 1, 1), EncodeABC(OP_RETURN, 0, 1, 0)},
                   {1, 2, 3}, {"Foo"}, "main.mvs"};
    CallRecord *m = EnterScript(L, L->top, MakeScriptFunction(L, main), 1);
    CallRecord *f = EnterScript(L, m->base, MakeScriptFunction(L, foo), 0);
    // A tail call replaces the frame of the function that main called. Main's call instruction
    // therefore names that earlier function, and using "Foo" for the one running now could be
    // wrong.
    f->tailCalls = 1;
    err_RecordLocation(L);
    EXPECT_STREQ(err_Words().currentFunction, "<<unnamed>>");
    // Level 1 lies inside the lost tail call, which has no line.
    EXPECT_EQ(vm_Words().currentLine, -1);
}

TEST_F(ErrLocation, ResetPutsFunctionAndLineBack)
{
    strcpy(err_Words().currentFunction, "Foo");
    vm_Words().currentLine = 7;
    err_ResetLocation();
    EXPECT_STREQ(err_Words().currentFunction, "----");
    EXPECT_EQ(vm_Words().currentLine, -1);
}

// ---- file and line as the user sees them ----

struct FileLineCase {
    const char *what;
    const char *script;      // registry "script", NULL: not set
    double beginLine;
    const char *source;      // currentSource
    int32_t line;            // currentLine
    const char *file;
    int32_t userLine;
};

TEST_F(ErrLocation, FileAndLineThroughTheIncludeMap)
{
    static char mainFile[] = "/work/app/main.mvs";
    static char incFile[] = "/work/app/inc/lib.mvs";
    static char chunkA[] = "chunkA";
    static char empty[] = "";
    // Each record holds the first and last chunk line it covers, the line in the file where that
    // stretch starts, counted from 0, then the file and the chunk.
    FakeIncludeMap::records = {
        {0, 9, 0, mainFile, chunkA},
        {10, 19, 4, incFile, chunkA},
        {0, 5, 100, incFile, empty},
    };
    const FileLineCase cases[] = {
        {"applet, first record", ":none:", 0, "chunkA", 3, mainFile, 4},
        {"applet, second record", ":none:", 0, "chunkA", 12, incFile, 7},
        {"applet, no record holds the line", ":none:", 0, "chunkA", 25, "---", -1},
        {"applet, other chunk", ":none:", 0, "chunkB", 3, "---", -1},
        {"applet, unknown source counts as empty", ":none:", 0, "?", 2, incFile, 103},
        {"script file", "/work/app/script.mvs", 0, "?", 9, "/work/app/script.mvs", 10},
        {"script file with a begin line", "/work/app/script.mvs", 3, "?", 9, "/work/app/script.mvs", 7},
        {"no script yet", nullptr, 0, "?", 9, "---", 10},
    };
    // Each case sets all four inputs again, so the order of the table does not matter.
    for (const FileLineCase &c : cases) {
        vm_SetRegistryString(L, "script", c.script);
        vm_SetRegistryNumber(L, "beginline", c.beginLine);
        strcpy(err_Words().currentSource, c.source);
        vm_Words().currentLine = c.line;
        EXPECT_STREQ(err_GetCurrentFile(L), c.file) << c.what;
        EXPECT_EQ(err_GetCurrentLine(L), c.userLine) << c.what;
    }
}

TEST_F(ErrLocation, ScriptFileLineCountsIncludeRecordsOfThatFile)
{
    // Differs from the registry path in case alone, so the expected sum also shows that file names
    // are compared without regard to case.
    static char same[] = "/WORK/APP/Script.mvs";
    static char other[] = "/work/app/other.mvs";
    static char chunk[] = "c";
    FakeIncludeMap::records = {{0, 4, 0, same, chunk}, {5, 7, 0, other, chunk}, {8, 20, 0, same, chunk}};
    vm_SetRegistryString(L, "script", "/work/app/script.mvs");
    vm_Words().currentLine = 9;
    EXPECT_EQ(err_GetCurrentLine(L), 10 + 4 + 12);
}

TEST_F(ErrLocation, AppletWithoutIncludeMapHasNoLine)
{
    vm_SetRegistryString(L, "script", ":none:");
    vm_Words().currentLine = 4;
    EXPECT_STREQ(err_GetCurrentFile(L), "---");
    EXPECT_EQ(err_GetCurrentLine(L), -1);
}

}  // namespace
}  // namespace errtest
