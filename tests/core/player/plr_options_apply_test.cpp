// Applying options: argument vectors to settings, and the first error in option-table order.
#include <cstring>

#include "plr_options_fixture.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Runs argument vectors through the fixture's Apply and checks what lands in the applet settings,
// the player context and the process-wide globals. Tables of cases drive the error, flag, mode and
// backfill tests, while the other tests spell out one vector and inspect the fields it fills. A
// fixture object lives for a whole test, so settings carry over from one Apply to the next, and
// loops whose rows could disturb each other reset state by hand. When several options are at
// fault, the option table decides which one is reported.
struct ErrorCase {
    const char *name;
    std::vector<std::string> args;
    int32_t result;
    uint32_t failingOption;
};

TEST_F(OptionsFixture, ErrorsComeInTableOrder)
{
    // Both word orders of WINDOW and FULLSCREEN blame WINDOW, which shows that the report follows
    // the table. The monitor value is written "$-1" because a word starting with '-' would be
    // taken for an option and fail in the tokeniser with ERR_ARGS, before any range check.
    const ErrorCase cases[] = {
        {"window and fullscreen", {"-WINDOW", "-FULLSCREEN"}, ERR_CONSOLEARG, OPT_WINDOW},
        {"fullscreen and window", {"-FULLSCREEN", "-WINDOW"}, ERR_CONSOLEARG, OPT_WINDOW},
        {"two later modes", {"-SYSTEMSCALE", "-LAYERFULLSCREEN"}, ERR_CONSOLEARG, OPT_LAYERFULLSCREEN},
        {"numchannels 0", {"-NUMCHANNELS", "0"}, ERR_CONSOLEARG, OPT_NUMCHANNELS},
        {"numchannels 129", {"-NUMCHANNELS", "129"}, ERR_CONSOLEARG, OPT_NUMCHANNELS},
        {"monitor 0", {"-MONITOR", "0"}, ERR_MONITORRANGE, OPT_MONITOR},
        {"monitor -1 through a hex form", {"-MONITOR", "$-1"}, ERR_MONITORRANGE, OPT_MONITOR},
        {"autoscale and layerscale", {"-LAYERSCALE", "-AUTOSCALE"}, ERR_CONSOLEARG, OPT_AUTOSCALE},
        {"bad encoding", {"-ENCODING", "latin9"}, ERR_BADENCODING, OPT_ENCODING},
        {"no number", {"-WINWIDTH", "wide"}, ERR_VALUEEXPECTED, OPT_WINWIDTH},
        {"empty value", {"-SCRDEPTH", ""}, ERR_VALUEEXPECTED, OPT_SCRDEPTH},
        {"hex prefix without digits", {"-SCRWIDTH", "0x"}, ERR_SYNTAXERROR, OPT_SCRWIDTH},
        {"dollar without digits", {"-ERRORCODE", "$"}, ERR_SYNTAXERROR, OPT_ERRORCODE},
        // Several faults: the row that comes first in the option table wins, not the word order.
        {"monitor row before numchannels", {"-NUMCHANNELS", "0", "-MONITOR", "0"}, ERR_MONITORRANGE, OPT_MONITOR},
        {"window row before monitor", {"-MONITOR", "0", "-FULLSCREEN", "-WINDOW"}, ERR_CONSOLEARG, OPT_WINDOW},
        {"numchannels row before encoding", {"-ENCODING", "x", "-NUMCHANNELS", "0"}, ERR_CONSOLEARG, OPT_NUMCHANNELS},
        {"errorcode row before encoding", {"-ENCODING", "x", "-ERRORCODE", "abc"}, ERR_VALUEEXPECTED, OPT_ERRORCODE},
        {"backfill row before autoscale", {"-AUTOSCALE", "-LAYERSCALE", "-BACKFILL", "x"}, ERR_BACKFILL, OPT_BACKFILL},
    };
    for (const ErrorCase &c : cases) {
        // Called again by hand because the framework runs it once per test, not once per row. It
        // restores only the fields it assigns, so others, such as the display flags, are not reset
        // here.
        SetUp();
        // Cleared so that an option id left by the previous row cannot satisfy the check below.
        failure = {};
        EXPECT_EQ(Apply(c.args), c.result) << c.name;
        EXPECT_EQ(failure.optionId, c.failingOption) << c.name;
    }
}

