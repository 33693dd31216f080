// Counting characters, searching forward and backward, prefixes, suffixes and splitting. The hot
// loops look at eight bytes at a time where they can; every search makes one pass.
#include <bit>
#include <cstring>

#include "libs/string/str.h"

namespace {

// kOnes has bit 0 of every byte set and kHigh has bit 7. Multiplying a byte value by kOnes copies
// it into all eight bytes, which is how str_PrepareSearch builds swarA and swarB.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// Needs eight readable bytes at p, but no alignment, thanks to memcpy. Which byte ends up lowest
// depends on the host, so callers only count marks or ask whether there are any; they never derive
// a position from the word.
inline uint64_t load64(const uint8_t *p)
{
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

// Bit 7 of every byte that is zero (the classic test: no false answer to "is there any").
inline uint64_t zeroBytes(uint64_t x)
{
    // A borrow can also mark a 0x01 byte just above a real zero byte: the bytes 00 01 are both
    // marked on a little-endian host. So use the result only as zero or nonzero, never to count or
    // locate.
    return (x - kOnes) & ~x & kHigh;
}

// Bit 7 of every continuation byte (10xxxxxx).
inline uint64_t continuationBytes(uint64_t x)
{
    // The shift puts each byte's bit 6 where bit 7 is, so a mark survives only if bit 6 is clear:
    // 0xA9 is marked, 0xC3 is not. Bits crossing into the next byte land in bit 0 and are masked
    // off, so the marks are exact and can be counted.
    return x & ~(x << 1) & kHigh;
}

inline bool isCont(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

inline const uint8_t *ub(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}

// Reports a length of at least 1 even when the decoder consumes nothing, so loops that advance by
// *len cannot stall on malformed bytes.
uint32_t decodeAt(const uint8_t *p, const uint8_t *end, uint32_t *len)
{
    uint32_t c = 0;
    *len = chr_Utf8DecodeLenient(reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(end), &c);
    if (*len == 0)
        *len = 1;
    return c;
}

}  // namespace

// Counts the bytes that do not continue a character, so nothing is decoded: "aé" is three bytes
// less one continuation byte, which gives 2. Malformed text still gets a count.
uint32_t str_CountChars(const char *s, size_t n)
{
    const uint8_t *p = ub(s);
    size_t i = 0, cont = 0;
    for (; i + 8 <= n; i += 8)
        cont += size_t(std::popcount(continuationBytes(load64(p + i))));
    for (; i < n; i++)
        cont += isCont(p[i]);
    return uint32_t(n - cont);
}

// Gives the byte offset where character number chars (from 0) starts, or n if the text ends first.
// For "aéb" and 2, the lead bytes at 0 and 1 bring left down to 0, the byte at 2 is a
// continuation, and 3 is returned.
size_t str_CharsToBytes(const char *s, size_t n, uint32_t chars)
{
    const uint8_t *p = ub(s);
    size_t i = 0;
    uint64_t left = chars;
    // Whole words whose characters all start before the one wanted are skipped by counting.
    while (i + 8 <= n) {
        const uint64_t starts = 8 - uint64_t(std::popcount(continuationBytes(load64(p + i))));
        // With starts equal to left the word is still skipped: left becomes 0 and the answer is
        // the next lead byte, after any continuation bytes that finish the last character.
        if (starts > left)
            break;
        left -= starts;
        i += 8;
    }
    for (; i < n; i++) {
        if (isCont(p[i]))
            continue;
        if (left == 0)
            return i;
        left--;
    }
    return n;
}

// Keeps the needle pointer without copying, so the needle's bytes must outlive s. Case-sensitive
// and empty needles return before the tables are filled, because str_FindNext handles both without
// them.
void str_PrepareSearch(StrSearch *s, const char *needle, size_t needleLen, uint32_t caseSensitive, Encoding enc)
{
    s->needle = needle;
    s->needleLen = needleLen;
    s->caseSensitive = caseSensitive;
    s->enc = enc;
    s->first = 0;
    s->firstLen = 1;
    s->swarUsable = 0;
    s->swarA = s->swarB = 0;
    std::memset(s->candidate, 0, sizeof s->candidate);
    if (caseSensitive || needleLen == 0)
        return;
    const uint8_t *nd = ub(needle);
    uint32_t ascii[256];
    uint32_t asciiCount = 0;
    if (enc == ENCODING_UTF8) {
        s->first = chr_UniToLower(decodeAt(nd, nd + needleLen, &s->firstLen));
        for (uint32_t b = 0; b < 0x80; b++)
            if (chr_UniToLower(b) == s->first) {
                s->candidate[b] = 1;
                ascii[asciiCount++] = b;
            }
        // Any character outside ASCII may lower-case to the first one (U+212A to "k").
        for (uint32_t b = 0x80; b < 0x100; b++)
            s->candidate[b] = 1;
    } else {
        s->first = chr_ByteToLower(nd[0]);
        for (uint32_t b = 0; b < 0x100; b++)
            if (chr_ByteToLower(b) == s->first) {
                s->candidate[b] = 1;
                ascii[asciiCount++] = b;
            }
    }
    // Two words are enough for a pair such as "K" and "k". With more than two matching bytes the
    // word test would skip real candidates, so swarUsable stays 0 and the search relies on
    // candidate[] alone.
    if (asciiCount <= 2) {
        s->swarUsable = 1;
        // With no byte of its own the first word never matches: every byte of it has bit 7 set
        // and stands for the high bytes, which are tested apart.
        const uint64_t a = asciiCount > 0 ? ascii[0] : 0x80;
        const uint64_t b = asciiCount > 1 ? ascii[1] : a;
        s->swarA = a * kOnes;
        s->swarB = b * kOnes;
    }
}

// Returns 1 with the byte offset and byte length of the match, or 0 with *at and *len untouched.
// To go on searching, callers must add *len and not the needle's length, as the two can differ in
// UTF-8 without case.
int32_t str_FindNext(const StrSearch *s, const char *hay, size_t hayLen, size_t from, size_t *at, size_t *len)
{
    const size_t nl = s->needleLen;
    if (nl == 0 || from > hayLen)
        return 0;
    // Without case a UTF-8 match may take fewer bytes than the needle ("ß" for "ẞ").
    if (nl > hayLen - from && !(s->enc == ENCODING_UTF8 && !s->caseSensitive))
        return 0;
    if (s->caseSensitive) {
        const void *m = nl == 1 ? std::memchr(hay + from, s->needle[0], hayLen - from)
                                : memmem(hay + from, hayLen - from, s->needle, nl);
        if (!m)
            return 0;
        *at = size_t(static_cast<const char *>(m) - hay);
        *len = nl;
        return 1;
    }
    const uint8_t *h = ub(hay);
    const bool utf8 = s->enc == ENCODING_UTF8;
    const uint64_t highMask = utf8 ? kHigh : 0;
    size_t i = from;
    if (utf8) {
        // Only the first character may differ in byte length from the needle's; the remainder is
        // compared over the needle's own remaining byte count.
        const size_t rest = nl - s->firstLen;
        while (i < hayLen) {
            if (s->swarUsable) {
                while (i + 8 <= hayLen) {
                    const uint64_t x = load64(h + i);
                    // A word holding a non-ASCII byte also stops the skipping, since such a
                    // character has to be decoded before its lower case is known.
                    if (zeroBytes(x ^ s->swarA) | zeroBytes(x ^ s->swarB) | (x & highMask))
                        break;
                    i += 8;
                }
                if (i >= hayLen)
                    break;
            }
            const uint8_t b = h[i];
            if (b < 0x80) {
                if (!s->candidate[b]) {
                    i++;
                    continue;
                }
                // Any later candidate would leave even fewer bytes behind it, so a tail that is
                // too short here ends the whole search.
                if (hayLen - (i + 1) < rest)
                    return 0;
                if (chr_Utf8MemCaseCmp(hay + i + 1, s->needle + s->firstLen, uint32_t(rest)) == 0) {
                    *at = i;
                    *len = 1 + rest;
                    return 1;
                }
                i++;
                continue;
            }
            uint32_t cl = 1;
            const uint32_t c = decodeAt(h + i, h + hayLen, &cl);
            if (chr_UniToLower(c) == s->first) {
                if (hayLen - (i + cl) < rest)
                    return 0;
                if (chr_Utf8MemCaseCmp(hay + i + cl, s->needle + s->firstLen, uint32_t(rest)) == 0) {
                    *at = i;
                    *len = cl + rest;
                    return 1;
                }
            }
            i += cl;
        }
        return 0;
    }
    // Cannot wrap: for byte encodings, a needle longer than the rest of the text was refused at
    // the top.
    const size_t last = hayLen - nl;
    while (i <= last) {
        if (s->swarUsable) {
            // All eight bytes must be possible starting positions, that is, at most last; the
            // remaining few are tried one by one.
            while (i + 8 <= last + 1) {
                const uint64_t x = load64(h + i);
                if (zeroBytes(x ^ s->swarA) | zeroBytes(x ^ s->swarB))
                    break;
                i += 8;
            }
            if (i > last)
                break;
        }
        if (s->candidate[h[i]] && chr_ByteMemCaseCmp(hay + i + 1, s->needle + 1, uint32_t(nl - 1)) == 0) {
            *at = i;
            *len = nl;
            return 1;
        }
        i++;
    }
    return 0;
}

// Walks back from start one unit at a time, keeping the byte offset cand and the unit position pos
// in step, and returns pos at the first match or -1. The caller must ensure findUnits <= hayUnits
// and start >= 0. For "abcabc", "bc" and start 5, start is first lowered to 4, where the match is
// found.
int32_t str_ReverseFind(const char *hay, size_t hayLen, uint32_t hayUnits, const char *find, size_t findLen,
                        uint32_t findUnits, int32_t start, uint32_t caseSensitive, Encoding enc)
{
    const bool utf8 = enc == ENCODING_UTF8;
    if (int64_t(start) + findUnits > int64_t(hayUnits))
        start = int32_t(hayUnits - findUnits);
    size_t cand = str_UnitOffset(hay, hayLen, uint32_t(start), enc);
    int32_t pos = start;
    for (;;) {
        // The lowering of start counts units, and in UTF-8 that many units may take fewer bytes
        // than find has, so the byte room is checked before each comparison.
        if (hayLen - cand >= findLen) {
            int32_t diff;
            if (caseSensitive)
                diff = std::memcmp(hay + cand, find, findLen);
            else if (utf8)
                diff = chr_Utf8MemCaseCmp(hay + cand, find, uint32_t(findLen));
            else
                diff = chr_ByteMemCaseCmp(hay + cand, find, uint32_t(findLen));
            if (diff == 0)
                return pos;
        }
        if (cand == 0)
            return -1;
        cand = utf8 ? size_t(chr_Utf8Prev(hay, hay + cand) - hay) : cand - 1;
        pos--;
    }
}

// An empty prefix counts as no match.
int32_t str_StartsWith(const char *s, size_t n, const char *prefix, size_t pn, uint32_t caseSensitive, Encoding enc)
{
    if (pn == 0)
        return 0;
    if (caseSensitive)
        return pn <= n && std::memcmp(s, prefix, pn) == 0;
    if (enc != ENCODING_UTF8) {
        if (pn > n)
            return 0;
        for (size_t i = 0; i < pn; i++)
            if (chr_ByteToLower(ub(s)[i]) != chr_ByteToLower(ub(prefix)[i]))
                return 0;
        return 1;
    }
    // Each side advances by its own character length, so characters of different byte lengths can
    // match. That is why pn is not compared with n on this path.
    const uint8_t *a = ub(s), *aEnd = a + n, *b = ub(prefix), *bEnd = b + pn;
    while (b < bEnd) {
        if (a >= aEnd)
            return 0;
        uint32_t la, lb;
        const uint32_t ca = decodeAt(a, aEnd, &la), cb = decodeAt(b, bEnd, &lb);
        if (chr_UniToLower(ca) != chr_UniToLower(cb))
            return 0;
        a += la;
        b += lb;
    }
    return 1;
}

int32_t str_EndsWith(const char *s, size_t n, uint32_t sUnits, const char *suffix, size_t sn, uint32_t suffixUnits,
                     uint32_t caseSensitive, Encoding enc)
{
    if (sn == 0)
        return 0;
    if (caseSensitive)
        return sn <= n && std::memcmp(s + n - sn, suffix, sn) == 0;
    if (enc != ENCODING_UTF8) {
        if (sn > n)
            return 0;
        for (size_t i = 0; i < sn; i++)
            if (chr_ByteToLower(ub(s)[n - sn + i]) != chr_ByteToLower(ub(suffix)[i]))
                return 0;
        return 1;
    }
    // Keeps the unsigned subtraction below from wrapping.
    if (suffixUnits > sUnits)
        return 0;
    // What remains after skip has exactly as many characters as the suffix, so a prefix match
    // there covers it to the end.
    const size_t skip = str_CharsToBytes(s, n, sUnits - suffixUnits);
    return str_StartsWith(s + skip, n - skip, suffix, sn, 0, enc);
}

// Yields (offset, length) pairs into s, and always at least one. "a,,b" split at "," gives (0,1),
// (2,0), (3,1); with merge the run counts as one separator and gives (0,1), (3,1). A separator at
// the very start or end still yields an empty piece.
void str_Split(const char *s, size_t n, const char *sep, size_t sepLen, uint32_t merge,
               std::vector<std::pair<size_t, size_t>> *pieces)
{
    pieces->clear();
    size_t pos = 0, pieceStart = 0;
    // pos never exceeds n, so n - pos cannot wrap; an empty separator skips the loop and leaves s
    // as a single piece.
    while (sepLen > 0 && sepLen <= n - pos) {
        const void *m = sepLen == 1 ? std::memchr(s + pos, sep[0], n - pos) : memmem(s + pos, n - pos, sep, sepLen);
        if (!m)
            break;
        const size_t at = size_t(static_cast<const char *>(m) - s);
        pieces->emplace_back(pieceStart, at - pieceStart);
        pos = at + sepLen;
        if (merge)
            while (sepLen <= n - pos && std::memcmp(s + pos, sep, sepLen) == 0)
                pos += sepLen;
        pieceStart = pos;
    }
    pieces->emplace_back(pieceStart, n - pieceStart);
}
