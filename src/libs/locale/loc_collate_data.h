// The collating order of U+0000 .. U+024F as constant data (tools/gen_collation.py writes
// loc_collate_data.cpp). Index [0] is the order that folds case, [1] the one that tells case apart.
#pragma once

#include <cstdint>

enum { LOC_COLLATE_SIZE = 592 };

// The base letter of each code point: the first character of its full decomposition, or the
// code point itself. Two bases lie beyond the table (U+03BC for U+00B5, U+02BC for U+0149) and
// one more (U+0292 for U+01EF): compare them, never index with them.
extern const uint16_t loc_CollateBase[LOC_COLLATE_SIZE];
// The weight of each code point; i sorts before j exactly when its weight is lower.
extern const uint16_t loc_CollateWeight[2][LOC_COLLATE_SIZE];
// The weight of the upper-case form of each code point's base (where that lies beyond the table:
// of the base, else of the code point's own upper-case form, else of the code point).
extern const uint16_t loc_CollatePrimary[2][LOC_COLLATE_SIZE];
