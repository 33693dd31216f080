// Time zones, locale texts and time stamps against Python's zoneinfo and GNU date. Every test
// that changes TZ or the locale variables puts them back before it ends.
#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/time/time_date.h"
#include "support/host_env.h"
#include "vm/err/err_codes.h"

namespace {

using mvtest::EnvScope;
using mvtest::lines;

// A zone at one moment: when is in Unix seconds, offset is UTC minus local in minutes, so zones
// east of Greenwich are negative, and dst is 1 while daylight time is in force.
struct ZoneCase {
    const char *zone;
    time_t when;
    int32_t offset;
    uint32_t dst;
};

TEST(TimeZone, UtcMinusLocalAndTheDaylightFlag)
{
    // 15 January and 15 July 2026, noon UTC.
    const time_t winter = 1768478400, summer = 1784116800;
    // St John's is 3:30 behind UTC in winter, 210 minutes, and 2:30 behind in summer, 150. In
    // Chatham and on Lord Howe January is summer, so the flag is 1 there at the northern winter
    // moment.
    const ZoneCase cases[] = {
        {"Etc/GMT-1", winter, -60, 0},        {"Etc/GMT-1", summer, -60, 0},
        {"Asia/Kolkata", winter, -330, 0},    {"America/St_Johns", winter, 210, 0},
        {"America/St_Johns", summer, 150, 1}, {"Europe/Berlin", summer, -120, 1},
        {"Europe/Berlin", winter, -60, 0},    {"UTC", summer, 0, 0},
        {"Asia/Kathmandu", winter, -345, 0},  {"Pacific/Chatham", winter, -825, 1},
        {"Etc/GMT+5", winter, 300, 0},        {"Australia/Lord_Howe", winter, -660, 1},
    };
    for (const ZoneCase &c : cases) {
        EnvScope env{{"TZ", std::string(c.zone)}};
        // 7 is neither of the two flag values, so a call that does not write the flag is noticed.
        uint32_t dst = 7;
        EXPECT_EQ(tmr_GetTimeZoneOffsetAt(c.when, &dst), c.offset) << c.zone;
        EXPECT_EQ(dst, c.dst) << c.zone;
    }
    // Now, in zones that keep one offset all year.
    for (const ZoneCase &c : {ZoneCase{"Etc/GMT-1", 0, -60, 0}, ZoneCase{"Asia/Kolkata", 0, -330, 0}}) {
        EnvScope env{{"TZ", std::string(c.zone)}};
        uint32_t dst = 7;
        // This call takes no moment, so the zero in the case's second field is not used.
        EXPECT_EQ(tmr_GetTimeZoneOffset(&dst), c.offset) << c.zone;
        EXPECT_EQ(dst, 0u);
        // A caller who does not need the flag may pass null.
        EXPECT_EQ(tmr_GetTimeZoneOffset(nullptr), c.offset);
    }
}

// Prints one row for each zone and moment: zone, Unix time, offset, daylight flag, clear, local
// date and UTC date. clear is 1 when both readings of the local time give the same offset, so that
// it names one moment. The fixed seed gives the same rows in each run. Date and time are joined by
// an underscore so that a row splits at blanks. The program must not contain a single quote,
// because the shell command puts it between single quotes.
const char *kZoneProgram = R"(
import datetime, random
from zoneinfo import ZoneInfo
random.seed(11)
zones = ["UTC", "Etc/GMT-1", "Etc/GMT+11", "Asia/Kolkata", "America/St_Johns", "Europe/Berlin",
         "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu", "Pacific/Chatham",
         "America/Sao_Paulo", "Australia/Sydney", "America/Los_Angeles"]
times = [0, 86400 * 2, 951782400, 1711846800, 1711846799, 1730595600, 4102444800, 32503680000 - 86400 * 2]
times += [random.randint(86400, 32503680000 - 86400 * 2) for _ in range(150)]
for z in zones:
    tz = ZoneInfo(z)
    for t in times:
        local = datetime.datetime.fromtimestamp(t, tz)
        utc = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
        naive = local.replace(tzinfo=None)
        a = naive.replace(tzinfo=tz, fold=0)
        b = naive.replace(tzinfo=tz, fold=1)
        clear = 1 if a.utcoffset() == b.utcoffset() else 0
        off = -int(local.utcoffset().total_seconds() // 60)
        dst = 1 if local.dst() else 0
        print(z, t, off, dst, clear, local.strftime("%d-%b-%Y_%H:%M:%S"), utc.strftime("%d-%b-%Y_%H:%M:%S"))
)";

TEST(TimeZone, OffsetsAndConversionsAgreeWithZoneinfo)
{
    auto rows = lines(mvtest::runChecked(std::string("python3 -c '") + kZoneProgram + "'"));
    // 13 zones with 8 fixed and 150 random moments give 2054 rows; far fewer would mean that the
    // program broke off.
    ASSERT_GT(rows.size(), 1500u);
    std::string zone;
    // The rows come grouped by zone, so the environment is changed when the zone changes and not
    // for every row.
    std::optional<EnvScope> env;
    int checkedConversions = 0;
    for (const auto &row : rows) {
        std::istringstream in(row);
        std::string z, local, utc;
        long long t;
        int32_t offset;
        uint32_t dst;
        int clear;
        in >> z >> t >> offset >> dst >> clear >> local >> utc;
        // dd-Mmm-yyyy takes 11 characters, so position 11 holds the underscore, which becomes the
        // blank of the library's form.
        local[11] = ' ';
        utc[11] = ' ';
        if (z != zone) {
            // The old scope ends first and puts TZ back before the new one sets it.
            env.reset();
            // The list type is spelled out because emplace cannot deduce it from bare braces.
            env.emplace(std::initializer_list<std::pair<const char *, std::optional<std::string>>>{{"TZ", z}});
            zone = z;
        }
        SCOPED_TRACE(row);
        uint32_t gotDst = 7;
        EXPECT_EQ(tmr_GetTimeZoneOffsetAt(static_cast<time_t>(t), &gotDst), offset);
        EXPECT_EQ(gotDst, dst);

        char text[64];
        ASSERT_EQ(tmr_TimestampToDate(static_cast<double>(t), TIMESTAMP_UNIX, text, sizeof text), 0);
        EXPECT_EQ(text, utc);
        // The conversions take dates from 1970 on only.
        if (local.compare(7, 4, "1970") < 0 || utc.compare(7, 4, "1970") < 0)
            continue;
        // From UTC to local time there is one answer for every moment, so this is tested even for
        // rows that are not clear.
        ASSERT_EQ(tmr_UTCToDate(utc.c_str(), text, sizeof text), 0);
        EXPECT_EQ(text, local);
        if (!clear)
            continue;  // a local time that happens twice names no single moment
        double ts = -1;
        // -1 leaves it to the system to find out whether daylight time applies.
        ASSERT_EQ(tmr_DateToTimestamp(local.c_str(), -1, &ts), 0);
        EXPECT_EQ(ts, static_cast<double>(t));
        ASSERT_EQ(tmr_DateToUTC(local.c_str(), -1, text, sizeof text), 0);
        EXPECT_EQ(text, utc);
        checkedConversions++;
    }
    // The loop skips rows, so this makes sure that enough of them reached the end.
    EXPECT_GT(checkedConversions, 1500);
}

TEST(TimeZone, ConversionsRefuseDatesBefore1970AndBadDates)
{
    // In UTC local and universal dates are the same, so the limits are the same for all three
    // conversions.
    EnvScope env{{"TZ", std::string("UTC")}};
    double ts = 5;
    char text[64] = "unchanged";
    EXPECT_EQ(tmr_DateToTimestamp("31-Dec-1969 23:59:59", -1, &ts), ERR_INVALIDDATE);
    EXPECT_EQ(tmr_DateToUTC("31-Dec-1969 23:59:59", -1, text, sizeof text), ERR_INVALIDDATE);
    EXPECT_EQ(tmr_UTCToDate("31-Dec-1969 23:59:59", text, sizeof text), ERR_INVALIDDATE);
    // 2001 has no 29 February. Unlike ParseDate, the conversions check the ranges of day and hour.
    EXPECT_EQ(tmr_DateToTimestamp("29-Feb-2001 00:00:00", -1, &ts), ERR_INVALIDDATE);
    EXPECT_EQ(tmr_UTCToDate("01-Jan-2001 24:00:00", text, sizeof text), ERR_INVALIDDATE);
    ASSERT_EQ(tmr_DateToTimestamp("01-Jan-1970 00:00:00", -1, &ts), 0);
    EXPECT_EQ(ts, 0);
    ASSERT_EQ(tmr_DateToTimestamp("31-Dec-2999 23:59:59", -1, &ts), 0);
    // 32503680000 is the start of the year 3000, so this is the last second that is accepted.
    EXPECT_EQ(ts, 32503680000.0 - 1);
    // Before 1970 the time stamps themselves are fine.
    ASSERT_EQ(tmr_TimestampToDate(-1.9, TIMESTAMP_UNIX, text, sizeof text), 0);
    // -1.9 is cut towards zero to -1, the last second of 1969. Rounding down would give 23:59:58.
    EXPECT_STREQ(text, "31-Dec-1969 23:59:59");
}

TEST(TimeZone, TheDaylightFlagGoesToTheSystemsConversion)
{
    EnvScope env{{"TZ", std::string("Europe/Berlin")}};
    double let = 0, on = 0, off = 0;
    ASSERT_EQ(tmr_DateToTimestamp("15-Jan-2026 12:00:00", -1, &let), 0);
    ASSERT_EQ(tmr_DateToTimestamp("15-Jan-2026 12:00:00", 0, &off), 0);
    ASSERT_EQ(tmr_DateToTimestamp("15-Jan-2026 12:00:00", 1, &on), 0);
    // 12:00 in Berlin in January is 11:00 UTC, so leaving the choice to the system and stating
    // winter time agree.
    EXPECT_EQ(let, 1768474800.0);
    EXPECT_EQ(off, let);
    EXPECT_EQ(on, let - 3600);  // a summer-time clock reading is an hour ahead of the moment
}

TEST(Timestamps, UnixTimesTruncateAndImpossibleTimesFail)
{
    struct Case {
        double ts;
        const char *text;
    };
    // Type 2 is converted like Unix time. Fractions are cut, NaN counts as 0, and the year 1 is
    // written without leading zeros. The last two cases are the first second of year 1 and the
    // last of year 9999.
    for (Case c : {Case{0, "01-Jan-1970 00:00:00"}, Case{0.999, "01-Jan-1970 00:00:00"},
                   Case{951782400.5, "29-Feb-2000 00:00:00"}, Case{NAN, "01-Jan-1970 00:00:00"},
                   Case{-62135596800.0, "01-Jan-1 00:00:00"}, Case{253402300799.0, "31-Dec-9999 23:59:59"}}) {
        char text[64];
        ASSERT_EQ(tmr_TimestampToDate(c.ts, TIMESTAMP_RAW, text, sizeof text), 0) << c.ts;
        EXPECT_STREQ(text, c.text) << c.ts;
    }
    // Starts with some text, to show that a failure empties the buffer.
    char text[64] = "x";
    EXPECT_EQ(tmr_TimestampToDate(1e300, TIMESTAMP_UNIX, text, sizeof text), ERR_INTERNAL);
    EXPECT_STREQ(text, "");
    // Neither an unknown type nor a negative infinity gets past the range test.
    EXPECT_EQ(tmr_TimestampToDate(-INFINITY, 5, text, sizeof text), ERR_INTERNAL);
    EXPECT_EQ(tmr_TimestampToDate(1e300, TIMESTAMP_START, text, sizeof text), ERR_INTERNAL);
}

TEST(Timestamps, TypeStartIsAnchoredToTheWallClockAtStart)
{
    EnvScope env{{"TZ", std::string("Asia/Kolkata")}};
    double savedStart = tmr_GetStartTime();
    // The player "started" 100 s ago.
    tmr_SetStartTime(os_GetSeconds(0) - 100);
    // Derived from the start time set above, so it moves back by the same 100 seconds on the wall
    // clock.
    double startWall = tmr_GetStartWallTime();
    EXPECT_NEAR(startWall, os_GetSeconds(1) - 100, 0.5);
    EXPECT_NEAR(tmr_GetTimestamp(TIMESTAMP_START), 100, 0.5);

    char text[64], expected[64];
    // Type START gives a local date and UNIX a UTC date, so the expected side adds 5:30, or 19800
    // seconds, by hand.
    ASSERT_EQ(tmr_TimestampToDate(40, TIMESTAMP_START, text, sizeof text), 0);
    // The local date of that moment: the UTC date shifted by Kolkata's 5:30.
    ASSERT_EQ(tmr_TimestampToDate(std::trunc(startWall + 40) + 19800, TIMESTAMP_UNIX, expected, sizeof expected), 0);
    EXPECT_STREQ(text, expected);
    // The start time belongs to the process and would otherwise carry over into other tests.
    tmr_SetStartTime(savedStart);

    // time() gives whole seconds, so the two may differ by nearly one even without a delay.
    EXPECT_NEAR(tmr_GetTimestamp(TIMESTAMP_UNIX), static_cast<double>(time(nullptr)), 1.5);
    EXPECT_NEAR(tmr_GetTimestamp(TIMESTAMP_RAW), os_GetSeconds(0), 0.5);
    EXPECT_GE(tmr_GetTimestamp(TIMESTAMP_START), 0);
    EXPECT_EQ(tmr_GetTimestamp(3), 0);
    EXPECT_EQ(tmr_GetTimestamp(-1), 0);
}

TEST(CurrentDate, PlatformTextsOfOneMoment)
{
    EnvScope env{{"TZ", std::string("America/New_York")}};
    // Noon UTC plus 3:04:05. New York is four hours behind in July, which makes it 11:04:05 there.
    const time_t t = 1784116800 + 3 * 3600 + 4 * 60 + 5;  // 15 July 2026 15:04:05 UTC
    char a[64], b[64];
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_LOCAL, t, a, sizeof a, b, sizeof b), 0);
    EXPECT_STREQ(a, "07-15-2026");
    EXPECT_STREQ(b, "11:04:05");
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_UTC, t, a, sizeof a, b, sizeof b), 0);
    EXPECT_STREQ(a, "07-15-2026");
    EXPECT_STREQ(b, "15:04:05");
    // This kind writes the time to the first buffer. The second still held the time from the call
    // before, so the empty text shows that it was cleared.
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_TIME, t, a, sizeof a, b, sizeof b), 0);
    EXPECT_STREQ(a, "11:04:05");
    EXPECT_STREQ(b, "");
    // An unknown kind fails and empties the first buffer.
    EXPECT_EQ(tmr_GetPlatformDateTimeAt(5, t, a, sizeof a, b, sizeof b), -1);
    EXPECT_STREQ(a, "");
}

