// FormatStr checks every directive against its grammar and builds the format that it hands to
// snprintf from the checked pieces only; no script text is ever a format.
#include "libs/string/format.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "libs/mem.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Number text never follows LC_NUMERIC, which a desktop library may have set: the formatting
// runs in the C locale of this thread for its duration.
struct CNumbers {
    locale_t saved;
    CNumbers()
    {
        static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        saved = c ? uselocale(c) : static_cast<locale_t>(0);
    }
    ~CNumbers()
    {
        if (saved)
            uselocale(saved);
    }
    CNumbers(const CNumbers &) = delete;
    CNumbers &operator=(const CNumbers &) = delete;
};

int32_t toInt32(double d)
{
    if (d != d)
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

int32_t argInt(VMState *L, int32_t i)
{
    return aux_ObjectIdNumber(aux_CheckNumber(L, i));
}

// The output of one directive is cut at this many bytes, so larger widths and precisions can
// only repeat padding or digits that do not reach the kept part. They are brought down to what
// still decides those bytes, so that no directive makes snprintf write gigabytes: widths to
// the longest text plus the kept bytes, precisions of numbers past the exact decimal expansion
// of any double (about 1075 digits) or past the kept bytes of an integer's digits.
constexpr uint32_t kPiece = 511;
constexpr uint64_t kMaxWidth = 2200;
constexpr uint64_t kMaxFloatPrecision = 1100;
constexpr uint64_t kMaxIntPrecision = 600;
constexpr uint64_t kIntMax = 2147483647;

inline bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// The conversions FormatStr knows.
inline bool isConversion(char c)
{
    switch (c) {
    case 'e': case 'E': case 'f': case 'g': case 'G': case 'd': case 'i': case 'c':
    case 'o': case 'u': case 'x': case 'X': case 's': case 'q':
        return true;
    default:
        return false;
    }
}

struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    bool haveWidth = false, havePrecision = false;
    uint64_t width = 0, precision = 0;
};

// Adds text padded to the directive's width as printf pads it: zeros (when asked and allowed)
// go between the sign or prefix and the digits. At most kPiece bytes come out, as from the
// 512-byte buffer of snprintf.
void addPadded(StringBuffer *B, const Directive &sp, const char *sign, size_t signLen, const char *text, size_t len,
               bool zeroAllowed)
{
    // Written straight into the buffer's inline area, which holds a whole piece.
    static_assert(AUX_BUFFERSIZE >= kPiece);
    char *out = size_t(B->buffer + AUX_BUFFERSIZE - B->p) >= kPiece ? B->p : aux_BufferPrepare(B);
    size_t o = 0;
    auto put = [&](const char *p, size_t n) {
        const size_t room = kPiece - o;
        const size_t take = n < room ? n : room;
        std::memcpy(out + o, p, take);
        o += take;
    };
    auto fill = [&](char c, size_t n) {
        const size_t room = kPiece - o;
        const size_t take = n < room ? n : room;
        std::memset(out + o, c, take);
        o += take;
    };
    const size_t body = signLen + len;
    const size_t pad = sp.haveWidth && sp.width > body ? size_t(sp.width) - body : 0;
    if (sp.left) {
        put(sign, signLen);
        put(text, len);
        fill(' ', pad);
    } else if (sp.zero && zeroAllowed) {
        put(sign, signLen);
        fill('0', pad);
        put(text, len);
    } else {
        fill(' ', pad);
        put(sign, signLen);
        put(text, len);
    }
    aux_BufferAddSize(B, o);
}

// d i o u x X without the # flag, as printf writes them.
void addInteger(StringBuffer *B, const Directive &sp, char conv, int64_t value)
{
    char digits[kMaxIntPrecision + 32];
    const bool isSigned = conv == 'd' || conv == 'i';
    const bool negative = isSigned && value < 0;
    uint64_t m = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    const uint32_t base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char *set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char *end = digits + sizeof digits, *q = end;
    if (!(sp.havePrecision && sp.precision == 0 && m == 0)) {
        do {
            *--q = set[m % base];
            m /= base;
        } while (m);
    }
    // A precision asks for that many digits at least.
    const size_t want = sp.havePrecision ? size_t(sp.precision) : 0;
    while (size_t(end - q) < want && q > digits)
        *--q = '0';
    const char *sign = negative ? "-" : !isSigned ? "" : sp.plus ? "+" : sp.space ? " " : "";
    addPadded(B, sp, sign, std::strlen(sign), q, size_t(end - q), !sp.havePrecision);
}

