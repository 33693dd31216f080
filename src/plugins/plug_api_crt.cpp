// The C library and maths tables of the plug-in interface. Most slots hold the library function
// itself; the player's own ones convert paths from UTF-8, use the player's text encoding, or move
// time and file status through records whose layout does not depend on the platform's.
#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <math.h>
#include <stdlib.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "plugins/plug_api_tables.h"
#include "vm/chr.h"

// C++ declares these four twice over (const and non-const forms, inline wrappers of builtins); the
// table must hold the C library's own symbol, so it is named by its link name.
extern "C" {
char *plug_libc_strchr(const char *s, int c) __asm__("strchr");
char *plug_libc_strrchr(const char *s, int c) __asm__("strrchr");
char *plug_libc_strstr(const char *s, const char *needle) __asm__("strstr");
void *plug_libc_memchr(const void *s, int c, size_t n) __asm__("memchr");
}

namespace {

// ---- Paths and case in the player's encoding ------------------------------------------------

// The UTF-8 path converted for the system, freed on leaving.
struct LocalPath {
    // A null path converts to nothing, so both pointers stay null. For other paths a null result
    // from os_PathToLocal is not an error here: get() falls back to the path as given.
    explicit LocalPath(const char *path) : converted(path ? os_PathToLocal(path, 0) : nullptr), given(path) {}
    ~LocalPath() { os_Free(converted); }
    // Copying is barred because two objects would hold the same converted text and both
    // destructors would free it.
    LocalPath(const LocalPath &) = delete;
    LocalPath &operator=(const LocalPath &) = delete;
    const char *get() const { return converted ? converted : given; }
    // Owned by this object, and gone once it leaves scope, so what get() returns must not be kept
    // longer.
    char *converted;
    // Borrowed from the caller and never freed here; it has to outlive the object.
    const char *given;
};

// Hands the path over as it came, unlike crtStat, crtRename and crtRemove, which convert it
// through LocalPath first.
FILE *crtFOpen(const char *path, const char *mode)
{
    return os_FOpen(path, mode, 0);
}

// The cast makes a negative argument a large code: -1 reaches chr_ToLower as 4294967295.
int crtToLower(int c)
{
    return static_cast<int>(chr_ToLower(static_cast<uint32_t>(c)));
}

int crtToUpper(int c)
{
    return static_cast<int>(chr_ToUpper(static_cast<uint32_t>(c)));
}

// Works in place, so the text must be writable. The same pointer comes back, and null comes back
// as null.
char *crtStrToLower(char *s)
{
    if (s)
        chr_StrToLower(s);
    return s;
}

char *crtStrToUpper(char *s)
{
    if (s)
        chr_StrToUpper(s);
    return s;
}

// ---- Time records ----------------------------------------------------------------------------

void fromTm(const struct tm &tm, PluginTimeRecord *r)
{
    // States this build's record size. crtMkTime, which fills a record the caller owns, puts the
    // caller's value back afterwards.
    r->size = sizeof(PluginTimeRecord);
    r->seconds = tm.tm_sec;
    r->minutes = tm.tm_min;
    r->hours = tm.tm_hour;
    r->day = tm.tm_mday;
    // Months count from 0 and years from 1900, as in struct tm: March 2024 is month 2, year 124.
    r->month = tm.tm_mon;
    r->year = tm.tm_year;
    r->weekday = tm.tm_wday;
    r->yearday = tm.tm_yday;
    // Positive means daylight time is in force, zero that it is not, negative that it is unknown.
    r->daylight = tm.tm_isdst;
    r->utcOffset = static_cast<int32_t>(tm.tm_gmtoff);
    // Only the pointer is copied. The text belongs to the C library, so the holder of the record
    // must not free it.
    r->zone = tm.tm_zone;
}

struct tm toTm(const PluginTimeRecord *r)
{
    // Starting from zeroes leaves no stray values in platform fields that the record does not
    // carry. The record's size is not read.
    struct tm tm = {};
    tm.tm_sec = r->seconds;
    tm.tm_min = r->minutes;
    tm.tm_hour = r->hours;
    tm.tm_mday = r->day;
    tm.tm_mon = r->month;
    tm.tm_year = r->year;
    tm.tm_wday = r->weekday;
    tm.tm_yday = r->yearday;
    tm.tm_isdst = r->daylight;
    tm.tm_gmtoff = r->utcOffset;
    tm.tm_zone = r->zone;
    return tm;
}

// One record for local time and one for UTC, so a result of each can be held at once. A second
// call of the same function overwrites its earlier result; callers that need both must copy the
// first.
PluginTimeRecord g_localRecord;
PluginTimeRecord g_utcRecord;

PluginTimeRecord *crtLocalTime(const time_t *t)
{
    struct tm tm;
    // The _r form fills the local tm, so the C library's own static result, which slot 92 hands
    // out, is left alone.
    if (!t || !localtime_r(t, &tm))
        return nullptr;
    fromTm(tm, &g_localRecord);
    return &g_localRecord;
}

PluginTimeRecord *crtGmTime(const time_t *t)
{
    struct tm tm;
    if (!t || !gmtime_r(t, &tm))
        return nullptr;
    fromTm(tm, &g_utcRecord);
    return &g_utcRecord;
}

char *crtAscTime(const PluginTimeRecord *r)
{
    if (!r)
        return nullptr;
    // asctime's own buffer, as the C library's form; strftime gives the same text without asctime's
    // overflow on years past 9999.
    static char text[64];
    const struct tm tm = toTm(r);
    // With weekday 0, month 2, day 3, 09:05:07 and year 124 the text is "Sun Mar  3 09:05:07 2024"
    // and a newline; %e pads the day with a space. The weekday is taken from the record, not
    // worked out from the date, so a record filled by hand must set it.
    if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &tm) == 0)
        return nullptr;
    return text;
}

