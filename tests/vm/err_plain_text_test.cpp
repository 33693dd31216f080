// Error texts without a placeholder reach the user exactly as the message table holds them,
// whatever the error arguments hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm/err/err.h"

namespace {

class ErrPlainText : public ::testing::Test {
protected:
    void SetUp() override
    {
        err_SetServices(nullptr);
        // Arguments that would show up if a plain text were formatted.
        err_SetStringArg("/data/ARG%s%d");
        err_SetNumberArg(77);
    }
    void TearDown() override
    {
        err_SetStringArg("");
        err_SetNumberArg(0);
    }

    static std::string Text(int32_t code)
    {
        char buffer[1024];
        std::memset(buffer, 'X', sizeof buffer);
        err_GetErrorText(code, buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(ErrPlainText, PercentSignsOfPlainTextsAreKept)
{
    struct Case {
        int32_t code;
        const char *expected;
    } const cases[] = {
        {ERR_MALFORMPAT1, "Malformed pattern! (ends with \"%%\")"},
        {ERR_MISSINGOPBRACK, "Missing \"[\" after \"%%f\" in pattern!"},
        {ERR_MEM, "Out of memory!"},
        {ERR_NONE, "No error occurred!"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Text(c.code), c.expected) << c.code;
}

// Every error row of the table without "%s" or "%d" is shown byte for byte.
TEST_F(ErrPlainText, EveryRowWithoutPlaceholderIsShownAsItStands)
{
    for (unsigned i = 0; i < err_MessageCount; i++) {
        const MessageRow &row = err_MessageTable[i];
        int32_t code = row.errorCode;
        if (code < 0 || code == ERR_OPENFONT || code == ERR_ERRORCALLED)
            continue;
        if (std::strstr(row.text, "%s") || std::strstr(row.text, "%d"))
            continue;
        EXPECT_EQ(Text(code), row.text) << code;
    }
}

// A cut plain text stays a prefix of the table's text.
TEST_F(ErrPlainText, CutPlainTextsKeepTheirBytes)
{
    char buffer[32];
    err_GetErrorText(ERR_MALFORMPAT1, buffer, 32);
    EXPECT_EQ(std::string(buffer), std::string("Malformed pattern! (ends with \"%%\")").substr(0, 31));
    err_GetErrorText(ERR_MALFORMPAT1, buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
