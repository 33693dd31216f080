// Date texts against Python's datetime as the calendar of record, and the checks of each reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/time/time_date.h"
#include "support/host_env.h"
#include "vm/err/err_codes.h"

namespace {

// Gets calendar facts from Python and holds the date functions against them, then checks by
// hand-picked cases what each reader accepts. The functions differ in strictness: one reader looks
// only at length and month, another checks the fields as well, and the file-date reader insists on
// certain separators. The program text is passed to the shell in single quotes, so it must not
// contain a single quote itself.
std::string runPython(const std::string &program)
{
    return mvtest::runChecked("python3 -c '" + program + "'", program);
}

using mvtest::lines;

// Dates spread over the whole valid range plus the ones where calendars go wrong.
const char *kCalendarProgram = R"(
import datetime, random
random.seed(7)
fixed = [(1,1,1), (2999,12,31), (1900,1,1), (2100,3,1), (2000,2,29), (1600,2,29), (1900,2,28),
         (1900,3,1), (2100,2,28), (2400,2,29), (1970,1,1), (1999,12,31), (4,2,29), (100,3,1)]
ds = [datetime.date(*f) for f in fixed]
last = datetime.date(2999, 12, 31).toordinal()
ds += [datetime.date.fromordinal(random.randint(1, last)) for _ in range(4000)]
for d in ds:
    text = "%02d-%s-%04d %02d:%02d:%02d" % (d.day, d.strftime("%b"), d.year, d.day % 24, d.month * 4, d.year % 60)
    print(d.year, d.month, d.day, d.toordinal(), d.isoweekday() % 7, d.timetuple().tm_yday - 1, text)
)";

TEST(Calendar, DayNumbersWeekdaysAndYearDaysAgreeWithPython)
{
    auto rows = lines(runPython(kCalendarProgram));
    // The list holds 14 fixed dates and 4000 random ones. The check keeps a failed or cut-off
    // Python run from passing as an empty loop.
    ASSERT_GT(rows.size(), 4000u);
    // Differences to 1 January of year 1 are compared, so the test does not depend on where
    // tmr_DayNumber starts counting. Python gives that day the number 1, hence the "ordinal - 1"
    // below.
    const int64_t base = tmr_DayNumber(1, 1, 1);
    for (const auto &row : rows) {
        std::istringstream in(row);
        int y, m, d, wday, yday;
        int64_t ordinal;
        // The text is read as two words because the stream splits at the blank; they are joined
        // again below.
        std::string date, time;
        in >> y >> m >> d >> ordinal >> wday >> yday >> date >> time;
        SCOPED_TRACE(row);
        EXPECT_EQ(tmr_DayNumber(y, m, d) - base, ordinal - 1);
        // Python's isoweekday runs from Monday 1 to Sunday 7, and the remainder by 7 in the
        // program turns Sunday into 0.
        EXPECT_EQ(tmr_Weekday(y, m, d), wday);
        EXPECT_EQ(tmr_YearDay(y, m, d), yday);
        EXPECT_EQ(tmr_IsValidDate(y, m, d), 1);

        // The text Python writes reads back to the same fields, and through the whole check.
        std::string text = date + " " + time;
        DateFields f;
        ASSERT_EQ(tmr_ReadDateFields(text.c_str(), 0, &f), 0);
        EXPECT_EQ(f.year, y);
        EXPECT_EQ(f.mon, m);
        EXPECT_EQ(f.mday, d);
        // The program derives the time from the date, with hour day % 24, minute month * 4 and
        // second year % 60. That varies the time fields, stays in range and lets them be
        // recomputed here.
        EXPECT_EQ(f.hour, d % 24);
        EXPECT_EQ(f.min, m * 4);
        EXPECT_EQ(f.sec, y % 60);
        struct tm tm;
        ASSERT_EQ(tmr_DateToTm(text.c_str(), &tm, -1, 0), 0);
        // struct tm counts years from 1900 and months from 0, whereas DateFields holds both as
        // written.
        EXPECT_EQ(tm.tm_year, y - 1900);
        EXPECT_EQ(tm.tm_mon, m - 1);
        // The daylight flag is not worked out from the date; the third argument comes through
        // unchanged.
        EXPECT_EQ(tm.tm_isdst, -1);

        // MakeDate writes the year unpadded; from four digits on it is the same text.
        char made[64];
        ASSERT_EQ(tmr_MakeDateString(&f, made, sizeof made), 0);
        if (y >= 1000) {
            EXPECT_EQ(made, text);
        }
    }
}

