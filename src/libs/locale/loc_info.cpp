// The system language and country from LANG, the language and country tables, the locale's
// conventions and date formatting.
//
// The conventions and FormatDate read the environment's locale through a locale object of their
// own (newlocale, nl_langinfo_l, strftime_l) instead of switching the process's locale with
// setlocale: the mixer, video and plug-in threads run meanwhile, and a process-wide switch would
// change how they format and convert text.
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/time/time_date.h"
#include "libs/locale/loc.h"
#include "libs/locale/loc_tables.h"
#include "vm/err/err_codes.h"

namespace {

void copyField(char *dst, size_t size, const char *src)
{
    if (!src)
        src = "";
    size_t n = std::strlen(src);
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The environment's locale for the categories in mask; the "C" locale when it names none that
// the system has, as setlocale(..., "") would leave it.
locale_t environmentLocale(int mask)
{
    locale_t l = newlocale(mask, "", static_cast<locale_t>(0));
    if (!l)
        l = newlocale(mask, "C", static_cast<locale_t>(0));
    return l;
}

}  // namespace

int32_t loc_LanguageByCode(const char *code)
{
    if (code)
        for (const LocLanguage &l : loc_Languages)
            if (std::strcmp(l.code, code) == 0)
                return l.value;
    return LOC_LANGUAGE_UNKNOWN;
}

int32_t loc_CountryByCode(const char *code)
{
    if (code) {
        const bool alpha2 = std::strlen(code) == 2;
        for (const LocCountry &c : loc_Countries)
            if (std::strcmp(alpha2 ? c.alpha2 : c.alpha3, code) == 0)
                return c.value;
    }
    return LOC_COUNTRY_UNKNOWN;
}

const LocLanguage *loc_LanguageById(int32_t language)
{
    for (const LocLanguage &l : loc_Languages)
        if (l.value == language)
            return &l;
    return nullptr;
}

const LocCountry *loc_CountryById(int32_t country)
{
    for (const LocCountry &c : loc_Countries)
        if (c.value == country)
            return &c;
    return nullptr;
}

const char *loc_LanguageNativeName(int32_t language)
{
    const LocLanguage *l = loc_LanguageById(language);
    return l ? l->native : nullptr;
}

const char *loc_LanguageEnglishName(int32_t language)
{
    const LocLanguage *l = loc_LanguageById(language);
    return l ? l->english : nullptr;
}

int32_t loc_GetSystemLanguage()
{
    const char *lang = std::getenv("LANG");
    if (!lang || std::strlen(lang) < 2)
        return LOC_LANGUAGE_UNKNOWN;
    const char code[3] = {lang[0], lang[1], 0};
    return loc_LanguageByCode(code);
}

int32_t loc_GetSystemCountry()
{
    const char *lang = std::getenv("LANG");
    const char *underscore = lang ? std::strchr(lang, '_') : nullptr;
    if (!underscore || !underscore[1] || !underscore[2])
        return LOC_COUNTRY_UNKNOWN;
    const char code[3] = {underscore[1], underscore[2], 0};
    return loc_CountryByCode(code);
}

void loc_GetLocaleInfo(LocaleInfo *info)
{
    std::memset(info, 0, sizeof *info);
    locale_t l = environmentLocale(LC_ALL_MASK);
    auto item = [&](nl_item what) { return l ? nl_langinfo_l(what, l) : ""; };
    copyField(info->decimalPoint, sizeof info->decimalPoint, item(RADIXCHAR));
    copyField(info->thousandSeparator, sizeof info->thousandSeparator, item(THOUSEP));
    // CRNCYSTR starts with where the symbol stands: "-" before the amount, "+" after it, "." in
    // place of the radix character.
    const char *currency = item(CRNCYSTR);
    if (currency && (currency[0] == '-' || currency[0] == '+' || currency[0] == '.'))
        currency++;
    copyField(info->currency, sizeof info->currency, currency);
    for (int i = 0; i < 7; i++) {
        copyField(info->days[i], LOCINFO_NAME_SIZE, item(DAY_1 + i));
        copyField(info->abDays[i], LOCINFO_NAME_SIZE, item(ABDAY_1 + i));
    }
    for (int i = 0; i < 12; i++) {
        copyField(info->months[i], LOCINFO_NAME_SIZE, item(MON_1 + i));
        copyField(info->abMonths[i], LOCINFO_NAME_SIZE, item(ABMON_1 + i));
    }
    copyField(info->dateTimeFormat, sizeof info->dateTimeFormat, item(D_T_FMT));
    copyField(info->dateFormat, sizeof info->dateFormat, item(D_FMT));
    copyField(info->shortDateFormat, sizeof info->shortDateFormat, item(D_FMT));
    copyField(info->timeFormat, sizeof info->timeFormat, item(T_FMT));
    copyField(info->language, sizeof info->language, loc_LanguageNativeName(loc_GetSystemLanguage()));
    if (l)
        freelocale(l);
}

int32_t loc_FormatDate(const char *format, const char *date, int32_t dst, char *out, uint32_t size)
{
    struct tm t;
    std::memset(&t, 0, sizeof t);
    if (time_ParseDate(date, &t, dst, 0) != 0)
        return ERR_INVALIDDATE;
    std::mktime(&t);
    out[0] = 0;
    locale_t l = environmentLocale(LC_TIME_MASK);
    size_t n = l ? strftime_l(out, size, format, &t, l) : std::strftime(out, size, format, &t);
    if (l)
        freelocale(l);
    if (n == 0)
        out[0] = 0;
    return 0;
}