// The current date read twice around a call: the call's answer is one of them (the clock may
// tick over in between).
TEST(CurrentDate, NowInThePlayersFormLocalAndUtc)
{
    EnvScope env{{"TZ", std::string("Pacific/Chatham")}};
    for (uint32_t kind : {TMR_LOCAL, TMR_UTC}) {
        char before[64], now[64], after[64];
        tmr_FormatNow(kind, before, sizeof before);
        // tmr_GetDateTimeString gives the local form and takes no kind, so it is tested in the
        // local round.
        if (kind == TMR_LOCAL)
            tmr_GetDateTimeString(now);
        else
            tmr_FormatNow(kind, now, sizeof now);
        tmr_FormatNow(kind, after, sizeof after);
        EXPECT_TRUE(!strcmp(now, before) || !strcmp(now, after)) << now;
        struct tm tm;
        EXPECT_EQ(tmr_DateToTm(now, &tm, 0, 1), 0) << now;
    }
    char utc[64], viaStamp[64];
    time_t t0 = time(nullptr);
    tmr_FormatNow(TMR_UTC, utc, sizeof utc);
    tmr_TimestampToDate(static_cast<double>(t0), TIMESTAMP_UNIX, viaStamp, sizeof viaStamp);
    // Only the 11 characters of the date are compared, since the seconds may move on between the
    // calls.
    EXPECT_EQ(strncmp(utc, viaStamp, 11), 0);

    struct tm rec;
    ASSERT_EQ(tmr_GetLocalDateRecord(&rec), 1);
    EXPECT_EQ(static_cast<double>(rec.tm_year), tmr_GetDateNum(TMR_DATEYEAR));  // the full year
    EXPECT_GE(rec.tm_year, 2024);
    // The year in the record is the full one, but the month still counts from 0 as in a standard
    // tm.
    EXPECT_EQ(rec.tm_mon + 1, tmr_GetDateNum(TMR_DATEMONTH));
    EXPECT_EQ(rec.tm_mday, tmr_GetDateNum(TMR_DATEDAY));
    double hhmmss = tmr_GetDateNum(TMR_DATETIME);
    // 15:04:05 is the number 150405. If the minute turns between the readings, 150459 becomes
    // 150500, a difference of 41, which the tolerance covers.
    EXPECT_NEAR(hhmmss, rec.tm_hour * 10000 + rec.tm_min * 100 + rec.tm_sec, 100);
    EXPECT_EQ(tmr_GetDateNum(4), 0);
    EXPECT_EQ(tmr_GetDateNum(-1), 0);
}

