// The system's side of the time library: the current date and time, the locale's date texts, the
// time zone, and time stamps.
#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/os/os.h"
#include "core/time/time_date.h"
#include "vm/err/err_codes.h"

namespace {

// Reads the system clocks and turns points in time into texts, numbers and zone offsets, and back.
// A pair of clock readings taken for the same moment links the monotonic clock to the wall clock,
// so stamps counted from the start can be shown as dates. Conversions call tzset before they ask
// for local time, and functions that fill a text buffer empty it first, so a failure leaves an
// empty text. Parsing and the library's own date format are left to the functions of time_date.h.
struct StartAnchor {
    double monotonic;
    double wall;
};

// Finds the wall time at which the monotonic clock showed the given value, by going back from now
// by the time passed since. With a value of 100, a monotonic clock at 103 and a wall clock at
// 5003, the wall part is 5003 - 3 = 5000.
StartAnchor takeAnchor(double monotonic)
{
    double monoNow = os_GetSeconds(0);
    double wallNow = os_GetSeconds(1);
    return {monotonic, wallNow - (monoNow - monotonic)};
}

// Taken while static objects are initialised, so stamps have an origin even if tmr_SetStartTime is
// never called.
StartAnchor startAnchor = takeAnchor(os_GetSeconds(0));

// The user's locale for one conversion, made from the environment as setlocale (LC_ALL, "")
// would, without touching the process's locale that other threads use. A locale that is not
// installed falls back to "C", as the system's own tools do.
struct UserLocale {
    locale_t loc;
    UserLocale()
    {
        loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        if (!loc)
            loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~UserLocale()
    {
        // Even the fallback can fail, and freelocale must not be given a null locale.
        if (loc)
            freelocale(loc);
    }
    // A copy would free the same locale a second time in its destructor.
    UserLocale(const UserLocale &) = delete;
    UserLocale &operator=(const UserLocale &) = delete;
};

// A text that does not fit leaves the buffer empty rather than undefined.
size_t formatLocale(char *out, size_t size, const char *format, const struct tm *tm)
{
    UserLocale user;
    size_t n;
    // Without any locale object the text is made in the process's current locale.
    if (!user.loc) {
        n = strftime(out, size, format, tm);
    } else {
        const char *fmt = format;
        // The pattern string belongs to the locale object, which lives until this function
        // returns.
        if (!strcmp(format, "%x"))
            fmt = nl_langinfo_l(D_FMT, user.loc);
        n = strftime_l(out, size, fmt, tm, user.loc);
    }
    if (n == 0)
        out[0] = 0;
    return n;
}

void clear(char *text, size_t size)
{
    if (text && size)
        text[0] = 0;
}

// Double to time_t without undefined behaviour: truncated toward zero, NaN 0, saturated.
time_t toTime(double v)
{
    if (std::isnan(v))
        return 0;
    // The limits lie just inside the 64-bit range, which ends near 9.223e18, so what reaches the
    // cast can be represented.
    if (v >= 9.2e18)
        return static_cast<time_t>(INT64_MAX);
    if (v <= -9.2e18)
        return static_cast<time_t>(INT64_MIN);
    return static_cast<time_t>(v);
}

}  // namespace

void tmr_SetStartTime(double monotonicSeconds)
{
    startAnchor = takeAnchor(monotonicSeconds);
}

double tmr_GetStartTime()
{
    return startAnchor.monotonic;
}

double tmr_GetStartWallTime()
{
    return startAnchor.wall;
}

int32_t tmr_GetPlatformDateTimeAt(uint32_t kind, time_t t, char *text1, size_t size1, char *text2, size_t size2)
{
    clear(text1, size1);
    clear(text2, size2);
    struct tm tm;
    // The zone can change while the player runs (TZ set by a script's environment); read it
    // again before every conversion.
    tzset();
    // The UTC kind is also the highest valid one. A higher kind is converted as local time here
    // and then refused, with both texts already emptied.
    bool ok = (kind == TMR_PLATFORM_UTC) ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
    if (!ok || kind > TMR_PLATFORM_UTC)
        return -1;
    switch (kind) {
    case TMR_PLATFORM_LOCALEDATE:
        if (text1 && size1)
            formatLocale(text1, size1, "%x", &tm);
        break;
    case TMR_PLATFORM_WEEKDAY:
        if (text1 && size1)
            formatLocale(text1, size1, "%A", &tm);
        break;
    case TMR_PLATFORM_TIME:
        if (text1 && size1)
            snprintf(text1, size1, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        break;
    // This is the one case that fills both buffers: 5 March 2024 gives 03-05-2024 in the first and
    // the time in the second. The year is widened before 1900 is added, so a huge tm_year cannot
    // overflow.
    default:  // local or UTC date and time
        if (text1 && size1)
            snprintf(text1, size1, "%.2d-%.2d-%lld", tm.tm_mon + 1, tm.tm_mday,
                     static_cast<long long>(tm.tm_year) + 1900);
        if (text2 && size2)
            snprintf(text2, size2, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        break;
    }
    return 0;
}

int32_t tmr_GetPlatformDateTime(uint32_t kind, char *text1, size_t size1, char *text2, size_t size2)
{
    return tmr_GetPlatformDateTimeAt(kind, time(nullptr), text1, size1, text2, size2);
}

void tmr_FormatNow(uint32_t kind, char *buffer, size_t size)
{
    clear(buffer, size);
    time_t now = time(nullptr);
    struct tm tm;
    // localtime_r, unlike localtime, is not required to read the zone setting itself.
    tzset();
    if ((kind == TMR_UTC ? gmtime_r(&now, &tm) : localtime_r(&now, &tm)) != nullptr)
        tmr_FormatTm(&tm, buffer, size);
}

// Takes no size: the buffer must hold at least TMR_DATEBUFSIZE bytes.
void tmr_GetDateTimeString(char *buffer)
{
    tmr_FormatNow(TMR_LOCAL, buffer, TMR_DATEBUFSIZE);
}

int32_t tmr_GetLocalDateRecord(struct tm *out)
{
    char text[TMR_DATEBUFSIZE];
    tmr_GetDateTimeString(text);
    // The record is made by parsing the text just formatted, so it follows the same rules as a
    // date that comes from a script, and the result is the parser's code.
    return tmr_ParseDateString(text, out);
}

int32_t tmr_GetCurrentDateFields(struct tm *out)
{
    return tmr_GetLocalDateRecord(out);
}

int32_t tmr_GetTimeZoneOffsetAt(time_t t, uint32_t *dst)
{
    struct tm tm;
    tzset();
    // Set before the first way out, so the caller has a value even when the conversion fails.
    if (dst)
        *dst = 0;
    if (!localtime_r(&t, &tm))
        return 0;
    if (dst)
        *dst = tm.tm_isdst > 0 ? 1 : 0;
    char zone[16];
    if (strftime(zone, sizeof zone, "%z", &tm) == 0 || (zone[0] != '+' && zone[0] != '-'))
        return 0;
    int hours = 0, minutes = 0;
    // The zone text is a sign and four digits, which the field widths split into hours and
    // minutes.
    if (sscanf(zone + 1, "%2d%2d", &hours, &minutes) < 1)
        return 0;
    int32_t offset = hours * 60 + minutes;
    // The sign is turned round, so the result is what must be added to local time to get UTC:
    // +0100 gives -60 and -0330 gives 210.
    return zone[0] == '+' ? -offset : offset;
}

int32_t tmr_GetTimeZoneOffset(uint32_t *dst)
{
    return tmr_GetTimeZoneOffsetAt(time(nullptr), dst);
}

double tmr_GetDateNum(int32_t what)
{
    time_t now = time(nullptr);
    struct tm tm;
    tzset();
    if (!localtime_r(&now, &tm))
        return 0;
    switch (what) {
    case TMR_DATEYEAR:
        return tm.tm_year + 1900.0;
    case TMR_DATEMONTH:
        return tm.tm_mon + 1;
    case TMR_DATEDAY:
        return tm.tm_mday;
    case TMR_DATETIME:
        // Packs the time into one number as hhmmss: 14:05:09 becomes 140509, and 00:05:09 becomes
        // 509.
        return tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
    default:
        return 0;
    }
}

double tmr_GetTimestamp(int32_t type)
{
    switch (type) {
    case TIMESTAMP_START:
        // Both readings come from the same clock, so setting the wall clock does not shift these
        // stamps.
        return os_GetSeconds(0) - startAnchor.monotonic;
    case TIMESTAMP_UNIX:
        return os_GetSeconds(1);
    case TIMESTAMP_RAW:
        return os_GetSeconds(0);
    default:
        return 0;
    }
}

int32_t tmr_TimestampToDate(double ts, int32_t type, char *out, size_t size)
{
    clear(out, size);
    struct tm tm;
    tzset();
    // A start-based stamp is moved onto the wall clock and shown in local time: with a start at
    // 5000, a stamp of 2.5 means second 5002. Any other type is read as seconds since the Unix
    // epoch and shown in UTC.
    if (type == TIMESTAMP_START) {
        time_t t = toTime(startAnchor.wall + ts);
        if (!localtime_r(&t, &tm))
            return ERR_INTERNAL;
    } else {
        time_t t = toTime(ts);
        if (!gmtime_r(&t, &tm))
            return ERR_INTERNAL;
    }
    tmr_FormatTm(&tm, out, size);
    return 0;
}

int32_t tmr_DateToTimestamp(const char *date, int32_t dst, double *out)
{
    struct tm tm;
    if (tmr_DateToTm(date, &tm, dst, 1) != 0)
        return ERR_INVALIDDATE;
    tzset();
    *out = static_cast<double>(mktime(&tm));
    return 0;
}

int32_t tmr_DateToUTC(const char *date, int32_t dst, char *out, size_t size)
{
    clear(out, size);
    struct tm tm;
    if (tmr_DateToTm(date, &tm, dst, 1) != 0)
        return ERR_INVALIDDATE;
    tzset();
    // mktime reads the fields as local time, and gmtime_r then writes the same moment in UTC.
    time_t t = mktime(&tm);
    struct tm utc;
    if (!gmtime_r(&t, &utc))
        return ERR_INTERNAL;
    tmr_FormatTm(&utc, out, size);
    return 0;
}

int32_t tmr_UTCToDate(const char *date, char *out, size_t size)
{
    clear(out, size);
    struct tm tm;
    if (tmr_DateToTm(date, &tm, 0, 1) != 0)
        return ERR_INVALIDDATE;
    // timegm reads the fields as UTC and uses no zone, so the local zone comes in only with
    // localtime_r below.
    time_t t = timegm(&tm);
    struct tm local;
    tzset();
    if (!localtime_r(&t, &local))
        return ERR_INTERNAL;
    tmr_FormatTm(&local, out, size);
    return 0;
}
