// The character-set layer: every script string, command name and file name is ISO-8859-1 or UTF-8.
// It holds the process-wide mode, the 8-bit and Unicode 8.0 class and case tables, UTF-8 decoding,
// encoding, validation and repair, case-insensitive comparison and search, and the conversions
// between the two encodings.
//
// `char` is unsigned in this code base (-funsigned-char): every byte below indexes a 256-entry table as is.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Encodings and the process-wide mode ------------------------------------------------------

using Encoding = int32_t;
constexpr Encoding ENCODING_ISO8859_1 = 0;
constexpr Encoding ENCODING_RAW = 0;
constexpr Encoding ENCODING_UTF8 = 1;
constexpr Encoding ENCODING_AMIGA = 2;  // a script constant only; nothing here converts it

// The mode is UTF-8 at start; start-up switches it before any other thread exists and it stays
// for the whole run. Any value other than ENCODING_UTF8 selects the 8-bit mode.
Encoding chr_GetEncoding();
void chr_SetEncoding(Encoding enc);

// ---- 8-bit classes and case (ISO-8859-1; the argument is taken modulo 256) --------------------

int32_t chr_ByteIsGraph(uint32_t c);
int32_t chr_ByteIsAlpha(uint32_t c);
int32_t chr_ByteIsLower(uint32_t c);
int32_t chr_ByteIsUpper(uint32_t c);
int32_t chr_ByteIsAlnum(uint32_t c);  // "0"-"9" or alpha
uint32_t chr_ByteToLower(uint32_t c);
uint32_t chr_ByteToUpper(uint32_t c);


// ---- Unicode 8.0 classes and case (code points) -----------------------------------------------

// A code point c is on a row when first <= c <= last and (c - first) is a multiple of step
// (step 0: a row of one code point). Rows are sorted ascending and do not overlap.
struct ChrRangeRow {
    uint32_t first, last, step;
};
// A code point on a row maps to c + delta; every other code point maps to itself.
struct ChrCaseRow {
    uint32_t first, last, step;
    int32_t delta;
};

int32_t chr_InRangeTable(const ChrRangeRow *table, uint32_t rows, uint32_t c);
uint32_t chr_ConvertByTable(const ChrCaseRow *table, uint32_t rows, uint32_t c);

int32_t chr_UniIsAlpha(uint32_t c);
int32_t chr_UniIsLower(uint32_t c);
int32_t chr_UniIsUpper(uint32_t c);
int32_t chr_UniIsCntrl(uint32_t c);   // Cc, Cf, Co
int32_t chr_UniIsDigit(uint32_t c);   // Nd
int32_t chr_UniIsXDigit(uint32_t c);
int32_t chr_UniIsPunct(uint32_t c);   // P, Sm, Sc, Sk
int32_t chr_UniIsSpace(uint32_t c);   // White_Space
int32_t chr_UniIsGraph(uint32_t c);   // not white space, and printable or combining: L, M, N, P, S
int32_t chr_UniIsPrint(uint32_t c);   // U+0020 or graph
int32_t chr_UniIsAlnum(uint32_t c);   // alpha or numeric
uint32_t chr_UniToLower(uint32_t c);
uint32_t chr_UniToUpper(uint32_t c);
uint32_t chr_UniFold(uint32_t c);     // simple case folding

// The generated tables (chr_unicode_tables.cpp, from tools/gen_unicode.mjs).
extern const ChrRangeRow chr_UniAlphaTable[], chr_UniLowerTable[], chr_UniUpperTable[], chr_UniCntrlTable[],
    chr_UniDigitTable[], chr_UniXDigitTable[], chr_UniPunctTable[], chr_UniSpaceTable[], chr_UniPrintableTable[],
    chr_UniCombiningTable[], chr_UniNumericTable[];
