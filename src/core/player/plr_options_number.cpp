// The number syntax of option values and script strings.
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

#include "core/player/plr_options.h"
#include "vm/err/err_codes.h"

namespace {

// Decimal numbers are read in the C locale, so "1.5" means one and a half under any LC_ALL.
locale_t CLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

double Fail(uint32_t *used, uint32_t *err, uint32_t code)
{
    *used = 0;
    *err = code;
    return 0;
}

int HexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

double util_StrToNumber(const char *text, uint32_t *used, uint32_t *err)
{
    const char *p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    double value;
    const char *end;
    if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
        // The digits follow the prefix at once: no blanks, no '+', no second prefix. Only "$"
        // may carry a sign of its own.
        const char *digits = p + (*p == '$' ? 1 : 2);
        bool negateDigits = false;
        if (*p == '$' && *digits == '-') {
            negateDigits = true;
            digits++;
        }
        uint64_t v = 0;
        bool overflow = false;
        for (end = digits; HexDigit(*end) >= 0; end++) {
            if (v > (UINT64_C(0x7FFFFFFFFFFFFFFF) >> 4))
                overflow = true;
            v = (v << 4) | uint64_t(HexDigit(*end));
        }
        if (end == digits)
            return Fail(used, err, ERR_SYNTAXERROR);
        // A 64-bit signed integer: values past its range stay at its largest.
        int64_t s = overflow || v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
        value = static_cast<double>(negateDigits ? -s : s);
    } else if (*p == '%') {
        uint64_t v = 0;
        for (end = p + 1; *end == '0' || *end == '1'; end++)
            if (v <= 0xFFFFFFFFu)
                v = (v << 1) | uint64_t(*end - '0');
        if (end == p + 1)
            return Fail(used, err, ERR_VALUEEXPECTED);
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;
        value = static_cast<double>(v);
    } else if ((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9')) {
        char *dend;
        value = strtod_l(p, &dend, CLocale());
        end = dend;
    } else {
        return Fail(used, err, ERR_VALUEEXPECTED);
    }
    *used = static_cast<uint32_t>(end - text);
    *err = 0;
    return negative ? -value : value;
}