// Opens the locale to see whether it is installed, without making it current.
bool haveLocale(const char *name)
{
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (!l)
        return false;
    freelocale(l);
    return true;
}

// Monday 21 December 2026 and six days more, each at 10:00 UTC, plus days of other months.
std::vector<time_t> localeMoments()
{
    std::vector<time_t> out;
    for (int i = 0; i < 7; i++)
        out.push_back(1797847200 + i * 86400);
    // Steps of 30 days from 1 January 2026 at 10:00 UTC: 31 January, 2 March and so on up to 27
    // November.
    for (int m = 1; m < 12; m++)
        out.push_back(1767261600 + m * 30 * 86400);
    return out;
}

TEST(LocaleTexts, DateAndWeekdayMatchGnuDateWithoutTouchingTheProcessLocale)
{
    const char *locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", "en_US.UTF-8"};
    std::string before = setlocale(LC_ALL, nullptr);
    int tested = 0;
    for (const char *name : locales) {
        // Locales that are not installed are passed over, and the test is skipped if none was
        // found.
        if (!haveLocale(name))
            continue;
        tested++;
        EnvScope env{{"LANG", std::string(name)}, {"LC_ALL", std::nullopt}, {"LC_TIME", std::nullopt},
                     {"TZ", std::string("UTC")}};
        for (time_t t : localeMoments()) {
            // The command gets the same variables as the environment above and is completed twice
            // below, once for the date and once for the weekday, which gives two lines.
            std::string cmd = "env -u LC_ALL -u LC_TIME LANG=" + std::string(name) + " TZ=UTC date -d @" +
                              std::to_string(static_cast<long long>(t));
            auto expected = lines(mvtest::runChecked(cmd + " +%x; " + cmd + " +%A"));
            ASSERT_EQ(expected.size(), 2u);
            char text[256];
            // These kinds give one text, so there is no second buffer.
            ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_LOCALEDATE, t, text, sizeof text, nullptr, 0), 0);
            EXPECT_EQ(text, expected[0]) << name << " " << t;
            ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_WEEKDAY, t, text, sizeof text, nullptr, 0), 0);
            EXPECT_EQ(text, expected[1]) << name << " " << t;
        }
        // Today's texts, as GetDate and GetWeekday ask for them.
        char today[256], weekday[256];
        tmr_GetPlatformDateTime(TMR_PLATFORM_LOCALEDATE, today, sizeof today, nullptr, 0);
        tmr_GetPlatformDateTime(TMR_PLATFORM_WEEKDAY, weekday, sizeof weekday, nullptr, 0);
        auto now = lines(mvtest::runChecked("env -u LC_ALL -u LC_TIME LANG=" + std::string(name) + " TZ=UTC date '+%x%n%A'"));
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(today, now[0]);
        EXPECT_EQ(weekday, now[1]);
        EXPECT_EQ(before, setlocale(LC_ALL, nullptr));
    }
    if (!tested)
        GTEST_SKIP() << "no UTF-8 locale besides C is installed";
    // Number texts of the process stay in the C form.
    char number[32];
    // German and French write 1,5, so a numeric locale left behind would show here.
    snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
}

