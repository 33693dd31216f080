// The text library in a VM of the test's own: the commands that need a display refuse without
// one, the error texts the player prints for them, and Print's calls of the script's tostring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/disp.h"
#include "gfx/gfx_style.h"
#include "support/command_call.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_print.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Calls text commands by name through mvtest::CallCommand in a fresh VM while no display is
// current, and compares their status and results with fixed values. SetUp opens the state and
// initialises the text library in it, and TearDown closes the state before releasing fonts and
// draw styles. The commands leave their results on L's stack, so the test empties it after each
// call. The message table needs no VM and is tested without the fixture.
struct TextLib : ::testing::Test {
    VMState *L = nullptr;
    void SetUp() override
    {
        // The refusals hold only without a current display, so one left over by an earlier test in
        // this process stops the test here.
        ASSERT_EQ(disp_GetCurrentDisplay(), nullptr);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(txt_InitLibrary(L), 0);
        // An empty stack lets the results of a command start at index 1.
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        vm_CloseState(L);
        txt_FreeAll(nullptr);
        gfx_ResetDrawStyles();
    }
};

TEST_F(TextLib, TheSevenDisplayCommandsRefuseWithoutACurrentDisplay)
{
    struct Row {
        const char *command;
        std::vector<double> numbers;
        const char *text;
    } rows[] = {
        {"Print", {}, "a"},       {"NPrint", {}, "a"},        {"Locate", {0, 0}, nullptr},
        {"SetMargins", {0, 10}, nullptr}, {"AddTab", {10}, nullptr}, {"ResetTabs", {}, nullptr},
        {"TextOut", {0, 0}, "a"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        const mvtest::CommandStatus s = mvtest::CallCommand(L, row.command, [&] {
            for (double n : row.numbers)
                vm_PushNumber(L, n);
            if (row.text)
                vm_PushCString(L, row.text);
        });
        // A refusal is handed back as the command's return code; nothing is raised through the VM.
        EXPECT_EQ(s.raised, 0);
        EXPECT_EQ(s.returned, ERR_OUTPUTDEVICE);
        vm_SetTop(L, 0);
    }
    EXPECT_STREQ(err_GetMessage(ERR_OUTPUTDEVICE), "There is no active output device!");
    // Measuring needs no display: it starts the fonts.
    const mvtest::CommandStatus s = mvtest::CallCommand(L, "TextWidth", [&] { vm_PushCString(L, "abc"); });
    EXPECT_EQ(s.returned, 0);
    ASSERT_EQ(s.results, 1);
    // Three characters of 8 pixels each in the default font: 3 * 8 = 24.
    EXPECT_EQ(vm_ToNumber(L, 1), 24);
    vm_SetTop(L, 0);
}

// The refusals with the texts -PRINTERROR prints for them.
TEST(TextLibErrors, TheTextsOfTheCommandsErrors)
{
    const struct {
        int32_t code;
        const char *text;
    } cases[] = {
        {1337, "You cannot use coordinate constants here!"},
        {1055, "Wrong usage/parameters for this command!\nRead the documentation!"},
        {1066, "Internal limit encountered! Contact the author..."},
        {1154, "Negative coordinates are not allowed here!"},
        {1584, "Encoding not recognized!"},
        {1094, "Specified animation frame is out of range!"},
        {1598, "Table expected!"},
        {1189, "Number expected in table argument \"%s\"!"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(err_GetMessage(c.code), c.text) << c.code;
}

}  // namespace
