// The tokeniser: argument vectors to option words, user arguments and the applet file.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "plr_options_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks how an argument vector is split into option words, user arguments and the applet file,
// before any value is interpreted. Parse joins the words into one line, and the option texts then
// point into that line. Options not in the table become user arguments, and the first plain word
// left over is the applet. The last test checks the option table itself, on which the lookup and
// the value array rest.
struct TokenCase {
    const char *name;
    std::vector<std::string> args;
    int32_t result;
    const char *applet;  // word 0, NULL when none
    Pairs userArgs;
};

TEST_F(OptionsFixture, TokenisesArgumentVectors)
{
    // An unknown option takes the next word unless that word starts an option, so "-FOO a.mva"
    // leaves no applet and ends in ERR_CONFIG. A known value option is stricter: with no word to
    // take, or with "-5" next, it fails with ERR_ARGS. Words read before an error stay visible, as
    // in the unterminated quote row.
    const TokenCase cases[] = {
        {"flag then applet", {"-WINDOW", "a.mva"}, 0, "a.mva", {}},
        {"unknown option takes the next word", {"-FOO", "bar", "a.mva"}, 0, "a.mva", {{"FOO", "bar"}}},
        {"unknown option swallows the applet", {"-FOO", "a.mva"}, ERR_CONFIG, nullptr, {{"FOO", "a.mva"}}},
        {"unknown option before an option has no value", {"-FOO", "-BAR", "x", "a.mva"}, 0, "a.mva",
         {{"FOO", "<none>"}, {"BAR", "x"}}},
        {"unknown option name keeps its spelling", {"-myArg=1", "a.mva"}, 0, "a.mva", {{"myArg", "1"}}},
        {"later plain words are dropped", {"a.mva", "b.mva", "c"}, 0, "a.mva", {}},
        {"argument with blanks stays one word", {"my applet.mva"}, 0, "my applet.mva", {}},
        {"empty quoted argument is a word", {"-FOO", "", "a.mva"}, 0, "a.mva", {{"FOO", ""}}},
        {"value option consumes its value", {"-WINWIDTH", "640", "a.mva"}, 0, "a.mva", {}},
        {"value option as last word", {"a.mva", "-WINWIDTH"}, ERR_ARGS, "a.mva", {}},
        {"value option followed by an option", {"-WINWIDTH", "-WINDOW", "a.mva"}, ERR_ARGS, nullptr, {}},
        {"value option followed by a negative number", {"-WINWIDTH", "-5"}, ERR_ARGS, nullptr, {}},
        {"no applet", {"-WINDOW"}, ERR_CONFIG, nullptr, {}},
        {"nothing at all", {}, ERR_CONFIG, nullptr, {}},
        {"unterminated quote", {"a.mva", "-FOO=\"abc"}, ERR_ARGS, "a.mva", {{"FOO", "<none>"}}},
        {"quote inside an option word", {"-FOO=\"a b\"", "x.mva"}, 0, "x.mva", {{"FOO", "a b"}}},
        {"option names ignore case", {"-winWidth", "10", "a.mva"}, 0, "a.mva", {}},
    };
    for (const TokenCase &c : cases) {
        // Parse releases the previous line but not the user arguments, so they are freed here
        // before each row.
        plr_FreeUserArgs(ctx.get());
        EXPECT_EQ(Parse(c.args), c.result) << c.name;
        if (c.applet) {
            EXPECT_STREQ(Text(0), c.applet) << c.name;
        } else {
            // Word 0 of the values belongs to the applet and is zero when there is none.
            EXPECT_EQ(values[0], 0u) << c.name;
        }
        EXPECT_EQ(UserArgs(), c.userArgs) << c.name;
    }
}

TEST_F(OptionsFixture, ValuesPointIntoTheLine)
{
    ASSERT_EQ(Parse({"-SCALEFACTOR=2", "-WINWIDTH", "50%", "-QUIET", "-XSERVER", "host with blank:0", "a.mva"}), 0);
    EXPECT_STREQ(Text(OPT_SCALEFACTOR), "2");
    EXPECT_STREQ(Text(OPT_WINWIDTH), "50%");
    EXPECT_STREQ(Text(OPT_XSERVER), "host with blank:0");
    EXPECT_EQ(values[OPT_QUIET], 1u);
    EXPECT_EQ(values[OPT_WINDOW], 0u);
    const char *v = Text(OPT_WINWIDTH);
    // The text lies inside the joined line, so it is valid only until the next Parse or TearDown
    // frees that line.
    EXPECT_TRUE(v >= line && v < line + 4096);
}

