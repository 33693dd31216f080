// The engine of the string library: character counts and offsets of UTF-8 text, the forward and
// backward searches with and without case, prefix and suffix tests, splitting, case mapping and
// the character classes. Plain functions over byte ranges; the script binding is string_lib.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/chr.h"

struct VMState;
struct CommandRow;

// ---- counting (UTF-8 text that has been validated: a character is its lead byte and the
// continuation bytes behind it) ----

// The characters that start within the n bytes.
uint32_t str_CountChars(const char *s, size_t n);
// The byte offset of character index chars, n when the text has no more characters.
size_t str_CharsToBytes(const char *s, size_t n, uint32_t chars);

// Units of a string in an encoding: characters in UTF-8, bytes otherwise.
inline uint32_t str_Units(const char *s, size_t n, Encoding enc)
{
    return enc == ENCODING_UTF8 ? str_CountChars(s, n) : uint32_t(n);
}
inline size_t str_UnitOffset(const char *s, size_t n, uint32_t units, Encoding enc)
{
    if (enc == ENCODING_UTF8)
        return str_CharsToBytes(s, n, units);
    return units < n ? units : n;
}

// ---- searching ----

// A prepared forward search for one needle: exact bytes when caseSensitive is set, else without
// regard to case in the encoding (UTF-8: the first character through the Unicode lower-case
// mapping and the rest by case folding; 8-bit: the byte lower-case table).
struct StrSearch {
    const char *needle;
    size_t needleLen;
    uint32_t caseSensitive;
    Encoding enc;
    uint32_t first;            // lower-cased first character of the needle (ignoring case)
    uint32_t firstLen;         // its bytes
    uint8_t candidate[256];    // bytes that may start a match (ignoring case)
    uint64_t swarA, swarB;     // up to two candidate bytes spread over a word, for the fast skip
    uint32_t swarUsable;       // 1 when the candidates are swarA, swarB and (UTF-8) high bytes
};

void str_PrepareSearch(StrSearch *s, const char *needle, size_t needleLen, uint32_t caseSensitive, Encoding enc);
// The first match that starts at or after byte from: 1 with its byte offset and byte length (a
// match ignoring case may differ in length from the needle in UTF-8), 0 when there is none. In
// UTF-8 mode from must lie on a character start.
int32_t str_FindNext(const StrSearch *s, const char *hay, size_t hayLen, size_t from, size_t *at, size_t *len);

// ReverseFindStr on validated arguments: the character or byte position of the last match that
// begins at or before start (already known to lie inside hay), -1 when none. Lengths in units.
int32_t str_ReverseFind(const char *hay, size_t hayLen, uint32_t hayUnits, const char *find, size_t findLen,
                        uint32_t findUnits, int32_t start, uint32_t caseSensitive, Encoding enc);

int32_t str_StartsWith(const char *s, size_t n, const char *prefix, size_t pn, uint32_t caseSensitive, Encoding enc);
int32_t str_EndsWith(const char *s, size_t n, uint32_t sUnits, const char *suffix, size_t sn, uint32_t suffixUnits,
                     uint32_t caseSensitive, Encoding enc);

// The byte offsets of the pieces of SplitStr: pieces[i] is {start, length}.
void str_Split(const char *s, size_t n, const char *sep, size_t sepLen, uint32_t merge,
               std::vector<std::pair<size_t, size_t>> *pieces);

// ---- case and classes ----

// s mapped to lower (upper = 0) or upper case into out: per code point in UTF-8 (a code point 0
// stays one zero byte), per byte by the 8-bit tables otherwise.
void str_MapCase(const char *s, size_t n, uint32_t upper, Encoding enc, std::string *out);

enum StrClass {
    STRCLASS_ALNUM,
    STRCLASS_ALPHA,
    STRCLASS_CNTRL,
    STRCLASS_DIGIT,
    STRCLASS_GRAPH,
    STRCLASS_LOWER,
    STRCLASS_PRINT,
    STRCLASS_PUNCT,
    STRCLASS_SPACE,
    STRCLASS_UPPER,
    STRCLASS_XDIGIT,
};
// 1 when the character code belongs to the class: the Unicode tables in UTF-8 mode; in 8-bit
// mode the system's own tables, and for control, digit, punctuation, space and hexadecimal digit
// the C library's classification in the character-type locale the player runs with.
int32_t str_IsClass(uint32_t c, StrClass cls, Encoding enc);
// The white space of StripStr and EmptyStr: the C library's space class of the byte.
int32_t str_IsPlatformSpace(uint8_t c);

// ---- the library ----

extern CommandRow str_Commands[];
int32_t str_Init(VMState *L);
// The ignore-case switch of IgnoreCase (0 at start).
int32_t str_GetIgnoreCase();
void str_SetIgnoreCase(int32_t flag);
