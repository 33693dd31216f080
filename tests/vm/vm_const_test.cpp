// Named constants, labels and registry values.
#include <gtest/gtest.h>

#include <string>

#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_fixture_test.h"

namespace {

// Checks how named constants, labels and registry values are stored and found again. Tests
// register rows or plant values straight into a registry table, then look names up through Find,
// which folds the return code and both outputs into one string to compare. The tables live in the
// VM's registry, while the encoding that decides lower-casing is set without a VM state, so
// TearDown puts it back for the tests that follow.
class Constants : public VMFixture {
protected:
    void TearDown() override
    {
        chr_SetEncoding(ENCODING_ISO8859_1);
        VMFixture::TearDown();
    }
    // A number when found as one, "s:<text>" for a string, "other" for any other value, "-" when missing.
    std::string Find(const char *name, const char *table = nullptr)
    {
        // The lookup sets s to null for a number and to the text for a string, and leaves it alone
        // for other values; this start value tells the last case apart.
        const char *s = "untouched";
        double n = -12345;
        int32_t found = table ? vm_LookupConstantIn(L, name, &s, &n, table) : vm_LookupConstant(L, name, &s, &n);
        if (!found)
            return "-";
        // The cast drops a fraction, so a constant of 2.5 would show as "2".
        if (s == nullptr)
            return std::to_string(int64_t(n));
        if (std::string(s) == "untouched")
            return "other";
        return std::string("s:") + s;
    }
    // The key is stored exactly as passed. Lookups lower-case the name they are given, so callers
    // pass keys such as "flag" in lower case.
    void SetRegistryTable(const char *name, const char *key, const VMValue &value)
    {
        VMValue k;
        vm_SetObject(&k, VT_STRING, vm_NewCString(L, name));
        const VMValue *existing = vm_TableGet(vm_AsTable(&L->global->registry), &k);
        VMTable *t;
        // Reusing a table that is already there lets a second call add to it; a fresh one would
        // drop "start" when "back" is set.
        if (existing->tag == VT_TABLE) {
            t = vm_AsTable(existing);
        } else {
            t = vm_TableNew(L, 0, 0);
            // The registry holds the new table before the key string below is allocated.
            vm_SetObject(vm_TableSet(L, vm_AsTable(&L->global->registry), &k), VT_TABLE, t);
        }
        VMValue kk;
        vm_SetObject(&kk, VT_STRING, vm_NewCString(L, key));
        *vm_TableSet(L, t, &kk) = value;
    }
};

TEST_F(Constants, RegisteredNamesMatchWithoutRegardToCase)
{
    // A null name ends the rows. A row with text becomes a string constant, and one with null text
    // takes the number.
    const ConstantRow rows[] = {
        {"ERR_MEM", nullptr, 1000},
        {"MV_VERSION", "11.0", 0},
        {"Brush", nullptr, 2},
        {"brush", nullptr, 3},  // a later row replaces the earlier value
        {nullptr, nullptr, 0},
    };
    // The last argument picks the table: 0 fills "constants" and 1 fills "userconstants".
    int status = vm_test_Protect(L, [&](VMState *S) { vm_RegisterConstants(S, "error", rows, 0); });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Find("err_mem"), "1000");
    EXPECT_EQ(Find("ERR_MEM"), "1000");
    EXPECT_EQ(Find("Err_Mem", "constants"), "1000");
    EXPECT_EQ(Find("mv_version"), "s:11.0");
    EXPECT_EQ(Find("BRUSH"), "3");
    EXPECT_EQ(Find("NO_SUCH_CONSTANT"), "-");
    EXPECT_EQ(Find("err_mem", "userconstants"), "-");  // that table does not exist yet
    EXPECT_EQ(Find("err_mem", "nosuchtable"), "-");
}

TEST_F(Constants, LibraryConstantsAreSearchedBeforeUserConstants)
{
    const ConstantRow library[] = {{"SHARED", nullptr, 1}, {nullptr, nullptr, 0}};
    const ConstantRow applet[] = {{"shared", nullptr, 2}, {"MINE", "yes", 0}, {nullptr, nullptr, 0}};
    ASSERT_EQ(vm_test_Protect(L, [&](VMState *S) {
                  // The user row goes in first, so finding 1 for "Shared" shows that the order of
                  // the tables decides, not the order of registration.
                  vm_RegisterConstants(S, "app", applet, 1);
                  vm_RegisterConstants(S, "lib", library, 0);
              }),
              0);
    EXPECT_EQ(Find("Shared"), "1");
    EXPECT_EQ(Find("shared", "userconstants"), "2");
    // Without a table name, a miss in "constants" goes on to "userconstants".
    EXPECT_EQ(Find("mine"), "s:yes");
    EXPECT_EQ(Find("mine", "constants"), "-");
}

TEST_F(Constants, OtherValuesAreFoundAndOnlyRequestedOutputsAreWritten)
{
    VMValue b;
    vm_SetBoolean(&b, 1);
    // Registering makes just strings and numbers, so the boolean has to be planted directly.
    SetRegistryTable("constants", "flag", b);
    EXPECT_EQ(Find("FLAG"), "other");
    const ConstantRow rows[] = {{"N", nullptr, 5}, {nullptr, nullptr, 0}};
    vm_RegisterConstants(L, nullptr, rows, 0);
    EXPECT_EQ(vm_LookupConstant(L, "n", nullptr, nullptr), 1);
    double n = 0;
    EXPECT_EQ(vm_LookupConstant(L, "n", nullptr, &n), 1);
    EXPECT_EQ(n, 5);
}