extern const uint32_t chr_UniAlphaRows, chr_UniLowerRows, chr_UniUpperRows, chr_UniCntrlRows, chr_UniDigitRows,
    chr_UniXDigitRows, chr_UniPunctRows, chr_UniSpaceRows, chr_UniPrintableRows, chr_UniCombiningRows,
    chr_UniNumericRows;
extern const ChrCaseRow chr_UniLowerCaseTable[], chr_UniUpperCaseTable[], chr_UniFoldCaseTable[];
extern const uint32_t chr_UniLowerCaseRows, chr_UniUpperCaseRows, chr_UniFoldCaseRows;
// U+0000-U+00FF are answered from these without a search: class flags, and the lower, upper and
// fold mappings (rows 0, 1, 2).
constexpr uint16_t CHR_UNI_ALPHA = 1, CHR_UNI_LOWER = 2, CHR_UNI_UPPER = 4, CHR_UNI_CNTRL = 8,
                   CHR_UNI_DIGIT = 16, CHR_UNI_XDIGIT = 32, CHR_UNI_PUNCT = 64, CHR_UNI_SPACE = 128,
                   CHR_UNI_PRINTABLE = 256, CHR_UNI_COMBINING = 512, CHR_UNI_NUMERIC = 1024;
extern const uint16_t chr_UniLatinFlags[256];
extern const uint16_t chr_UniLatinCase[3][256];

// ---- Mode-dependent (Unicode in UTF-8 mode, the 8-bit tables otherwise) -----------------------

int32_t chr_IsGraph(uint32_t c);
int32_t chr_IsAlpha(uint32_t c);
int32_t chr_IsAlnum(uint32_t c);
uint32_t chr_ToLower(uint32_t c);
uint32_t chr_ToUpper(uint32_t c);
// The character as a terminated string: its UTF-8 bytes (5 bytes of buffer), or the single byte
// ("?" for a value that ISO-8859-1 cannot hold).
void chr_EncodeChar(char *buffer, uint32_t c);
// In place; never grows the string (see chr.cpp).
void chr_StrToLower(char *s);
void chr_StrToUpper(char *s);
void chr_StrToLowerEnc(char *s, Encoding enc);  // 0 the byte table, 1 UTF-8, others leave s alone
int32_t chr_StrCaseCmp(const char *a, const char *b);                 // 0 when equal
int32_t chr_StrNCaseCmp(const char *a, const char *b, uint32_t n);    // 0 when equal
// The VM's string order: in UTF-8 mode the installed collation (code-point order until the locale
// library installs its own), otherwise strcmp or chr_ByteStrCaseCmp.
int32_t chr_StrCompare(const char *a, const char *b, uint32_t caseSensitive);

// The collation of UTF-8 strings; negative, 0 or positive like strcmp. NULL restores the default.
using ChrCollateFunc = int32_t (*)(const char *a, const char *b, int32_t caseSensitive);
void chr_SetCollateFunc(ChrCollateFunc fn);
ChrCollateFunc chr_GetCollateFunc();
// The default: code points in order (folded with chr_UniFold when not case-sensitive); -1, 0 or 1.
int32_t chr_CodePointCompare(const char *a, const char *b, int32_t caseSensitive);

// ---- UTF-8 primitives -------------------------------------------------------------------------

