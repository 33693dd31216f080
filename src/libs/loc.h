// The locale library's services that lower subsystems use.
#pragma once

#include <cstdint>

// Compares two UTF-8 strings by the locale library's collation weights (one order for
// case-sensitive, one for case-insensitive comparison); negative, 0 or positive like strcmp.
// The locale library installs it as the character-set layer's collation at start-up
// (chr_SetCollateFunc), so that every string comparison in UTF-8 mode goes through it.
int32_t loc_CollateCompare(const char *a, const char *b, int32_t caseSensitive);
