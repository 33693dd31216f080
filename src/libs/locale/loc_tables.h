// The locale library's fixed data: languages with their ISO 639-1 codes and names, countries with
// their ISO 3166-1 codes, and the LANGUAGE_ and COUNTRY_ constants (tools/gen_locale.py writes
// loc_tables.cpp from tools/data/locale.txt).
#pragma once

#include <cstdint>

#include "vm/vm_const.h"

enum {
    LOC_LANGUAGE_ENGLISH = 0,
    LOC_LANGUAGE_UNKNOWN = 18,
    LOC_COUNTRY_UNKNOWN = 38,
    LOC_LANGUAGE_ROWS = 183,
    LOC_COUNTRY_ROWS = 233,
    LOC_CONSTANT_ROWS = 417,
};

struct LocLanguage {
    const char *code;     // ISO 639-1, lower case
    const char *native;   // UTF-8, or nullptr
    const char *english;  // the constant's name in lower case
    int32_t value;
};

struct LocCountry {
    const char *alpha2;
    const char *alpha3;
    int32_t value;
};

extern const LocLanguage loc_Languages[LOC_LANGUAGE_ROWS];
extern const LocCountry loc_Countries[LOC_COUNTRY_ROWS];
extern const ConstantRow loc_Constants[LOC_CONSTANT_ROWS + 1];