TEST(Calendar, ValidityOfEveryMonthEndAgreesWithPython)
{
    auto rows = lines(runPython(R"(
import datetime
for y in (1, 4, 100, 400, 1600, 1700, 1800, 1900, 1996, 1999, 2000, 2001, 2024, 2100, 2400, 2996, 2999):
    for m in range(1, 13):
        for d in range(27, 33):
            try:
                datetime.date(y, m, d); ok = 1
            except ValueError:
                ok = 0
            print(y, m, d, ok)
)"));
    // 17 years, 12 months and 6 days make 1224 rows. Days 27 to 32 cover each possible month end
    // and one day that is never valid.
    ASSERT_GT(rows.size(), 1000u);
    for (const auto &row : rows) {
        std::istringstream in(row);
        int y, m, d, ok;
        in >> y >> m >> d >> ok;
        EXPECT_EQ(tmr_IsValidDate(y, m, d), ok) << row;
    }
    struct Case {
        int y, m, d;
    };
    // These lie outside the Python comparison. Python accepts the year 3000, but here the range
    // ends with 2999.
    for (Case c : {Case{0, 1, 1}, Case{3000, 1, 1}, Case{-1, 1, 1}, Case{2000, 0, 1}, Case{2000, 13, 1},
                   Case{2000, 1, 0}, Case{2000, 1, -5}})
        EXPECT_EQ(tmr_IsValidDate(c.y, c.m, c.d), 0) << c.y << " " << c.m << " " << c.d;
}

TEST(MakeDate, LeapDaysAndTheUnpaddedYear)
{
    char out[64];
    // The fields are day, month, year, hour, minute, second. 1900 is no leap year, so the text is
    // refused until the year becomes 2000, which divides by 400.
    DateFields f{29, 2, 1900, 0, 0, 0};
    EXPECT_EQ(tmr_MakeDateString(&f, out, sizeof out), ERR_INVALIDDATE);
    f.year = 2000;
    ASSERT_EQ(tmr_MakeDateString(&f, out, sizeof out), 0);
    EXPECT_STREQ(out, "29-Feb-2000 00:00:00");

    // A year below 1000 gives a text shorter than 20 characters, so what tmr_MakeDateString writes
    // cannot always be read back.
    DateFields early{5, 3, 999, 7, 8, 9};
    ASSERT_EQ(tmr_MakeDateString(&early, out, sizeof out), 0);
    EXPECT_STREQ(out, "05-Mar-999 07:08:09");
    DateFields back;
    EXPECT_EQ(tmr_ReadDateFields(out, 0, &back), ERR_INVALIDDATE);  // 19 characters

    DateFields one{1, 1, 1, 0, 0, 0};
    ASSERT_EQ(tmr_MakeDateString(&one, out, sizeof out), 0);
    EXPECT_STREQ(out, "01-Jan-1 00:00:00");

    // Each entry breaks a single rule and is otherwise a valid date, so a failure points to the
    // check that is missing.
    for (DateFields bad : {DateFields{1, 1, 2000, 24, 0, 0}, DateFields{1, 1, 2000, 0, 60, 0},
                           DateFields{1, 1, 2000, 0, 0, 60}, DateFields{1, 1, 2000, -1, 0, 0},
                           DateFields{1, 1, 3000, 0, 0, 0}, DateFields{31, 4, 2000, 0, 0, 0},
                           DateFields{1, 0, 2000, 0, 0, 0}, DateFields{1, 13, 2000, 0, 0, 0}})
        EXPECT_EQ(tmr_MakeDateString(&bad, out, sizeof out), ERR_INVALIDDATE)
            << bad.mday << " " << bad.mon << " " << bad.year << " " << bad.hour << ":" << bad.min << ":" << bad.sec;
    DateFields last{31, 12, 2999, 23, 59, 59};
    ASSERT_EQ(tmr_MakeDateString(&last, out, sizeof out), 0);
    EXPECT_STREQ(out, "31-Dec-2999 23:59:59");
}

TEST(ParseDate, ChecksOnlyTheLengthAndTheMonth)
{
    DateFields f;
    ASSERT_EQ(tmr_ReadDateFields("01-Jan-1900 00:00:00", 0, &f), 0);
    EXPECT_EQ(tmr_Weekday(f.year, f.mon, f.mday), 1);
    EXPECT_EQ(tmr_YearDay(f.year, f.mon, f.mday), 0);
    ASSERT_EQ(tmr_ReadDateFields("01-mar-2100 00:00:00", 0, &f), 0);
    EXPECT_EQ(f.mon, 3);
    EXPECT_EQ(tmr_Weekday(f.year, f.mon, f.mday), 1);
    // January and February of 2100 have 31 + 28 days, as 2100 is no leap year, so 1 March is day
    // 59 counted from 0.
    EXPECT_EQ(tmr_YearDay(f.year, f.mon, f.mday), 59);

    // Out-of-range fields come through as they are.
    ASSERT_EQ(tmr_ReadDateFields("31-FEB-2001 25:61:99", 0, &f), 0);
    EXPECT_EQ(f.mday, 31);
    EXPECT_EQ(f.mon, 2);
    EXPECT_EQ(f.hour, 25);
    EXPECT_EQ(f.min, 61);
    EXPECT_EQ(f.sec, 99);
    ASSERT_EQ(tmr_ReadDateFields("00-dEc-0000 00:00:00", 0, &f), 0);
    EXPECT_EQ(f.year, 0);
    EXPECT_EQ(f.mday, 0);
    // Separators are not looked at; numbers stop at their field.
    ASSERT_EQ(tmr_ReadDateFields("0712Jul92024123456x", 0, &f), ERR_INVALIDDATE);  // 19 characters
    ASSERT_EQ(tmr_ReadDateFields("07xJulx2024x12x34x56", 0, &f), 0);
    EXPECT_EQ(f.mday, 7);
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.hour, 12);
    EXPECT_EQ(f.min, 34);
    EXPECT_EQ(f.sec, 56);

    // The month is taken from fixed positions: in "01-Ja-n1900" the three characters read there
    // are "Ja-", which name no month although the length is right.
    for (const char *bad : {"", "01-Jan-1900 00:00:0", "01-Jan-1900 00:00:000", "01-Jam-1900 00:00:00",
                            "01-Ja-n1900 00:00:00", "01-Jnu-1900 00:00:00"})
        EXPECT_EQ(tmr_ReadDateFields(bad, 0, &f), ERR_INVALIDDATE) << bad;
    EXPECT_EQ(tmr_ReadDateFields(nullptr, 0, &f), ERR_INVALIDDATE);
}

