// Faults that the run fuzzer (tools/fuzz/vm_run_fuzz.cpp) found, each kept as the smallest case
// that showed it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vm/vm_table.h"
#include "vm_exec_test.h"

namespace {

class FuzzRegress : public ExecFixture {};

// Keys too small to change 1.0 all had one main node: a loop storing such keys made every store
// walk the whole chain, and a budget of instructions no longer bounded the run's time.
TEST_F(FuzzRegress, NumberKeysTooSmallToChange1Spread)
{
    VMTable *t = vm_TableNew(L, 0, 10);
    std::set<VMTableNode *> nodes;
    for (int k = 1; k <= 200; k++) {
        VMValue key;
        vm_SetNumber(&key, (k % 2 ? 1 : -1) * k * 2.2261100758461496e-157);
        nodes.insert(vm_TableMainPosition(t, &key));
    }
    EXPECT_GT(nodes.size(), 100u);
    // The keys that do change 1.0 keep their nodes, and -0 still shares 0's.
    struct Case {
        double d;
        double same;
    } cases[] = {{-0.0, 0.0}, {1e-15, 1e-15}, {0.5, 0.5}};
    for (const Case &c : cases) {
        VMValue a, b;
        vm_SetNumber(&a, c.d);
        vm_SetNumber(&b, c.same);
        EXPECT_EQ(vm_TableMainPosition(t, &a), vm_TableMainPosition(t, &b)) << c.d;
    }
    VMValue tiny, zero;
    vm_SetNumber(&tiny, 1e-300);
    vm_SetNumber(&zero, 0.0);
    EXPECT_NE(vm_TableMainPosition(t, &tiny), vm_TableMainPosition(t, &zero));
}

// The loop the fuzzer found, shortened: stores and reads of such keys agree on their nodes.
TEST_F(FuzzRegress, TableOfTinyKeysKeepsEveryKey)
{
    int code = Run(R"(
      newtable r0, array=8, hash=2
      loadconst r1, 0
      loadconst r2, 1
      loadconst r3, 2.2261100758461496e-157
      loadconst r6, 0
      sub r1, r1, r3
      jump test
    fill:
      setindex r0, r1, r6
      add r6, r6, 1
      testlt 1, r6, 3000
      jump test
      jump check
    test:
      forstep r1, fill
    check:
      getindex r4, r0, r1
      getindex r5, r0, 0
      sub r1, r1, r3
      getindex r7, r0, r1
      rec r6, r4, r5, r7
      return
    )");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Output(), "3000 2999 0 2998");
}

// A coroutine that resumed a new coroutine of itself, and so on: every resume ran on the native
// stack of the one before, and nothing bounded the chain until the process overflowed that stack.
TEST_F(FuzzRegress, ResumesInsideResumesAreBounded)
{
    SetNative("cocreate", [](VMState *S) {
        VMState *co = vm_NewThread(S);
        vm_PushValue(S, 1);
        vm_MoveValues(S, co, 1);
        return 1;
    });
    SetNative("coresume", [](VMState *S) {
        VMState *co = vm_ToThread(S, 1);
        int status = vm_Resume(co, 0);
        int results = status == 0 ? vm_GetTop(co) : 0;
        vm_CheckStack(S, results + 1);
        vm_MoveValues(co, S, results);
        vm_PushNumber(S, status);
        return results + 1;
    });
    int code = Run(R"(
      function main
        loadconst r0, 0
        setglobal r0, "depth"
        closure r1, nest
        setglobal r1, "nest"
        call r1, args=0, results=2
        getglobal r3, "depth"
        rec r1, r3
        return
        function nest
          getglobal r0, "depth"
          add r0, r0, 1
          setglobal r0, "depth"
          getglobal r0, "cocreate"
          getglobal r1, "nest"
          call r0, args=1, results=1
          getglobal r1, "coresume"
          move r2, r0
          call r1, args=1, results=all
          return r1, values=top
        end
      end
    )");
    EXPECT_EQ(code, 0);
    // The innermost resume was refused with the overflow code, less than one thread's limit of
    // native calls deep.
    ASSERT_EQ(output.size(), 1u);
    ASSERT_EQ(output[0].substr(0, 5), "1135 ") << output[0];
    int depth = std::stoi(output[0].substr(5));
    EXPECT_GT(depth, 100);
    EXPECT_LT(depth, VM_MAX_NATIVE_CALLS);
}

} // namespace