void addQuoted(StringBuffer *B, const char *s, size_t n)
{
    aux_BufferAddBytes(B, "\"", 1);
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        const char c = s[i];
        if (c == '"' || c == '\\' || c == '\n' || c == 0) {
            aux_BufferAddBytes(B, s + run, i - run);
            run = i + 1;
            if (c == 0) {
                aux_BufferAddBytes(B, "\\000", 4);
            } else {
                const char escaped[2] = {'\\', c};
                aux_BufferAddBytes(B, escaped, 2);
            }
        }
    }
    aux_BufferAddBytes(B, s + run, n - run);
    aux_BufferAddBytes(B, "\"", 1);
}

}  // namespace

int fmt_FormatStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 0, 0, 0);
    uint32_t fl = 0;
    const char *f = aux_CheckString(L, 1, &fl);
    const char *end = f + fl;
    int32_t arg = 1;
    // The buffer keeps its pieces on the stack right above the arguments: a directive past the
    // last value would read one of them (and lose it to the collector while copying it) unless
    // the count is taken first.
    const int32_t values = vm_GetTop(L);
    // The readers below may raise with the buffer's pieces on the stack; a raise discards them.
    StringBuffer B;
    aux_BufferInit(L, &B);
    {
        const char *p = f;
        while (p < end) {
            const char *pct = static_cast<const char *>(std::memchr(p, '%', size_t(end - p)));
            if (!pct) {
                aux_BufferAddBytes(&B, p, size_t(end - p));
                break;
            }
            aux_BufferAddBytes(&B, p, size_t(pct - p));
            p = pct + 1;
            if (p < end && *p == '%') {
                aux_BufferAddBytes(&B, "%", 1);
                p++;
                continue;
            }
            // flags, width, precision, conversion
            const char *directive = p;
            Directive sp;
            char flags[FMT_MAXSPEC + 1];
            size_t nflags = 0;
            while (p < end && isFlag(*p)) {
                switch (*p) {
                case '-': sp.left = true; break;
                case '+': sp.plus = true; break;
                case ' ': sp.space = true; break;
                case '#': sp.alt = true; break;
                default: sp.zero = true; break;
                }
                if (nflags < FMT_MAXSPEC)
                    flags[nflags] = *p;
                nflags++;
                p++;
            }
            // Exact up to the int range that snprintf takes; past it only being too large matters.
            while (p < end && *p >= '0' && *p <= '9') {
                sp.width = sp.width > kIntMax ? sp.width : sp.width * 10 + uint64_t(*p - '0');
                sp.haveWidth = true;
                p++;
            }
            if (p < end && *p == '.') {
                sp.havePrecision = true;
                p++;
                while (p < end && *p >= '0' && *p <= '9') {
                    sp.precision = sp.precision > kIntMax ? sp.precision : sp.precision * 10 + uint64_t(*p - '0');
                    p++;
                }
            }
            if (size_t(p - directive) > FMT_MAXSPEC || p >= end)
                return ERR_WRONGUSAGE;
            const char conv = *p++;
            if (!isConversion(conv))
                return ERR_WRONGUSAGE;
            arg++;
            if (arg > values) {
                // What the argument readers say of a value that is not there.
                err_SetNumberArg(arg);
                vm_RaiseError(L, conv == 's' || conv == 'q' ? ERR_STREXPECTED : ERR_NUMEXPECTED);
            }
            // snprintf refuses a width or precision past the int range and writes nothing.
            const bool refused = sp.width > kIntMax || sp.precision > kIntMax;
            const bool isFloat = conv == 'e' || conv == 'E' || conv == 'f' || conv == 'g' || conv == 'G';
            const bool isInt = conv == 'd' || conv == 'i' || conv == 'o' || conv == 'u' || conv == 'x' || conv == 'X';
            // Large precisions come down to what still decides the kept bytes; where the text
            // grows with the precision the width comes down by as much, so the padding stays.
            const uint64_t maxPrecision = isFloat ? kMaxFloatPrecision : isInt ? kMaxIntPrecision : kPiece;
            if (sp.havePrecision && sp.precision > maxPrecision) {
                const uint64_t cut = sp.precision - maxPrecision;
                sp.precision = maxPrecision;
                // An infinity or NaN is the same text at any precision.
                // A character is one byte at any precision.
                const bool grows = isInt || (isFloat && !((conv == 'g' || conv == 'G') && !sp.alt) &&
                                             std::isfinite(aux_CheckNumber(L, arg)));
                if (grows)
                    sp.width = sp.width > cut ? sp.width - cut : 0;
            }
            if (sp.width > kMaxWidth)
                sp.width = kMaxWidth;
            if (conv == 'q' || conv == 's') {
                uint32_t sl = 0;
                const char *s = aux_CheckString(L, arg, &sl);
                if (conv == 'q') {
                    addQuoted(&B, s, sl);
                    continue;
                }
                if (sl > 99 && !sp.havePrecision) {
                    aux_BufferAddBytes(&B, s, sl);
                    continue;
                }
                if (refused)
                    continue;
                // What snprintf would write: the text up to its first zero byte and the
                // precision, padded with blanks.
                const char *zero = static_cast<const char *>(std::memchr(s, 0, sl));
                size_t len = zero ? size_t(zero - s) : sl;
                if (sp.havePrecision && sp.precision < len)
                    len = size_t(sp.precision);
                addPadded(&B, sp, "", 0, s, len, false);
                continue;
            } else if (isFloat) {
                aux_CheckNumber(L, arg);
            } else if (conv == 'c' || conv == 'd' || conv == 'i') {
                aux_CheckNumber(L, arg);
            } else {
                aux_CheckInteger(L, arg);
            }
            if (refused)
                continue;
            if (conv == 'f' && std::isfinite(aux_CheckNumber(L, arg))) {
                // The shortest exact digits of the C library's "%f", written without it.
                const double v = aux_CheckNumber(L, arg);
                char digits[kMaxFloatPrecision + 400];
                const int precision = sp.havePrecision ? int(sp.precision) : 6;
                const std::to_chars_result r =
                    std::to_chars(digits, digits + sizeof digits - 1, std::fabs(v), std::chars_format::fixed, precision);
                size_t len = size_t(r.ptr - digits);
                if (sp.alt && precision == 0)
                    digits[len++] = '.';
                const char *sign = std::signbit(v) ? "-" : sp.plus ? "+" : sp.space ? " " : "";
                addPadded(&B, sp, sign, std::strlen(sign), digits, len, true);
                continue;
            }
            if (isInt && !sp.alt) {
                const int64_t v = conv == 'd' || conv == 'i' ? int64_t(toInt32(aux_CheckNumber(L, arg)))
                                                             : int64_t(uint32_t(aux_CheckInteger(L, arg)));
                addInteger(&B, sp, conv, v);
                continue;
            }
            // The format for snprintf, from the checked pieces.
            char format[64];
            size_t k = 0;
            format[k++] = '%';
            for (size_t i = 0; i < nflags && i < FMT_MAXSPEC; i++)
                format[k++] = flags[i];
            if (sp.haveWidth && sp.width > 0)
                k += size_t(std::snprintf(format + k, sizeof format - k, "%u", unsigned(sp.width)));
            if (sp.havePrecision)
                k += size_t(std::snprintf(format + k, sizeof format - k, ".%u", unsigned(sp.precision)));
            format[k++] = conv;
            format[k] = 0;
            char piece[kPiece + 1];
            piece[0] = 0;
            CNumbers numbers;
            if (isFloat) {
                std::snprintf(piece, sizeof piece, format, aux_CheckNumber(L, arg));
            } else if (conv == 'c' || conv == 'd' || conv == 'i') {
                std::snprintf(piece, sizeof piece, format, int(toInt32(aux_CheckNumber(L, arg))));
            } else if (isInt) {
                std::snprintf(piece, sizeof piece, format, unsigned(uint32_t(aux_CheckInteger(L, arg))));
            } else {
                std::snprintf(piece, sizeof piece, format, aux_CheckString(L, arg, nullptr));
            }
            aux_BufferAddBytes(&B, piece, std::strlen(piece));
        }
    }
    aux_BufferPushResult(&B);
    return 1;
}

