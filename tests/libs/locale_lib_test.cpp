// The locale library's commands in a test's VM: the system language and country from LANG, the
// language and country tables against iso-codes, the conventions against `locale -k`, dates
// against `date`, and catalogs of both forms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <variant>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "libs/locale/loc.h"
#include "libs/locale/loc_tables.h"
#include "support/test_support.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// LANG for the test's lifetime, the LC_ variables that would outrank it unset.
struct ScopedLang {
    // Holds only the variables that had a value before. One that was absent gets no entry here, so
    // the destructor leaves it unset rather than setting it to "".
    std::map<std::string, std::string> saved;
    // A null lang leaves LANG itself unset, which is a different case from LANG=C. Scopes have to
    // end in the reverse order they began, because an inner one saves what the outer one has set.
    ScopedLang(const char *lang)
    {
        for (const char *v : {"LANG", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES",
                              "LANGUAGE", "TZ"}) {
            if (const char *s = std::getenv(v))
                saved[v] = s;
            // Unset even when it was not saved, so that the only locale variable a test sees is
            // the LANG given below.
            unsetenv(v);
        }
        if (lang)
            setenv("LANG", lang, 1);
        // TZ is fixed to UTC so that formatted dates do not depend on the machine's zone. tzset
        // makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Clears the whole list before putting the saved values back. Without the clearing, the LANG
    // and TZ set by the constructor would outlive a scope that began with them unset.
    ~ScopedLang()
    {
        for (const char *v : {"LANG", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES",
                              "LANGUAGE", "TZ"})
            unsetenv(v);
        for (auto &[k, v] : saved)
            setenv(k.c_str(), v.c_str(), 1);
        tzset();
    }
};

// Each test gets a fresh VM with the locale commands as globals, in UTF-8 mode. A ScopedLang in a
// test's body is gone before TearDown runs.
class Locale : public ::testing::Test {
protected:
    VMState *L = nullptr;
    // The encoding belongs to the process, not to the VM, so it is put back for the tests that
    // follow.
    Encoding savedMode = ENCODING_UTF8;
    void SetUp() override
    {
        savedMode = chr_GetEncoding();
        chr_SetEncoding(ENCODING_UTF8);
        L = vm_OpenState();
        vm_RegisterConstants(L, "locale", locale_GetConstants(), 0);
        // locale_Init finds the globals table on top of the stack. The stack is emptied
        // afterwards, so that tests start from index 1.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(locale_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // Needs the VM still open, hence before vm_CloseState.
        locale_FreeAll(L);
        vm_CloseState(L);
        plr_FreeLibraryRegistry();
        chr_SetEncoding(savedMode);
    }
    // Static because CallWithCode is a plain function pointer with no access to the fixture. It
    // carries the command's returned code past vm_PCall, which reports only raised errors.
    static inline int lastReturn = 0;
    // Runs inside the protected call with the command at index 1 and its arguments above it. With
    // two arguments the top is 3, so 3 - 1 = 2 are passed on. The call replaces them all with its
    // results, and the new top is therefore the number of results handed back.
    static int CallWithCode(VMState *S)
    {
        lastReturn = vm_Call(S, vm_GetTop(S) - 1, -1);
        return vm_GetTop(S);
    }
    // Calls a command with number and string arguments; the code (raised or returned) and the
    // stack left with the results from index 1.
    int Call(const char *name, std::initializer_list<std::variant<double, std::string>> args)
    {
        // Drops the results of the previous call, so strings and tables from it must be read
        // before the next Call.
        vm_SetTop(L, 0);
        vm_PushCClosure(L, CallWithCode, 0);
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        for (const auto &a : args) {
            // Strings are pushed with their length, so that a zero byte inside one does not cut it
            // short.
            if (auto *d = std::get_if<double>(&a))
                vm_PushNumber(L, *d);
            else
                vm_PushStringLen(L, std::get<std::string>(a).data(), std::get<std::string>(a).size());
        }
        // Reset because a command that raises never reaches the assignment in CallWithCode.
        lastReturn = 0;
        // The command counts as an argument of CallWithCode, hence the + 1. A raised code takes
        // precedence over a returned one.
        int raised = vm_PCall(L, int(args.size()) + 1, -1, 0);
        return raised ? raised : lastReturn;
    }
    double Num(const char *name)
    {
        // EXPECT rather than ASSERT, as gtest's ASSERT macros work only in functions that return
        // void.
        EXPECT_EQ(Call(name, {}), 0) << name;
        return vm_ToNumber(L, 1);
    }
    std::string Str(int index = 1) { return std::string(vm_ToString(L, index), vm_StringLength(L, index)); }
    // Reads one string field and leaves the stack as it was, so that several fields can be checked
    // after one Call. The table index must be absolute, since pushing the key shifts relative
    // ones. A value that is not a string comes back as its type number in angle brackets, which
    // makes a missing field fail visibly.
    std::string Field(const char *key, int table = 1)
    {
        vm_PushCString(L, key);
        vm_GetTable(L, table);
        std::string s = vm_Type(L, -1) == VT_STRING ? Str(vm_GetTop(L)) : "<" + std::to_string(vm_Type(L, -1)) + ">";
        vm_Pop(L, 1);
        return s;
    }
    // The default is what the command gives back for an id it cannot find, so "<default>" in an
    // expectation means there is no such string.
    std::string CatalogString(int id, const char *def = "<default>")
    {
        EXPECT_EQ(Call("getcatalogstring", {double(id), std::string(def)}), 0);
        return Str();
    }
};

TEST_F(Locale, SystemLanguageAndCountryFromLang)
{
    struct Case {
        const char *lang;
        double language, country;
    };
    // 18 and 38 are the values for an unknown language and country. The two halves are looked up
    // separately and with regard to case: "de_de.UTF-8" still yields language 1 but no country,
    // "DE_DE" country 9 but no language.
    const Case cases[] = {
        {"de_DE.UTF-8", 1, 9},  {"en_UK", 0, 0},        {nullptr, 18, 38}, {"C", 18, 38},
        {"POSIX", 18, 38},      {"de_de.UTF-8", 1, 38}, {"fr_CA", 4, 6},   {"DE_DE", 18, 9},
        {"ru_RU.KOI8-R", 17, 25}, {"sv", 7, 38},        {"x", 18, 38},     {"pt_BR@x", 6, 5},
    };
    for (const Case &c : cases) {
        ScopedLang lang(c.lang);
        EXPECT_EQ(Num("getsystemlanguage"), c.language) << (c.lang ? c.lang : "unset");
        EXPECT_EQ(Num("getsystemcountry"), c.country) << (c.lang ? c.lang : "unset");
    }
    // Value 0 has two rows in the country table, GB and UK. Both codes lead to 0, while the way
    // back from 0 gives the first row, GB.
    ScopedLang uk("en_UK");
    ASSERT_EQ(Call("getcountryinfo", {0.0}), 0);
    EXPECT_EQ(Field("alpha2"), "GB");
    EXPECT_EQ(Field("alpha3"), "GBR");
    EXPECT_EQ(loc_CountryByCode("UK"), 0);
    EXPECT_EQ(loc_CountryByCode("GBR"), 0);
    // Country codes are matched in capitals only, so "gb" gives the unknown value 38.
    EXPECT_EQ(loc_CountryByCode("gb"), 38);
}

TEST_F(Locale, IsUnicodeFollowsTheMode)
{
    // The same VM answers differently after the switch, so the mode must be read at each call and
    // not kept from locale_Init.
    EXPECT_EQ(Num("isunicode"), 1);
    chr_SetEncoding(ENCODING_ISO8859_1);
    EXPECT_EQ(Num("isunicode"), 0);
}

TEST_F(Locale, UnknownValuesGivePlaceholders)
{
    // 18 lies inside the range of languages, the others lie outside it: below, one past the last
    // of the 184 values, and far beyond.
    for (double v : {18.0, -1.0, 184.0, 1e9}) {
        ASSERT_EQ(Call("getlanguageinfo", {v}), 0);
        EXPECT_EQ(Field("code"), "??");
        EXPECT_EQ(Field("name"), "unknown");
    }
    for (double v : {38.0, -1.0, 233.0}) {
        ASSERT_EQ(Call("getcountryinfo", {v}), 0);
        EXPECT_EQ(Field("alpha2"), "??");
        EXPECT_EQ(Field("alpha3"), "???");
    }
    EXPECT_EQ(Call("getlanguageinfo", {}), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Call("getsystemlanguage", {1.0}), ERR_TOOMANYARGS);
}

// Every LANGUAGE_ and COUNTRY_ constant against the ISO code lists of iso-codes.
TEST_F(Locale, ConstantsAgreeWithIsoCodes)
{
    std::string names;
    int languages = 0, countries = 0;
    // The constant table ends with a row whose name is null.
    for (const ConstantRow *r = locale_GetConstants(); r->name; r++) {
        names += std::string(r->name) + " " + std::to_string(int(r->number)) + "\n";
        (std::string(r->name).rfind("LANGUAGE_", 0) == 0 ? languages : countries)++;
    }
    EXPECT_EQ(languages, 184);
    EXPECT_EQ(countries, 233);
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "names", names);
    int status = -1;
    const std::string expected = mvtest::run(
        "/usr/bin/python3 '" MV_SOURCE_DIR "/tests/libs/iso_codes_oracle.py' < '" + (dir / "names") + "'", &status);
    ASSERT_EQ(status, 0) << expected;
    std::istringstream in(expected);
    std::string kind, name, a, b;
    int value = 0, checked = 0;
    // Fields are split at white space, five to a record, and reading stops at the first record
    // that does not fit. The count after the loop is what notices an answer that is empty or
    // breaks off.
    while (in >> kind >> name >> value >> a >> b) {
        if (kind == "L") {
            ASSERT_EQ(Call("getlanguageinfo", {double(value)}), 0);
            EXPECT_EQ(Field("code"), a) << name;
            EXPECT_EQ(Field("name"), b) << name;
        } else {
            ASSERT_EQ(Call("getcountryinfo", {double(value)}), 0);
            EXPECT_EQ(Field("alpha2"), a) << name;
            EXPECT_EQ(Field("alpha3"), b) << name;
        }
        checked++;
    }
    // Two of the constants are expected to have no record from the script, which leaves 415.
    EXPECT_EQ(checked, 184 + 233 - 2);
    // The two exceptions of the country table.
    ASSERT_EQ(Call("getcountryinfo", {12.0}), 0);
    EXPECT_EQ(Field("alpha3"), "GRE");
    EXPECT_EQ(loc_Countries[0].value, 0);
    EXPECT_STREQ(loc_Countries[0].alpha2, "GB");
    EXPECT_EQ(loc_Countries[1].value, 0);
    EXPECT_STREQ(loc_Countries[1].alpha2, "UK");
    EXPECT_STREQ(loc_Countries[1].alpha3, "GBR");
    // Native names: seventeen, UTF-8, Greek's is "greek", Russian has none.
    EXPECT_STREQ(loc_LanguageNativeName(1), "deutsch");
    // The literal is split because a hex escape takes in every hex digit that follows, and "e" is
    // one.
    EXPECT_STREQ(loc_LanguageNativeName(14), "\xC4\x8D" "e\xC5\xA1tina");
    EXPECT_STREQ(loc_LanguageNativeName(13), "greek");
    // Null both for Russian, which is a known language, and for 19, so a null native name does not
    // mean an unknown language.
    EXPECT_EQ(loc_LanguageNativeName(17), nullptr);
    EXPECT_EQ(loc_LanguageNativeName(19), nullptr);
    EXPECT_STREQ(loc_LanguageEnglishName(87), "centralkhmer");
}

