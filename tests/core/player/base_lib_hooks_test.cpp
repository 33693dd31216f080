// The base library's debug commands and the console hooks they print and read through.
#include <string>
#include <vector>

#include "vm/aux_helpers_test.h"
#include "core/capture.h"
#include "core/player/base_lib.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "support/vm_script.h"
#include "vm/vm_const.h"

namespace {

// The hooks are plain functions and get no pointer to the test, so what they hear goes into a
// static list that SetUp empties.
struct Heard {
    static inline std::vector<std::string> calls;
};

// Notes the number of arguments on the stack and both flags: "print 2 1 0" is two arguments,
// newline 1, advanced 0. It returns 0 because it pushes no result.
int32_t notePrint(VMState *L, uint32_t newline, uint32_t advanced)
{
    Heard::calls.push_back("print " + std::to_string(vm_GetTop(L)) + " " + std::to_string(newline) + " " +
                           std::to_string(advanced));
    return 0;
}

// Leaves one string on the stack and returns 1 as the count of results; that string becomes the
// answer of the script's debugprompt call.
int32_t noteRead(VMState *L, const char *prompt, uint32_t advanced)
{
    Heard::calls.push_back(std::string("read ") + prompt + " " + std::to_string(advanced));
    vm_PushCString(L, "typed");
    return 1;
}

// Each print command with two arguments, then the prompt, whose answer is returned.
constexpr const char *kDebugCommands = R"(
function main
  getglobal r0, "debugprint"
  loadconst r1, 1
  loadconst r2, 2
  call r0, args=2, results=0
  getglobal r0, "debugstr"
  loadconst r1, 1
  loadconst r2, 2
  call r0, args=2, results=0
  getglobal r0, "debugval"
  loadconst r1, 1
  loadconst r2, 2
  call r0, args=2, results=0
  getglobal r0, "debugprintnr"
  loadconst r1, 1
  loadconst r2, 2
  call r0, args=2, results=0
  getglobal r0, "debugprompt"
  loadconst r1, "?"
  call r0, args=1, results=1
  return r0, values=1
end
)";

class BaseDebug : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        Heard::calls.clear();
        // The switch is process-wide and one test sets it, so TearDown puts this value back.
        savedNoDebugOutput_ = plr_Globals.noDebugOutput;
        // base_Init gets the globals table on top of the stack, as the walk over the library table
        // provides it.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(base_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // The hooks belong to the process and not to the VM state. Without this reset they would
        // still be installed in the test that expects none.
        base_SetConsoleHooks(nullptr);
        plr_Globals.noDebugOutput = savedNoDebugOutput_;
        plr_FreeLibraryRegistry();
        VMFixture::TearDown();
    }
    // The prompt's answer.
    std::string Run()
    {
        vm_SetTop(L, 0);
        EXPECT_EQ(mvtest::RunListing(L, kDebugCommands), 0);
        // A string can't be built from a null pointer, so a result that isn't a string turns into
        // "?", which differs from an empty answer. The text is copied before the stack is cleared,
        // since the VM owns it.
        std::string answer = vm_ToString(L, -1) ? vm_ToString(L, -1) : "?";
        vm_SetTop(L, 0);
        return answer;
    }
    uint32_t savedNoDebugOutput_ = 0;
};

TEST_F(BaseDebug, TheDebugCommandsPrintAndReadThroughTheConsoleHooks)
{
    const BaseConsoleHooks hooks{notePrint, noteRead};
    base_SetConsoleHooks(&hooks);
    EXPECT_EQ(Run(), "typed");
    // The first three commands ask for a newline; debugprintnr, the fourth, passes 0 for it.
    EXPECT_EQ(Heard::calls, (std::vector<std::string>{"print 2 1 0", "print 2 1 0", "print 2 1 0", "print 2 0 0",
                                                     "read ? 0"}));
    // Switched off, debug output never reaches the console.
    Heard::calls.clear();
    plr_Globals.noDebugOutput = 1;
    // The prompt is switched off too: it gives an empty string without calling the read hook.
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(Heard::calls.empty());
}

TEST_F(BaseDebug, WithoutTheConsoleLibraryNothingIsPrintedAndThePromptReadsNothing)
{
    StdoutCapture out;
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(out.finish(), "");
}

}  // namespace