TEST_F(OptionsFixture, WindowSizesTakePercentNegated)
{
    // A percentage is stored as its negative, so one integer field holds both forms: "50%" becomes
    // -50, while a plain size stays positive. "$1E0" is hexadecimal, 256 + 224 = 480.
    ASSERT_EQ(Apply({"-WINWIDTH", "50%", "-WINHEIGHT", "$1E0"}), 0);
    EXPECT_EQ(settings->windowWidth, -50);
    EXPECT_EQ(settings->windowHeight, 480);
    // The fraction is dropped, not rounded: 33.9 gives 33.
    ASSERT_EQ(Apply({"-WINWIDTH", "33.9"}), 0);
    EXPECT_EQ(settings->windowWidth, 33);
}

TEST_F(OptionsFixture, NumbersAndRanges)
{
    // The same number reader serves these options: 0x280 is 640, and binary 111100000 is 256 + 128
    // + 64 + 32 = 480. 128 is the highest channel count accepted, as 129 fails in the error table.
    ASSERT_EQ(Apply({"-SCRWIDTH", "0x280", "-SCRHEIGHT", "%111100000", "-SCRDEPTH", "24", "-MONITOR", "2",
                     "-NUMCHANNELS", "128", "-ERRORCODE", "5"}),
              0);
    EXPECT_EQ(settings->screenWidth, 640);
    EXPECT_EQ(settings->screenHeight, 480);
    EXPECT_EQ(settings->screenDepth, 24);
    // Monitors count from 1 on the command line and from 0 in the settings, so "2" is stored as 1
    // and "0" is out of range.
    EXPECT_EQ(settings->monitor, 1);
    EXPECT_EQ(ctx->numChannels, 128u);
    EXPECT_EQ(plr_Globals.errorExitCode, 5);
    // The lowest accepted values of both ranges; one less is an error for either option.
    ASSERT_EQ(Apply({"-NUMCHANNELS", "1", "-MONITOR", "1"}), 0);
    EXPECT_EQ(ctx->numChannels, 1u);
    EXPECT_EQ(settings->monitor, 0);
}

// The expected values are whole flag words, not masks, so an option that sets an extra bit in
// either word fails its row.
struct FlagCase {
    const char *option;
    uint32_t flags;
    uint32_t flags2;
};

TEST_F(OptionsFixture, DisplayFlagBits)
{
    const FlagCase cases[] = {
        {"BORDERLESS", 1, 0},          {"SIZEABLE", 2, 0},          {"FIXED", 4, 0},
        {"NOMODESWITCH", 8, 0},        {"HIDEPOINTER", 16, 0},      {"NOHIDE", 32, 0},
        {"SMOOTHSCALE", 128, 0},       {"KEEPPROPORTIONS", 0x8000, 0}, {"FITSCALE", 0x10000, 0},
        {"NOLIVERESIZE", 0x20000, 0},  {"ALWAYSONTOP", 0x400000, 0}, {"DISABLEBLANKER", 0x1000000, 0},
        {"MAXIMIZED", 0x10000000, 0},  {"NOSCALEENGINE", 0x40000000, 0}, {"NATIVEUNITS", 0x80000000u, 0},
        {"AUTOSCALE", 64, 0},          {"LAYERSCALE", 0x100, 0},    {"SCALESWITCH", 0, 2},
        {"SOFTWARERENDERER", 0, 32},   {"VSYNC", 0, 64},            {"NOSCALESWITCH", 0, 4},
        {"NOKEEPPROPORTIONS", 0, 8},   {"NOSMOOTHSCALE", 0, 16},
    };
    for (const FlagCase &c : cases) {
        // Both words are cleared before each row, so a bit left by the previous option can neither
        // hide a missing one nor spoil the comparison.
        settings->displayFlags = settings->displayFlags2 = 0;
        ASSERT_EQ(Apply({std::string("-") + c.option}), 0) << c.option;
        EXPECT_EQ(settings->displayFlags, c.flags) << c.option;
        EXPECT_EQ(settings->displayFlags2, c.flags2) << c.option;
    }
}