// Reads the record as local time and writes it back normalised: month 0, day 32 becomes month 1,
// day 1, with weekday and yearday worked out anew. Null gives -1, the value mktime uses for
// failure, which is also the time one second before 1970.
time_t crtMkTime(PluginTimeRecord *r)
{
    if (!r)
        return -1;
    struct tm tm = toTm(r);
    const time_t t = mktime(&tm);
    // fromTm overwrites the size field, so the caller's value is kept across it.
    const uint32_t size = r->size;
    fromTm(tm, r);
    r->size = size;
    return t;
}

// Returns the length without the terminator. Zero means a null record, with the buffer untouched,
// or a text that did not fit, with the buffer's contents undefined; an empty result is zero too.
size_t crtStrFTime(char *buffer, size_t size, const char *format, const PluginTimeRecord *r)
{
    if (!r)
        return 0;
    const struct tm tm = toTm(r);
    return std::strftime(buffer, size, format, &tm);
}

// The seconds from t0 to t1 go out through the pointer, not as a return value: t1 = 100 and t0 =
// 40 store 60.0.
void crtDiffTime(time_t t1, time_t t0, double *out)
{
    if (out)
        *out = difftime(t1, t0);
}

// ---- File status -----------------------------------------------------------------------------

void fromStat(const struct stat &st, PluginStatRecord *r)
{
    FileInfo info = {};
    file_PlatformStatToInfo(&st, &info);
    r->flags = info.protection | (info.isDirectory ? MVP_STAT_DIRECTORY : 0);
    // The 64-bit size is split over two words: 5 GiB, 5368709120 bytes, is high 1 and low
    // 1073741824.
    r->sizeHigh = static_cast<uint32_t>(info.size >> 32);
    r->sizeLow = static_cast<uint32_t>(info.size);
    r->accessed = static_cast<uint32_t>(st.st_atime);
    r->modified = static_cast<uint32_t>(st.st_mtime);
    r->changed = static_cast<uint32_t>(st.st_ctime);
}

