// Choosing and formatting the text of an error code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/files/file.h"
#include "vm/err/err.h"

namespace {

// Checks which text an error code gets and how the two error arguments are put into it. The
// fixture installs a user-text service over this array and clears the arguments; a test then sets
// the arguments, calls err_GetErrorText through Text and compares. Codes are given as numbers:
// 1698 is ERR_FIRSTUSER, so 1698 to 1700 select these three texts. The arguments are global words
// that formatting may rewrite, so a test that reuses one sets it again.
const char *g_userTexts[] = {"Plug-in %s failed 100%", "Only %d left", "50%%"};

const char *FakeUserErrorText(int32_t code)
{
    // 1701 gives n = 3, one past the array, and the nullptr makes the formatter fall back to
    // "Unknown error code!".
    int32_t n = code - ERR_FIRSTUSER;
    return n >= 0 && n < 3 ? g_userTexts[n] : nullptr;
}

class ErrorText : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorServices s{};
        s.getUserErrorText = FakeUserErrorText;
        err_SetServices(&s);
        err_SetStringArg("");
        err_SetNumberArg(0);
    }
    void TearDown() override { err_SetServices(nullptr); }

    // size must be from 1 to 1024: with 0 nothing is written, and the X fill would be returned
    // without a terminator.
    static std::string Text(int32_t code, uint32_t size = 1024)
    {
        char buffer[1024];
        std::memset(buffer, 'X', sizeof buffer);
        err_GetErrorText(code, buffer, size);
        return buffer;
    }
};

struct TextCase {
    int32_t code;
    const char *stringArg;
    int32_t numberArg;
    const char *expected;
};

TEST_F(ErrorText, ChoiceOrderAndPlaceholders)
{
    // Whether a path is cut depends on the code: 1045 shows only the file part, 1213 the full
    // path. A ':' ends the folder part as '/' does. The negative code must not match the interface
    // texts, whose table rows carry negative codes.
    const TextCase cases[] = {
        {0, "", 0, "No error occurred!"},
        {5, "", 0, "Unknown error code!"},
        {999, "", 0, "Unknown error code!"},
        {-4, "", 0, "Unknown error code!"},
        {1042, "", 0, "Unknown error code!"},   // a constant without a row
        {1697, "", 0, "Unknown error code!"},
        {1000, "", 0, "Out of memory!"},
        {1005, "", 0, "Could not write all characters to file!\nCheck if there is enough free space!"},
        {1174, "", 7, "Could not find brush 7!"},
        {1138, "", -3, "Number expected in argument -3!"},
        {1045, "/data/gfx/pic.png", 0, "Cannot read file pic.png !"},
        {1213, "/data/gfx/pic.png", 0, "File /data/gfx/pic.png does not exist!"},
        {1045, "dev:pic.png", 0, "Cannot read file pic.png !"},
        {1684, "zlib", 0, "Library \"zlib\" cannot be loaded!"},
        // A text without a placeholder is shown as the table holds it.
        {1463, "", 0, "Malformed pattern! (ends with \"%%\")"},
        {1467, "", 0, "Missing \"[\" after \"%%f\" in pattern!"},
        // The string argument is the text: never a format.
        {1239, "50%s", 0, "50%s"},
        {1239, "100% sure, %x %n %%", 0, "100% sure, %x %n %%"},
        {1239, "Value %d", 42, "Value 42"},
        {1239, "trailing %", 0, "trailing %"},
        {1064, "Cannot open font a%s.font with size 12!", 0, "Cannot open font a%s.font with size 12!"},
        // Texts defined by scripts and plug-ins: only %s and %d are placeholders.
        {1698, "x.mvp", 0, "Plug-in x.mvp failed 100%"},
        {1699, "", 3, "Only 3 left"},
        {1700, "", 0, "50%%"},
        {1701, "", 0, "Unknown error code!"},
        // A string argument with a "%" is data, not a format.
        {1213, "%s%n%d", 5, "File %s%n%d does not exist!"},
    };
    for (const TextCase &c : cases) {
        err_SetStringArg(c.stringArg);
        err_SetNumberArg(c.numberArg);
        EXPECT_EQ(Text(c.code), c.expected) << c.code << " " << c.stringArg;
    }
}

