// Texts that scripts and plug-ins supply (Error's message, registered error texts) have only two
// placeholders; every other '%' sequence, "%%" among them, reaches the user as it stands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm/err/err.h"

namespace {

// Formats texts full of stray percent signs with err_GetErrorText and compares the whole result.
// The text reaches the formatter on two routes: as the string argument itself, or through
// OneUserText, which hands out g_userText for the code ERR_FIRSTUSER. Services and arguments are
// global state, so the fixture clears them after a test.
const char *g_userText = nullptr;

const char *OneUserText(int32_t code)
{
    return code == ERR_FIRSTUSER ? g_userText : nullptr;
}

class ErrPercentSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorServices s{};
        s.getUserErrorText = OneUserText;
        err_SetServices(&s);
    }
    void TearDown() override
    {
        err_SetServices(nullptr);
        err_SetStringArg("");
        err_SetNumberArg(0);
        g_userText = nullptr;
    }
    static std::string Text(int32_t code)
    {
        char buffer[1024];
        // Without this fill, a zero byte that happened to be in the buffer could pass for the
        // terminator.
        std::memset(buffer, 'X', sizeof buffer);
        err_GetErrorText(code, buffer, sizeof buffer);
        return buffer;
    }
};

struct SequenceCase {
    const char *text;
    const char *stringArg;  // for the registered text; Error's message is the string argument itself
    int32_t numberArg;
    const char *expected;
};

TEST_F(ErrPercentSequence, ErrorMessageCopiesEveryOtherSequenceWhole)
{
    // A '%' and the character after it are taken as one unit: in "%%%d" the pair "%%" is copied
    // and "%d" becomes 5, while "100%%d" splits into "%%" and a plain d, so no number is put in.
    const SequenceCase cases[] = {
        {"100%%d", nullptr, 5, "100%%d"},
        {"%%%d", nullptr, 5, "%%5"},
        {"%%%%d", nullptr, 5, "%%%%d"},
        {"a%%s", nullptr, 5, "a%%s"},
        {"%d%%d%d", nullptr, 7, "7%%d7"},
        {"%xd %d", nullptr, 2, "%xd 2"},
        {"ends with %", nullptr, 5, "ends with %"},
    };
    for (const SequenceCase &c : cases) {
        err_SetStringArg(c.text);
        err_SetNumberArg(c.numberArg);
        EXPECT_EQ(Text(ERR_ERRORCALLED), c.expected) << c.text;
        EXPECT_EQ(Text(ERR_OPENFONT), c.expected) << c.text;
    }
}

TEST_F(ErrPercentSequence, RegisteredTextCopiesEveryOtherSequenceWhole)
{
    const SequenceCase cases[] = {
        {"Done %%s of %s", "job.mvs", 0, "Done %%s of job.mvs"},
        {"%%d left: %d", "", 3, "%%d left: 3"},
        {"%s: 100%%", "Copy", 0, "Copy: 100%%"},
        {"%%%s", "x", 0, "%%x"},
    };
    for (const SequenceCase &c : cases) {
        g_userText = c.text;
        err_SetStringArg(c.stringArg);
        err_SetNumberArg(c.numberArg);
        EXPECT_EQ(Text(ERR_FIRSTUSER), c.expected) << c.text;
    }
}

}  // namespace