TEST(ValidateDate, ChecksEverything)
{
    struct Case {
        const char *date;
        bool valid;
    };
    // The signs in "-202" and "-1" fill their fields to the full width, so length and month pass
    // and only the range checks can refuse them.
    const Case cases[] = {
        {"29-Feb-2000 23:59:59", true},   {"29-feb-2000 00:00:00", true},   {"01-Jan-0001 00:00:00", true},
        {"31-Dec-2999 23:59:59", true},   {"01-Jan-1900 00:00:00", true},   {"29-Feb-1900 00:00:00", false},
        {"29-Feb-2100 00:00:00", false},  {"31-Apr-2020 00:00:00", false},  {"00-Jan-2020 00:00:00", false},
        {"01-Jan-0000 00:00:00", false},  {"01-Jan-3000 00:00:00", false},  {"01-Jan-2020 24:00:00", false},
        {"01-Jan-2020 00:60:00", false},  {"01-Jan-2020 00:00:60", false},  {"01-Jam-2020 00:00:00", false},
        {"01-Jan-2020 00:00:0", false},   {"01-Jan--202 00:00:00", false},  {"01-Jan-2020 -1:00:00", false},
    };
    for (const Case &c : cases) {
        struct tm tm;
        EXPECT_EQ(tmr_DateToTm(c.date, &tm, 0, 0) == 0, c.valid) << c.date;
    }
    // Only some conversions refuse dates before 1970.
    struct tm tm;
    // The last argument decides: with 1 a date before 1970 is refused, with 0 the same text is
    // accepted.
    EXPECT_EQ(tmr_DateToTm("31-Dec-1969 23:59:59", &tm, 0, 1), ERR_INVALIDDATE);
    EXPECT_EQ(tmr_DateToTm("31-Dec-1969 23:59:59", &tm, 0, 0), 0);
    ASSERT_EQ(tmr_DateToTm("01-Jan-1970 00:00:00", &tm, 1, 1), 0);
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_isdst, 1);
}

