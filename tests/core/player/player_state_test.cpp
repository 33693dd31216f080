/*
 * Checks the state the player keeps for the whole process and the messages it prints from it. Run
 * tags are written and read through lists of tag and value pairs that end in 0, and the quiet tag
 * silences the progress messages. User error texts and library names share one registry, which
 * plr_FreeLibraryRegistry empties. As this state outlives a single test, the tests reset it before
 * and after use, and printed text is compared through a capture of standard output.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/capture.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

// Run tags are process-wide, so they are reset on both sides: before, against leftovers of other
// tests, and after, so that none of these values leak out.
class RunTags : public ::testing::Test {
protected:
    void SetUp() override { plr_ResetRunTags(); }
    void TearDown() override { plr_ResetRunTags(); }
};

TEST_F(RunTags, StartValues)
{
    // The 9s are none of the expected values, so a tag that the getter failed to fill would show.
    uint32_t quiet = 9, pre = 9, trap = 9, exitOn = 9;
    plr_GetRunTags(nullptr, RUNTAG_QUIET, &quiet, RUNTAG_PRELOADING, &pre, RUNTAG_ERRORTRAP, &trap,
                   RUNTAG_EXITONERROR, &exitOn, 0);
    EXPECT_EQ(quiet, 0u);
    EXPECT_EQ(pre, 0u);
    EXPECT_EQ(trap, 0u);
    EXPECT_EQ(exitOn, 1u);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_LINEINFO), 0u);
}

TEST_F(RunTags, ErrorTrapCountsEveryPairAndLaterPairsOverride)
{
    // The result is the number of pairs read. The error trap counts, 1 + 1 = 2, while preloading
    // just takes the last value, 0.
    EXPECT_EQ(plr_SetRunTags(nullptr, RUNTAG_ERRORTRAP, 1, RUNTAG_ERRORTRAP, 1, RUNTAG_PRELOADING, 1,
                             RUNTAG_PRELOADING, 0, 0),
              4);
    // A value of 0 takes one level off the error trap, 2 - 1 = 1; it doesn't clear the counter.
    plr_SetRunTags(nullptr, RUNTAG_ERRORTRAP, 0, 0);
    uint32_t trap = 0, pre = 7;
    plr_GetRunTags(nullptr, RUNTAG_ERRORTRAP, &trap, RUNTAG_PRELOADING, &pre, 0);
    EXPECT_EQ(trap, 1u);
    EXPECT_EQ(pre, 0u);
}

TEST_F(RunTags, ErrorTrapDoesNotWrapBelowZero)
{
    // The counter is unsigned, so a decrement at 0 would give a huge value and leave the trap
    // switched on.
    plr_SetRunTags(nullptr, RUNTAG_ERRORTRAP, 0, 0);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 0u);
}

// The list has no type information, so an unknown tag still has to use up its value to keep the
// pairs aligned. It also counts in the result, which is 2 here.
TEST_F(RunTags, UnknownTagsAreSkippedWithTheirValue)
{
    // If tag 9's value were taken for a tag, 4 would be read as a tag and 0 as its value.
    EXPECT_EQ(plr_SetRunTags(nullptr, 9, RUNTAG_EXITONERROR, RUNTAG_QUIET, 1, 0), 2);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_QUIET), 1u);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_EXITONERROR), 1u);
}

TEST_F(RunTags, GetFillsOneToFourOnly)
{
    plr_SetRunTags(nullptr, RUNTAG_LINEINFO, 1, RUNTAG_EXITONERROR, 0, 0);
    EXPECT_EQ(plr_GetRunTag(RUNTAG_LINEINFO), 1u);
    uint32_t line = 77, unknown = 88, exitOn = 99;
    // The getter counts all three pairs but writes only through the last pointer. Line info is a
    // known tag, yet it can be read only with plr_GetRunTag, so its variable keeps 77.
    EXPECT_EQ(plr_GetRunTags(nullptr, RUNTAG_LINEINFO, &line, 6, &unknown, RUNTAG_EXITONERROR, &exitOn, 0), 3);
    EXPECT_EQ(line, 77u);
    EXPECT_EQ(unknown, 88u);
    EXPECT_EQ(exitOn, 0u);
}

TEST(LegacyFlagsRecord, IsOneProcessWideRecord)
{
    LegacyFlags *flags = plr_GetLegacyFlags();
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags, plr_GetLegacyFlags());
    EXPECT_EQ(flags->lineBasedShapes, 0);
}

TEST(UserErrors, CodesCountFrom1698AndGoAwayWithTheRegistry)
{
    // Codes are handed out one after another, so leftovers from an earlier test would shift the
    // first one away from 1698.
    plr_FreeLibraryRegistry();
    EXPECT_EQ(err_RegisterUserError("first"), 1698);
    EXPECT_EQ(err_RegisterUserError("second %s"), 1699);
    EXPECT_EQ(err_RegisterUserError("third"), 1700);
    // The text is stored as given, with its %s still in place.
    EXPECT_STREQ(plr_GetUserErrorText(1699), "second %s");
    EXPECT_STREQ(plr_GetUserErrorText(1700), "third");
    // Codes just outside the registered range, 1701 above and 1697 below, have no text and give
    // null.
    EXPECT_EQ(plr_GetUserErrorText(1701), nullptr);
    EXPECT_EQ(plr_GetUserErrorText(1697), nullptr);
    plr_FreeLibraryRegistry();
    EXPECT_EQ(plr_GetUserErrorText(1698), nullptr);
    // Freeing the registry also restarts the numbering, so a code kept from before may later stand
    // for another text.
    EXPECT_EQ(err_RegisterUserError("again"), 1698);
    plr_FreeLibraryRegistry();
}

TEST(LibraryRegistry, EntriesInRegistrationOrderFoundByTable)
{
    plr_FreeLibraryRegistry();
    // Command tables are only compared by address here.
    static int tableA, tableB;
    auto *a = reinterpret_cast<CommandRow *>(&tableA);
    auto *b = reinterpret_cast<CommandRow *>(&tableB);
    std::string longName(100, 'n');
    ASSERT_EQ(plr_RegisterLibraryName(a, "graphics"), ERR_NONE);
    ASSERT_EQ(plr_RegisterLibraryName(b, longName.c_str()), ERR_NONE);

    const LibraryRegistryEntry *e = plr_GetLibraryRegistry();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "graphics");
    EXPECT_EQ(e->commands, a);
    ASSERT_NE(e->next, nullptr);
    // Names are cut to 63 characters. The entry keeps its own shortened copy, so the full name
    // can't be found in it.
    EXPECT_EQ(std::string(e->next->name), std::string(63, 'n'));
    EXPECT_EQ(e->next->next, nullptr);

    EXPECT_STREQ(plr_FindLibraryName(a), "graphics");
    EXPECT_EQ(plr_FindLibraryName(nullptr), nullptr);
    plr_FreeLibraryRegistry();
    EXPECT_EQ(plr_GetLibraryRegistry(), nullptr);
    EXPECT_EQ(plr_FindLibraryName(a), nullptr);
}

// Takes over the tag reset of RunTags, so that quiet is off at the start of each test, and gives
// these tests a suite name of their own.
class Progress : public RunTags {};

TEST_F(Progress, PercentInMessageOrNamePrintsAsItself)
{
    StdoutCapture out;
    // Only the file part of a path is shown, so "games/" goes, as does "dev:" below. The last
    // argument asks for the three dots. Percent signs in the name must not be formatted a second
    // time.
    plr_PrintProgress("Loading applet %s", "games/100%_fun%d.mva", 1);
    plr_PrintDone();
    plr_PrintProgress("Loading 50% of %s", "dev:file%s", 0);
    plr_PrintFailed();
    // Without a name the message isn't a format at all: even %% stays as two characters.
    plr_PrintProgress("Unpacking %d%%", nullptr, 1);
    plr_PrintProgress(" and %n plain\n", nullptr, 0);
    EXPECT_EQ(out.finish(),
              "Loading applet 100%_fun%d.mva...done\n"
              "Loading 50% of file%sfailed\n"
              "Unpacking %d%%... and %n plain\n");
}

TEST_F(Progress, QuietPrintsNothing)
{
    plr_SetRunTags(nullptr, RUNTAG_QUIET, 1, 0);
    StdoutCapture out;
    plr_PrintProgress("Loading plugin %s", "x.mvp", 1);
    plr_PrintDone();
    plr_PrintFailed();
    EXPECT_EQ(out.finish(), "");
}

TEST_F(Progress, LongLinesAreCutAt511BytesBeforeTheDots)
{
    std::string name(600, 'a');
    StdoutCapture out;
    plr_PrintProgress("Loading %s", name.c_str(), 1);
    std::string got = out.finish();
    // "Loading " has 8 characters and the name 600, 608 in all. The cut leaves 511, that is 503
    // letters of the name, and the dots are added after it, giving 514.
    EXPECT_EQ(got.size(), 511u + 3u);
    EXPECT_EQ(got.substr(0, 8), "Loading ");
    EXPECT_EQ(got.substr(511), "...");
}

TEST(UtilPrint, FormatsAndFlushesWhenAsked)
{
    util_SetForceFlush(1);
    StdoutCapture out;
    util_Print("%d-%s", 42, "x");
    // Flushing is a process-wide setting, so it is switched off again for the tests that follow.
    util_SetForceFlush(0);
    EXPECT_EQ(out.finish(), "42-x");
}

}  // namespace
