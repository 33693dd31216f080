// The character-set layer (see chr.h).
#include "vm/chr.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// ---- The process-wide mode and the collation hook ----------------------------------------------

// Non-zero for UTF-8. Written once at start-up before other threads exist, read everywhere after.
uint32_t g_utf8Mode = 1;
// Holds a usable function at all times, since chr_SetCollateFunc puts the code-point comparison
// back when it is given null. chr_StrCompare consults it in UTF-8 mode and ignores it in 8-bit
// mode.
ChrCollateFunc g_collate = chr_CodePointCompare;

// ---- 8-bit tables -------------------------------------------------------------------------------

constexpr uint8_t CHR_BYTE_GRAPH = 1, CHR_BYTE_ALPHA = 2, CHR_BYTE_LOWER = 4, CHR_BYTE_UPPER = 8;

struct ByteRange {
    uint8_t lo, hi;
};

template <size_t N>
constexpr void flagRanges(uint8_t (&table)[256], const ByteRange (&ranges)[N], uint8_t flag)
{
    // The counter is wider than a byte on purpose: with hi at 0xFF a uint8_t counter would wrap to
    // 0 and the loop would not end. Flags are ORed in, so ranges may overlap between classes: 'a'
    // (0x61) ends up with graph 1, alpha 2 and lower 4, which is 7.
    for (const ByteRange &r : ranges)
        for (unsigned c = r.lo; c <= r.hi; c++) table[c] |= flag;
}

// The array sits in a struct so that a constexpr function can return it by value. It starts as
// zeros, so a byte that no range names has no class. The case maps and the trailing-byte counts
// use the same type.
struct ByteClassTable {
    uint8_t v[256] = {};
};

// These are the player's own Latin-1 tables, not the C library's: lower flags A8, B5, B8, BD and
// upper flags A6, B4, BC, BE (which the case tables leave alone), and alpha takes in D7. Scripts
// see exactly these answers, so they stay as they are.
constexpr ByteClassTable makeByteClasses()
{
    ByteClassTable t;
    constexpr ByteRange graph[] = {{0x21, 0x7E}, {0xA1, 0xFF}};
    constexpr ByteRange alpha[] = {{0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0xF6}, {0xF8, 0xFF}};
    constexpr ByteRange lower[] = {{0x61, 0x7A}, {0xA8, 0xA8}, {0xB5, 0xB5}, {0xB8, 0xB8},
                                   {0xBD, 0xBD}, {0xDF, 0xF6}, {0xF8, 0xFF}};
    constexpr ByteRange upper[] = {{0x41, 0x5A}, {0xA6, 0xA6}, {0xB4, 0xB4}, {0xBC, 0xBC},
                                   {0xBE, 0xBE}, {0xC0, 0xD6}, {0xD8, 0xDE}};
    flagRanges(t.v, graph, CHR_BYTE_GRAPH);
    flagRanges(t.v, alpha, CHR_BYTE_ALPHA);
    flagRanges(t.v, lower, CHR_BYTE_LOWER);
    flagRanges(t.v, upper, CHR_BYTE_UPPER);
    return t;
}

// Lower maps 41-5A, C0-D6 and D8-DD up by 0x20; upper is the reverse. DE and FE are not a pair here.
constexpr ByteClassTable makeByteCase(bool toLower)
{
    ByteClassTable t;
    // Starting from the identity map makes bytes outside the ranges map to themselves, D7, F7 and
    // DF among them. For the pair 41/61 the lower table then gets v[41] = 61, and the upper table
    // gets v[61] = 41.
    for (unsigned c = 0; c < 256; c++) t.v[c] = static_cast<uint8_t>(c);
    constexpr ByteRange upperRanges[] = {{0x41, 0x5A}, {0xC0, 0xD6}, {0xD8, 0xDD}};
    for (const ByteRange &r : upperRanges)
        for (unsigned c = r.lo; c <= r.hi; c++) {
            if (toLower)
                t.v[c] = static_cast<uint8_t>(c + 0x20);
            else
                t.v[c + 0x20] = static_cast<uint8_t>(c);
        }
    return t;
}

// These tables are constant expressions, so they are ready before any run-time initialisation and
// need no set-up call.
constexpr ByteClassTable kByteClasses = makeByteClasses();
constexpr ByteClassTable kByteLower = makeByteCase(true);
constexpr ByteClassTable kByteUpper = makeByteCase(false);

// ---- UTF-8 tables -------------------------------------------------------------------------------

// Trailing bytes a lead byte announces: 00-BF 0, C0-DF 1, E0-EF 2, F0-F7 3, F8-FB 4, FC-FF 5.
constexpr ByteClassTable makeTrailing()
{
    ByteClassTable t;
    for (unsigned c = 0; c < 256; c++)
        t.v[c] = c < 0xC0 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : 5;
    return t;
}
constexpr ByteClassTable kTrailing = makeTrailing();

// What accumulating value * 64 + byte over the marker bits alone of an n-byte form gives (C0 80,
// E0 80 80, ...), in 32-bit arithmetic; subtracting it leaves the payload bits.
constexpr uint32_t kUtf8Offsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                      0x03C82080u, 0xFA082080u, 0x82082080u};

// ANDed with a loaded word, this is zero exactly when all eight bytes are ASCII. The word-wide
// case mapping below depends on that test having passed.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline bool isCont(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