TEST_F(Locale, RegeneratingGivesTheCommittedTables)
{
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("/usr/bin/python3 '" MV_SOURCE_DIR "/tools/gen_locale.py' '" + dir.path + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string committed = mvtest::readFile(MV_SOURCE_DIR "/src/libs/locale/loc_tables.cpp");
    // Keeps two unreadable files from passing as equal. The comparison below is a plain bool so
    // that a mismatch does not print both files in full.
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(mvtest::readFile(dir / "loc_tables.cpp") == committed)
        << "src/libs/locale/loc_tables.cpp differs from what tools/gen_locale.py writes";
}

// `locale -k` in the same environment, one keyword: its value (the list items of day and mon
// joined by ";").
std::map<std::string, std::string> LocaleK(const char *lang)
{
    // env -i drops the inherited LC_ variables, so LANG alone decides here as it does under
    // ScopedLang.
    const std::string out = mvtest::run(std::string("env -i LANG=") + lang +
                                        " locale -k decimal_point thousands_sep crncystr day abday mon abmon d_t_fmt "
                                        "d_fmt t_fmt 2>/dev/null");
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string v = line.substr(eq + 1);
        // Takes off one pair of outer quotes: day="a;b" is stored as a;b. Values without quotes
        // stay as they are, and the size check keeps a lone quote from counting as both ends.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        values[line.substr(0, eq)] = v;
    }
    return values;
}