TEST_F(OptionsFixture, NegativeFlagsWinOverTheirPositiveFormsInAnyWordOrder)
{
    // The negative forms come first here, so a plain left-to-right reading would let the positive
    // ones win. The result must hold no positive bit (128, 0x8000 or 2 in the second word), while
    // the unrelated BORDERLESS keeps its bit 1.
    ASSERT_EQ(Apply({"-NOSMOOTHSCALE", "-NOKEEPPROPORTIONS", "-NOSCALESWITCH", "-SMOOTHSCALE", "-KEEPPROPORTIONS",
                     "-SCALESWITCH", "-BORDERLESS"}),
              0);
    EXPECT_EQ(settings->displayFlags, 1u);
    EXPECT_EQ(settings->displayFlags2, 4u | 8u | 16u);
}

TEST_F(OptionsFixture, DisplayModes)
{
    const std::pair<const char *, uint32_t> modes[] = {
        {"WINDOW", 1},        {"FULLSCREEN", 2},     {"FULLSCREENSCALE", 7}, {"FAKEFULLSCREEN", 6},
        {"MODEREQUESTER", 4}, {"ASKDISPLAYMODE", 3}, {"SYSTEMSCALE", 8},     {"AUTOFULLSCREEN", 10},
        {"LAYERFULLSCREEN", 11},
    };
    // Has to run before the loop, while the mode is still zero from construction: without a mode
    // option it stays 0.
    ASSERT_EQ(Apply({"-QUIET"}), 0);
    EXPECT_EQ(settings->displayMode, 0u);
    for (const auto &m : modes) {
        // The settings are not reset between rows, so each mode must replace the one before it.
        // The applet word after the option shows that mode options take no value.
        ASSERT_EQ(Apply({std::string("-") + m.first, "applet.mva"}), 0) << m.first;
        EXPECT_EQ(settings->displayMode, m.second) << m.first;
    }
}

TEST_F(OptionsFixture, ScalingValuesNeedAScaleMode)
{
    // Without AUTOSCALE or LAYERSCALE the scaling values are not even read.
    ASSERT_EQ(Apply({"-SCALEFACTOR", "junk", "-SCALEWIDTH", "junk"}), 0);
    EXPECT_EQ(settings->scaleFactor, 1.0);
    EXPECT_EQ(settings->scaleWidth, 0);

    // AUTOSCALE reads the factor but not the width, so the junk width neither fails nor changes
    // the field.
    ASSERT_EQ(Apply({"-AUTOSCALE", "-SCALEFACTOR", "1.5", "-SCALEWIDTH", "junk"}), 0);
    EXPECT_EQ(settings->scaleFactor, 1.5);
    EXPECT_EQ(settings->scaleWidth, 0);

    // LAYERSCALE reads the sizes, with the same negated percentage as the window sizes: "50%"
    // becomes -50.
    ASSERT_EQ(Apply({"-LAYERSCALE", "-SCALEWIDTH", "50%", "-SCALEHEIGHT", "600"}), 0);
    EXPECT_EQ(settings->scaleWidth, -50);
    EXPECT_EQ(settings->scaleHeight, 600);

    // The same kind of junk that was ignored without a scale mode is an error once AUTOSCALE makes
    // the factor count.
    EXPECT_EQ(Apply({"-AUTOSCALE", "-SCALEFACTOR", "x"}), ERR_VALUEEXPECTED);
}

struct BackfillCase {
    const char *name;
    std::vector<std::string> args;
    int32_t result;
};