// This reader returns 1 for success and 0 for failure, the reverse of the others. It leaves the
// full year in tm_year, where struct tm normally counts from 1900, so its result must not go to
// mktime unadjusted. The month still counts from 0.
TEST(FileDates, TheDosReaderChecksSeparatorsAndGivesTheFullYear)
{
    struct tm tm;
    ASSERT_EQ(tmr_ParseDateString("05-Mar-2012 14:07:09", &tm), 1);
    EXPECT_EQ(tm.tm_mday, 5);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_year, 2012);
    EXPECT_EQ(tm.tm_hour, 14);
    EXPECT_EQ(tm.tm_min, 7);
    EXPECT_EQ(tm.tm_sec, 9);
    // Only 2, 6, 14 and 17 are separators it looks at; text after the seconds does not matter.
    EXPECT_EQ(tmr_ParseDateString("31-fEB-1899x23:59:59 and more", &tm), 1);
    EXPECT_EQ(tm.tm_year, 1899);
    EXPECT_EQ(tm.tm_mday, 31);
    for (const char *bad : {"05/Mar-2012 14:07:09", "05-Mar/2012 14:07:09", "05-Mar-2012 14.07:09",
                            "05-Mar-2012 14:07.09", "00-Mar-2012 14:07:09", "32-Mar-2012 14:07:09",
                            "05-Mrz-2012 14:07:09", "05-Mar-2012 24:07:09", "05-Mar-2012 14:60:09",
                            "05-Mar-2012 14:07:60", "05-Mar-2012 14:07", "", "05-Mar-2012 14:07:0"})
        EXPECT_EQ(tmr_ParseDateString(bad, &tm), 0) << bad;
    EXPECT_EQ(tmr_ParseDateString(nullptr, &tm), 0);
}

// The result is 1 when the first date is later, 2 when the second is and 0 when they are equal. In
// the first case the month outweighs the day, so 10 January is earlier than 9 February although
// its text starts with the larger number.
TEST(CompareDates, LaterEarlierEqualInBothForms)
{
    struct Case {
        const char *a, *b;
        uint32_t dateOnly;
        int32_t result;
    };
    const Case cases[] = {
        {"10-Jan-2020 00:00:00", "09-Feb-2020 00:00:00", 0, 2},
        {"09-Feb-2020 00:00:00", "10-Jan-2020 00:00:00", 0, 1},
        {"10-Jan-2020 00:00:00", "10-jan-2020 00:00:00", 0, 0},
        {"10-Jan-2021 00:00:00", "31-Dec-2020 23:59:59", 0, 1},
        {"10-Jan-2020 12:00:01", "10-Jan-2020 12:00:00", 0, 1},
        {"10-Jan-2020 12:00:00", "10-Jan-2020 12:01:00", 0, 2},
        {"10-Jan-2020 11:59:59", "10-Jan-2020 12:00:00", 0, 2},
        {"10-Jan-2020", "10-JAN-2020", 1, 0},
        {"10-Jan-2020", "11-Jan-2020", 1, 2},
        {"01-Dec-2020", "30-Nov-2020", 1, 1},
        {"01-Dec-1900", "01-Dec-2100", 1, 2},
    };
    for (const Case &c : cases) {
        // Starts at a value that is no valid result, so a call that leaves it unwritten shows up.
        int32_t r = -1;
        ASSERT_EQ(tmr_CompareDates(c.a, c.b, c.dateOnly, &r), 0) << c.a << " " << c.b;
        EXPECT_EQ(r, c.result) << c.a << " " << c.b;
    }
    int32_t r;
    // The flag fixes the expected form: short dates fail without it and dates with a time fail
    // with it.
    EXPECT_EQ(tmr_CompareDates("10-Jan-2020", "11-Jan-2020", 0, &r), ERR_INVALIDDATE);
    EXPECT_EQ(tmr_CompareDates("10-Jan-2020 00:00:00", "10-Jan-2020 00:00:00", 1, &r), ERR_INVALIDDATE);
    EXPECT_EQ(tmr_CompareDates("10-Jan-2020 00:00:00", "10-Foo-2020 00:00:00", 0, &r), ERR_INVALIDDATE);
    EXPECT_EQ(tmr_CompareDates("10-Xyz-2020", "10-Jan-2020", 1, &r), ERR_INVALIDDATE);
}

TEST(Months, AbbreviationsMatchWithoutCase)
{
    const char *names[] = {"jan", "FEB", "mAr", "Apr", "may", "JUN", "jul", "aug", "SEP", "oct", "nOV", "dec"};
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(tmr_FindMonth(names[i]), i) << names[i];
        // The table's own names must lead back to their index, which counts from 0.
        EXPECT_EQ(tmr_FindMonth(tmr_monthNames[i]), i);
    }
    EXPECT_EQ(tmr_FindMonth("Ja"), -1);
    EXPECT_EQ(tmr_FindMonth(""), -1);
    EXPECT_EQ(tmr_FindMonth("Mai"), -1);
    // The "a" is written as \x61 because a plain one would be read as a further hex digit of \xc4.
    // Where char is signed the first byte is negative, and it still has to come out as no month.
    EXPECT_EQ(tmr_FindMonth("\xc4\x61n"), -1);
}

}  // namespace
