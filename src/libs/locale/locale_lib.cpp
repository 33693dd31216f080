// The script library "locale": the system language and country, language and country codes,
// the locale's conventions, date formatting and the strings of the open catalog.
#include <cmath>
#include <unordered_map>

#include "core/player/plr_libregistry.h"
#include "libs/locale/loc.h"
#include "libs/locale/loc_tables.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

int32_t toInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

void setString(VMState *L, const char *key, const char *value)
{
    vm_PushCString(L, key);
    vm_PushCString(L, value);
    vm_SetTable(L, -3);
}

// t[key] = {0 = names[0], 1 = names[1], ...}
void setNames(VMState *L, const char *key, const char (*names)[LOCINFO_NAME_SIZE], int count)
{
    vm_PushCString(L, key);
    vm_NewTable(L);
    for (int i = 0; i < count; i++) {
        vm_PushCString(L, names[i]);
        vm_RawSetIndex(L, -2, i);
    }
    vm_SetTable(L, -3);
}

// OpenCatalog(name, [version or table])
int OpenCatalog(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    int32_t version = 0;
    const DirTreeNode *entries = nullptr;
    if (vm_Type(L, 2) == VT_TABLE) {
        // Catalog declarations of the applet pass the linked directory this way.
        vm_PushCString(L, "__direntries");
        vm_GetTable(L, 2);
        if (vm_Type(L, -1) == VT_LIGHTUSERDATA)
            entries = static_cast<const DirTreeNode *>(vm_ToUserdata(L, -1));
        vm_Pop(L, 1);
    } else if (vm_GetTop(L) >= 2) {
        version = toInt(aux_CheckNumber(L, 2));
    }
    loc_OpenCatalog(L, name, version, entries);
    return 0;
}

int CloseCatalog(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    loc_CloseCatalog();
    return 0;
}

// The script strings of the open catalog, kept so that asking again for a string pushes the
// same VM string instead of hashing and allocating it anew: a registry table id -> string, and
// beside it the catalog text each was made from. Opening or closing a catalog starts afresh, and
// a text that changed (the script's encoding switched) makes its string again.
struct StringCache {
    int32_t ref = AUX_REFNIL;
    const void *registry = nullptr;  // of the VM the table lives in
    uint32_t generation = 0;
    std::unordered_map<int32_t, const char *> texts;
};
StringCache g_cache;

void dropCache(VMState *L)
{
    if (g_cache.ref != AUX_REFNIL && g_cache.registry == vm_ToPointer(L, VM_REGISTRYINDEX))
        aux_ReleaseRef(L, VM_REGISTRYINDEX, g_cache.ref);
    g_cache.ref = AUX_REFNIL;
    g_cache.texts.clear();
}

// s = GetCatalogString(id, default)
int GetCatalogString(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = toInt(aux_CheckNumber(L, 1));
    const char *def = aux_CheckString(L, 2, nullptr);
    const char *s = loc_GetCatalogString(id, def);
    if (s == def) {
        vm_PushValue(L, 2);
        return 1;
    }
    if (g_cache.generation != loc_CatalogGeneration() || g_cache.ref == AUX_REFNIL ||
        g_cache.registry != vm_ToPointer(L, VM_REGISTRYINDEX)) {
        dropCache(L);
        vm_NewTable(L);
        g_cache.ref = aux_Ref(L, VM_REGISTRYINDEX);
        g_cache.registry = vm_ToPointer(L, VM_REGISTRYINDEX);
        g_cache.generation = loc_CatalogGeneration();
    }
    vm_RawGetIndex(L, VM_REGISTRYINDEX, g_cache.ref);
    const int cache = vm_GetTop(L);
    auto it = g_cache.texts.find(id);
    if (it != g_cache.texts.end() && it->second == s) {
        vm_RawGetIndex(L, cache, id);
        return 1;
    }
    vm_PushCString(L, s);
    vm_PushValue(L, -1);
    vm_RawSetIndex(L, cache, id);
    g_cache.texts[id] = s;
    return 1;
}

int GetSystemLanguage(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, loc_GetSystemLanguage());
    return 1;
}

int GetSystemCountry(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, loc_GetSystemCountry());
    return 1;
}

int IsUnicode(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, chr_GetEncoding() == ENCODING_UTF8 ? 1 : 0);
    return 1;
}

// {alpha2, alpha3} = GetCountryInfo(country)
int GetCountryInfo(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const LocCountry *c = loc_CountryById(toInt(aux_CheckNumber(L, 1)));
    vm_NewTable(L);
    setString(L, "alpha2", c ? c->alpha2 : "??");
    setString(L, "alpha3", c ? c->alpha3 : "???");
    return 1;
}

// {code, name} = GetLanguageInfo(language)
int GetLanguageInfo(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const LocLanguage *l = loc_LanguageById(toInt(aux_CheckNumber(L, 1)));
    vm_NewTable(L);
    setString(L, "code", l ? l->code : "??");
    setString(L, "name", l ? l->english : "unknown");
    return 1;
}

int GetLocaleInfo(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    LocaleInfo info;
    loc_GetLocaleInfo(&info);
    vm_NewTable(L);
    setString(L, "language", info.language);
    setString(L, "decimalpoint", info.decimalPoint);
    setString(L, "thousandseparator", info.thousandSeparator);
    setString(L, "currency", info.currency);
    setString(L, "datetimeformat", info.dateTimeFormat);
    setString(L, "timeformat", info.timeFormat);
    setString(L, "dateformat", info.dateFormat);
    setString(L, "shortdateformat", info.shortDateFormat);
    setNames(L, "days", info.days, 7);
    setNames(L, "abdays", info.abDays, 7);
    setNames(L, "months", info.months, 12);
    setNames(L, "abmonths", info.abMonths, 12);
    return 1;
}

// s = FormatDate(format, date, [dst])
int FormatDate(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const char *format = aux_CheckString(L, 1, nullptr);
    const char *date = aux_CheckString(L, 2, nullptr);
    const int32_t dst = toInt(aux_OptNumber(L, 3, -1));
    char out[256];
    if (int32_t err = loc_FormatDate(format, date, dst, out, sizeof out))
        return err;
    vm_PushCString(L, out);
    return 1;
}

}  // namespace

CommandRow locale_Commands[] = {
    {"OpenCatalog", OpenCatalog},
    {"CloseCatalog", CloseCatalog},
    {"GetCatalogString", GetCatalogString},
    {"GetSystemLanguage", GetSystemLanguage},
    {"GetSystemCountry", GetSystemCountry},
    {"IsUnicode", IsUnicode},
    {"GetCountryInfo", GetCountryInfo},
    {"GetLanguageInfo", GetLanguageInfo},
    {"GetLocaleInfo", GetLocaleInfo},
    {"FormatDate", FormatDate},
    {nullptr, nullptr},
};

int32_t locale_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, locale_Commands, 0);
    return plr_RegisterLibraryName(locale_Commands, "locale");
}

const ConstantRow *locale_GetConstants()
{
    return loc_Constants;
}

void locale_FreeAll(VMState *L)
{
    dropCache(L);
    loc_CloseCatalog();
}