int32_t fmt_StrStrText(double n, int32_t decimals, char *out)
{
    CNumbers numbers;
    char text[64];
    std::snprintf(text, sizeof text, "%.14g", n);
    const char *dot = std::strchr(text, '.');
    if (!dot) {
        std::memcpy(out, text, std::strlen(text) + 1);
        return int32_t(std::strlen(out));
    }
    const char *exp = std::strpbrk(dot, "eE");
    const size_t fraction = size_t((exp ? exp : text + std::strlen(text)) - (dot + 1));
    size_t keep;  // bytes of text kept before the exponent
    if (decimals == 0)
        keep = size_t(dot - text);
    else if (decimals < 0)
        keep = size_t(dot - text) + 1;
    else
        keep = size_t(dot - text) + 1 + (size_t(decimals) < fraction ? size_t(decimals) : fraction);
    std::memcpy(out, text, keep);
    size_t len = keep;
    if (exp) {
        const size_t el = std::strlen(exp);
        std::memcpy(out + len, exp, el);
        len += el;
    }
    out[len] = 0;
    return int32_t(len);
}

int fmt_StrStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const double n = aux_CheckNumber(L, 1);
    const int32_t decimals = vm_Type(L, 2) == VT_NONE ? 2 : argInt(L, 2);
    char out[64];
    const int32_t len = fmt_StrStrText(n, decimals, out);
    vm_PushStringLen(L, out, size_t(len));
    return 1;
}

