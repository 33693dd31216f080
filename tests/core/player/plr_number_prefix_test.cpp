// Number prefixes of option values: the digits must follow "$", "0x" and "%" at once.
#include <gtest/gtest.h>

#include "core/player/plr_options.h"
#include "vm/err/err_codes.h"

namespace {

struct PrefixCase {
    const char *text;
    double value;
    uint32_t used;
    uint32_t err;
};

TEST(StrToNumberPrefix, DigitsFollowThePrefixAtOnce)
{
    const PrefixCase cases[] = {
        // A blank, a '+' or a second prefix after the prefix is no digit.
        {"$ 5", 0, 0, ERR_SYNTAXERROR},
        {"$+5", 0, 0, ERR_SYNTAXERROR},
        {"0x 5", 0, 0, ERR_SYNTAXERROR},
        {"0x+5", 0, 0, ERR_SYNTAXERROR},
        {"$0x10", 0, 2, 0},
        // Only "$" takes a sign behind the prefix.
        {"0x-5", 0, 0, ERR_SYNTAXERROR},
        {"$-5", -5, 3, 0},
        {"-$-5", 5, 4, 0},
        {"$-", 0, 0, ERR_SYNTAXERROR},
        // Binary digits are 0 and 1 only, without sign or blank.
        {"% 1", 0, 0, ERR_VALUEEXPECTED},
        {"%-1", 0, 0, ERR_VALUEEXPECTED},
        {"%+1", 0, 0, ERR_VALUEEXPECTED},
        {"%11111111111111111111111111111111", 4294967295.0, 33, 0},
    };
    for (const PrefixCase &c : cases) {
        uint32_t used = 99, err = 99;
        const double v = util_StrToNumber(c.text, &used, &err);
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

}  // namespace
