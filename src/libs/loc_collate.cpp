// Collation of UTF-8 strings over U+0000 .. U+024F. Characters are first compared by the
// primary weight of their base letters, which ignores accents and case; when that finds the
// strings equal, the first pair of different characters that share a base (e vs é) decides,
// else the shorter string sorts first. A string that is not valid UTF-8, or a character beyond
// the table at a position the comparison reaches, makes the strings compare equal.
//
// The order is constant data (loc_collate_data.cpp, written by tools/gen_collation.py), so there
// is nothing to set up: plug-in threads may compare strings at any time.
#include "libs/loc.h"
#include "libs/loc_collate_data.h"

#include "vm/chr.h"

namespace {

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

}  // namespace

int32_t loc_CollateCompare(const char *a, const char *b, int32_t caseSensitive)
{
    uint32_t invalidA = 0, invalidB = 0;
    const uint32_t lengthA = chr_Utf8Length(a, &invalidA);
    if (invalidA)
        return 0;
    const uint32_t lengthB = chr_Utf8Length(b, &invalidB);
    if (invalidB)
        return 0;
    const uint16_t *weight = loc_CollateWeight[caseSensitive ? 1 : 0];
    const uint16_t *primary = loc_CollatePrimary[caseSensitive ? 1 : 0];
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    const uint32_t n = lengthA < lengthB ? lengthA : lengthB;
    bool tieSet = false;
    int32_t tie = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t ca = decode(pa), cb = decode(pb);
        if (ca >= LOC_COLLATE_SIZE || cb >= LOC_COLLATE_SIZE)
            return 0;
        if (ca == cb)
            continue;
        if (!tieSet && loc_CollateBase[ca] == loc_CollateBase[cb]) {
            tieSet = true;
            tie = weight[ca] < weight[cb] ? -1 : weight[ca] > weight[cb] ? 1 : 0;
        }
        if (primary[ca] != primary[cb])
            return primary[ca] < primary[cb] ? -1 : 1;
    }
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    return tie;
}