// The record is written only on success. A null record gives -1 without setting errno.
int crtFStat(int fd, PluginStatRecord *r)
{
    struct stat st;
    if (!r || fstat(fd, &st) != 0)
        return -1;
    fromStat(st, r);
    return 0;
}

int crtStat(const char *path, PluginStatRecord *r)
{
    if (!r || !path)
        return -1;
    // Must stay a named object: the converted path is freed when it goes out of scope, which has
    // to be after stat has read it.
    const LocalPath local(path);
    struct stat st;
    if (stat(local.get(), &st) != 0)
        return -1;
    fromStat(st, r);
    return 0;
}

int crtRename(const char *from, const char *to)
{
    if (!from || !to)
        return -1;
    const LocalPath a(from);
    const LocalPath b(to);
    return std::rename(a.get(), b.get());
}

int crtRemove(const char *path)
{
    if (!path)
        return -1;
    const LocalPath local(path);
    return std::remove(local.get());
}

// ---- errno, streams, numbers -----------------------------------------------------------------

int crtGetErrno()
{
    return errno;
}

int *crtSetErrno(int value)
{
    errno = value;
    return &errno;
}

// errno belongs to the calling thread, so the address serves only the thread that asked for it.
int *crtErrnoAddress()
{
    return &errno;
}

FILE *crtStdin()
{
    return stdin;
}

FILE *crtStdout()
{
    return stdout;
}

FILE *crtStderr()
{
    return stderr;
}

// "%.17g" whatever the process locale: to_chars's general form with that precision is the same text.
int crtFormatDouble(double value, char *buffer)
{
    if (!buffer)
        return 0;
    // The buffer must hold 64 bytes, 63 for text and one for the terminator. The longest results,
    // such as -1.7976931348623157e+308, take 24 characters, so the conversion cannot run out of
    // room and its error code needs no check. 0.1 gives "0.10000000000000001" and returns 19.
    const auto result = std::to_chars(buffer, buffer + 63, value, std::chars_format::general, 17);
    *result.ptr = 0;
    return static_cast<int>(result.ptr - buffer);
}

int crtStrCopy(char *dst, uint32_t size, const char *src)
{
    return util_StrCopy(dst, size, src);
}

int crtStrCat(char *dst, uint32_t size, const char *src)
{
    return util_StrCat(dst, size, src);
}

// ---- Maths: the classification macros as functions -------------------------------------------

int mathIsNan(double x)
{
    return std::isnan(x) ? 1 : 0;
}

int mathIsInf(double x)
{
    // Gives 1 for both infinities, without telling the sign.
    return std::isinf(x) ? 1 : 0;
}

int mathFinite(double x)
{
    return std::isfinite(x) ? 1 : 0;
}

using D1 = double (*)(double);
using D2 = double (*)(double, double);

}  // namespace

