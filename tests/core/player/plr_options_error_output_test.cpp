// A failing option is reported the way the error-output options ask, wherever their rows lie.
#include "plr_options_fixture.h"
#include "vm/err/err_codes.h"

namespace {

struct OutputCase {
    const char *name;
    std::vector<std::string> args;
    int32_t result;
    uint32_t toStdout, format;
    int32_t exitCode;
};

TEST_F(OptionsFixture, FailuresKeepTheErrorOutputOptions)
{
    const OutputCase cases[] = {
        {"window and fullscreen", {"-WINDOW", "-FULLSCREEN", "-PRINTERROR", "-ERRORCODE", "3"}, ERR_CONSOLEARG, 1, 0, 3},
        {"numchannels 0", {"-PRINTERROR", "-FORMATERROR", "-ERRORCODE", "7", "-NUMCHANNELS", "0"}, ERR_CONSOLEARG, 1,
         1, 7},
        {"monitor 0 with a debug device", {"-MONITOR", "0", "-DEBUGDEVICE", "stdout", "-ERRORCODE", "$10"},
         ERR_MONITORRANGE, 1, 0, 16},
        {"bad backfill, nothing asked", {"-BACKFILL", "x"}, ERR_BACKFILL, 0, 0, 0},
        // The failing option is ERRORCODE itself: the status stays as it was.
        {"errorcode without a number", {"-PRINTERROR", "-ERRORCODE", "x"}, ERR_VALUEEXPECTED, 1, 0, 0},
    };
    for (const OutputCase &c : cases) {
        SetUp();
        failure = {};
        EXPECT_EQ(Apply(c.args), c.result) << c.name;
        EXPECT_EQ(plr_Globals.errorToStdout, c.toStdout) << c.name;
        EXPECT_EQ(plr_Globals.formatError, c.format) << c.name;
        EXPECT_EQ(plr_Globals.errorExitCode, c.exitCode) << c.name;
    }
}

// The failure record still names the option that failed, not one of the output options.
TEST_F(OptionsFixture, FailureRecordNamesTheFailingOption)
{
    failure = {};
    EXPECT_EQ(Apply({"-NUMCHANNELS", "0", "-ERRORCODE", "x"}), ERR_CONSOLEARG);
    EXPECT_EQ(failure.optionId, uint32_t(OPT_NUMCHANNELS));
}

}  // namespace
