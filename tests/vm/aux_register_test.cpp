// Registering command tables: lower-cased names, skipped rows, library tables, upvalues.
#include <string>

#include "aux_helpers_test.h"
#include "vm/chr.h"

using aux_test::Call;
using aux_test::Text;

namespace {

// Registers small command tables and looks the commands up again as a script would, by lower-cased
// name. aux_RegisterCommands stores into the table on the stack when the library name is null, and
// otherwise into the global table of that name, which it leaves on the stack. Upvalues are pushed
// last, above any target table, and are popped once something is registered. The tests look at the
// answer, the stack height and the stored functions, some of which they call.
class AuxRegister : public VMFixture {
protected:
    void TearDown() override
    {
        // The encoding is a global setting, and one test changes it to ISO-8859-1.
        chr_SetEncoding(ENCODING_UTF8);
        VMFixture::TearDown();
    }
    // The value of globals[name] left on the stack.
    int Global(const char *name)
    {
        // vm_GetTable replaces this key with the value, so each call leaves one more value on the
        // stack for the test to clear.
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        return vm_Type(L, -1);
    }
};

int TestCmd(VMState *L)
{
    vm_PushCString(L, "TestCmd ran");
    return 1;
}

int Other(VMState *L)
{
    vm_PushNumber(L, 2);
    return 1;
}

// Answers its upvalues joined by commas.
int Upvalues(VMState *L)
{
    std::string s;
    // The type is VT_NONE at the first index past the closure's upvalues, which ends the loop
    // without a known count.
    for (int k = 1; vm_Type(L, VM_UPVALUEINDEX(k)) != VT_NONE; k++) {
        if (k > 1)
            s += ",";
        vm_PushValue(L, VM_UPVALUEINDEX(k));
        s += Text(L, -1);
        vm_Pop(L, 1);
    }
    vm_PushCString(L, s.c_str());
    return 1;
}

TEST_F(AuxRegister, NamesAreStoredInLowerCase)
{
    const CommandRow rows[] = {{"TestCmd", TestCmd}, {"OTHER", Other}, {nullptr, nullptr}};
    vm_PushValue(L, VM_GLOBALSINDEX);
    EXPECT_EQ(aux_RegisterCommands(L, nullptr, rows, 0), 1);
    EXPECT_EQ(vm_GetTop(L), 1);
    vm_Pop(L, 1);

    EXPECT_EQ(Global("TestCmd"), VT_NIL);
    EXPECT_EQ(Global("OTHER"), VT_NIL);
    vm_SetTop(L, 0);
    // A script names the command in any case; its names reach the globals lower-cased.
    for (const char *spelling : {"testcmd", "TESTCMD", "TestCmd", "tEsTcMd"}) {
        char name[32];
        // Lower-casing changes the text in place, so the literal is copied into a buffer first.
        strcpy(name, spelling);
        chr_StrToLower(name);
        ASSERT_EQ(Global(name), VT_FUNCTION) << spelling;
        EXPECT_EQ(vm_Call(L, 0, 1), 0);
        EXPECT_EQ(Text(L, -1), "TestCmd ran");
        vm_SetTop(L, 0);
    }
    EXPECT_EQ(Global("other"), VT_FUNCTION);
}

TEST_F(AuxRegister, LongNamesAreCutTo127Bytes)
{
    // Every third character becomes a varying letter ('a' at 0, 'd' at 3, 'g' at 6), so a piece
    // taken from the wrong place would not match.
    std::string longName(200, 'X');
    for (size_t i = 0; i < longName.size(); i += 3)
        longName[i] = 'a' + char(i % 26);
    const CommandRow rows[] = {{longName.c_str(), Other}, {nullptr, nullptr}};
    vm_PushValue(L, VM_GLOBALSINDEX);
    ASSERT_EQ(aux_RegisterCommands(L, nullptr, rows, 0), 1);
    vm_Pop(L, 1);
    std::string expected = longName.substr(0, 127);
    for (char &c : expected)
        c = char(tolower(c));
    EXPECT_EQ(Global(expected.c_str()), VT_FUNCTION);
    // Neither the 126-byte name nor the full 200-byte one exists, which pins the cut at exactly
    // 127.
    EXPECT_EQ(Global(expected.substr(0, 126).c_str()), VT_NIL);
    std::string full = longName;
    for (char &c : full)
        c = char(tolower(c));
    EXPECT_EQ(Global(full.c_str()), VT_NIL);
}

TEST_F(AuxRegister, LowerCasingFollowsTheEncoding)
{
    const CommandRow rows[] = {{"\xC3\x84NDERN", Other}, {nullptr, nullptr}};  // "ÄNDERN" in UTF-8
    vm_PushValue(L, VM_GLOBALSINDEX);
    aux_RegisterCommands(L, nullptr, rows, 0);
    // Lower-casing treats the two bytes C3 84 as one letter and gives C3 A4.
    EXPECT_EQ(Global("\xC3\xA4ndern"), VT_FUNCTION);
    vm_SetTop(L, 0);

    // Names are lower-cased while they are registered, so the encoding must be set before that.
    // Here the single byte C4 becomes E4.
    chr_SetEncoding(ENCODING_ISO8859_1);
    const CommandRow latin[] = {{"\xC4NDERN", Other}, {nullptr, nullptr}};  // "ÄNDERN" in ISO-8859-1
    vm_PushValue(L, VM_GLOBALSINDEX);
    aux_RegisterCommands(L, nullptr, latin, 0);
    EXPECT_EQ(Global("\xE4ndern"), VT_FUNCTION);
}

TEST_F(AuxRegister, RowsWithoutHandlerAreSkipped)
{
    // A null handler skips its row without ending the table: "Other" is still reached after
    // "NoHandler". The null name marks the end.
    const CommandRow rows[] = {{"NoHandler", nullptr}, {"Other", Other}, {"Later", nullptr}, {nullptr, nullptr}};
    vm_PushValue(L, VM_GLOBALSINDEX);
    EXPECT_EQ(aux_RegisterCommands(L, nullptr, rows, 0), 1);
    vm_Pop(L, 1);
    EXPECT_EQ(Global("nohandler"), VT_NIL);
    EXPECT_EQ(Global("later"), VT_NIL);
    EXPECT_EQ(Global("other"), VT_FUNCTION);
}

TEST_F(AuxRegister, NoHandlerRegistersNothing)
{
    const CommandRow none[] = {{"First", nullptr}, {"Second", nullptr}, {nullptr, nullptr}};
    const CommandRow empty[] = {{nullptr, nullptr}};
    vm_PushValue(L, VM_GLOBALSINDEX);
    vm_PushCString(L, "an upvalue");
    EXPECT_EQ(aux_RegisterCommands(L, nullptr, none, 1), 0);
    EXPECT_EQ(aux_RegisterCommands(L, nullptr, empty, 1), 0);
    EXPECT_EQ(aux_RegisterCommands(L, "lib", none, 1), 0);
    // The target table and the upvalue are both still there. After an answer of 0 the caller has
    // to remove its upvalues itself.
    EXPECT_EQ(vm_GetTop(L), 2);  // nothing pushed or popped
    vm_SetTop(L, 0);
    EXPECT_EQ(Global("first"), VT_NIL);
    // The library table is not even created when no row has a handler.
    EXPECT_EQ(Global("lib"), VT_NIL);
}

TEST_F(AuxRegister, IntoANamedLibraryTable)
{
    const CommandRow rows[] = {{"Ping", TestCmd}, {nullptr, nullptr}};
    const CommandRow more[] = {{"Pong", Other}, {nullptr, nullptr}};
    EXPECT_EQ(aux_RegisterCommands(L, "MyLib", rows, 0), 1);
    ASSERT_EQ(vm_GetTop(L), 1);  // the library table is left on the stack
    // The library name keeps its case, while the command names inside it are lower-cased.
    EXPECT_EQ(Global("MyLib"), VT_TABLE);
    EXPECT_EQ(vm_RawEqual(L, 1, 2), 1);
    vm_SetTop(L, 0);
    // A second table goes into the same library table.
    EXPECT_EQ(aux_RegisterCommands(L, "MyLib", more, 0), 1);
    vm_PushCString(L, "ping");
    vm_GetTable(L, 1);
    EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION);
    vm_PushCString(L, "pong");
    vm_GetTable(L, 1);
    EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION);
    // Commands of a library do not appear among the globals as well.
    EXPECT_EQ(Global("ping"), VT_NIL);
}