// The index is the contract: plug-ins find a function by its slot, so entries must not be
// renumbered. The table needs room for at least 103 slots, as 102 is written below.
void plug_FillCrtTable(PluginSlot *t)
{
    // These come from one C library, so a block from malloc, calloc, realloc or strdup can be
    // released through slot 3.
    t[0] = plug_Slot(::malloc);
    t[1] = plug_Slot(::calloc);
    t[2] = plug_Slot(::realloc);
    t[3] = plug_Slot(::free);
    t[4] = plug_Slot(::strdup);
    t[PLUGCRT_FOPEN] = plug_Slot(crtFOpen);
    t[6] = plug_Slot(::fclose);
    t[7] = plug_Slot(::fseek);
    t[8] = plug_Slot(::ftell);
    t[9] = plug_Slot(::fread);
    t[10] = plug_Slot(::fwrite);
    t[11] = plug_Slot(::fgetc);
    t[12] = plug_Slot(::fputc);
    t[13] = plug_Slot(::ferror);
    t[14] = plug_Slot(::feof);
    t[15] = plug_Slot(::vfprintf);
    t[16] = plug_Slot(::vsnprintf);
    t[17] = plug_Slot(::vprintf);
    t[18] = plug_Slot(::qsort);
    t[19] = plug_Slot(::vsscanf);
    t[20] = plug_Slot(::strtod);
    t[21] = plug_Slot(::strtol);
    t[22] = plug_Slot(::strtoul);
    t[PLUGCRT_STRCASECMP] = plug_Slot(chr_StrCaseCmp);
    t[PLUGCRT_STRNCASECMP] = plug_Slot(chr_StrNCaseCmp);
    t[PLUGCRT_TOLOWER] = plug_Slot(crtToLower);
    t[PLUGCRT_TOUPPER] = plug_Slot(crtToUpper);
    t[PLUGCRT_STRTOLOWER] = plug_Slot(crtStrToLower);
    t[PLUGCRT_STRTOUPPER] = plug_Slot(crtStrToUpper);
    t[29] = plug_Slot(::gettimeofday);
    t[30] = plug_Slot(::time);
    // The cast picks the double overload; C++ also declares float and long double ones.
    t[31] = plug_Slot(static_cast<long (*)(double)>(::lrint));
    t[PLUGCRT_LOCALTIME] = plug_Slot(crtLocalTime);
    t[PLUGCRT_GMTIME] = plug_Slot(crtGmTime);
    t[PLUGCRT_ASCTIME] = plug_Slot(crtAscTime);
    t[PLUGCRT_CTIME] = plug_Slot(::ctime);
    t[PLUGCRT_MKTIME] = plug_Slot(crtMkTime);
    t[PLUGCRT_STRFTIME] = plug_Slot(crtStrFTime);
    t[38] = plug_Slot(::clock);
    t[PLUGCRT_DIFFTIME] = plug_Slot(crtDiffTime);
    t[40] = plug_Slot(::clearerr);
    t[41] = plug_Slot(::fileno);
    t[42] = plug_Slot(::fflush);
    t[PLUGCRT_FSTAT] = plug_Slot(crtFStat);
    t[PLUGCRT_STAT] = plug_Slot(crtStat);
    t[45] = plug_Slot(::vfscanf);
    t[46] = plug_Slot(::ungetc);
    t[PLUGCRT_RENAME] = plug_Slot(crtRename);
    t[PLUGCRT_REMOVE] = plug_Slot(crtRemove);
    t[PLUGCRT_GETERRNO] = plug_Slot(crtGetErrno);
    t[PLUGCRT_SETERRNO] = plug_Slot(crtSetErrno);
    t[51] = plug_Slot(::strerror);
    t[PLUGCRT_STDIN] = plug_Slot(crtStdin);
    t[PLUGCRT_STDOUT] = plug_Slot(crtStdout);
    t[PLUGCRT_STDERR] = plug_Slot(crtStderr);
    t[PLUGCRT_ERRNOADDRESS] = plug_Slot(crtErrnoAddress);
    t[56] = plug_Slot(::fputs);
    t[57] = plug_Slot(::fgets);
    t[PLUGCRT_FORMATDOUBLE] = plug_Slot(crtFormatDouble);
    t[59] = plug_Slot(::rewind);
    t[60] = plug_Slot(::setvbuf);
    t[61] = plug_Slot(::setbuf);
    t[62] = plug_Slot(::isspace);
    t[63] = plug_Slot(::isdigit);
    t[64] = plug_Slot(::isxdigit);
    t[65] = plug_Slot(::iscntrl);
    t[66] = plug_Slot(::ispunct);
    t[67] = plug_Slot(::memset);
    t[68] = plug_Slot(::memcpy);
    t[69] = plug_Slot(::memmove);
    t[70] = plug_Slot(plug_libc_memchr);
    t[71] = plug_Slot(::memcmp);
    t[72] = plug_Slot(::strcpy);
    t[73] = plug_Slot(::strncpy);
    t[74] = plug_Slot(::strcat);
    t[75] = plug_Slot(::strncat);
    t[76] = plug_Slot(::strcmp);
    t[77] = plug_Slot(::strncmp);
    t[78] = plug_Slot(plug_libc_strchr);
    t[79] = plug_Slot(plug_libc_strrchr);
    t[80] = plug_Slot(plug_libc_strstr);
    t[81] = plug_Slot(::strlen);
    t[82] = plug_Slot(::atoi);
    t[83] = plug_Slot(::atol);
    t[84] = plug_Slot(::atof);
    t[85] = plug_Slot(::printf);
    t[86] = plug_Slot(::sprintf);
    t[87] = plug_Slot(::snprintf);
    t[PLUGCRT_STRCOPY] = plug_Slot(crtStrCopy);
    t[PLUGCRT_STRCAT] = plug_Slot(crtStrCat);
    // Slots 90 to 94 work on the platform's struct tm, while the named time slots above take
    // PluginTimeRecord. A pointer from one family must not be passed to the other.
    t[90] = plug_Slot(::gmtime);
    t[91] = plug_Slot(::timegm);
    t[92] = plug_Slot(::localtime);
    t[93] = plug_Slot(::mktime);
    t[94] = plug_Slot(::strftime);
    t[95] = plug_Slot(::sscanf);
    t[96] = plug_Slot(::fprintf);
    t[97] = plug_Slot(::abort);
    t[98] = plug_Slot(::exit);
    t[99] = plug_Slot(::getenv);
    // setjmp is a macro over _setjmp (no signal mask saved, as the macro's own choice).
    t[PLUGCRT_SETJMP] = plug_Slot(::_setjmp);
    // Pairs with the _setjmp slot, which holds the function itself: a wrapper's frame would have
    // returned before the jump came back to it.
    t[101] = plug_Slot(::longjmp);
    t[102] = plug_Slot(::fscanf);
}

