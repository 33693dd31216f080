// A date text is checked by its length, its month name and the values of its fields; what stands
// between the fields is not looked at, so a text with other separators names the same moment.
#include <gtest/gtest.h>

#include <ctime>

#include "core/time/time_date.h"
#include "vm/err/err_codes.h"

namespace {

TEST(DateSeparators, OnlyLengthMonthAndFieldValuesDecide)
{
    struct Case {
        const char *date;
        bool valid;
    };
    const Case cases[] = {
        {"01/Jan/2020 00:00:00", true},  {"01-Jan-2020T00:00:00", true},  {"01-Jan-2020 00.00.00", true},
        {"01xJanx2020x13x14x15", true},  {" 1-Jan-2020 00:00:00", true},  {"01-Jan-2020  0:00:00", true},
        {"+1-Jan-2020 00:00:00", true},  {"01/Jan/2020 24:00:00", false}, {"31/Apr/2020 00:00:00", false},
        {"01/Jxn/2020 00:00:00", false}, {"01/Jan/2020 00:00:0", false},  {"01-Jan-2020 00:60.00", false},
    };
    for (const Case &c : cases) {
        struct tm tm;
        EXPECT_EQ(tmr_DateToTm(c.date, &tm, 0, 0) == 0, c.valid) << c.date;
    }
    struct tm tm;
    ASSERT_EQ(tmr_DateToTm("07xJulx2024x12x34x56", &tm, -1, 1), 0);
    EXPECT_EQ(tm.tm_mday, 7);
    EXPECT_EQ(tm.tm_mon, 6);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_hour, 12);
    EXPECT_EQ(tm.tm_min, 34);
    EXPECT_EQ(tm.tm_sec, 56);
    EXPECT_EQ(tm.tm_isdst, -1);
}

TEST(DateSeparators, ConversionsReadTheSameMoment)
{
    double dashed = 0, slashed = 0;
    ASSERT_EQ(tmr_DateToTimestamp("15-Jul-2026 14:00:00", -1, &dashed), 0);
    ASSERT_EQ(tmr_DateToTimestamp("15/Jul/2026 14.00.00", -1, &slashed), 0);
    EXPECT_EQ(dashed, slashed);
    char a[TMR_DATEBUFSIZE], b[TMR_DATEBUFSIZE];
    ASSERT_EQ(tmr_UTCToDate("15-Jul-2026 14:00:00", a, sizeof a), 0);
    ASSERT_EQ(tmr_UTCToDate("15 Jul 2026T14:00:00", b, sizeof b), 0);
    EXPECT_STREQ(a, b);
    // Before 1970 stays refused whatever the separators.
    EXPECT_EQ(tmr_DateToTimestamp("31/Dec/1969 23:59:59", -1, &slashed), ERR_INVALIDDATE);
}

}  // namespace