// Joins the items 0 to count - 1 of a list in the table at index 1, in the form `locale -k` prints
// them. Lists start at 0 here. A missing item shows up as "<nil>", and both pops are needed to
// leave the table alone on the stack for the next check.
std::string Joined(VMState *L, const char *key, int count)
{
    vm_PushCString(L, key);
    vm_GetTable(L, 1);
    std::string s;
    for (int i = 0; i < count; i++) {
        vm_RawGetIndex(L, -1, i);
        if (i)
            s += ";";
        s += vm_ToString(L, -1) ? vm_ToString(L, -1) : "<nil>";
        vm_Pop(L, 1);
    }
    vm_Pop(L, 1);
    return s;
}

TEST_F(Locale, LocaleInfoAgreesWithLocaleK)
{
    for (const char *lang : {"de_DE.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", "C"}) {
        SCOPED_TRACE(lang);
        std::map<std::string, std::string> k = LocaleK(lang);
        ASSERT_FALSE(k.empty());
        ScopedLang scoped(lang);
        ASSERT_EQ(Call("getlocaleinfo", {}), 0);
        EXPECT_EQ(Field("decimalpoint"), k["decimal_point"]);
        EXPECT_EQ(Field("thousandseparator"), k["thousands_sep"]);
        std::string currency = k["crncystr"];
        // The first character of crncystr tells where the symbol goes: "-" before the amount, "+"
        // after it, "." in place of the decimal point. The command gives the bare symbol, so "-$"
        // has to become "$".
        if (!currency.empty() && (currency[0] == '-' || currency[0] == '+' || currency[0] == '.'))
            currency.erase(0, 1);
        EXPECT_EQ(Field("currency"), currency);
        EXPECT_EQ(Joined(L, "days", 7), k["day"]);
        EXPECT_EQ(Joined(L, "abdays", 7), k["abday"]);
        EXPECT_EQ(Joined(L, "months", 12), k["mon"]);
        EXPECT_EQ(Joined(L, "abmonths", 12), k["abmon"]);
        EXPECT_EQ(Field("datetimeformat"), k["d_t_fmt"]);
        EXPECT_EQ(Field("dateformat"), k["d_fmt"]);
        EXPECT_EQ(Field("shortdateformat"), k["d_fmt"]);
        EXPECT_EQ(Field("timeformat"), k["t_fmt"]);
        // The native name of the language. It is empty for Russian, which has none, and for C,
        // which is no known language.
        const std::string language = std::string(lang) == "de_DE.UTF-8" ? "deutsch"
                                     : std::string(lang) == "en_US.UTF-8" ? "english"
                                                                          : "";
        EXPECT_EQ(Field("language"), language);
    }
}

