// Date texts of the player: DD-Mon-YYYY HH:MM:SS with the English month abbreviations, their
// checks, conversions and comparisons, and the current date and time in several forms.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

// "Jan" ... "Dec".
extern const char *const tmr_monthNames[12];

// A date text has exactly this many characters for a four-digit year, the date part alone
// (DD-Mon-YYYY) this many.
enum : uint32_t {
    TMR_DATELEN = 20,
    TMR_DATEONLYLEN = 11,
    TMR_DATEBUFSIZE = 256,  // the buffer size that tmr_GetDateTimeString writes into
};

// The month (0-11) whose abbreviation the three characters spell, case ignored; -1 when none.
int32_t tmr_FindMonth(const char *text);

// 1 when 1 <= year <= 2999, the month is 1-12 and the day exists in that month (Gregorian leap
// years), else 0.
int32_t tmr_IsValidDate(int32_t year, int32_t month, int32_t day);
// Days since 1 March of year 0 in the proleptic Gregorian calendar.
int64_t tmr_DayNumber(int32_t year, int32_t month, int32_t day);
// 0 Sunday ... 6 Saturday.
int32_t tmr_Weekday(int32_t year, int32_t month, int32_t day);
// Days since 1 January of the year (0 for 1 January).
int32_t tmr_YearDay(int32_t year, int32_t month, int32_t day);

// The six fields of a date text; mon counts from 1.
struct DateFields {
    int32_t mday, mon, year, hour, min, sec;
};

// Reads a date text the way ParseDate and CompareDates do: the length must be TMR_DATELEN
// (TMR_DATEONLYLEN with dateOnly, which leaves the time fields 0) and the month name known,
// else ERR_INVALIDDATE; nothing else is tested. Returns 0.
int32_t tmr_ReadDateFields(const char *date, uint32_t dateOnly, DateFields *out);

// A whole check of a date text into a time record: 20 characters, a known month, a valid date
// (with from1970 no year before 1970), hours 0-23, minutes and seconds 0-59; the fields are read
// at their places, the characters between them are not looked at. The record gets the day, month - 1, year - 1900, the
// time and the daylight flag dst. 0 or ERR_INVALIDDATE (the record is then undefined).
int32_t tmr_DateToTm(const char *date, struct tm *out, int32_t dst, uint32_t from1970);
// The name other libraries know it by (the locale library's FormatDate); strict is from1970.
int32_t time_ParseDate(const char *date, struct tm *out, int32_t dst, uint32_t strict);

// The dos library's reader of file dates: 1 when the text has '-' at 2 and 6, ':' at 14 and 17,
// a day of 1-31, a known month, hours 0-23, minutes and seconds 0-59; then the record holds
// seconds, minutes, hours, day, month 0-11 and the full year (not reduced by 1900). Else 0.
int32_t tmr_ParseDateString(const char *date, struct tm *out);

// "%.2d-%s-%d %.2d:%.2d:%.2d" of the fields (the year unpadded): 0, or ERR_INVALIDDATE when the
// date is not valid or the time out of range.
int32_t tmr_MakeDateString(const DateFields *fields, char *out, size_t size);
// The date text of a time record whose tm_year counts from 1900.
void tmr_FormatTm(const struct tm *tm, char *out, size_t size);

// Compares two date texts by year, month, day and, without dateOnly, hours, minutes, seconds:
// *result 1 when a is later, 2 when earlier, 0 when equal. 0 or ERR_INVALIDDATE.
int32_t tmr_CompareDates(const char *a, const char *b, uint32_t dateOnly, int32_t *result);

// ---------------------------------------------------------------------------------------------
// The current date and time

// What GetDate writes.
enum : int32_t {
    TMR_DATELOCALNATIVE = 0,  // today in the user's locale
    TMR_DATELOCAL = 1,        // the local date and time as a date text
    TMR_DATEUTC = 2,          // the same in UTC
};

