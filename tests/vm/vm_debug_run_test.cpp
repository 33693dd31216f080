// Debug information seen from a native command that a running script calls: names as the
// script saw the function, kinds, lines, locals and a lost tail call, level by level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "support/vm_script.h"
#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using DebugRunTest = APIFixture;

// One string per call of Probe, in call order. A native command is a plain function that cannot
// capture a test's locals, so the list is at file level and the test must clear it first.
std::vector<std::string> probes;

// Describes every level: what:namewhat:name:line:first local.
int Probe(VMState *L)
{
    std::string out;
    DebugRecord d{};
    for (int level = 0; vm_GetStack(L, level, &d); level++) {
        EXPECT_EQ(vm_GetInfo(L, "Snl", &d), 1);
        // A found local is pushed as well as named, so the value is popped at once; otherwise each
        // level would leave one more value on Probe's stack.
        const char *local = vm_GetLocal(L, &d, 1);
        if (local)
            vm_Pop(L, 1);
        if (level)
            out += "|";
        // The name is null when none was found and becomes "-", since a std::string cannot be
        // built from null. An empty name stays empty, so a lost tail call shows "tail:::" and an
        // unnamed command "C::-:".
        out += std::string(d.what) + ":" + d.namewhat + ":" + (d.name ? d.name : "-") + ":" +
               std::to_string(d.currentLine) + ":" + (local ? local : "-");
    }
    probes.push_back(out);
    return 0;
}

const char kRun[] = R"LST(
function main source="@run.mvs" line=0
  .local "probe", 1, done
  .line 1
  getglobal r0, "Probe"
  getglobal r1, "Probe"
  call r1, args=0, results=0
  .line 2
  newtable r1, 0, 1
  setindex r1, "p", r0
  getindex r2, r1, "p"
  call r2, args=0, results=0
  .line 3
  method r2, r1, "p"
  call r2, args=1, results=0
  .line 4
  call r0, args=0, results=0
  .line 5
  closure r3, inner
  call r3, args=0, results=0
done:
  return
  function inner line=10
    .line 11
    closure r0, deep
    tailcall r0, args=0, results=all
    return r0, values=top
    function deep line=20
      .line 21
      getglobal r0, "Probe"
      call r0, args=0, results=0
      return
    end
  end
end
)LST";

TEST_F(DebugRunTest, LevelsOfARunningScript)
{
    probes.clear();
    const std::vector<uint8_t> chunk = mvasm::AssembleOrThrow(kRun).bytes;
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         vm_PushCString(S, "Probe");
                         vm_PushCClosure(S, Probe, 0);
                         vm_SetTable(S, VM_GLOBALSINDEX);
                         ASSERT_EQ(mvtest::LoadBytes(S, chunk, "run"), 0);
                         EXPECT_EQ(vm_Call(S, 0, 0), 0);
                     }),
              0);
    // Levels run from the innermost outwards. Each string ends with the test's own native command,
    // which has no name, line or locals.
    const std::vector<std::string> expected = {
        "C:global:Probe:-1:-|main::-:1:probe|C::-:-1:-",
        "C:field:p:-1:-|main::-:2:probe|C::-:-1:-",
        "C:method:p:-1:-|main::-:3:probe|C::-:-1:-",
        "C:local:probe:-1:-|main::-:4:probe|C::-:-1:-",
        // deep replaced inner by a tail call: inner is a lost level (empty name), deep has no
        // name from its caller
        "C:global:Probe:-1:-|Marivelle::-:21:-|tail:::-1:-|main::-:5:probe|C::-:-1:-",
    };
    EXPECT_EQ(probes, expected);
}

} // namespace

namespace {

std::vector<std::string> hookSeen;

// The given line is saved before vm_GetInfo overwrites currentLine, so "2=2" shows that the line
// handed to the hook and the one worked out from the record agree.
void LineHook(VMState *L, DebugRecord *record, int *errorOut)
{
    *errorOut = 0;
    ASSERT_EQ(record->event, HOOK_LINE);
    int given = record->currentLine;
    EXPECT_EQ(vm_GetInfo(L, "Sl", record), 1);
    const char *local = vm_GetLocal(L, record, 1);
    std::string value = "-";
    if (local) {
        value = vm_Type(L, -1) == VT_NIL ? "nil" : std::to_string(int(vm_ToNumber(L, -1)));
        vm_Pop(L, 1);
    }
    hookSeen.push_back(std::to_string(given) + "=" + std::to_string(record->currentLine) + ":" + record->what + ":" +
                       (local ? local : "-") + "=" + value);
}

const char kLines[] = R"LST(
function main source="@lines.mvs" line=0
  .local "n", 1, done
  .line 1
  loadconst r0, 10
  .line 2
  add r0, r0, 5
  .line 3
done:
  return
end
)LST";

TEST_F(DebugRunTest, ALineHookSeesTheLineItIsGivenAndTheLocals)
{
    hookSeen.clear();
    const std::vector<uint8_t> chunk = mvasm::AssembleOrThrow(kLines).bytes;
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         ASSERT_EQ(mvtest::LoadBytes(S, chunk, "lines"), 0);
                         vm_SetHook(S, LineHook, 4, 0);
                         EXPECT_EQ(vm_Call(S, 0, 0), 0);
                         vm_SetHook(S, nullptr, 0, 0);
                     }),
              0);
    // the first instruction initialises the hooks instead of tracing
    const std::vector<std::string> expected = {"2=2:main:n=10", "3=3:main:-=-"};
    EXPECT_EQ(hookSeen, expected);
}

} // namespace