TEST_F(ErrorText, ChunkNameArgumentIsReplacedInPlaceByItsFilePart)
{
    // The name stands between '*' and '?', and its folder is cut: "Data/title.png" gives
    // "title.png", even for 1213, which shows ordinary paths in full. A name that lacks either
    // mark becomes "unknown".
    const TextCase cases[] = {
        {1045, ":::chunk1000:500*Data/title.png?/a/b.mva", 0, "Cannot read file title.png !"},
        {1213, ":::chunk1000:500*Data/title.png?/a/b.mva", 0, "File title.png does not exist!"},
        {1213, ":::chunkgarbage", 0, "File unknown does not exist!"},
        {1213, ":::chunk12:4*nothing-after-the-name", 0, "File unknown does not exist!"},
    };
    for (const TextCase &c : cases) {
        err_SetStringArg(c.stringArg);
        EXPECT_EQ(Text(c.code), c.expected) << c.stringArg;
    }
    err_SetStringArg(":::chunk1000:500*Data/title.png?/a/b.mva");
    Text(1045);
    // Formatting has overwritten the argument, so the original chunk name can't be read from here
    // afterwards.
    EXPECT_STREQ(err_Words().stringArg, "title.png");
    // Only texts with "%s" look at the argument.
    err_SetStringArg(":::chunk1000:500*Data/title.png?/a/b.mva");
    EXPECT_EQ(Text(1000), "Out of memory!");
    EXPECT_STREQ(err_Words().stringArg, ":::chunk1000:500*Data/title.png?/a/b.mva");
}

TEST_F(ErrorText, ChunkNamesThroughTheFileLayer)
{
    // These services replace the fixture's as a whole, so chunk names now go through the file
    // layer's own parser.
    ErrorServices s{};
    s.filePartEx = file_FilePartEx;
    s.parseChunkName = file_ParseChunkName;
    err_SetServices(&s);
    char name[FILE_CHUNKNAME_SIZE];
    ASSERT_EQ(file_MakeChunkName("gfx/title.png", name, sizeof name, nullptr, 1000, 500, 0, "/a/b.mva"), 1);
    err_SetStringArg(name);
    EXPECT_EQ(Text(1045), "Cannot read file title.png !");
    // A memory-file name whose file is not registered does not parse.
    err_SetStringArg(":::chunkS77:0*pic.png?x");
    EXPECT_EQ(Text(1045), "Cannot read file unknown !");
    err_SetStringArg("/data/gfx/pic.png");
    EXPECT_EQ(Text(1045), "Cannot read file pic.png !");
}

TEST_F(ErrorText, TextsAreCutAtTheBufferAndTheArgumentAt1023Characters)
{
    // Four characters and the terminator fill the 5 bytes.
    EXPECT_EQ(Text(1000, 5), "Out ");
    EXPECT_EQ(Text(1000, 1), "");
    err_SetStringArg("abcdefgh");
    // Of the 8 characters that fit, "File " takes 5 and leaves 3 for the argument.
    EXPECT_EQ(Text(1213, 9), "File abc");
    std::string longArg(3000, 'a');
    err_SetStringArg(longArg.c_str());
    EXPECT_EQ(std::strlen(err_Words().stringArg), 1023u);
    EXPECT_EQ(Text(1239).size(), 1023u);
    // A buffer of 0 bytes is left alone.
    char untouched = 'Q';
    err_GetErrorText(1000, &untouched, 0);
    EXPECT_EQ(untouched, 'Q');
}

TEST_F(ErrorText, MessagesById)
{
    // err_GetMessage searches by message id and gives nullptr for an id without a row, where
    // err_GetErrorText would show the text of id 91.
    EXPECT_STREQ(err_GetMessage(194), "File");
    EXPECT_STREQ(err_GetMessage(92), "current line");
    EXPECT_STREQ(err_GetMessage(280), "In function");
    EXPECT_STREQ(err_GetMessage(91), "Unknown error code!");
    EXPECT_STREQ(err_GetMessage(0), "No error occurred!");
    EXPECT_EQ(err_GetMessage(-1), nullptr);
    EXPECT_EQ(err_GetMessage(1002), nullptr);
}

}  // namespace