TEST_F(AuxRegister, UpvaluesGoToEveryCommandAndArePopped)
{
    const CommandRow rows[] = {{"A", Upvalues}, {"B", Upvalues}, {nullptr, nullptr}};
    vm_PushValue(L, VM_GLOBALSINDEX);
    vm_PushCString(L, "u1");
    vm_PushCString(L, "u2");
    EXPECT_EQ(aux_RegisterCommands(L, nullptr, rows, 2), 1);
    // The stack went from three values to one: both upvalues are gone and the target table stays.
    EXPECT_EQ(vm_GetTop(L), 1);
    vm_SetTop(L, 0);

    vm_PushCString(L, "x1");
    EXPECT_EQ(aux_RegisterCommands(L, "withup", rows, 1), 1);
    // With a library name no target is pushed, so the library table takes the place of the popped
    // upvalue.
    ASSERT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(vm_Type(L, 1), VT_TABLE);
    vm_SetTop(L, 0);

    for (const char *name : {"a", "b"}) {
        Global(name);
        vm_Call(L, 0, 1);
        // Each closure receives all the upvalues in the order they were pushed. The later "withup"
        // registration has not touched these globals.
        EXPECT_EQ(Text(L, -1), "u1,u2");
        vm_SetTop(L, 0);
    }
    Global("withup");
    vm_PushCString(L, "a");
    vm_GetTable(L, -2);
    vm_Call(L, 0, 1);
    EXPECT_EQ(Text(L, -1), "x1");
}

int g_newIndexCalls = 0;

int CountNewIndex(VMState *L)
{
    g_newIndexCalls++;
    // Takes the key and value from the top of the stack. A plain store would find the key still
    // missing and call this handler again.
    vm_RawSet(L, 1);
    return 0;
}

TEST_F(AuxRegister, StoresThroughTheTargetsMetamethods)
{
    g_newIndexCalls = 0;
    vm_NewTable(L);
    vm_NewTable(L);
    vm_PushCString(L, "__newindex");
    vm_PushCClosure(L, CountNewIndex, 0);
    vm_RawSet(L, -3);
    vm_SetMetatable(L, 1);
    const CommandRow rows[] = {{"One", Other}, {"Two", Other}, {nullptr, nullptr}};
    EXPECT_EQ(aux_RegisterCommands(L, nullptr, rows, 0), 1);
    // One call for each row, since both keys are new to the table.
    EXPECT_EQ(g_newIndexCalls, 2);
    vm_PushCString(L, "two");
    // The raw read goes round metamethods and shows that the handler put the function into the
    // table itself.
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION);
}

} // namespace