inline uint64_t load64(const uint8_t *p)
{
    // Copying through memcpy lets p have any alignment; the caller must have eight readable bytes
    // there.
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Eight ASCII bytes (high bits clear) case-mapped at once: the bytes in A-Z (or a-z) get bit 0x20 flipped.
inline uint64_t asciiLowerWord(uint64_t w)
{
    // Adding 3F sets the high bit from 'A' up (41 + 3F = 80), and adding 25 sets it from 5B up (5A
    // + 25 = 7F, 5B + 25 = 80), so the high bit survives just for A-Z. Shifted right by two it
    // becomes 20, the case bit. No byte carries into the next, as 7F + 3F is only BE; a byte with
    // its high bit set would break this.
    uint64_t upper = ((w + 0x3F3F3F3F3F3F3F3Full) & ~(w + 0x2525252525252525ull)) & kHighBits;
    return w ^ (upper >> 2);
}
inline uint64_t asciiUpperWord(uint64_t w)
{
    // The same range test for a-z: 61 + 1F = 80 is the lower edge and 7B + 05 = 80 the first byte
    // past the upper one.
    uint64_t lower = ((w + 0x1F1F1F1F1F1F1F1Full) & ~(w + 0x0505050505050505ull)) & kHighBits;
    return w ^ (lower >> 2);
}

// The UTF-8 form of c (at most 0x10FFFF); returns its length.
inline uint32_t encodeUtf8(uint8_t *b, uint32_t c)
{
    // Writes no terminator and does not check the range, so callers must keep c within 0x10FFFF
    // and have four bytes of room. For E9 the two-byte branch gives C0 | 3 = C3 and 80 | 29 = A9.
    if (c < 0x80) {
        b[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        b[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        b[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        b[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        b[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    b[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
    b[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 4;
}

// Lenient decoding (see chr_Utf8DecodeLenient); p < end.
inline uint32_t decodeLenient(const uint8_t *p, const uint8_t *end, uint32_t *c)
{
    // Bad input is no error here: the first byte is returned as the value with length 1. The
    // length is therefore at least 1, which is what keeps the callers' loops moving. Overlong
    // forms are accepted: C1 81 decodes to 41 with length 2.
    uint32_t lead = p[0];
    if (lead < 0xC0) {
        *c = lead;
        return 1;
    }
    uint32_t trail, value;
    if (lead < 0xE0) {
        trail = 1;
        value = lead & 0x1F;
    } else if (lead < 0xF0) {
        trail = 2;
        value = lead & 0x0F;
    } else {
        // The number of leading one bits is the length of the form. F0 has four, so three bytes
        // trail and the mask 7F >> 4 = 07 keeps the payload bits. FE and FF would announce six and
        // seven trailing bytes and are taken as single bytes.
        uint32_t ones = static_cast<uint32_t>(std::countl_one(static_cast<uint8_t>(lead)));
        trail = ones - 1;
        if (trail > 5) {
            *c = lead;
            return 1;
        }
        value = lead & (0x7Fu >> ones);
    }
    // The whole form needs trail + 1 bytes, so equality is already too short. This check must come
    // before the loop, which reads up to p[trail] without looking at end.
    if (static_cast<size_t>(end - p) <= trail) {
        *c = lead;
        return 1;
    }
    // One wrong trailing byte rejects the whole form, and the caller then resumes at the byte
    // right after the lead, so a good character that follows a broken lead is still seen.
    for (uint32_t i = 1; i <= trail; i++) {
        if (!isCont(p[i])) {
            *c = lead;
            return 1;
        }
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    *c = value;
    return trail + 1;
}

inline int32_t uniClass(uint32_t c, uint16_t flag, const ChrRangeRow *table, uint32_t rows)
{
    // The first 256 code points are answered from a flag array in one step; the binary search is
    // needed just from 256 up. Both sources have to describe the same class.
    if (c < 256) return (chr_UniLatinFlags[c] & flag) != 0;
    return chr_InRangeTable(table, rows, c);
}

inline uint32_t uniLower(uint32_t c)
{
    // The first index of chr_UniLatinCase selects the mapping: 0 is lower, 1 is upper and 2 is
    // fold, as this function and the two after it use it.
    return c < 256 ? chr_UniLatinCase[0][c] : chr_ConvertByTable(chr_UniLowerCaseTable, chr_UniLowerCaseRows, c);
}
inline uint32_t uniUpper(uint32_t c)
{
    return c < 256 ? chr_UniLatinCase[1][c] : chr_ConvertByTable(chr_UniUpperCaseTable, chr_UniUpperCaseRows, c);
}
inline uint32_t uniFold(uint32_t c)
{
    return c < 256 ? chr_UniLatinCase[2][c] : chr_ConvertByTable(chr_UniFoldCaseTable, chr_UniFoldCaseRows, c);
}

// Compares two UTF-8 ranges character by character (lenient decoding), each code point passed
// through map first; -1, 0 or 1, a range that ends first being the smaller.
template <uint32_t (*Map)(uint32_t)>
int32_t compareRanges(const uint8_t *a, const uint8_t *b, const uint8_t *aEnd, const uint8_t *bEnd)
{
    // The ends are given by pointers, so a zero byte is compared like another character and does
    // not stop the loop. Both sides are decoded before comparing, so the two forms of a pair may
    // differ in byte length.
    for (;;) {
        bool aDone = a >= aEnd, bDone = b >= bEnd;
        if (aDone || bDone) return aDone && bDone ? 0 : aDone ? -1 : 1;
        uint32_t ca, cb;
        if (*a < 0x80 && *b < 0x80) {
            ca = *a++;
            cb = *b++;
            // Equal code points stay equal under whatever Map does, so the mapping can be skipped.
            if (ca == cb) continue;
        } else {
            a += decodeLenient(a, aEnd, &ca);
            b += decodeLenient(b, bEnd, &cb);
        }
        ca = Map(ca);
        cb = Map(cb);
        if (ca != cb) return ca > cb ? 1 : -1;
    }
}

// Serves as the Map of compareRanges for the case-sensitive order, where code points are compared
// as they are.
inline uint32_t identity(uint32_t c)
{
    return c;
}

const uint8_t *ubytes(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}
uint8_t *ubytes(char *s)
{
    return reinterpret_cast<uint8_t *>(s);
}

// In-place case mapping of a UTF-8 string. A character is rewritten only when its mapping differs;
// bytes that form no character are kept. A longer mapped form would grow the string, so the old
// bytes become "?" instead; a shorter one moves the rest of the string up, so that no stray
// continuation bytes are left behind.
template <bool Lower>
void utf8MapInPlace(char *str)
{
    uint8_t *s = ubytes(str);
    const uint8_t *end = s + std::strlen(str);
    const uint8_t *in = s;
    uint8_t *out = s;
    // Each step writes at most as many bytes as it reads, so out stays at or behind in and unread
    // input is not overwritten.
    while (in < end) {
        while (end - in >= 16) {
            // Both words are loaded before either is stored. When out lags behind in by fewer than
            // 16 bytes, the first store may already cover bytes of this same block.
            uint64_t w0 = load64(in), w1 = load64(in + 8);
            if ((w0 | w1) & kHighBits) break;
            w0 = Lower ? asciiLowerWord(w0) : asciiUpperWord(w0);
            w1 = Lower ? asciiLowerWord(w1) : asciiUpperWord(w1);
            std::memcpy(out, &w0, 8);
            std::memcpy(out + 8, &w1, 8);
            in += 16;
            out += 16;
        }
        if (in == end) break;
        if (*in < 0x80) {
            const uint16_t *map = chr_UniLatinCase[Lower ? 0 : 1];
            // byte by byte up to a word boundary, then back to whole words, so that mixed text
            // does not retry the word test at every byte
            do *out++ = static_cast<uint8_t>(map[*in++]);
            while (in < end && *in < 0x80 && (end - in < 16 || (reinterpret_cast<uintptr_t>(in) & 7)));
            continue;
        }
        uint32_t c;
        uint32_t len = decodeLenient(in, end, &c);
        // ASCII was handled above, so length 1 here means a byte that belongs to no well-formed
        // sequence. It keeps its value: a lone E9 is not case-mapped as if it were the character
        // E9.
        uint32_t m = len == 1 ? c : Lower ? uniLower(c) : uniUpper(c);
        if (m == c) {
            // out never runs ahead of in, so a forward copy is safe
            for (uint32_t i = 0; i < len; i++) out[i] = in[i];
            out += len;
        } else {
            uint8_t form[4];
            uint32_t formLen = encodeUtf8(form, m);
            if (formLen <= len) {
                std::memcpy(out, form, formLen);
                out += formLen;
            } else {
                std::memset(out, '?', len);
                out += len;
            }
        }
        in += len;
    }
    *out = 0;
}

template <bool Lower>
void byteMapInPlace(char *str)
{
    uint8_t *s = ubytes(str);
    size_t n = std::strlen(str), i = 0;
    const uint8_t *table = Lower ? kByteLower.v : kByteUpper.v;
    // The byte mapping keeps the length, so it can be done in place at fixed offsets. A word with
    // a high byte goes through the table, because the word arithmetic holds for ASCII only; the
    // last bytes, fewer than eight, are mapped singly below.
    for (; i + 8 <= n; i += 8) {
        uint64_t w = load64(s + i);
        if (!(w & kHighBits)) {
            w = Lower ? asciiLowerWord(w) : asciiUpperWord(w);
            std::memcpy(s + i, &w, 8);
        } else {
            for (size_t k = i; k < i + 8; k++) s[k] = table[s[k]];
        }
    }
    for (; i < n; i++) s[i] = table[s[i]];
}

// UTF-8 to ISO-8859-1 over exactly n bytes (n > 0); in place works, as the output never outruns
// the input.
void utf8ToLatin1(const uint8_t *s, uint8_t *d, size_t n, const char **pos)
{
    // On entry *pos points into the source; when the loop reaches that character, it is changed to
    // the matching place in the output. The position has to be the first byte of a character
    // within the n bytes to be translated.
    const uint8_t *want = pos ? ubytes(*pos) : nullptr;
    size_t i = 0;
    while (i < n) {
        if (want && s + i == want) {
            *pos = reinterpret_cast<const char *>(d);
            want = nullptr;
        }
        // A character is a byte plus all continuation bytes after it, whatever length the lead
        // byte announces. A zero byte stands alone. A lone high byte has k = 1 and offset 0, so E9
        // passes through as E9.
        uint32_t value = s[i];
        size_t k = 1;
        if (value != 0)
            while (i + k < n && isCont(s[i + k])) {
                value = value * 64 + s[i + k];
                k++;
            }
        // The offset table has six entries, so a longer run must be caught before it is indexed.
        // It becomes a single "?".
        if (k > 6) {
            *d++ = '?';
        } else {
            // For C3 A9 the sum is C3 * 64 + A9 = 12649, and less 3080 (12416) that leaves 233, or
            // E9. When the first byte is too small for a lead, as in 41 80, the subtraction wraps
            // to a huge value, which also ends as "?".
            value -= kUtf8Offsets[k - 1];
            *d++ = value <= 0xFF ? static_cast<uint8_t>(value) : static_cast<uint8_t>('?');
        }
        i += k;
    }
    *d = 0;
}

void latin1ToUtf8(const uint8_t *s, uint8_t *d, size_t n)
{
    // The output can be twice as long as the input plus the terminator, so d needs that room and
    // must not overlay s. Values 80-BF keep their byte after C2, and C0-FF lose 40 after C3: E9
    // becomes C3 A9.
    for (size_t i = 0; i < n; i++) {
        uint8_t b = s[i];
        if (b < 0x80) {
            *d++ = b;
        } else if (b < 0xC0) {
            *d++ = 0xC2;
            *d++ = b;
        } else {
            *d++ = 0xC3;
            *d++ = static_cast<uint8_t>(b - 0x40);
        }
    }
    *d = 0;
}

char *latin1ToUtf8Dup(const char *src, size_t n)
{
    const uint8_t *s = ubytes(src);
    // Each byte from 80 up takes one extra output byte. Four bytes with one of them high need 4 +
    // 1 + 1 = 6, terminator included.
    size_t high = 0;
    for (size_t i = 0; i < n; i++) high += s[i] >> 7;
    char *d = static_cast<char *>(std::malloc(n + high + 1));
    if (d) latin1ToUtf8(s, ubytes(d), n);
    return d;
}

char *utf8ToLatin1Dup(const char *src, size_t n, const char **pos)
{
    // Each group of input bytes yields one output byte, so n + 1 is enough. With n at 0 the
    // conversion is not run and *pos stays as it was.
    char *d = static_cast<char *>(std::malloc(n + 1));
    if (!d) return nullptr;
    if (n == 0)
        d[0] = 0;
    else
        utf8ToLatin1(ubytes(src), ubytes(d), n, pos);
    return d;
}

}  // namespace

// ---- Mode ----------------------------------------------------------------------------------------

Encoding chr_GetEncoding()
{
    return g_utf8Mode ? ENCODING_UTF8 : ENCODING_ISO8859_1;
}

void chr_SetEncoding(Encoding enc)
{
    // Any value other than ENCODING_UTF8 selects the 8-bit mode.
    g_utf8Mode = enc == ENCODING_UTF8 ? 1 : 0;
}

void chr_SetCollateFunc(ChrCollateFunc fn)
{
    g_collate = fn ? fn : chr_CodePointCompare;
}

ChrCollateFunc chr_GetCollateFunc()
{
    return g_collate;
}

// ---- 8-bit classes and case ------------------------------------------------------------------------

int32_t chr_ByteIsGraph(uint32_t c)
{
    // The mask keeps the index inside the table, so just the low byte counts: 0x141 gets the
    // answer for 0x41. The other 8-bit functions do the same.
    return (kByteClasses.v[c & 0xFF] & CHR_BYTE_GRAPH) != 0;
}
int32_t chr_ByteIsAlpha(uint32_t c)
{
    return (kByteClasses.v[c & 0xFF] & CHR_BYTE_ALPHA) != 0;
}
int32_t chr_ByteIsLower(uint32_t c)
{
    return (kByteClasses.v[c & 0xFF] & CHR_BYTE_LOWER) != 0;
}
int32_t chr_ByteIsUpper(uint32_t c)
{
    return (kByteClasses.v[c & 0xFF] & CHR_BYTE_UPPER) != 0;
}
int32_t chr_ByteIsAlnum(uint32_t c)
{
    // Masked before the digit test too, so that both halves of the answer look at the same byte.
    c &= 0xFF;
    return (c >= '0' && c <= '9') || (kByteClasses.v[c] & CHR_BYTE_ALPHA) != 0;
}
uint32_t chr_ByteToLower(uint32_t c)
{
    return kByteLower.v[c & 0xFF];
}
uint32_t chr_ByteToUpper(uint32_t c)
{
    return kByteUpper.v[c & 0xFF];
}

// ---- Unicode classes and case -------------------------------------------------------------------

namespace {

// The row of a table sorted by first code point whose range holds c on its step (step 0: the
// first code point alone), or NULL.
template <typename Row>
const Row *chr_FindRow(const Row *table, uint32_t rows, uint32_t c)
{
    // The rows must be sorted and must not overlap, since one candidate row is examined. This test
    // also establishes that table[0].first <= c, which the search needs for its starting lo of 0.
    if (!table || rows == 0 || c < table[0].first || c > table[rows - 1].last) return nullptr;
    uint32_t lo = 0, hi = rows;  // the last row whose first <= c
    // Throughout the loop table[lo].first <= c, and hi is either the row count or a row that
    // starts above c.
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].first <= c)
            lo = mid;
        else
            hi = mid;
    }
    const Row &r = table[lo];
    if (c > r.last) return nullptr;
    // Step 0 is tested first because it would divide by zero below. With first 0x100 and step 2,
    // 0x102 is in the row (2 % 2 = 0) and 0x103 is not.
    bool on = r.step == 0 ? c == r.first : r.step == 1 || (c - r.first) % r.step == 0;
    return on ? &r : nullptr;
}

}  // namespace

int32_t chr_InRangeTable(const ChrRangeRow *table, uint32_t rows, uint32_t c)
{
    return chr_FindRow(table, rows, c) != nullptr;
}

uint32_t chr_ConvertByTable(const ChrCaseRow *table, uint32_t rows, uint32_t c)
{
    const ChrCaseRow *r = chr_FindRow(table, rows, c);
    // The addition is modulo 2^32, so negative deltas work: with delta -1, 0x101 + 0xFFFFFFFF
    // gives 0x100. A code point without a row maps to itself.
    return r ? c + static_cast<uint32_t>(r->delta) : c;
}

int32_t chr_UniIsAlpha(uint32_t c)
{
    return uniClass(c, CHR_UNI_ALPHA, chr_UniAlphaTable, chr_UniAlphaRows);
}
int32_t chr_UniIsLower(uint32_t c)
{
    return uniClass(c, CHR_UNI_LOWER, chr_UniLowerTable, chr_UniLowerRows);
}
int32_t chr_UniIsUpper(uint32_t c)
{
    return uniClass(c, CHR_UNI_UPPER, chr_UniUpperTable, chr_UniUpperRows);
}
int32_t chr_UniIsCntrl(uint32_t c)
{
    return uniClass(c, CHR_UNI_CNTRL, chr_UniCntrlTable, chr_UniCntrlRows);
}
int32_t chr_UniIsDigit(uint32_t c)
{
    return uniClass(c, CHR_UNI_DIGIT, chr_UniDigitTable, chr_UniDigitRows);
}
int32_t chr_UniIsXDigit(uint32_t c)
{
    return uniClass(c, CHR_UNI_XDIGIT, chr_UniXDigitTable, chr_UniXDigitRows);
}
int32_t chr_UniIsPunct(uint32_t c)
{
    return uniClass(c, CHR_UNI_PUNCT, chr_UniPunctTable, chr_UniPunctRows);
}
int32_t chr_UniIsSpace(uint32_t c)
{
    return uniClass(c, CHR_UNI_SPACE, chr_UniSpaceTable, chr_UniSpaceRows);
}
int32_t chr_UniIsGraph(uint32_t c)
{
    // White space is excluded first, then printable or combining is enough. The range tables below
    // must apply the same rule as the flags here.
    if (c < 256) {
        uint16_t f = chr_UniLatinFlags[c];
        return !(f & CHR_UNI_SPACE) && (f & (CHR_UNI_PRINTABLE | CHR_UNI_COMBINING)) != 0;
    }
    return !chr_InRangeTable(chr_UniSpaceTable, chr_UniSpaceRows, c) &&
           (chr_InRangeTable(chr_UniPrintableTable, chr_UniPrintableRows, c) ||
            chr_InRangeTable(chr_UniCombiningTable, chr_UniCombiningRows, c));
}
int32_t chr_UniIsPrint(uint32_t c)
{
    // Graph leaves out white space, so the plain space is let in by hand. Other space characters
    // remain non-printing.
    return c == 0x20 || chr_UniIsGraph(c);
}
int32_t chr_UniIsAlnum(uint32_t c)
{
    // This goes by the numeric class, not the digit class of chr_UniIsDigit, so the two need not
    // agree on a character.
    if (c < 256) return (chr_UniLatinFlags[c] & (CHR_UNI_ALPHA | CHR_UNI_NUMERIC)) != 0;
    return chr_InRangeTable(chr_UniAlphaTable, chr_UniAlphaRows, c) ||
           chr_InRangeTable(chr_UniNumericTable, chr_UniNumericRows, c);
}
uint32_t chr_UniToLower(uint32_t c)
{
    return uniLower(c);
}
uint32_t chr_UniToUpper(uint32_t c)
{
    return uniUpper(c);
}
uint32_t chr_UniFold(uint32_t c)
{
    return uniFold(c);
}

// ---- Mode-dependent --------------------------------------------------------------------------------

int32_t chr_IsGraph(uint32_t c)
{
    // In UTF-8 mode c is a full code point; in 8-bit mode the byte function cuts it to its low
    // byte. The same holds for the four functions that follow.
    return g_utf8Mode ? chr_UniIsGraph(c) : chr_ByteIsGraph(c);
}
int32_t chr_IsAlpha(uint32_t c)
{
    return g_utf8Mode ? chr_UniIsAlpha(c) : chr_ByteIsAlpha(c);
}
int32_t chr_IsAlnum(uint32_t c)
{
    return g_utf8Mode ? chr_UniIsAlnum(c) : chr_ByteIsAlnum(c);
}
uint32_t chr_ToLower(uint32_t c)
{
    return g_utf8Mode ? uniLower(c) : chr_ByteToLower(c);
}
uint32_t chr_ToUpper(uint32_t c)
{
    return g_utf8Mode ? uniUpper(c) : chr_ByteToUpper(c);
}

void chr_EncodeChar(char *buffer, uint32_t c)
{
    // The buffer needs five bytes in UTF-8 mode, four for the character and one for the
    // terminator, and two in 8-bit mode.
    if (g_utf8Mode) {
        chr_Utf8Encode(buffer, c);
        return;
    }
    // An 8-bit string cannot hold a larger value; cutting it to its low byte would name another character.
    buffer[0] = static_cast<char>(c <= 0xFF ? c : '?');
    buffer[1] = 0;
}

void chr_StrToLower(char *s)
{
    chr_StrToLowerEnc(s, g_utf8Mode ? ENCODING_UTF8 : ENCODING_ISO8859_1);
}

void chr_StrToUpper(char *s)
{
    if (!s) return;
    if (g_utf8Mode)
        utf8MapInPlace<false>(s);
    else
        byteMapInPlace<false>(s);
}

void chr_StrToLowerEnc(char *s, Encoding enc)
{
    // Null is accepted, and an encoding other than the two tested here leaves the string as it is.
    if (!s) return;
    if (enc == ENCODING_UTF8)
        utf8MapInPlace<true>(s);
    else if (enc == ENCODING_ISO8859_1)
        byteMapInPlace<true>(s);
}

int32_t chr_StrCaseCmp(const char *a, const char *b)
{
    return g_utf8Mode ? chr_Utf8StrCaseCmp(a, b) : chr_ByteStrCaseCmp(a, b);
}

int32_t chr_StrNCaseCmp(const char *a, const char *b, uint32_t n)
{
    return g_utf8Mode ? chr_Utf8StrNCaseCmp(a, b, n) : chr_ByteStrNCaseCmp(a, b, n);
}

int32_t chr_StrCompare(const char *a, const char *b, uint32_t caseSensitive)
{
    // The hook receives exactly 1 or 0, whatever non-zero value the caller passed. Callers should
    // use just the sign of the result, as the 8-bit branch may return differences larger than 1.
    if (g_utf8Mode) return g_collate(a, b, caseSensitive ? 1 : 0);
    return caseSensitive ? std::strcmp(a, b) : chr_ByteStrCaseCmp(a, b);
}

int32_t chr_CodePointCompare(const char *a, const char *b, int32_t caseSensitive)
{
    const uint8_t *ua = ubytes(a), *ub = ubytes(b);
    const uint8_t *aEnd = ua + std::strlen(a), *bEnd = ub + std::strlen(b);
    return caseSensitive ? compareRanges<identity>(ua, ub, aEnd, bEnd) : compareRanges<uniFold>(ua, ub, aEnd, bEnd);
}

// ---- UTF-8 primitives --------------------------------------------------------------------------------

uint32_t chr_Utf8Decode(const char *s, uint32_t *pos)
{
    const uint8_t *p = ubytes(s) + *pos;
    uint32_t value = *p++, n = 1;
    // The text must be zero-terminated: the terminator is no continuation byte and so ends the
    // loop. At the terminator itself nothing beyond it is read, yet *pos still moves on by one, so
    // the caller has to stop on a result of 0.
    if (value != 0)
        while (isCont(*p)) {
            value = value * 64 + *p++;
            n++;
        }
    *pos += n;
    if (n > 6) return '?';
    return value - kUtf8Offsets[n - 1];
}

int32_t chr_Utf8Encode(char *buffer, uint32_t c)
{
    uint8_t *b = ubytes(buffer);
    // A value beyond Unicode is replaced by "?" and reported with 0. The buffer must hold five
    // bytes for the longest form and its terminator.
    if (c > 0x10FFFF) {
        b[0] = '?';
        b[1] = 0;
        return 0;
    }
    b[encodeUtf8(b, c)] = 0;
    return 1;
}

uint32_t chr_Utf8DecodeLenient(const char *p, const char *end, uint32_t *c)
{
    uint32_t value = 0, len = 0;
    // At the end the length is 0 and the value 0, so a loop that steps by the length must test for
    // the end itself. The c pointer may be null.
    if (p < end) len = decodeLenient(ubytes(p), ubytes(end), &value);
    if (c) *c = value;
    return len;
}

const char *chr_Utf8Next(const char *p, const char *end)
{
    uint32_t c;
    return p + chr_Utf8DecodeLenient(p, end, &c);
}

const char *chr_Utf8Prev(const char *start, const char *p)
{
    if (p <= start) return start;
    // Steps back over the whole run of continuation bytes, however long, but not before start. On
    // broken text this is no mirror of chr_Utf8Next: from the end of 61 80 80 it goes to 61 at
    // once, while going forward takes three steps.
    const char *q = p - 1;
    while (q > start && isCont(static_cast<uint8_t>(*q))) q--;
    return q;
}

uint32_t chr_Utf8CountRange(const char *p, const char *end)
{
    uint32_t count = 0;
    while (p < end) {
        // A shortcut with the same result as decoding, since bytes below C0 have length 1 there.
        // Stray continuation bytes thus count as one character each.
        if (static_cast<uint8_t>(*p) < 0xC0)
            p++;
        else
            p = chr_Utf8Next(p, end);
        count++;
    }
    return count;
}

int32_t chr_Utf8CharsToBytes(const char *s, int32_t n)
{
    const uint8_t *p = ubytes(s);
    int32_t pos = 0;
    // A zero byte does not stop the count, so s must hold at least n characters. At most three
    // continuation bytes join a character: for 61 C3 A9 and n = 2 the offset goes 1, 2, then 3
    // over A9.
    for (int32_t i = 0; i < n; i++) {
        pos++;
        for (int k = 0; k < 3 && isCont(p[pos]); k++) pos++;
    }
    return pos;
}

int32_t chr_Utf8BytesToChars(const char *s, int32_t n)
{
    const uint8_t *p = ubytes(s);
    int32_t pos = 0, count = 0;
    // A character that n cuts in the middle still counts as one: for 61 C3 A9 and n = 2 the answer
    // is 2.
    while (pos < n) {
        count++;
        pos++;
        for (int k = 0; k < 3 && pos < n && isCont(p[pos]); k++) pos++;
    }
    return count;
}

int32_t chr_Utf8IsLegal(const char *seq, uint32_t length)
{
    const uint8_t *s = ubytes(seq);
    if (length == 1) return s[0] < 0x80;
    // The length is taken as given and not compared with what the lead byte announces; callers
    // derive it from the lead through kTrailing.
    if (length < 2 || length > 4) return 0;
    uint8_t lead = s[0];
    if (lead < 0xC2 || lead > 0xF4) return 0;
    for (uint32_t i = 1; i < length; i++)
        if (!isCont(s[i])) return 0;
    uint8_t second = s[1];
    // The second byte decides these four leads. E0 and F0 with a smaller one would be overlong, ED
    // above 9F would give a surrogate (ED A0 80 is D800), and F4 above 8F would pass 10FFFF.
    switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return 1;
    }
}

int32_t chr_Utf8Validate(const char *buf, uint32_t n, uint32_t *count)
{
    const uint8_t *s = ubytes(buf);
    uint32_t pos = 0, chars = 0;
    while (pos < n) {
        uint32_t run = pos;
        while (n - pos >= 16 && !((load64(s + pos) | load64(s + pos + 8)) & kHighBits)) pos += 16;
        while (pos < n && s[pos] < 0x80) pos++;
        // In an ASCII run bytes and characters are the same number, so the run is counted in one
        // go.
        chars += pos - run;
        if (pos >= n) break;
        uint8_t lead = s[pos];
        // The common two- and three-byte forms first; these tests are those of the general path.
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (n - pos < 2 || !isCont(s[pos + 1])) break;
            pos += 2;
            chars++;
            continue;
        }
        // E0 and ED are left to the general path, because their second byte has a narrower range
        // than a plain continuation byte.
        if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
            if (n - pos < 3 || !isCont(s[pos + 1]) || !isCont(s[pos + 2])) break;
            pos += 3;
            chars++;
            continue;
        }
        // A stray continuation byte gets length 1 here and fails in chr_Utf8IsLegal, as do the
        // five- and six-byte forms. The length is compared with the remaining bytes first, so that
        // a cut-off character is not read past n.
        uint32_t len = 1u + kTrailing.v[lead];
        if (len > n - pos || !chr_Utf8IsLegal(buf + pos, len)) break;
        uint32_t value = 0;
        for (uint32_t i = 0; i < len; i++) value = value * 64 + s[pos + i];
        value -= kUtf8Offsets[len - 1];
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) break;
        chars++;
        pos += len;
    }
    // Also set on failure, to the number of characters before the first bad one. An empty buffer
    // is valid with a count of 0.
    if (count) *count = chars;
    return pos == n;
}

uint32_t chr_Utf8CheckedCount(const char *buf, uint32_t n, uint32_t *invalid)
{
    uint32_t count = 0;
    int32_t ok = chr_Utf8Validate(buf, n, &count);
    if (invalid) *invalid = ok ? 0 : 1;
    // A result of 0 stands for both empty and invalid text; the invalid flag tells them apart.
    return ok ? count : 0;
}

uint32_t chr_Utf8Length(const char *s, uint32_t *invalid)
{
    return chr_Utf8CheckedCount(s, static_cast<uint32_t>(std::strlen(s)), invalid);
}

void chr_Utf8Sanitize(const char *src, char *dst)
{
    const uint8_t *s = ubytes(src);
    uint8_t *d = ubytes(dst);
    size_t n = std::strlen(src), pos = 0;
    // The output has the same byte length as the input, so dst needs strlen(src) + 1 bytes and may
    // be src itself, but must not overlap it in another way.
    while (pos < n) {
        uint8_t lead = s[pos];
        if (lead < 0x80) {
            d[pos++] = lead;
            continue;
        }
        size_t len = 1u + kTrailing.v[lead];
        if (len > n - pos || !chr_Utf8IsLegal(src + pos, static_cast<uint32_t>(len))) {
            d[pos++] = '?';
            continue;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < len; i++) value = value * 64 + s[pos + i];
        value -= kUtf8Offsets[len - 1];
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            std::memset(d + pos, '?', len);
        else if (d != s)
            std::memcpy(d + pos, s + pos, len);
        pos += len;
    }
    d[n] = 0;
}

// ---- Case-insensitive comparison and search -------------------------------------------------------

int32_t chr_ByteStrCaseCmp(const char *a, const char *b)
{
    // Identical pointers are equal without being read, so two nulls compare equal; a single null
    // is not allowed.
    if (a == b) return 0;
    const uint8_t *ua = ubytes(a), *ub = ubytes(b);
    for (;; ua++, ub++) {
        // Comparing in upper case affects the order, not just equality: 'a' counts as 41 and sorts
        // before '_' (5F), which a lower-case comparison would reverse.
        int32_t ca = kByteUpper.v[*ua], cb = kByteUpper.v[*ub];
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
}

int32_t chr_ByteStrNCaseCmp(const char *a, const char *b, uint32_t n)
{
    if (a == b) return 0;
    const uint8_t *ua = ubytes(a), *ub = ubytes(b);
    // The limit n is in bytes, and a terminator reached earlier on both sides ends the comparison
    // as equal.
    for (; n > 0; n--, ua++, ub++) {
        int32_t ca = kByteUpper.v[*ua], cb = kByteUpper.v[*ub];
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

int32_t chr_ByteMemCaseCmp(const char *a, const char *b, uint32_t n)
{
    const uint8_t *ua = ubytes(a), *ub = ubytes(b);
    // Reports equal or different, with no order, and does not stop at a zero byte, so both blocks
    // must have n readable bytes.
    for (uint32_t i = 0; i < n; i++)
        if (kByteLower.v[ua[i]] != kByteLower.v[ub[i]]) return 1;
    return 0;
}

int32_t chr_Utf8RangeCaseCmp(const char *a, const char *b, const char *aEnd, const char *bEnd)
{
    return compareRanges<uniFold>(ubytes(a), ubytes(b), ubytes(aEnd), ubytes(bEnd));
}

int32_t chr_Utf8MemCaseCmp(const char *a, const char *b, uint32_t n)
{
    if (a == b) return 0;
    return chr_Utf8RangeCaseCmp(a, b, a + n, b + n);
}

int32_t chr_Utf8StrCaseCmp(const char *a, const char *b)
{
    if (a == b) return 0;
    return chr_Utf8RangeCaseCmp(a, b, a + std::strlen(a), b + std::strlen(b));
}

int32_t chr_Utf8StrNCaseCmp(const char *a, const char *b, uint32_t n)
{
    if (a == b) return 0;
    // The limit is in bytes, not characters. A character cut by it is compared byte by byte, as
    // the lenient decoding treats an incomplete form.
    return chr_Utf8RangeCaseCmp(a, b, a + strnlen(a, n), b + strnlen(b, n));
}

const char *chr_FindNoCase(const char *haystack, const char *needle, uint32_t hayBytes, uint32_t needleBytes,
                           Encoding enc)
{
    // An empty needle counts as not found, unlike with strstr. The byte and UTF-8 branches both
    // rely on a first character being there.
    if (needleBytes == 0) return nullptr;
    const uint8_t *h = ubytes(haystack), *hEnd = h + hayBytes;
    const uint8_t *nd = ubytes(needle);
    if (enc == ENCODING_UTF8) {
        uint32_t first;
        uint32_t firstLen = decodeLenient(nd, nd + needleBytes, &first);
        first = uniLower(first);
        // The first character is matched through uniLower and the remainder through case folding
        // over this many bytes, so apart from its first character a match has the needle's byte
        // length. A needle of one character leaves 0, and the empty remainder compares equal.
        uint32_t rest = needleBytes - firstLen;
        while (h < hEnd) {
            uint32_t c;
            uint32_t len = decodeLenient(h, hEnd, &c);
            if (uniLower(c) == first) {
                // Later positions have even fewer bytes left, so the search can end here instead
                // of moving on.
                if (static_cast<size_t>(hEnd - (h + len)) < rest) return nullptr;
                if (chr_Utf8MemCaseCmp(reinterpret_cast<const char *>(h + len), needle + firstLen, rest) == 0)
                    return reinterpret_cast<const char *>(h);
            }
            h += len;
        }
        return nullptr;
    }
    // Keeps last from falling before the haystack. With 5 bytes and a needle of 3, last is offset
    // 2 and the starts 0 to 2 are tried.
    if (hayBytes < needleBytes) return nullptr;
    uint8_t first = kByteLower.v[nd[0]];
    for (const uint8_t *last = hEnd - needleBytes; h <= last; h++)
        if (kByteLower.v[*h] == first &&
            chr_ByteMemCaseCmp(reinterpret_cast<const char *>(h + 1), needle + 1, needleBytes - 1) == 0)
            return reinterpret_cast<const char *>(h);
    return nullptr;
}

// ---- Conversions ------------------------------------------------------------------------------------

void chr_Utf8ToLatin1Buf(const char *src, char *dst, int32_t n, const char **pos)
{
    // A count of zero or less gives an empty string and leaves *pos alone. Otherwise dst needs n +
    // 1 bytes at most and may be src.
    if (n <= 0) {
        dst[0] = 0;
        return;
    }
    utf8ToLatin1(ubytes(src), ubytes(dst), static_cast<size_t>(n), pos);
}

void chr_Utf8ToLatin1(const char *src, char *dst, uint32_t len)
{
    // Length 0 means "up to the terminator", so an empty part of a longer string cannot be asked
    // for this way.
    size_t n = len ? len : std::strlen(src);
    if (n == 0)
        dst[0] = 0;
    else
        utf8ToLatin1(ubytes(src), ubytes(dst), n, nullptr);
}

char *chr_Utf8ToLatin1Alloc(const char *src, const char **pos)
{
    if (!src) return nullptr;
    // The caller owns the result and releases it with chr_FreeString. A translated *pos points
    // into that block and is valid no longer than it.
    return utf8ToLatin1Dup(src, std::strlen(src), pos);
}

char *chr_Utf8ToLatin1Dup(const char *src, uint32_t len)
{
    if (!src) return nullptr;
    return utf8ToLatin1Dup(src, len ? len : std::strlen(src), nullptr);
}

void chr_Latin1ToUtf8(const char *src, char *dst, uint32_t len)
{
    // Here dst must be a separate buffer with room for twice the length plus one, because the text
    // can grow.
    latin1ToUtf8(ubytes(src), ubytes(dst), len ? len : std::strlen(src));
}

char *chr_Latin1ToUtf8Dup(const char *src, uint32_t len)
{
    if (!src) return nullptr;
    return latin1ToUtf8Dup(src, len ? len : std::strlen(src));
}

char *chr_ConvertEncoding(const char *src, Encoding from, Encoding to, const ChrTag *tags)
{
    if (!src) return nullptr;
    size_t len = 0;
    // The list may be null and otherwise must end with CHRTAG_END. The first length tag wins, and
    // a length of 0 falls back to strlen below.
    for (const ChrTag *t = tags; t && t->tag != CHRTAG_END; t++)
        if (t->tag == CHRTAG_LENGTH) {
            len = t->value;
            break;
        }
    if (len == 0) len = std::strlen(src);
    if (from == ENCODING_UTF8 && to == ENCODING_ISO8859_1) return utf8ToLatin1Dup(src, len, nullptr);
    if (from == ENCODING_ISO8859_1 && to == ENCODING_UTF8) return latin1ToUtf8Dup(src, len);
    // Null is returned for equal encodings as well, not as a copy, so the caller must handle null
    // both for an unsupported pair and for a failed allocation.
    return nullptr;
}

void chr_FreeString(char *s)
{
    // Pairs with the malloc in the two Dup helpers; null is accepted, as free ignores it.
    std::free(s);
}