TEST_F(Locale, FormatDateAgreesWithDate)
{
    for (const char *lang : {"de_DE.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(lang);
        const std::string expected = mvtest::run(std::string("env -i LANG=") + lang +
                                                 " TZ=UTC date -d '2000-01-01 00:00:00' '+%A %d. %B %Y'");
        ScopedLang scoped(lang);
        ASSERT_EQ(Call("formatdate", {std::string("%A %d. %B %Y"), std::string("01-Jan-2000 00:00:00")}), 0);
        // `date` ends its output with a newline, the command does not.
        EXPECT_EQ(Str() + "\n", expected);
        ASSERT_EQ(Call("formatdate", {std::string("%Y-%m-%d %j %w"), std::string("29-Feb-2024 13:14:15"), 0.0}), 0);
        // Day 60 of the year is 31 + 29, and 4 is Thursday counted from Sunday as 0. These
        // conversions are numeric, so the result is the same in each language.
        EXPECT_EQ(Str(), "2024-02-29 060 4");
    }
    ScopedLang c(nullptr);
    ASSERT_EQ(Call("formatdate", {std::string("%Y-%m-%d"), std::string("01-Jan-2000 00:00:00")}), 0);
    EXPECT_EQ(Str(), "2000-01-01");
    // Nothing to format gives "".
    ASSERT_EQ(Call("formatdate", {std::string(""), std::string("01-Jan-2000 00:00:00")}), 0);
    EXPECT_EQ(Str(), "");
    // In turn: a day of one digit, an unknown month, an hour past 23, nothing at all, and a day
    // past 31.
    for (const char *bad : {"1-Jan-2000 00:00:00", "01-Foo-2000 00:00:00", "01-Jan-2000 25:00:00", "", "32-Jan-2000 00:00:00"})
        EXPECT_EQ(Call("formatdate", {std::string("%Y"), std::string(bad)}), ERR_INVALIDDATE) << bad;
    EXPECT_EQ(Call("formatdate", {std::string("%Y")}), ERR_STREXPECTED);
}

// ---- catalogs ----

class Catalogs : public Locale {
protected:
    mvtest::TempDir dir;
    // The working directory belongs to the process, so it is restored for later tests.
    std::string savedCwd;
    void SetUp() override
    {
        Locale::SetUp();
        char cwd[4096];
        savedCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        int status = -1;
        // Writes the catalog files into the temporary folder. Making that folder the working
        // directory lets both the fixture names and the relative Catalogs paths resolve there.
        mvtest::run("/usr/bin/python3 '" MV_SOURCE_DIR "/tests/libs/catalog_fixtures.py' '" + dir.path + "'", &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the temporary folder before the member dir is destroyed, which happens after
        // TearDown.
        ASSERT_EQ(chdir(savedCwd.c_str()), 0);
        Locale::TearDown();
    }
    // Puts fixture into Catalogs/<folder>/name and opens it.
    void Open(const char *fixture, const char *folder = "deutsch", const char *name = "test.catalog")
    {
        // Each Open with the default name overwrites the file of the one before, and the catalog
        // opened last replaces the one in use. The folder must be one that the current LANG leads
        // to, or nothing is found.
        const std::string path = std::string("Catalogs/") + folder;
        mvtest::run("mkdir -p '" + path + "' && cp '" + fixture + "' '" + path + "/" + name + "'");
        ASSERT_EQ(Call("opencatalog", {std::string(name)}), 0);
    }
};

TEST_F(Catalogs, TextCatalogs)
{
    ScopedLang lang("de_DE.UTF-8");
    Open("hello.catalog");
    EXPECT_EQ(CatalogString(0), "Hello");
    EXPECT_EQ(CatalogString(1), "World");
    EXPECT_EQ(CatalogString(2), "<default>");
    EXPECT_EQ(CatalogString(-1), "<default>");

    Open("escapes.catalog");
    EXPECT_EQ(CatalogString(0), "one two");
    EXPECT_EQ(CatalogString(1), "AB");
    EXPECT_EQ(CatalogString(2), "  lead\ttab");
    EXPECT_EQ(CatalogString(3), "\n\r\t'\";\\");
    EXPECT_EQ(CatalogString(4), "x\\y");
    // A comment after text ends the string; the next line keeps its own number.
    EXPECT_EQ(CatalogString(5), "trail ");
    EXPECT_EQ(CatalogString(6), "last");
    EXPECT_EQ(CatalogString(7), "<default>");

    // Only blank lines and comments: no catalog.
    Open("blank.catalog");
    // The default also shows that the strings of escapes.catalog are gone: opening a file without
    // a catalog still lets go of the previous one.
    EXPECT_EQ(CatalogString(0), "<default>");
    // 100 bytes that begin with FORM are text.
    Open("form100.catalog");
    EXPECT_EQ(CatalogString(0), "FORM text line");
    Call("closecatalog", {});
    EXPECT_EQ(CatalogString(0), "<default>");
}

TEST_F(Catalogs, IffCatalogs)
{
    ScopedLang lang("de_DE.UTF-8");
    Open("ids.catalog");
    // Ids come from the file and may have gaps: 5 and 7 exist, 6 does not.
    EXPECT_EQ(CatalogString(5), "Grüße");
    EXPECT_EQ(CatalogString(6), "<default>");
    EXPECT_EQ(CatalogString(7), "Straße & Café");
    // Asked twice on purpose, as the second answer must not convert the already converted string
    // again.
    EXPECT_EQ(CatalogString(7), "Straße & Café");
    Open("ended.catalog");
    EXPECT_EQ(CatalogString(0), "first");
    EXPECT_EQ(CatalogString(1), "one");
    EXPECT_EQ(CatalogString(2), "<default>");
    Open("badlength.catalog");
    // A wrong length costs the rest of the file but not the entry itself: its text is still given,
    // the next id is not found.
    EXPECT_EQ(CatalogString(3), "cut short");
    EXPECT_EQ(CatalogString(4), "<default>");
    Open("nostrs.catalog");
    EXPECT_EQ(CatalogString(0), "<default>");
    // Over 100 bytes with FORM in front is IFF, and without CTLGFVER no catalog at all.
    Open("formnofver.catalog");
    EXPECT_EQ(CatalogString(0), "<default>");
    EXPECT_EQ(CatalogString(1), "<default>");
}

// Converted to the script's mode as iconv converts.
TEST_F(Catalogs, ConversionAgreesWithIconv)
{
    ScopedLang lang("de_DE.UTF-8");
    Open("latin1.catalog");
    // The 96 characters from 0xA0 to 0xFF, that is, the upper half of Latin-1 without its control
    // codes.
    const std::string utf8 = mvtest::run(
        "/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(0xA0, 0x100)))\" | iconv -f ISO-8859-1 -t UTF-8");
    EXPECT_EQ(CatalogString(0), utf8);
    // String 1 has not been asked for yet, so it is converted under the new mode.
    chr_SetEncoding(ENCODING_ISO8859_1);
    EXPECT_EQ(CatalogString(1), "plain");

    Open("utf8.catalog");
    // The first two lines of the file are strings 0 and 1, which is why a newline is added to each
    // below.
    const std::string latin1 =
        mvtest::run("head -2 '" + (dir / "utf8.catalog") + "' | iconv -f UTF-8 -t ISO-8859-1");
    EXPECT_EQ(CatalogString(0) + "\n" + CatalogString(1) + "\n", latin1);
    chr_SetEncoding(ENCODING_UTF8);
    // Cached per id: the string converted before is what comes back.
    EXPECT_EQ(CatalogString(0), "Gr\xFC\xDF" "e");
    // Read for the first time here, in UTF-8 mode. Neither symbol exists in ISO-8859-1.
    EXPECT_EQ(CatalogString(2), "€ and ☃");
}

TEST_F(Catalogs, EnglishAndUnknownOpenNothing)
{
    // The file lies in both folders, so the default shows that nothing is opened, not that nothing
    // was there. Open also checks that the command still returns 0.
    for (const char *l : {"en_US.UTF-8", "C", "xx_XX"}) {
        ScopedLang lang(l);
        Open("hello.catalog", "english");
        Open("hello.catalog", "deutsch");
        EXPECT_EQ(CatalogString(0), "<default>") << l;
    }
    // A language without a native name looks in its English folder twice.
    ScopedLang ru("ru_RU.UTF-8");
    Open("hello.catalog", "russian");
    EXPECT_EQ(CatalogString(1), "World");
}

// The eight places, in order: Catalogs and catalogs, English and native names, here and in the
// program's folder.
TEST_F(Catalogs, PlacesInOrder)
{
    ScopedLang lang("de_DE.UTF-8");
    char program[4096];
    os_GetProgramFolder(program, sizeof program, 1);
    // The program's folder is shared with other test processes, so the process id keeps their
    // files apart.
    const std::string name = "order-" + std::to_string(getpid()) + ".catalog";
    std::vector<std::string> places;
    // Builds the paths in search order, the language changing fastest: 0 is Catalogs/german, 1
    // Catalogs/deutsch, 2 catalogs/german, and 4 is Catalogs/german in the program's folder.
    for (std::string base : {std::string(""), std::string(program)})
        for (const char *c : {"Catalogs", "catalogs"})
            for (const char *l : {"german", "deutsch"})
                places.push_back(base + (base.empty() || base.back() == '/' ? "" : "/") + c + "/" + l);
    // Each round leaves the file only in the places from first on, each holding its own number.
    // With first = 3 the files 3 to 7 exist and "place 3" must win, which proves the order between
    // neighbours.
    for (size_t first = 0; first < places.size(); first++) {
        for (size_t k = 0; k < places.size(); k++)
            mvtest::run("rm -f '" + places[k] + "/" + name + "'");
        for (size_t k = first; k < places.size(); k++)
            mvtest::run("mkdir -p '" + places[k] + "' && echo 'place " + std::to_string(k) + "' > '" + places[k] + "/" +
                        name + "'");
        ASSERT_EQ(Call("opencatalog", {name}), 0);
        EXPECT_EQ(CatalogString(0), "place " + std::to_string(first));
    }
    // rmdir removes empty folders only, so folders that hold something else survive. The language
    // folders have to go before their parents below.
    for (const std::string &p : places)
        mvtest::run("rm -f '" + p + "/" + name + "'; rmdir '" + p + "' 2>/dev/null; true");
    for (const char *c : {"Catalogs", "catalogs"})
        mvtest::run("rmdir '" + std::string(program) + "/" + c + "' 2>/dev/null; true");
}

TEST(CatalogParse, WalkStaysInsideTheData)
{
    // An entry header at the very end, a text without its terminator, lengths near 2^32.
    auto parse = [](std::string bytes) {
        // Allocated with os_Alloc because a parsed catalog takes the data over. If none comes
        // back, the data is still the caller's to free. The parser is told the true size, without
        // the 8 spare bytes.
        auto *data = static_cast<uint8_t *>(os_Alloc(uint32_t(bytes.size() + 8), 0));
        std::memcpy(data, bytes.data(), bytes.size());
        Catalog *cat = cat_Parse(data, uint32_t(bytes.size()));
        if (!cat)
            os_Free(data);
        return cat;
    };
    // The explicit length 20 keeps the zero bytes that would otherwise end the literal. The 80
    // bytes of padding bring the head to 100, so that anything after it makes the data long enough
    // to count as IFF.
    std::string head = std::string("FORM\0\0\0\0CTLGFVER\0\0\0\0", 20) + std::string(80, 'p');
    // One entry with id 1 and the length 0xFFFFFFFE. Adding the 8 bytes of its header in 32 bits
    // would wrap round to 6, so the end has to be limited by the data that remains.
    std::string strs = std::string("STRS\0\0\0\0", 8) + std::string("\0\0\0\1\xFF\xFF\xFF\xFE", 8) + "unterminated";
    chr_SetEncoding(ENCODING_ISO8859_1);
    Catalog *cat = parse(head + strs);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(cat_GetString(cat, 1, "d"), "unterminated");
    EXPECT_STREQ(cat_GetString(cat, 2, "d"), "d");
    cat_Free(cat);
    // The data stops right after the id 2, where the entry's length should follow, so the entry
    // does not count.
    cat = parse(head + std::string("STRS\0\0\0\0\0\0\0\2", 12));
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(cat_GetString(cat, 2, "d"), "d");
    cat_Free(cat);
    // The std::string makes this a comparison of text. Two char pointers would be compared by
    // address.
    EXPECT_EQ(cat_GetString(nullptr, 0, "d"), std::string("d"));
    chr_SetEncoding(ENCODING_UTF8);
}

}  // namespace
