// Whole chunks: a command that fails ends the run or lets the script go on as the error switches
// say, and the requester names the file, the line and the function.

#include "err_frames_test.h"

#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "support/vm_script.h"
#include "vm/vm_const.h"

namespace errtest {
namespace {

// Assembles small listings, runs them through the loader and the VM in a protected call, and
// checks the code that comes back and the requester text built from it. The fixture stores the
// failing native as the global "loadbrush". Run executes a listing, and Requester then formats the
// code and returns what the fake requester captured. Run has to come first, because file, line and
// function are recorded while the chunk fails.
int FindBrushFails(VMState *)
{
    // The 7 in the expected message comes from here, not from the value the listing loads into r1.
    err_SetNumberArg(7);
    return ERR_FINDBRUSH;
}

// Lines are stored counted from 0; users see them counted from 1.
const char kFailingCommand[] = R"LST(
function main source="/work/scripts/demo.mvs" line=0
  .line 2
  getglobal r0, "loadbrush"
  loadflag r1, 7
  .line 3
  call r0, args=1, results=1
  .line 4
  getglobal r0, "Missing"
  call r0, args=0, results=1
  return
end
)LST";

const char kScriptError[] = R"LST(
function main source="/work/scripts/demo.mvs" line=0
  .line 1
  closure r0, foo
  setglobal r0, "Foo"
  getglobal r0, "Foo"
  call r0, args=0, results=1
  return
  function foo line=5
    .line 6
    newtable r0, 0, 0
    .line 7
    add r1, r0, 1
    return
  end
end
)LST";

const char kMainChunkError[] = R"LST(
function main source="/work/scripts/demo.mvs" line=0
  .line 9
  newtable r0, 0, 0
  add r1, r0, 1
  return
end
)LST";

class ErrChunk : public ErrFrames {
protected:
    void SetUp() override
    {
        ErrFrames::SetUp();
        // Has to follow the base SetUp, whose Reset puts this tag back to 0.
        FakeRunTags::tags[5] = 1;
        vm_SetRegistryString(L, "script", "/work/scripts/demo.mvs");
        SetGlobal(L, "loadbrush", MakeNative(L, FindBrushFails));
    }
    int Run(const char *listing)
    {
        const std::vector<uint8_t> bytes = mvasm::AssembleOrThrow(listing).bytes;
        return vm_test_Protect(L, [&](VMState *S) {
            // A failed ASSERT leaves just the lambda, so Run still returns a code after a bad
            // load.
            ASSERT_EQ(mvtest::LoadBytes(S, bytes, "/work/scripts/demo.mvs"), 0);
            vm_DoCall(S, S->top - 1, 0);
        });
    }
    std::string Requester(int code)
    {
        char text[1024];
        err_FormatError(L, code, text, sizeof text, nullptr, nullptr);
        err_ShowErrorRequester(L, text, 0, 0);
        return FakeRequester::text;
    }
};

TEST_F(ErrChunk, FailingCommandEndsTheRun)
{
    int code = Run(kFailingCommand);
    ASSERT_EQ(code, ERR_FINDBRUSH);
    EXPECT_EQ(vm_Words().endRequested, 1);
    EXPECT_EQ(Requester(code), "Could not find brush 7!\nFile: demo.mvs (current line: 4 - In function: LoadBrush)");
    EXPECT_EQ(FakeRequester::title, "MarivellePlayer");
}

TEST_F(ErrChunk, WithExitOnErrorOffTheScriptGoesOn)
{
    // This tag is the ExitOnError switch; the base fixture starts it at 1.
    FakeRunTags::tags[4] = 0;
    int code = Run(kFailingCommand);
    EXPECT_EQ(vm_Words().lastErrorCode, ERR_FINDBRUSH);
    // The script got past the failing command to the call of a missing function.
    EXPECT_EQ(code, ERR_FUNCDECLA);
}

TEST_F(ErrChunk, ScriptErrorNamesTheScriptFunction)
{
    int code = Run(kScriptError);
    ASSERT_GE(code, 1000);
    char text[1024];
    err_GetErrorText(code, text, sizeof text);
    EXPECT_EQ(Requester(code), std::string(text) + "\nFile: demo.mvs (current line: 8 - In function: Foo)");
}

TEST_F(ErrChunk, ScriptErrorInTheMainChunkIsUnnamed)
{
    int code = Run(kMainChunkError);
    ASSERT_GE(code, 1000);
    char text[1024];
    err_GetErrorText(code, text, sizeof text);
    EXPECT_EQ(Requester(code), std::string(text) + "\nFile: demo.mvs (current line: 10 - In function: <<unnamed>>)");
}

}  // namespace
}  // namespace errtest
