// The wildcard matcher of MatchPattern. It stands on nothing but the C library, so that the fuzz
// target builds it alone.
#include <cstddef>
#include <cstdint>

#include "io/dos_path.h"

namespace {

constexpr size_t kPatternLimit = 1022;
constexpr size_t kNone = ~size_t(0);

// The end of the class that opens at p (the position behind its ']'), or kNone when the
// alternative does not close it. The first member (behind a '!') may be ']' itself.
size_t classEnd(const uint8_t *pat, size_t p, size_t end)
{
    size_t i = p + 1;
    if (i < end && pat[i] == '!')
        ++i;
    const size_t first = i;
    for (; i < end; ++i)
        if (pat[i] == ']' && i != first)
            return i + 1;
    return kNone;
}

bool inClass(const uint8_t *pat, size_t p, size_t close, uint8_t c)
{
    size_t i = p + 1;
    bool invert = false;
    if (pat[i] == '!') {
        invert = true;
        ++i;
    }
    const size_t last = close - 1;  // the ']'
    bool member = false;
    while (i < last) {
        const uint8_t x = pat[i];
        if (i + 2 < last && pat[i + 1] == '-' && x < pat[i + 2]) {
            member = member || (c >= x && c <= pat[i + 2]);
            i += 3;
        } else {
            member = member || c == x;
            ++i;
        }
    }
    return member != invert;
}

// Whether the element at p matches c; *next is the element behind it.
bool matchOne(const uint8_t *pat, size_t p, size_t end, uint8_t c, size_t *next)
{
    switch (pat[p]) {
    case '?':
        *next = p + 1;
        return true;
    case '#':
        *next = p + 1;
        return c >= '0' && c <= '9';
    case '[': {
        const size_t close = classEnd(pat, p, end);
        *next = close;
        return inClass(pat, p, close, c);
    }
    default:
        *next = p + 1;
        return pat[p] == c;
    }
}

// One alternative, [begin, end) of the pattern, against the whole string. The last '*' seen is
// the only point to go back to: every other element takes exactly one character, so a later
// '*' covers whatever an earlier one would, and the work stays within length x pattern.
bool matchAlternative(const uint8_t *s, size_t n, const uint8_t *pat, size_t begin, size_t end)
{
    for (size_t p = begin; p < end; ++p)
        if (pat[p] == '[') {
            const size_t close = classEnd(pat, p, end);
            if (close == kNone)
                return false;
            p = close - 1;
        }
    size_t i = 0, p = begin, starP = kNone, starI = 0;
    while (i < n) {
        if (p < end && pat[p] == '*') {
            starP = ++p;
            starI = i;
            continue;
        }
        size_t next;
        if (p < end && matchOne(pat, p, end, s[i], &next)) {
            p = next;
            ++i;
            continue;
        }
        if (starP == kNone)
            return false;
        p = starP;
        i = ++starI;
    }
    while (p < end && pat[p] == '*')
        ++p;
    return p == end;
}

}  // namespace

int32_t dos_MatchPattern(const char *string, size_t length, const char *pattern, size_t patternLength)
{
    const auto *s = reinterpret_cast<const uint8_t *>(string);
    const auto *pat = reinterpret_cast<const uint8_t *>(pattern);
    if (patternLength > kPatternLimit)
        patternLength = kPatternLimit;
    for (size_t begin = 0; begin < patternLength;) {
        size_t end = begin;
        while (end < patternLength && pat[end] != ';')
            ++end;
        if (end == begin)
            return 0;
        if (matchAlternative(s, length, pat, begin, end))
            return 1;
        begin = end + 1;
    }
    return 0;
}
