// The locale library's services: the system language and country, the language and country
// tables, the locale's conventions, catalogs of translated strings, and the collating compare of
// UTF-8 strings.
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;
struct ConstantRow;
struct FileHandle;
struct LocLanguage;
struct LocCountry;
struct DirTreeNode;

// Compares two UTF-8 strings by the locale library's collation weights (one order for
// case-sensitive, one for case-insensitive comparison); negative, 0 or positive like strcmp.
// The locale library installs it as the character-set layer's collation at start-up
// (chr_SetCollateFunc), so that every string comparison in UTF-8 mode goes through it.
int32_t loc_CollateCompare(const char *a, const char *b, int32_t caseSensitive);

// ---- languages and countries ----

// The LANGUAGE_ value of the first two characters of LANG (compared case-sensitively with the
// ISO 639-1 codes), LANGUAGE_UNKNOWN (18) when LANG is unset or the code is unknown.
int32_t loc_GetSystemLanguage();
// The COUNTRY_ value of the two characters after the first "_" of LANG (an alpha-2 code, upper
// case), COUNTRY_UNKNOWN (38) when LANG is unset, has no "_" or the code is unknown.
int32_t loc_GetSystemCountry();
// The value of an ISO 639-1 code, or LANGUAGE_UNKNOWN.
int32_t loc_LanguageByCode(const char *code);
// The value of an alpha-2 code (exactly two characters) or an alpha-3 code (any other length),
// or COUNTRY_UNKNOWN.
int32_t loc_CountryByCode(const char *code);
// The table rows of a value, or NULL; for COUNTRY_UK the first of its two rows (GB/GBR).
const LocLanguage *loc_LanguageById(int32_t language);
const LocCountry *loc_CountryById(int32_t country);
// The native name (UTF-8) or NULL, and the English name (the constant's name in lower case) or
// NULL for an unknown value.
const char *loc_LanguageNativeName(int32_t language);
const char *loc_LanguageEnglishName(int32_t language);

// ---- the locale's conventions ----

enum {
    LOCINFO_LANGUAGE_SIZE = 128,
    LOCINFO_SEPARATOR_SIZE = 32,
    LOCINFO_NAME_SIZE = 80,
    LOCINFO_DATETIMEFORMAT_SIZE = 160,
    LOCINFO_FORMAT_SIZE = 80,
};

// Texts in the locale's own character set, each NUL-terminated and cut to its field.
struct LocaleInfo {
    char language[LOCINFO_LANGUAGE_SIZE];  // the native name of the system language, or empty
    char decimalPoint[LOCINFO_SEPARATOR_SIZE];
    char thousandSeparator[LOCINFO_SEPARATOR_SIZE];
    char currency[LOCINFO_SEPARATOR_SIZE];  // without its leading "-", "+" or "." position sign
    char days[7][LOCINFO_NAME_SIZE];         // Sunday first
    char months[12][LOCINFO_NAME_SIZE];
    char abDays[7][LOCINFO_NAME_SIZE];
    char abMonths[12][LOCINFO_NAME_SIZE];
    char dateTimeFormat[LOCINFO_DATETIMEFORMAT_SIZE];
    char dateFormat[LOCINFO_FORMAT_SIZE];
    char shortDateFormat[LOCINFO_FORMAT_SIZE];
    char timeFormat[LOCINFO_FORMAT_SIZE];
};

// Fills info from the locale the environment names (the "C" locale's values when it names
// none that exists). The process's own locale is not touched.
void loc_GetLocaleInfo(LocaleInfo *info);

// The date text of the time library (20 characters, as "01-Jan-2000 00:00:00") formatted by
// strftime in the environment's time locale, at most size - 1 bytes ("" when strftime gives
// nothing). dst is the daylight-saving flag (-1: libc decides). 0 or ERR_INVALIDDATE.
int32_t loc_FormatDate(const char *format, const char *date, int32_t dst, char *out, uint32_t size);

// ---- catalogs ----

struct Catalog;

// Opens the catalog of that name for the system language: from the directory tree linked into
// the applet when entries is given, else from the catalog folders. NULL when there is none (also
// for English and unknown languages, unusable files and a lack of memory).
Catalog *cat_Open(VMState *L, const char *name, int32_t version, const DirTreeNode *entries);
// The string for id in the script's current encoding, or def. The string lives as long as the
// catalog. cat NULL gives def.
const char *cat_GetString(Catalog *cat, int32_t id, const char *def);
void cat_Free(Catalog *cat);
// Parses a loaded catalog file (IFF or text); data must have 8 spare bytes behind size, which the
// parser may write. Takes the buffer (os_Alloc) on success; NULL and the buffer untouched when
// the file is no catalog or memory runs out.
Catalog *cat_Parse(uint8_t *data, uint32_t size);
// Opens folder/catalogs/language/name for reading (folder NULL: relative to the current one),
// language the native name when useNative is set and the language has one, else the English
// name. NULL when it does not open.
FileHandle *cat_OpenInFolder(const char *folder, const char *catalogs, const char *name, int32_t language,
                             int32_t useNative);
// The name of the first entry, depth first, whose name ends in ".catalog" (case ignored), or NULL.
const char *loc_FindCatalogEntry(const DirTreeNode *first);

// The player-wide open catalog, as the plug-in interface names it.
void loc_OpenCatalog(VMState *L, const char *name, int32_t version, const DirTreeNode *entries);
const char *loc_GetCatalogString(int32_t id, const char *def);
void loc_CloseCatalog();
// Changes whenever a catalog is opened or closed, so that what was made from the strings of one
// catalog is not taken for another's.
uint32_t loc_CatalogGeneration();

// ---- the script library ----

int32_t locale_Init(VMState *L);
const ConstantRow *locale_GetConstants();
// Shutdown's free-all routine: closes the open catalog.
void locale_FreeAll(VMState *L);
extern CommandRow locale_Commands[];
