// The number syntax of option values and script strings.
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

#include "core/plr_options.h"
#include "vm/err_codes.h"

namespace {

// Decimal numbers are read in the C locale, so "1.5" means one and a half under any LC_ALL.
locale_t CLocale()
{
    // Built on the first call and kept for the rest of the run, so reading a number does not
    // create a locale each time.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

double Fail(uint32_t *used, uint32_t *err, uint32_t code)
{
    *used = 0;
    *err = code;
    return 0;
}

}  // namespace

// The sign is taken off first and put back at the end, so it works with every notation; used
// counts it too: "-$10" gives -16 with used 4. Text after the number is left to the caller:
// "12abc" gives 12 with used 2.
double util_StrToNumber(const char *text, uint32_t *used, uint32_t *err)
{
    const char *p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    double value;
    char *end;
    if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
        const char *digits = p + (*p == '$' ? 1 : 2);
        long long v = std::strtoll(digits, &end, 16);
        if (end == digits)
            return Fail(used, err, ERR_SYNTAXERROR);
        value = static_cast<double>(v);
    } else if (*p == '%') {
        unsigned long v = std::strtoul(p + 1, &end, 2);
        if (end == p + 1)
            return Fail(used, err, ERR_VALUEEXPECTED);
        // Binary values saturate at 32 bits: 33 ones give 4294967295.
        if (v > 0xFFFFFFFFul)
            v = 0xFFFFFFFFul;
        value = static_cast<double>(v);
    } else if ((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9')) {
        // The condition above admits just a digit or a point before a digit, so "inf", "nan" and
        // leading spaces never reach strtod_l.
        value = strtod_l(p, &end, CLocale());
    } else {
        return Fail(used, err, ERR_VALUEEXPECTED);
    }
    *used = static_cast<uint32_t>(end - text);
    *err = 0;
    return negative ? -value : value;
}