// The character at s[*pos] with every continuation byte after it, up to a terminator; advances *pos.
uint32_t chr_Utf8Decode(const char *s, uint32_t *pos);
// 1 to 4 bytes and a terminator, returns 1; above 0x10FFFF writes "?" and returns 0.
int32_t chr_Utf8Encode(char *buffer, uint32_t c);
// Bytes consumed (0 at or past end) and the code point; a broken form gives its lead byte, length 1.
uint32_t chr_Utf8DecodeLenient(const char *p, const char *end, uint32_t *c);
const char *chr_Utf8Next(const char *p, const char *end);
const char *chr_Utf8Prev(const char *start, const char *p);
inline char *chr_Utf8Next(char *p, const char *end)
{
    return const_cast<char *>(chr_Utf8Next(static_cast<const char *>(p), end));
}
inline char *chr_Utf8Prev(char *start, char *p)
{
    return const_cast<char *>(chr_Utf8Prev(static_cast<const char *>(start), static_cast<const char *>(p)));
}
uint32_t chr_Utf8CountRange(const char *p, const char *end);
// Each character taken as one byte plus up to three continuation bytes; the counts are trusted.
int32_t chr_Utf8CharsToBytes(const char *s, int32_t n);
int32_t chr_Utf8BytesToChars(const char *s, int32_t n);
int32_t chr_Utf8IsLegal(const char *seq, uint32_t length);
// 1 when the n bytes are valid UTF-8; *count (when given) the characters validated so far.
int32_t chr_Utf8Validate(const char *buf, uint32_t n, uint32_t *count);
// The character count, or 0 with *invalid = 1 (*invalid = 0 when valid; may be NULL).
uint32_t chr_Utf8CheckedCount(const char *buf, uint32_t n, uint32_t *invalid);
uint32_t chr_Utf8Length(const char *s, uint32_t *invalid);
// dst (strlen(src) + 1 bytes) gets src with the bytes of invalid sequences turned into "?".
void chr_Utf8Sanitize(const char *src, char *dst);

// ---- Case-insensitive comparison and search ---------------------------------------------------

int32_t chr_ByteStrCaseCmp(const char *a, const char *b);
int32_t chr_ByteStrNCaseCmp(const char *a, const char *b, uint32_t n);
int32_t chr_ByteMemCaseCmp(const char *a, const char *b, uint32_t n);  // 0 when equal, else 1
int32_t chr_Utf8RangeCaseCmp(const char *a, const char *b, const char *aEnd, const char *bEnd);
int32_t chr_Utf8MemCaseCmp(const char *a, const char *b, uint32_t n);
int32_t chr_Utf8StrCaseCmp(const char *a, const char *b);
int32_t chr_Utf8StrNCaseCmp(const char *a, const char *b, uint32_t n);
const char *chr_FindNoCase(const char *haystack, const char *needle, uint32_t hayBytes, uint32_t needleBytes,
                           Encoding enc);
inline char *chr_FindNoCase(char *haystack, const char *needle, uint32_t hayBytes, uint32_t needleBytes,
                            Encoding enc)
{
    return const_cast<char *>(
        chr_FindNoCase(static_cast<const char *>(haystack), needle, hayBytes, needleBytes, enc));
}

// ---- Conversions (a length of 0 means the whole terminated string) ----------------------------
// The allocating ones return malloc'ed memory (what os_Alloc hands out; os_Free or chr_FreeString
// releases it), or NULL when memory runs out.

// n bytes of UTF-8 into dst (n + 1 bytes); a *pos on a character start in src moves to its output byte.
void chr_Utf8ToLatin1Buf(const char *src, char *dst, int32_t n, const char **pos);
void chr_Utf8ToLatin1(const char *src, char *dst, uint32_t len);
char *chr_Utf8ToLatin1Alloc(const char *src, const char **pos);
char *chr_Utf8ToLatin1Dup(const char *src, uint32_t len);
// dst holds len + (bytes from 0x80 up) + 1 bytes.
void chr_Latin1ToUtf8(const char *src, char *dst, uint32_t len);
char *chr_Latin1ToUtf8Dup(const char *src, uint32_t len);

// A tag list of chr_ConvertEncoding, ended by tag 0 (pointer-sized words, as every plug-in tag list).
struct ChrTag {
    uintptr_t tag;
    uintptr_t value;
};
constexpr uintptr_t CHRTAG_END = 0;
constexpr uintptr_t CHRTAG_LENGTH = 1;  // the source length in bytes
// Only UTF-8 <-> ISO-8859-1; every other pair, equal ones included, gives NULL.
char *chr_ConvertEncoding(const char *src, Encoding from, Encoding to, const ChrTag *tags);
void chr_FreeString(char *s);
