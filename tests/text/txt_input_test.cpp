// InKeyStr's refusals on a display record of the test's own: each state that forbids the input,
// in the order they are checked, leaves the display as it was.
#include <gtest/gtest.h>

#include "core/events/evt_handlers.h"
#include "core/objects/obj.h"
#include "display/disp.h"
#include "gfx/gfx_target.h"
#include "text/txt_input.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"

namespace {

// The display and the output are members, so the pointers SetUp installs as the current ones stay
// valid for the whole test. Each test gets a new fixture and so starts from zeroed records.
struct Refusals : ::testing::Test {
    DisplayRecord display{};
    RenderTarget output{};
    void SetUp() override
    {
        // TearDown puts back null, not whatever was current before, so this fixture must start
        // with no current display.
        ASSERT_EQ(disp_GetCurrentDisplay(), nullptr);
        display.selection.targetType = SELTARGET_DISPLAY;
        display.textMarginRight = 640;
        disp_SetCurrentDisplay(&display);
        disp_SetCurrentOutput(&output);
    }
    // Runs after a failed assertion too. The current pointers are cleared here because the records
    // they name die with the fixture.
    void TearDown() override
    {
        evt_SetModalForbidden(0);
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
    }
};

TEST_F(Refusals, EachForbiddingStateInTheOrderOfTheChecks)
{
    // Everything that refuses at once; each step takes away the reason the last one gave.
    display.doubleBuffering = 1;
    // A pixel target is told apart by its owner: OBJ_BRUSH gives ERR_SELECTBRUSH, then OBJ_ANIM
    // gives ERR_SELECTANIM. The owner stays OBJ_ANIM in the later steps and no longer matters once
    // the target type changes.
    display.selection.targetType = SELTARGET_PIXELS;
    output.ownerKind = OBJ_BRUSH;
    display.refreshBatched = 1;
    evt_SetModalForbidden(1);
    // The code is what the state on entry must give, and next prepares the state for the following
    // row, so the rows can't be reordered on their own.
    struct Step {
        int32_t code;
        void (*next)(DisplayRecord *d, RenderTarget *o);
    } steps[] = {
        {ERR_ENDDOUBLEBUFFER, [](DisplayRecord *d, RenderTarget *) { d->doubleBuffering = 0; }},
        {ERR_SELECTBRUSH, [](DisplayRecord *, RenderTarget *o) { o->ownerKind = OBJ_ANIM; }},
        {ERR_SELECTANIM, [](DisplayRecord *d, RenderTarget *) { d->selection.targetType = MASK; }},
        {ERR_SELECTMASK, [](DisplayRecord *d, RenderTarget *) { d->selection.targetType = ALPHACHANNEL; }},
        {ERR_SELECTALPHACHANNEL, [](DisplayRecord *d, RenderTarget *) { d->selection.targetType = SELTARGET_BGPIC; }},
        {ERR_SELECTBG, [](DisplayRecord *d, RenderTarget *) { d->selection.targetType = SELTARGET_DISPLAY; }},
        {ERR_FORBIDMODAL, [](DisplayRecord *, RenderTarget *) { evt_SetModalForbidden(0); }},
        {ERR_BEGINREFRESH, [](DisplayRecord *, RenderTarget *) { disp_SetCurrentDisplay(nullptr); }},
        {ERR_OUTPUTDEVICE, nullptr},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.code);
        std::string text = "untouched";
        // The variable and the two display fields checked below must survive the refusal, which
        // shows that the checks come before any change to the display.
        EXPECT_EQ(txt_InKeyStr(nullptr, 0, 0, 0, 8, &text), step.code);
        EXPECT_EQ(text, "untouched");
        EXPECT_EQ(display.layersOn, 0u);
        EXPECT_EQ(display.textMarginRight, 640);
        // The last row has no successor. By then the current display is null, but the fixture's
        // record still exists and can be compared.
        if (step.next)
            step.next(&display, &output);
    }
}

// Which characters each filter takes, blanks included.
TEST(InputFilter, TheFiveFiltersAndAnUnknownOne)
{
    // Blanks pass the first three filters and fail the numerical ones. The unknown values 7 and -1
    // accept nothing, not even a blank.
    struct Row {
        int32_t filter;
        const char *taken;
        const char *refused;
    } rows[] = {
        {INPUTFILTER_ALL, " aZ09!~-", "\t\x7f"},
        {INPUTFILTER_ALPHANUMERICAL, " aZ09", "!-_."},
        {INPUTFILTER_ALPHABETICAL, " aZ", "09!-"},
        {INPUTFILTER_NUMERICAL, "0123456789", " aF-+."},
        {INPUTFILTER_HEXNUMERICAL, "09afAF", " gG-x"},
        {7, "", " a0!"},
        {-1, "", " a0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.filter);
        for (const char *p = row.taken; *p; ++p)
            EXPECT_TRUE(txt_InputAccepts(row.filter, uint8_t(*p))) << *p;
        // The refused characters include a tab and 0x7F, so a failure prints the number instead of
        // the character.
        for (const char *p = row.refused; *p; ++p)
            EXPECT_FALSE(txt_InputAccepts(row.filter, uint8_t(*p))) << int(*p);
    }
    // Letters beyond ASCII are letters (the mode is UTF-8 at start).
    EXPECT_TRUE(txt_InputAccepts(INPUTFILTER_ALPHABETICAL, 0xE9));
    EXPECT_FALSE(txt_InputAccepts(INPUTFILTER_HEXNUMERICAL, 0xE9));
}

}  // namespace
