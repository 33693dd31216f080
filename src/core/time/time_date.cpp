// Date texts: checks, reading, writing and comparing.
#include <cstdio>
#include <cstring>

#include "core/time/time_date.h"
#include "vm/err/err_codes.h"

const char *const tmr_monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Field positions and widths of a date text.
constexpr int kDayPos = 0, kMonthPos = 3, kYearPos = 7, kHourPos = 12, kMinPos = 15, kSecPos = 18;

unsigned char lowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// A number as atoi reads it, but never past the field: a stray digit in a separator's place
// must not run one field into the next.
int32_t readField(const char *s, int width)
{
    // Leading spaces and one sign count toward the width, and reading stops at the first other
    // character: " 5" gives 5, "1-" gives 1. A field without digits gives 0.
    int i = 0;
    while (i < width && s[i] == ' ')
        i++;
    bool negative = false;
    if (i < width && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        i++;
    }
    int32_t value = 0;
    for (; i < width && s[i] >= '0' && s[i] <= '9'; i++)
        value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    // C++ division truncates toward zero, so a quotient with a remainder and operands of opposite
    // signs is lowered by one: -1 / 4 is 0, but here -1.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q--;
    return q;
}

int64_t floorMod(int64_t a, int64_t b)
{
    // For a positive b the result lies in 0 to b - 1, even when a is negative: -1 and 7 give 6.
    return a - floorDiv(a, b) * b;
}

bool validTime(int32_t hour, int32_t min, int32_t sec)
{
    return hour >= 0 && hour <= 23 && min >= 0 && min <= 59 && sec >= 0 && sec <= 59;
}

}  // namespace

int32_t tmr_FindMonth(const char *text)
{
    for (int32_t m = 0; m < 12; m++) {
        const char *name = tmr_monthNames[m];
        int i = 0;
        // Testing text[i] stops at the terminator, so a text shorter than three characters is
        // never read past its end.
        while (i < 3 && text[i] && lowerAscii(static_cast<unsigned char>(text[i])) ==
                                       lowerAscii(static_cast<unsigned char>(name[i])))
            i++;
        if (i == 3)
            return m;
    }
    return -1;
}

int32_t tmr_IsValidDate(int32_t year, int32_t month, int32_t day)
{
    // The month is checked before it indexes the table of lengths below.
    if (year < 1 || year > 2999 || month < 1 || month > 12 || day < 1)
        return 0;
    static const int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t length = lengths[month - 1];
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        length = 29;
    return day <= length ? 1 : 0;
}

int64_t tmr_DayNumber(int32_t year, int32_t month, int32_t day)
{
    // Counting from March puts the leap day at the end of the counted year.
    int64_t m = static_cast<int64_t>(month) + 9;
    // January and February belong to the counted year before: January gives m = 10, which adds no
    // year and leaves year - 1, while March gives m = 12, which adds one and restores the year.
    int64_t y = static_cast<int64_t>(year) - 1 + floorDiv(m, 12);
    // The last term is the number of days before the month, counted from March: April has floorMod
    // 1 and gives 311 / 10 = 31, January has 10 and gives 3065 / 10 = 306. The middle terms add
    // the leap days of the counted years. 1 January 1970 comes out as 719468.
    return static_cast<int64_t>(day) - 1 + 365 * y + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) +
           (floorMod(m, 12) * 306 + 5) / 10;
}

// For 1 January 1970, 719468 + 3 leaves 4 when divided by 7, a Thursday.
int32_t tmr_Weekday(int32_t year, int32_t month, int32_t day)
{
    // 1 March of year 0 was a Wednesday.
    return static_cast<int32_t>(floorMod(tmr_DayNumber(year, month, day) + 3, 7));
}

int32_t tmr_YearDay(int32_t year, int32_t month, int32_t day)
{
    // The leap day needs no case of its own, as both day numbers include it: 1 March 2024 gives
    // 60, 1 March 2023 gives 59.
    return static_cast<int32_t>(tmr_DayNumber(year, month, day) - tmr_DayNumber(year, 1, 1));
}

int32_t tmr_ReadDateFields(const char *date, uint32_t dateOnly, DateFields *out)
{
    size_t want = dateOnly ? TMR_DATEONLYLEN : TMR_DATELEN;
    // The exact length also guarantees that each field position read below lies inside the text.
    if (!date || strlen(date) != want)
        return ERR_INVALIDDATE;
    int32_t month = tmr_FindMonth(date + kMonthPos);
    if (month < 0)
        return ERR_INVALIDDATE;
    out->mday = readField(date + kDayPos, 2);
    // tmr_FindMonth counts from 0, DateFields from 1.
    out->mon = month + 1;
    out->year = readField(date + kYearPos, 4);
    if (dateOnly) {
        out->hour = out->min = out->sec = 0;
    } else {
        out->hour = readField(date + kHourPos, 2);
        out->min = readField(date + kMinPos, 2);
        out->sec = readField(date + kSecPos, 2);
    }
    return 0;
}