void plug_FillMathTable(PluginSlot *t)
{
    // The D1 and D2 casts choose the double overloads, since a bare name would be ambiguous among
    // the C++ ones.
    t[0] = plug_Slot(static_cast<D1>(::sin));
    t[1] = plug_Slot(static_cast<D1>(::cos));
    t[2] = plug_Slot(static_cast<D1>(::tan));
    t[3] = plug_Slot(static_cast<D1>(::asin));
    t[4] = plug_Slot(static_cast<D1>(::acos));
    t[5] = plug_Slot(static_cast<D1>(::atan));
    t[6] = plug_Slot(static_cast<D2>(::atan2));
    t[7] = plug_Slot(static_cast<D1>(::ceil));
    t[8] = plug_Slot(static_cast<D1>(::floor));
    t[9] = plug_Slot(static_cast<D2>(::fmod));
    t[10] = plug_Slot(static_cast<D1>(::sqrt));
    t[11] = plug_Slot(static_cast<D2>(::pow));
    t[12] = plug_Slot(static_cast<D1>(::log10));
    t[13] = plug_Slot(static_cast<D1>(::log));
    t[14] = plug_Slot(static_cast<D1>(::exp));
    t[15] = plug_Slot(static_cast<double (*)(double, double *)>(::modf));
    t[16] = plug_Slot(static_cast<double (*)(double, int *)>(::frexp));
    t[17] = plug_Slot(static_cast<double (*)(double, int)>(::ldexp));
    t[18] = plug_Slot(static_cast<D2>(::hypot));
    t[PLUGMATH_ISNAN] = plug_Slot(mathIsNan);
    t[PLUGMATH_ISINF] = plug_Slot(mathIsInf);
    t[PLUGMATH_FINITE] = plug_Slot(mathFinite);
    // Two separate generators: srand seeds rand, srand48 seeds drand48. Their state is shared by
    // the whole process, so a plug-in that seeds one changes the sequence for other users of it.
    t[22] = plug_Slot(::srand);
    t[23] = plug_Slot(::rand);
    t[24] = plug_Slot(::srand48);
    t[25] = plug_Slot(::drand48);
}