TEST_F(OptionsFixture, RecognitionOffTurnsEveryOptionIntoAUserArgument)
{
    // A joined applet's first pass: the options and their words become user arguments.
    EXPECT_EQ(Parse({"-WINDOW", "a.mva", "-QUIET"}, 0, 1), 0);
    // WINDOW is treated like any unknown option and takes "a.mva" as its value, while QUIET is the
    // last word and has none. That leaves no applet, which is accepted because it is optional
    // here.
    EXPECT_EQ(UserArgs(), (Pairs{{"WINDOW", "a.mva"}, {"QUIET", "<none>"}}));
    EXPECT_EQ(values[OPT_WINDOW], 0u);
    EXPECT_EQ(values[OPT_QUIET], 0u);
    EXPECT_STREQ(ctx->appletPath, "");
}

TEST_F(OptionsFixture, EachTokenisingStartsFromZeroedValues)
{
    ASSERT_EQ(Parse({"-QUIET", "a.mva"}), 0);
    // Uses the same value array, where a leftover QUIET would still read 1.
    ASSERT_EQ(Parse({"b.mva"}, 1, 1), 0);
    EXPECT_EQ(values[OPT_QUIET], 0u);
    EXPECT_STREQ(Text(0), "b.mva");
}

TEST_F(OptionsFixture, AppletTokenFillsThePaths)
{
    ASSERT_EQ(Parse({"/abs/dir/x.mva"}), 0);
    EXPECT_STREQ(ctx->appletPath, "/abs/dir/x.mva");
    EXPECT_STREQ(ctx->appletArg, "/abs/dir/x.mva");
    EXPECT_STREQ(ctx->appletArgFullPath, "/abs/dir/x.mva");

    // The directory does not exist, so the full path must be the resolved current directory plus
    // the word as typed, while appletArg keeps the typed form.
    ASSERT_EQ(Parse({"no-such-dir/x.mva"}), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(cwd, resolved), nullptr);
    EXPECT_STREQ(ctx->appletArg, "no-such-dir/x.mva");
    EXPECT_EQ(std::string(ctx->appletArgFullPath), std::string(resolved) + "/no-such-dir/x.mva");
}

TEST_F(OptionsFixture, AppletOptionalLeavesThePathsAlone)
{
    ASSERT_EQ(Parse({"x.mva"}, 1, 1), 0);
    EXPECT_STREQ(Text(0), "x.mva");
    EXPECT_STREQ(ctx->appletPath, "");
}

TEST_F(OptionsFixture, OverlongLinesAreCut)
{
    // The joined line holds 4095 characters; the cut leaves this quote open.
    EXPECT_EQ(Parse({"a.mva", std::string(5000, 'x')}), ERR_ARGS);
    // At 1504 characters this name fits the joined line, but the stored path is cut to 1023
    // characters.
    std::string longName = std::string(1500, 'y') + ".mva";
    ASSERT_EQ(Parse({longName}), 0);
    EXPECT_EQ(std::strlen(ctx->appletPath), 1023u);
}

TEST_F(OptionsFixture, FailureNamesTheOptionWithoutValue)
{
    EXPECT_EQ(Parse({"a.mva", "-MONITOR"}), ERR_ARGS);
    EXPECT_EQ(failure.optionId, OPT_MONITOR);
    EXPECT_STREQ(failure.text, "MONITOR");
}

TEST(OptionTable, LookupIgnoresCaseAndKnowsEveryRow)
{
    // Adding or removing a row means changing this count too.
    EXPECT_EQ(PLR_OPTION_ROWS, 77u);
    for (const OptionRow &row : plr_OptionTable) {
        // Ids index the value array, so each must stay below its size.
        EXPECT_LT(row.id, PLR_OPTION_WORDS);
        // Compares addresses, so two rows with the same name would fail for one of them.
        EXPECT_EQ(plr_FindOption(row.name), &row);
    }
    ASSERT_NE(plr_FindOption("fullScreenScale"), nullptr);
    EXPECT_EQ(plr_FindOption("fullScreenScale")->id, 99u);
    // A name one letter short must not match by prefix.
    EXPECT_EQ(plr_FindOption("FULLSCREENSCAL"), nullptr);
    EXPECT_EQ(plr_FindOption(""), nullptr);
    // Pins both ends of the table, whose order decides which error is reported first.
    EXPECT_EQ(plr_OptionTable[0].id, static_cast<uint32_t>(OPT_WINDOW));
    EXPECT_EQ(plr_OptionTable[PLR_OPTION_ROWS - 1].id, static_cast<uint32_t>(OPT_SOFTTIMER));
}

}  // namespace