TEST(LocaleTexts, GermanDateAndWeekday)
{
    if (!haveLocale("de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // With LC_ALL and LC_TIME out of the way, LANG alone decides.
    EnvScope env{{"LANG", std::string("de_DE.UTF-8")}, {"LC_ALL", std::nullopt}, {"LC_TIME", std::nullopt},
                 {"TZ", std::string("Europe/Berlin")}};
    char text[256];
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_LOCALEDATE, 1797847200, text, sizeof text, nullptr, 0), 0);
    EXPECT_STREQ(text, "21.12.2026");
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_WEEKDAY, 1797847200, text, sizeof text, nullptr, 0), 0);
    EXPECT_STREQ(text, "Montag");
    // Five days after Monday 21 December is Saturday the 26th.
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_WEEKDAY, 1797847200 + 86400 * 5, text, sizeof text, nullptr, 0), 0);
    EXPECT_STREQ(text, "Samstag");
}

TEST(LocaleTexts, AMissingLocaleFallsBackToC)
{
    EnvScope env{{"LANG", std::string("xx_NOWHERE.UTF-8")}, {"LC_ALL", std::nullopt}, {"LC_TIME", std::nullopt},
                 {"TZ", std::string("UTC")}};
    char text[256];
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_LOCALEDATE, 1797847200, text, sizeof text, nullptr, 0), 0);
    // The C locale writes dates as mm/dd/yy and weekdays in English, so an unknown locale name
    // still gives a text and a code of success.
    EXPECT_STREQ(text, "12/21/26");
    ASSERT_EQ(tmr_GetPlatformDateTimeAt(TMR_PLATFORM_WEEKDAY, 1797847200, text, sizeof text, nullptr, 0), 0);
    EXPECT_STREQ(text, "Monday");
}

}  // namespace
