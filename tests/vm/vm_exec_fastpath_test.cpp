// The interpreter's shortcuts around the general value rules: each one must give what the
// general rule gives, also right after the remembered absence of a metamethod goes stale.
#include "vm_exec_test.h"

#include <cmath>
#include <limits>

#include "vm/err/err_codes.h"

namespace {

class FastPaths : public ExecFixture {};

TEST_F(FastPaths, NewKeysReachANewIndexAddedAfterItWasFoundMissing)
{
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  setindex r1, "__index", r1
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  setindex r0, "a", 1
  setindex r0, "b", 2
  setindex r0, 1.5, 3
  setindex r0, 7, 4
  getglobal r2, "rec"
  setindex r1, "__newindex", r2
  setindex r0, "c", 5
  setindex r0, 2.5, 6
  getindex r5, r0, "a"
  getindex r6, r0, "b"
  getindex r7, r0, 1.5
  getindex r8, r0, 7
  rec r5, r6, r7, r8
  return
)"),
              0);
    EXPECT_EQ(Output(), "table 'c' 5\ntable 2.5 6\n1 2 3 4");
}

TEST_F(FastPaths, ATableThatIsItsOwnMetatableAsksForNewIndexAgain)
{
    // Storing __newindex into the table itself first finds it missing (the key is created
    // empty before the question), so the absence it remembers is stale at once. The node part
    // has room, so the emptied key "c" stays in it.
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 3
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r0
  call r2, args=2, results=0
  setindex r0, "c", 1
  loadnil r5, r5
  setindex r0, "c", r5
  getglobal r2, "rec"
  setindex r0, "__newindex", r2
  setindex r0, "c", 5
  setindex r0, "d", 6
  return
)"),
              0);
    EXPECT_EQ(Output(), "table 'c' 5\ntable 'd' 6");
}

TEST_F(FastPaths, NaNAndNilKeysOfANewIndexFreeTableKeepTheirRules)
{
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 0
  loadnil r1, r1
  setindex r0, r1, 9
  getindex r2, r0, 0
  rec r2
  loadconst r1, nan
  setindex r0, r1, 1
  return
)"),
              ERR_TABLEINDEX);
    EXPECT_EQ(Output(), "9");
}

// Keys and loop indices become integers only when the double is one exactly.
TEST(NumberToInt, ExactIntegersOnly)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double d;
        bool ok;
        int32_t value;
    } cases[] = {
        {0.0, true, 0},
        {-0.0, true, 0},
        {7.0, true, 7},
        {-7.0, true, -7},
        {2147483647.0, true, INT32_MAX},
        {-2147483648.0, true, INT32_MIN},
        {2147483648.0, false, 0},
        {-2147483649.0, false, 0},
        {-2147483648.5, false, 0},
        {0.5, false, 0},
        {-1e-300, false, 0},
        {1e300, false, 0},
        {inf, false, 0},
        {-inf, false, 0},
        {std::nan(""), false, 0},
    };
    for (const Case &c : cases) {
        int32_t out = 12345;
        EXPECT_EQ(vm_NumberToInt(c.d, &out), c.ok) << c.d;
        if (c.ok)
            EXPECT_EQ(out, c.value) << c.d;
        else
            EXPECT_EQ(out, 12345) << c.d;
    }
}

} // namespace
