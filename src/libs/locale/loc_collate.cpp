// Collation of UTF-8 strings over U+0000 .. U+024F. Characters are first compared by the
// primary weight of their base letters, which ignores accents and case; when that finds the
// strings equal, the first pair of different characters that share a base (e vs é) decides,
// else the shorter string sorts first. A string that is not valid UTF-8, or a character beyond
// the table at a position the comparison reaches, makes the strings compare equal.
//
// The order is constant data (loc_collate_data.cpp, written by tools/gen_collation.py), so there
// is nothing to set up: plug-in threads may compare strings at any time.
#include "libs/locale/loc.h"
#include "libs/locale/loc_collate_data.h"


namespace {

inline bool isCont(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The code points a comparison looks at, kept while the string is validated: short strings,
// which are most of what gets sorted, are read once.
constexpr uint32_t kKept = 64;

// Walks a NUL-terminated string: false when it is not valid UTF-8 (the rules of
// chr_Utf8Validate: shortest forms, no surrogates, nothing above U+10FFFF). *count gets the
// number of characters, kept[] the first kKept of them, with every code point beyond the table
// stored as LOC_COLLATE_SIZE.
bool scan(const unsigned char *s, uint16_t *kept, uint32_t *count)
{
    uint32_t n = 0;
    for (;;) {
        const uint32_t lead = *s;
        uint32_t c;
        if (lead < 0x80) {
            if (lead == 0)
                break;
            c = lead;
            s++;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            if (!isCont(s[1]))
                return false;
            c = (lead & 0x1F) << 6 | (s[1] & 0x3F);
            s += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            const unsigned char second = s[1];
            if (!isCont(second) || !isCont(s[2]) || (lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
                return false;
            c = LOC_COLLATE_SIZE;
            s += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            const unsigned char second = s[1];
            if (!isCont(second) || !isCont(s[2]) || !isCont(s[3]) || (lead == 0xF0 && second < 0x90) ||
                (lead == 0xF4 && second > 0x8F))
                return false;
            c = LOC_COLLATE_SIZE;
            s += 4;
        } else {
            return false;
        }
        if (n < kKept)
            kept[n] = static_cast<uint16_t>(c < LOC_COLLATE_SIZE ? c : uint32_t(LOC_COLLATE_SIZE));
        n++;
    }
    *count = n;
    return true;
}

// The text has been validated: every sequence is a complete, legal UTF-8 form.
inline uint32_t decode(const unsigned char *&p)
{
    uint32_t c = *p++;
    if (c < 0x80)
        return c;
    if (c < 0xE0)
        return (c & 0x1F) << 6 | (*p++ & 0x3F);
    if (c < 0xF0) {
        c = (c & 0x0F) << 12 | (p[0] & 0x3Fu) << 6 | (p[1] & 0x3F);
        p += 2;
        return c;
    }
    c = (c & 0x07) << 18 | (p[0] & 0x3Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3F);
    p += 3;
    return c;
}

struct Step {
    bool tieSet = false;
    int32_t tie = 0;
};

// One position: 2 when the strings compare equal because a character lies beyond the table,
// else the primary difference (-1, 1) or 0 to go on, with the first tie noted on the way.
inline int32_t compareAt(uint32_t ca, uint32_t cb, const uint16_t *weight, const uint16_t *primary, Step &st)
{
    if (ca >= LOC_COLLATE_SIZE || cb >= LOC_COLLATE_SIZE)
        return 2;
    if (ca == cb)
        return 0;
    if (!st.tieSet && loc_CollateBase[ca] == loc_CollateBase[cb]) {
        st.tieSet = true;
        st.tie = weight[ca] < weight[cb] ? -1 : weight[ca] > weight[cb] ? 1 : 0;
    }
    if (primary[ca] != primary[cb])
        return primary[ca] < primary[cb] ? -1 : 1;
    return 0;
}

}  // namespace

int32_t loc_CollateCompare(const char *a, const char *b, int32_t caseSensitive)
{
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    uint16_t keptA[kKept], keptB[kKept];
    uint32_t lengthA = 0, lengthB = 0;
    if (!scan(pa, keptA, &lengthA) || !scan(pb, keptB, &lengthB))
        return 0;
    const uint16_t *weight = loc_CollateWeight[caseSensitive ? 1 : 0];
    const uint16_t *primary = loc_CollatePrimary[caseSensitive ? 1 : 0];
    const uint32_t n = lengthA < lengthB ? lengthA : lengthB;
    Step st;
    uint32_t i = 0;
    for (; i < n && i < kKept; i++) {
        const int32_t r = compareAt(keptA[i], keptB[i], weight, primary, st);
        if (r == 2)
            return 0;
        if (r)
            return r;
    }
    if (i < n) {
        // Longer strings: decode on from where the kept characters end.
        for (uint32_t k = 0; k < kKept; k++) {
            decode(pa);
            decode(pb);
        }
        for (; i < n; i++) {
            const int32_t r = compareAt(decode(pa), decode(pb), weight, primary, st);
            if (r == 2)
                return 0;
            if (r)
                return r;
        }
    }
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    return st.tie;
}
