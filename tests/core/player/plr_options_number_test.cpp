// The number syntax of option values.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/player/plr_options.h"
#include "vm/err/err_codes.h"

namespace {

// Feeds number texts to util_StrToNumber and compares the value, the count of characters used and
// the error code. Parsing stops at the first character that does not fit, so the count tells a
// caller where the rest begins: "1.5e3x" gives 1500 with 5 used.
struct NumberCase {
    const char *text;
    double value;
    uint32_t used;
    uint32_t err;
};

// A "%" means binary only in front of the digits; in "12%" it merely ends the number. A hex prefix
// without digits is a syntax error, other texts without a number report a missing value, and both
// leave value and count at 0. The 33 binary ones give 4294967295, yet all 34 characters count as
// used.
TEST(StrToNumber, Forms)
{
    const NumberCase cases[] = {
        {"42", 42, 2, 0},
        {"-42", -42, 3, 0},
        {"1.5e3x", 1500, 5, 0},
        {".5", 0.5, 2, 0},
        {"1.", 1, 2, 0},
        {"12%", 12, 2, 0},
        {"$1F", 31, 3, 0},
        {"-$1F", -31, 4, 0},
        {"$-1F", -31, 4, 0},
        {"$ffG", 255, 3, 0},
        {"0x1f", 31, 4, 0},
        {"0X1F", 31, 4, 0},
        {"-0x10", -16, 5, 0},
        {"$7FFFFFFFFFFFFFFF", 9223372036854775807.0, 17, 0},
        {"%101", 5, 4, 0},
        {"-%11", -3, 4, 0},
        {"%1012", 5, 4, 0},
        {"%111111111111111111111111111111111", 4294967295.0, 34, 0},
        {"$", 0, 0, ERR_SYNTAXERROR},
        {"$G", 0, 0, ERR_SYNTAXERROR},
        {"0x", 0, 0, ERR_SYNTAXERROR},
        {"-0xZ", 0, 0, ERR_SYNTAXERROR},
        {"%", 0, 0, ERR_VALUEEXPECTED},
        {"%2", 0, 0, ERR_VALUEEXPECTED},
        {"", 0, 0, ERR_VALUEEXPECTED},
        {"-", 0, 0, ERR_VALUEEXPECTED},
        {".", 0, 0, ERR_VALUEEXPECTED},
        {".e1", 0, 0, ERR_VALUEEXPECTED},
        {"abc", 0, 0, ERR_VALUEEXPECTED},
        {" 1", 0, 0, ERR_VALUEEXPECTED},
        {"--1", 0, 0, ERR_VALUEEXPECTED},
    };
    for (const NumberCase &c : cases) {
        // Starting at 99 shows that the call writes both outputs, even when they are to be 0.
        uint32_t used = 99, err = 99;
        double v = util_StrToNumber(c.text, &used, &err);
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(StrToNumber, IndependentOfTheLocale)
{
    // A German locale reads "1.5" as 1 with a decimal comma; build one when the system has none.
    char dir[] = "/tmp/mv_locale_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    bool built = std::system(cmd.c_str()) == 0;
    const char *oldPath = std::getenv("LOCPATH");
    std::string keepPath = oldPath ? oldPath : "";
    if (built)
        setenv("LOCPATH", dir, 1);
    // Copied because a later setlocale call may overwrite the returned string.
    std::string keep = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    uint32_t used = 0, err = 0;
    double v = 0;
    if (switched) {
        EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale really reads a comma
        v = util_StrToNumber("1.5", &used, &err);
    }
    // Locale and LOCPATH are restored before the results are checked or the test is skipped, so
    // later tests in this process do not inherit them.
    std::setlocale(LC_NUMERIC, keep.c_str());
    if (oldPath)
        setenv("LOCPATH", keepPath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    std::system((std::string("rm -rf ") + dir).c_str());
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma";
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(v, 1.5);
}

}  // namespace
