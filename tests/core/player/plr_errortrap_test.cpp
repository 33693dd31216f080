// The trapped-call bracket without a tag list: the same counter as run tag 3.
#include <gtest/gtest.h>

#include "core/player/plr_runtags.h"

namespace {

TEST(ErrorTrapBracket, NestsWithTheTagListsCounterAndStopsAtZero)
{
    plr_ResetRunTags();
    plr_EnterErrorTrap();
    plr_SetRunTags(nullptr, RUNTAG_ERRORTRAP, 1u, 0u);
    plr_EnterErrorTrap();
    EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 3u);
    plr_LeaveErrorTrap();
    plr_SetRunTags(nullptr, RUNTAG_ERRORTRAP, 0u, 0u);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 1u);
    plr_LeaveErrorTrap();
    plr_LeaveErrorTrap();
    EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 0u);
    plr_ResetRunTags();
}

}  // namespace