// The current local date and time as a date text into a buffer of TMR_DATEBUFSIZE bytes.
void tmr_GetDateTimeString(char *buffer);
enum : uint32_t {
    TMR_LOCAL = 1,
    TMR_UTC = 4,
};
// The current date and time as a date text, local (TMR_LOCAL) or UTC (TMR_UTC).
void tmr_FormatNow(uint32_t kind, char *buffer, size_t size);
// The current local date through tmr_GetDateTimeString and tmr_ParseDateString (full year):
// 1, or 0 when the text could not be read back.
int32_t tmr_GetLocalDateRecord(struct tm *out);
// The same, by the name the plug-in interface and the dos library use.
int32_t tmr_GetCurrentDateFields(struct tm *out);

// What tmr_GetPlatformDateTime writes.
enum : uint32_t {
    TMR_PLATFORM_LOCALEDATE = 0,  // today in the locale's date format
    TMR_PLATFORM_LOCAL = 1,       // "MM-DD-YYYY" and "HH:MM:SS", local
    TMR_PLATFORM_TIME = 2,        // "HH:MM:SS", local
    TMR_PLATFORM_WEEKDAY = 3,     // the weekday's full name in the user's locale
    TMR_PLATFORM_UTC = 4,         // as TMR_PLATFORM_LOCAL, in UTC
};
// Texts of now: kinds above. text2 is written only by kinds 1 and 4. Returns 0, or -1 for an
// unknown kind or a time the system cannot convert (the texts are then empty).
int32_t tmr_GetPlatformDateTime(uint32_t kind, char *text1, size_t size1, char *text2, size_t size2);
// The same for the moment t.
int32_t tmr_GetPlatformDateTimeAt(uint32_t kind, time_t t, char *text1, size_t size1, char *text2,
                                  size_t size2);

// The local zone's offset of now in minutes, UTC minus local (negative east of Greenwich);
// *dst (may be NULL) gets 1 while daylight saving time is in force, else 0.
int32_t tmr_GetTimeZoneOffset(uint32_t *dst);
int32_t tmr_GetTimeZoneOffsetAt(time_t t, uint32_t *dst);

enum : int32_t {
    TMR_DATEYEAR = 0,
    TMR_DATEMONTH = 1,
    TMR_DATEDAY = 2,
    TMR_DATETIME = 3,  // the local time as the number HHMMSS
};
// One number of the current local date; 0 for any other what.
double tmr_GetDateNum(int32_t what);

// ---------------------------------------------------------------------------------------------
// Time stamps

// The player's start on the monotonic clock and on the wall clock, taken together when the
// time engine is loaded. Start-up hands in its own monotonic start time (os_GetSeconds (0)) so
// that every "since the player started" agrees; the wall clock is anchored at the same moment.
void tmr_SetStartTime(double monotonicSeconds);
double tmr_GetStartTime();
double tmr_GetStartWallTime();

enum : int32_t {
    TIMESTAMP_START = 0,
    TIMESTAMP_UNIX = 1,
    TIMESTAMP_RAW = 2,
};
// Seconds with fractions: since the player started (0), Unix time of the wall clock (1), the
// monotonic clock's own (2); 0 for any other type.
double tmr_GetTimestamp(int32_t type);
// The date text of ts: type 0 the local date of the moment ts seconds after the player started,
// any other type the UTC date of the Unix time ts, truncated to whole seconds. 0, or
// ERR_INTERNAL when the system cannot convert the time.
int32_t tmr_TimestampToDate(double ts, int32_t type, char *out, size_t size);
// The Unix time of a local date text (years from 1970); dst as mktime's daylight flag.
// 0 or ERR_INVALIDDATE.
int32_t tmr_DateToTimestamp(const char *date, int32_t dst, double *out);
// A local date text (years from 1970) as the UTC date text, and the reverse.
int32_t tmr_DateToUTC(const char *date, int32_t dst, char *out, size_t size);
int32_t tmr_UTCToDate(const char *date, char *out, size_t size);
