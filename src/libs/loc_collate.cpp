// Collation of UTF-8 strings. Until the locale library's weight tables exist this orders by code
// point, the character-set layer's own default, so installing it changes no order yet.
#include "libs/loc.h"

#include "vm/chr.h"

int32_t loc_CollateCompare(const char *a, const char *b, int32_t caseSensitive)
{
    return chr_CodePointCompare(a, b, caseSensitive);
}