TEST_F(OptionsFixture, BackfillConfigurations)
{
    // Each kind has its required companions: a start colour for COLOR, both colours for GRADIENT,
    // a brush for TEXTURE. Giving both BRUSH and BRUSHFILE fails even for COLOR, so that check
    // does not depend on the kind. A malformed colour returns the number reader's own error
    // instead of ERR_BACKFILL.
    const BackfillCase cases[] = {
        {"unknown kind", {"-BACKFILL", "plasma"}, ERR_BACKFILL},
        {"colour without start", {"-BACKFILL", "COLOR"}, ERR_BACKFILL},
        {"colour", {"-BACKFILL", "color", "-STARTCOLOR", "$FF0000"}, 0},
        {"gradient without end", {"-BACKFILL", "GRADIENT", "-STARTCOLOR", "0"}, ERR_BACKFILL},
        {"rainbow", {"-BACKFILL", "RAINBOW", "-STARTCOLOR", "0", "-ENDCOLOR", "1"}, 0},
        {"texture without brush", {"-BACKFILL", "TEXTURE"}, ERR_BACKFILL},
        {"texture", {"-BACKFILL", "TEXTURE", "-BRUSH", "3"}, 0},
        {"picture with both", {"-BACKFILL", "PICTURE", "-BRUSH", "1", "-BRUSHFILE", "a.png"}, ERR_BACKFILL},
        {"colour with both brushes", {"-BACKFILL", "COLOR", "-STARTCOLOR", "1", "-BRUSH", "1", "-BRUSHFILE", "a"},
         ERR_BACKFILL},
        {"bad colour number", {"-BACKFILL", "COLOR", "-STARTCOLOR", "red"}, ERR_VALUEEXPECTED},
    };
    for (const BackfillCase &c : cases) {
        // Puts both colours back to -1, so a start or end colour from an earlier row cannot stand
        // in for one that this row leaves out.
        SetUp();
        EXPECT_EQ(Apply(c.args), c.result) << c.name;
    }
}

TEST_F(OptionsFixture, BackfillFields)
{
    // The kind is matched without regard to case, and PICTURE is content with a brush file alone.
    // "$14" is 20.
    ASSERT_EQ(Apply({"-BACKFILL", "Picture", "-BRUSHFILE", "/pics/bg.png", "-PICXPOS", "10", "-PICYPOS", "$14",
                     "-PICTRANS", "128", "-SCALEPICTURE", "-STARTCOLOR", "$FF112233"}),
              0);
    const BackfillSpec &bf = settings->backfill;
    EXPECT_EQ(bf.kind, 4u);
    EXPECT_STREQ(bf.file, "/pics/bg.png");
    EXPECT_EQ(bf.pictureX, 10);
    EXPECT_EQ(bf.pictureY, 20);
    EXPECT_EQ(bf.transparency, 128);
    EXPECT_EQ(bf.scalePicture, 1u);
    // A colour keeps its transparency byte.
    EXPECT_EQ(static_cast<uint32_t>(bf.startColor), 0xFF112233u);
    // No ENDCOLOR was given, so the start-up default of -1 survives.
    EXPECT_EQ(bf.endColor, -1);
    EXPECT_EQ(bf.brushId, 0);
}

TEST_F(OptionsFixture, BackfillValuesAloneAreNotRead)
{
    // Without BACKFILL the whole group is skipped, so even the junk colour raises no error and the
    // fields keep their start-up values.
    ASSERT_EQ(Apply({"-PICXPOS", "5", "-STARTCOLOR", "junk", "-SCALEPICTURE", "-BRUSHFILE", "x"}), 0);
    EXPECT_EQ(settings->backfill.kind, 0u);
    EXPECT_EQ(settings->backfill.pictureX, -100000);
    EXPECT_EQ(settings->backfill.scalePicture, 0u);
    EXPECT_STREQ(settings->backfill.file, "");
}

