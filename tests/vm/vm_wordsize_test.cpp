// Interface arithmetic that must hold with a 32-bit long and 32-bit pointers as well as with
// 64-bit ones: counts near the int limits are refused, never wrapped.
#include <gtest/gtest.h>

#include <climits>

#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using WordSizeTest = APIFixture;

TEST_F(WordSizeTest, CheckStackRefusesRequestsNearTheIntLimit)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);
                         for (int n : {INT_MAX, INT_MAX - 1, INT_MAX - 2048})
                             EXPECT_EQ(vm_CheckStack(S, n), 0) << n;
                         EXPECT_EQ(vm_GetTop(S), 1);
                     }),
              0);
}

} // namespace
