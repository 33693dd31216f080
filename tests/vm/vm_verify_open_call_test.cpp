// A call that takes its arguments "up to the top" right after a call that left all its results
// there: the function it calls must lie below those results, or it would be called from a slot
// that the frame it starts clears.
#include "vm_exec_test.h"
#include "vm_load_fixture_test.h"

namespace {

struct OpenCase {
    const char *what;
    const char *listing;
    int code;
};

const OpenCase kOpenCases[] = {
    // What a compiler writes for f(g()) and return f(g()): the callee sits below g's results.
    {"call below the results", "function main maxstack=4\n call r1, 1, 0\n call r0, 0, 1\n return\nend\n", 0},
    {"tailcall below the results", "function main maxstack=4\n call r1, 1, 0\n tailcall r0, 0, 0\n return r0, 0\nend\n", 0},
    {"callcode below the results", "function main maxstack=4\n callcode r2, 1, 0\n callcode r0, 0, 1\n return\nend\n", 0},
    // The first result called with the others.
    {"call of the first result", "function main maxstack=4\n call r1, 1, 0\n call r1, 0, 1\n return\nend\n", 0},
    // Above the first result: nothing says a result lies there.
    {"call above the results", "function main maxstack=10\n call r5, 1, 0\n call r7, 0, 1\n return\nend\n", ERR_BADBYTECODE},
    {"tailcall above the results", "function main maxstack=10\n call r5, 1, 0\n tailcall r6, 0, 0\n return r0, 0\nend\n", ERR_BADBYTECODE},
    {"callcode above the results", "function main maxstack=10\n call r5, 1, 0\n callcode r9, 0, 1\n return\nend\n", ERR_BADBYTECODE},
    {"tailcallcode above the results", "function main maxstack=10\n callcode r0, 1, 0\n tailcallcode r1, 0, 0\n return r0, 0\nend\n", ERR_BADBYTECODE},
    // With its own argument count the next call does not read the top.
    {"call above with counted arguments", "function main maxstack=10\n call r5, 1, 0\n call r7, 2, 1\n return\nend\n", 0},
    // A return or a list store above the results takes no value; nothing is called.
    {"return above the results", "function main maxstack=10\n call r5, 1, 0\n return r7, 0\nend\n", 0},
    {"list store above the results", "function main maxstack=10\n call r5, 1, 0\n storelisttop r7, 0\n return\nend\n", 0},
};

using VMVerifyOpenCall = VMFixture;

TEST_F(VMVerifyOpenCall, TheCalleeOfAnArgumentListUpToTheTopLiesAtOrBelowTheResults)
{
    for (const OpenCase &c : kOpenCases) {
        mvasm::Chunk chunk;
        std::string error;
        ASSERT_TRUE(mvasm::Assemble(c.listing, {}, chunk, error)) << c.what << ": " << error;
        ptrdiff_t top = L->top - L->stack;
        EXPECT_EQ(vm_test_LoadBytes(L, chunk.bytes), c.code) << c.what;
        L->top = L->stack + top;
    }
}

using VMOpenCallRun = ExecFixture;

// g returns nothing, so its call leaves the top at r5 and the next call's callee r7 above it.
constexpr const char *kCalleeAboveTheTop = R"(
function main maxstack=10
  closure r7, f
  closure r5, g
  call r5, 1, 0
  %CALL% r7, 0, %C%
  return r0, 0
  function g maxstack=1
    return r0, 1
  end
  function f maxstack=3 %VARARG%
    loadnil r0, r1
    getindex r2, r0, r1
    return r0, 1
  end
end
)";

std::string Variant(const char *call, const char *c, const char *vararg)
{
    std::string s = kCalleeAboveTheTop;
    auto put = [&s](const std::string &key, const std::string &value) { s.replace(s.find(key), key.size(), value); };
    put("%CALL%", call);
    put("%C%", c);
    put("%VARARG%", vararg);
    return s;
}

TEST_F(VMOpenCallRun, ACalleeAboveTheResultsNeverRuns)
{
    for (const char *vararg : {"", "vararg"}) {
        for (auto [call, c] : {std::pair{"call", "1"}, std::pair{"tailcall", "0"}}) {
            std::string listing = Variant(call, c, vararg);
            SCOPED_TRACE(listing);
            chunk = mvasm::AssembleOrThrow(listing);
            EXPECT_EQ(mvtest::LoadBytes(L, chunk.bytes, "=test"), ERR_BADBYTECODE);
        }
    }
}

// The callee at the first result's own register passes the check; with no results it is the
// stale callee of the call before, and the frame it starts clears its slot from the top: the
// frame then runs without a function (vm_execute's script-call fast path and vm_PreCall both
// fill from the top, which lies at the callee's slot), and the error raised in it crashes the
// debug information. Fix: a call with B = 0 takes no arguments when the top is at or below R(A).
TEST_F(VMOpenCallRun, TheStaleCalleeAtTheFirstResultsRegisterRunsWithItsSlot)
{
    // g returns nothing the first time and fails the second.
    Load(R"(
function main maxstack=10
  closure r5, g
  call r5, 1, 0
  call r5, 0, 1
  return r0, 0
  function g maxstack=3
    getglobal r0, "armed"
    loadflag r1, 1
    setglobal r1, "armed"
    testvalue r2, r0, 1
    jump fail
    return r0, 1
fail:
    getindex r2, r1, r1
    return r0, 1
  end
end
)");
    EXPECT_NE(CallTop(), 0);
}

} // namespace