TEST_F(OptionsFixture, SwitchesAndTexts)
{
    // Mixes plain switches with options that take a value, and ends in switches right before the
    // applet word. A switch that wrongly took a value would swallow "applet.mva" and break the
    // check on word 0.
    ASSERT_EQ(Apply({"-QUIET", "-NOSOUND", "-FORCESOUND", "-ALLDISPLAYS", "-OVERRIDEPLACEMENT", "-HIDETITLEBAR",
                     "-NOMOUSEHOOK", "-DEBUGOUTPUT", "-NODEBUG", "-FORMATERROR", "-FORCEFLUSH", "-AUDIODEVICE",
                     "hw:1,0", "-XSERVER", ":1", "-TEMPDIR", "/var/tmp/mv", "-REQUIRETAGS", "a=1", "-REQUIREPLUGINS",
                     "one.mvp|two.mvp", "-SKIPPLUGINS", "bad", "-HELP", "-NOCHDIR", "-SETCONSTANTS", "A=1",
                     "-GLOBALPLUGINS", "-SOFTTIMER", "applet.mva"}),
              0);
    EXPECT_EQ(ctx->quiet, 1u);
    EXPECT_EQ(ctx->noSound, 1u);
    EXPECT_EQ(ctx->forceSound, 1u);
    EXPECT_EQ(ctx->allDisplays, 1u);
    EXPECT_EQ(ctx->overridePlacement, 1u);
    EXPECT_EQ(settings->hideTitleBar, 1u);
    EXPECT_EQ(settings->noMouseHook, 1u);
    EXPECT_EQ(plr_Globals.debugTrace, 1u);
    EXPECT_EQ(plr_Globals.noDebugOutput, 1u);
    EXPECT_EQ(plr_Globals.formatError, 1u);
    EXPECT_EQ(plr_Globals.errorToStdout, 0u);
    EXPECT_EQ(util_GetForceFlush(), 1u);
    EXPECT_STREQ(settings->audioDevice, "hw:1,0");
    EXPECT_STREQ(settings->xServer, ":1");
    EXPECT_STREQ(os_GetTempFolder(), "/var/tmp/mv");
    EXPECT_STREQ(ctx->requireTags, "a=1");
    // The list is NUL-separated with an extra NUL at the end: 7 + 1 + 7 + 2 = 17 bytes. The
    // explicit lengths matter, because a string built without one would stop at the first NUL.
    EXPECT_EQ(std::string(ctx->requirePluginsList, 17), std::string("one.mvp\0two.mvp\0\0", 17));
    EXPECT_EQ(std::string(ctx->skipPluginsList, 5), std::string("bad\0\0", 5));
    // The options without effect here leave the applet word alone: their values were consumed.
    EXPECT_STREQ(Text(0), "applet.mva");
    // An option missing from the table would have been stored as a user argument, so an empty list
    // shows that all of them were recognised.
    EXPECT_EQ(ctx->userArgs, nullptr);
}

TEST_F(OptionsFixture, ErrorOutputOptions)
{
    ASSERT_EQ(Apply({"-PRINTERROR"}), 0);
    EXPECT_EQ(plr_Globals.errorToStdout, 1u);
    // Cleared in between, so the second check shows that DEBUGDEVICE sets the flag on its own.
    plr_Globals.errorToStdout = 0;
    ASSERT_EQ(Apply({"-DEBUGDEVICE", "anything"}), 0);
    EXPECT_EQ(plr_Globals.errorToStdout, 1u);
}

TEST_F(OptionsFixture, Encodings)
{
    ASSERT_EQ(Apply({"-ENCODING", "ISO8859_1"}), 0);
    EXPECT_EQ(plr_Globals.encodingOption, ENCODING_ISO8859_1);
    // Mixed case on purpose: encoding names are matched without regard to case.
    ASSERT_EQ(Apply({"-ENCODING", "Utf8"}), 0);
    EXPECT_EQ(plr_Globals.encodingOption, ENCODING_UTF8);
    // Choosing a mode is recorded only; the switch comes with recoding the stored paths.
    EXPECT_EQ(chr_GetEncoding(), ENCODING_UTF8);
}

TEST_F(OptionsFixture, ApplyingTwiceReplacesTheLists)
{
    ASSERT_EQ(Apply({"-REQUIRETAGS", "a", "-SKIPPLUGINS", "x|y"}), 0);
    ASSERT_EQ(Apply({"-REQUIRETAGS", "b", "-SKIPPLUGINS", "z"}), 0);  // the sanitizer sees any leak
    EXPECT_STREQ(ctx->requireTags, "b");
    // Compares the first entry only, since the comparison stops at the first NUL.
    EXPECT_STREQ(ctx->skipPluginsList, "z");
}

TEST(SplitBarList, Lists)
{
    // Each bar becomes a NUL and two NULs close the list, so "a|bc" takes 6 bytes and an empty
    // text is just the two closing ones. "a||b" keeps its empty entry, which puts two NULs in the
    // middle as well.
    const std::pair<const char *, std::string> cases[] = {
        {"a|bc", std::string("a\0bc\0\0", 6)},
        {"", std::string("\0\0", 2)},
        {"a||b", std::string("a\0\0b\0\0", 6)},
    };
    for (const auto &c : cases) {
        // The caller owns the returned list and releases it with plr_FreeOptionText.
        char *list = util_SplitBarList(c.first);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(std::string(list, c.second.size()), c.second) << c.first;
        plr_FreeOptionText(list);
    }
}

}  // namespace