TEST_F(Constants, NamesAreCutAt127Characters)
{
    std::string longName(200, 'A');
    const ConstantRow rows[] = {{longName.c_str(), nullptr, 9}, {nullptr, nullptr, 0}};
    vm_RegisterConstants(L, nullptr, rows, 0);
    // The name is cut when stored and again when looked up, so all 200 characters still meet the
    // 127-character key.
    EXPECT_EQ(Find(longName.c_str()), "9");
    EXPECT_EQ(Find(std::string(127, 'a').c_str()), "9");
    EXPECT_EQ(Find(std::string(126, 'a').c_str()), "-");
    // Reading the table directly shows the key itself is short and lower-case, without the
    // lookup's own cutting.
    std::string stored(127, 'a');
    VMValue k;
    vm_SetObject(&k, VT_STRING, vm_NewCString(L, "constants"));
    const VMValue *t = vm_TableGet(vm_AsTable(&L->global->registry), &k);
    ASSERT_EQ(t->tag, VT_TABLE);
    vm_SetObject(&k, VT_STRING, vm_NewCString(L, stored.c_str()));
    EXPECT_EQ(vm_TableGet(vm_AsTable(t), &k)->tag, VT_NUMBER);
}

TEST_F(Constants, LowerCasingFollowsTheEncoding)
{
    // The encoding must be set before registering, because the key is lower-cased then: C3 84
    // becomes C3 A4.
    chr_SetEncoding(ENCODING_UTF8);
    const ConstantRow rows[] = {{"\xC3\x84RGER", nullptr, 4}, {nullptr, nullptr, 0}};  // "ÄRGER"
    vm_RegisterConstants(L, nullptr, rows, 0);
    EXPECT_EQ(Find("\xC3\xA4rger"), "4");
    EXPECT_EQ(Find("\xC3\x84rGER"), "4");
}

TEST_F(Constants, FindLabel)
{
    EXPECT_EQ(vm_FindLabel(L, "start"), -1);  // no table at all
    VMValue v;
    // Fractions are cut towards zero: 12.75 gives 12 and -3.5 gives -3, where rounding down would
    // give -4.
    vm_SetNumber(&v, 12.75);
    SetRegistryTable("labels", "start", v);
    vm_SetNumber(&v, -3.5);
    SetRegistryTable("labels", "back", v);
    // Text is not converted for a label, although vm_GetRegistryNumber does read "2.5" as 2.5.
    vm_SetObject(&v, VT_STRING, vm_NewCString(L, "7"));
    SetRegistryTable("labels", "text", v);
    EXPECT_EQ(vm_FindLabel(L, "START"), 12);
    EXPECT_EQ(vm_FindLabel(L, "Back"), -3);
    EXPECT_EQ(vm_FindLabel(L, "text"), -1);  // not a number
    EXPECT_EQ(vm_FindLabel(L, "missing"), -1);
}

TEST_F(Constants, RegistryValues)
{
    EXPECT_EQ(vm_GetRegistryString(L, "script"), nullptr);
    EXPECT_EQ(vm_GetRegistryNumber(L, "beginline"), 0);
    EXPECT_EQ(vm_GetRegistryPointer(L, "applet"), nullptr);

    vm_SetRegistryString(L, "script", ":none:");
    EXPECT_STREQ(vm_GetRegistryString(L, "script"), ":none:");
    EXPECT_EQ(vm_GetRegistryNumber(L, "script"), 0);  // not convertible
    // Storing a null string makes the entry read as missing again.
    vm_SetRegistryString(L, "script", nullptr);
    EXPECT_EQ(vm_GetRegistryString(L, "script"), nullptr);

    vm_SetRegistryNumber(L, "beginline", 17);
    EXPECT_EQ(vm_GetRegistryNumber(L, "beginline"), 17);
    EXPECT_STREQ(vm_GetRegistryString(L, "beginline"), "17");
    vm_SetRegistryString(L, "count", "2.5");
    EXPECT_EQ(vm_GetRegistryNumber(L, "count"), 2.5);

    int marker = 0;
    vm_SetRegistryPointer(L, "applet", &marker);
    EXPECT_EQ(vm_GetRegistryPointer(L, "applet"), &marker);
    EXPECT_EQ(vm_GetRegistryString(L, "applet"), nullptr);
    // Registry keys are taken as they are, not lower-cased.
    EXPECT_EQ(vm_GetRegistryPointer(L, "Applet"), nullptr);
}

TEST_F(Constants, RunningOutOfMemoryWhileRegisteringIsAnError)
{
    const ConstantRow rows[] = {{"A", nullptr, 1}, {"B", "text", 0}, {"C", nullptr, 3}, {nullptr, nullptr, 0}};
    alloc.failAt = 0;
    int status = vm_test_Protect(L, [&](VMState *S) { vm_RegisterConstants(S, nullptr, rows, 0); });
    // Reset before the check, so that the teardown can allocate again.
    alloc.failAt = -1;
    EXPECT_EQ(status, ERR_MEM);
}

}  // namespace