int32_t fmt_FormatNumberText(double n, int32_t decimals, const char *point, size_t pointLen, const char *sep,
                             size_t sepLen, char *out)
{
    if (decimals < 0 || decimals > 17 || pointLen > 4 || sepLen > 4)
        return -1;
    CNumbers numbers;
    // The longest "%.17f" of a double is 328 characters; every digit of it is kept.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", int(decimals), n);
    const char *dot = std::strchr(text, '.');
    const char *p = text;
    size_t o = 0;
    const bool negative = *p == '-';
    if (negative)
        out[o++] = *p++;
    const size_t intDigits = size_t((dot ? dot : text + std::strlen(text)) - p);
    for (size_t i = 0; i < intDigits; i++) {
        out[o++] = *p++;
        const size_t left = intDigits - (i + 1);
        if (left > 0 && left % 3 == 0) {
            std::memcpy(out + o, sep, sepLen);
            o += sepLen;
        }
    }
    if (*p == '.') {
        std::memcpy(out + o, point, pointLen);
        o += pointLen;
        p++;
    }
    const size_t rest = std::strlen(p);
    std::memcpy(out + o, p, rest);
    o += rest;
    out[o] = 0;
    return int32_t(o);
}

int fmt_FormatNumber(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    const double n = aux_CheckNumber(L, 1);
    const int32_t decimals = vm_Type(L, 2) == VT_NONE ? 0 : argInt(L, 2);
    uint32_t pl = 1, sl = 1;
    const char *point = aux_OptString(L, 3, ".", &pl);
    const char *sep = aux_OptString(L, 4, ",", &sl);
    char out[FMT_NUMBERTEXT];
    const int32_t len = fmt_FormatNumberText(n, decimals, point, pl, sep, sl, out);
    if (len < 0)
        return ERR_WRONGUSAGE;
    vm_PushStringLen(L, out, size_t(len));
    return 1;
}

int fmt_PadNum(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t n = toInt32(aux_CheckNumber(L, 1));
    const int32_t digits = toInt32(aux_CheckNumber(L, 2));
    if (n < 0 || digits < 1)
        return ERR_WRONGUSAGE;
    char number[32];
    const int len = std::snprintf(number, sizeof number, "%d", int(n));
    StringBuffer B;
    aux_BufferInit(L, &B);
    static const char zeros[] = "0000000000000000000000000000000000000000000000000000000000000000";
    for (int32_t left = digits - len; left > 0;) {
        const int32_t piece = left < 64 ? left : 64;
        aux_BufferAddBytes(&B, zeros, size_t(piece));
        left -= piece;
    }
    aux_BufferAddBytes(&B, number, size_t(len));
    aux_BufferPushResult(&B);
    return 1;
}

int fmt_HexStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const double d = aux_CheckNumber(L, 1);
    // Toward zero into 64 bits, saturating; NaN is 0.
    int64_t v = 0;
    if (d != d)
        v = 0;
    else if (d >= 9223372036854775807.0)
        v = INT64_MAX;
    else if (d <= -9223372036854775808.0)
        v = INT64_MIN;
    else
        v = int64_t(d);
    // A negative value is written as "-$" and the digits of its size, which Val reads back.
    const bool negative = v < 0;
    uint64_t m = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    char text[24];
    char *q = text + sizeof text;
    do {
        *--q = "0123456789ABCDEF"[m & 15];
        m >>= 4;
    } while (m);
    *--q = '$';
    if (negative)
        *--q = '-';
    vm_PushStringLen(L, q, size_t(text + sizeof text - q));
    return 1;
}

int fmt_BinStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const double d = aux_CheckNumber(L, 1);
    const int32_t type = vm_Type(L, 2) == VT_NONE ? MEM_INTEGER : argInt(L, 2);
    uint32_t bits = 0, v = 0;
    switch (type) {
    case MEM_INTEGER:
        bits = 32;
        v = uint32_t(aux_CheckInteger(L, 1));
        break;
    case MEM_SHORT:
        bits = 16;
        v = uint32_t(toInt32(d)) & 0xFFFF;
        break;
    case MEM_BYTE:
        bits = 8;
        v = uint32_t(toInt32(d)) & 0xFF;
        break;
    default:
        vm_PushStringLen(L, "", 0);
        return 1;
    }
    char text[32];
    for (uint32_t i = 0; i < bits; i++)
        text[i] = (v >> (bits - 1 - i)) & 1 ? '1' : '0';
    vm_PushStringLen(L, text, bits);
    return 1;
}