int32_t tmr_DateToTm(const char *date, struct tm *out, int32_t dst, uint32_t from1970)
{
    if (!date || strlen(date) != TMR_DATELEN)
        return ERR_INVALIDDATE;
    // The separators are not looked at: the fields are read at their places and their values
    // decide (the file-date reader is the one that checks separators).
    DateFields f;
    if (tmr_ReadDateFields(date, 0, &f) != 0)
        return ERR_INVALIDDATE;
    if (from1970 && f.year < 1970)
        return ERR_INVALIDDATE;
    // The field reader accepts numbers that form no real date, such as 31-Feb, so they are refused
    // here, before the record is touched.
    if (!tmr_IsValidDate(f.year, f.mon, f.mday) || !validTime(f.hour, f.min, f.sec))
        return ERR_INVALIDDATE;
    // Clears the members not set below; tm_wday and tm_yday stay 0 and are not computed from the
    // date.
    memset(out, 0, sizeof *out);
    out->tm_mday = f.mday;
    out->tm_mon = f.mon - 1;
    out->tm_year = f.year - 1900;
    out->tm_hour = f.hour;
    out->tm_min = f.min;
    out->tm_sec = f.sec;
    out->tm_isdst = dst;
    return 0;
}

int32_t time_ParseDate(const char *date, struct tm *out, int32_t dst, uint32_t strict)
{
    return tmr_DateToTm(date, out, dst, strict);
}

// Text after the twentieth character is ignored. Because tm_year holds the full year, the record
// does not suit tmr_FormatTm, which adds 1900.
int32_t tmr_ParseDateString(const char *date, struct tm *out)
{
    // The seconds end at 19; a shorter text cannot be read that far.
    if (!date || strnlen(date, 20) < 20)
        return 0;
    if (date[2] != '-' || date[6] != '-' || date[14] != ':' || date[17] != ':')
        return 0;
    int32_t month = tmr_FindMonth(date + kMonthPos);
    int32_t day = readField(date + kDayPos, 2);
    int32_t year = readField(date + kYearPos, 4);
    int32_t hour = readField(date + kHourPos, 2);
    int32_t min = readField(date + kMinPos, 2);
    int32_t sec = readField(date + kSecPos, 2);
    // The day is not matched with the month: 31-Feb passes here, while tmr_DateToTm refuses it.
    if (month < 0 || day < 1 || day > 31 || !validTime(hour, min, sec))
        return 0;
    memset(out, 0, sizeof *out);
    out->tm_sec = sec;
    out->tm_min = min;
    out->tm_hour = hour;
    out->tm_mday = day;
    out->tm_mon = month;
    out->tm_year = year;
    return 1;
}

int32_t tmr_MakeDateString(const DateFields *f, char *out, size_t size)
{
    // This check also keeps f->mon - 1 inside the month table.
    if (!tmr_IsValidDate(f->year, f->mon, f->mday) || !validTime(f->hour, f->min, f->sec))
        return ERR_INVALIDDATE;
    snprintf(out, size, "%.2d-%s-%d %.2d:%.2d:%.2d", f->mday, tmr_monthNames[f->mon - 1], f->year, f->hour,
             f->min, f->sec);
    return 0;
}

void tmr_FormatTm(const struct tm *tm, char *out, size_t size)
{
    // A month outside 0-11 is written as "Jan", so the table is never indexed out of range.
    int32_t mon = tm->tm_mon >= 0 && tm->tm_mon < 12 ? tm->tm_mon : 0;
    // Widened before the addition, since a tm_year near the int limit would overflow.
    long long year = static_cast<long long>(tm->tm_year) + 1900;
    snprintf(out, size, "%.2d-%s-%lld %.2d:%.2d:%.2d", tm->tm_mday, tmr_monthNames[mon], year, tm->tm_hour,
             tm->tm_min, tm->tm_sec);
}

int32_t tmr_CompareDates(const char *a, const char *b, uint32_t dateOnly, int32_t *result)
{
    DateFields fa, fb;
    // Both texts are read before the result is written, so an error leaves *result unchanged.
    if (tmr_ReadDateFields(a, dateOnly, &fa) != 0 || tmr_ReadDateFields(b, dateOnly, &fb) != 0)
        return ERR_INVALIDDATE;
    // Ordered from the most significant field down, so the first difference decides: for
    // 31-Jan-2024 against 01-Feb-2024 the years match, month 1 is below 2, and the result is 2
    // without looking at the days.
    const int32_t ka[6] = {fa.year, fa.mon, fa.mday, fa.hour, fa.min, fa.sec};
    const int32_t kb[6] = {fb.year, fb.mon, fb.mday, fb.hour, fb.min, fb.sec};
    *result = 0;
    for (int i = 0; i < (dateOnly ? 3 : 6); i++) {
        if (ka[i] != kb[i]) {
            *result = ka[i] > kb[i] ? 1 : 2;
            break;
        }
    }
    return 0;
}
