// The interface's operators with metamethods: table access, equality, ordering and
// concatenation.
#include <gtest/gtest.h>

#include <string>

#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using vm_test::Text;
using OpsTest = APIFixture;

// Gives the table at (positive) index a metatable with one field set to the value on top (popped).
void SetMeta(VMState *L, int index, const char *event)
{
    // With v as the value on top, the stack goes from v to v, table; then the name and a copy of v
    // are pushed and stored, which leaves v, table again. The caller's index must be positive
    // because these pushes would shift what a negative one refers to.
    vm_NewTable(L);
    vm_PushCString(L, event);
    // Counted before the push: the name is at -1, the new table at -2 and the value at -3. After
    // the push the table itself is at -3, which is why the next line uses the same number for
    // something else.
    vm_PushValue(L, -3);
    vm_RawSet(L, -3);
    // Drops the original value from beneath the table, so that vm_SetMetatable finds the table on
    // top and pops it. Leaving it would break the callers' fixed stack positions.
    vm_Remove(L, -2);
    vm_SetMetatable(L, index);
}

int IndexHandler(VMState *L)
{
    // (table, key) -> "got " .. key
    vm_PushCString(L, "got ");
    vm_PushValue(L, 2);
    // Replaces the two strings with the joined one, so the single result the handler announces is
    // on top. For the key x that is "got x".
    vm_Concat(L, 2);
    return 1;
}

// Handlers are plain function pointers and can't capture a test's locals, so the count lives at
// file scope and the test resets it first.
int newindexCalls;

// Receives the table, the key and the new value as arguments 1 to 3. It checks them without
// storing the value, and returns no results because an assignment has none.
int NewIndexHandler(VMState *L)
{
    newindexCalls++;
    EXPECT_EQ(vm_GetTop(L), 3);
    // the key already exists in the table, with nil
    vm_PushValue(L, 2);
    // A raw read bypasses the metatable, so looking into the table from inside its own handler
    // can't start another metamethod call.
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    EXPECT_EQ(vm_ToNumber(L, 3), 9);
    return 0;
}

// Ignores its operands, so two distinct tables comparing equal shows that the metamethod was
// asked.
int AlwaysEqual(VMState *L)
{
    vm_PushNumber(L, 1);
    return 1;
}

// Three tables are built at fixed positions: 1 has a function as __index, 2 a function as
// __newindex, and 3 uses table 1 as its __index. Each read is popped again to keep those positions
// valid. The two runs at the end check that reading and writing a field of a number raise the same
// error.
TEST_F(OpsTest, TableAccessGoesThroughMetamethods)
{
    newindexCalls = 0;
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_NewTable(S);  // 1
                         vm_PushCString(S, "plain");
                         vm_PushNumber(S, 5);
                         // Consumes the key and the value, leaving the table alone at 1.
                         // vm_GetTable instead replaces the key with the result, so one vm_Pop is
                         // enough after it.
                         vm_SetTable(S, 1);
                         vm_PushCString(S, "plain");
                         vm_GetTable(S, 1);
                         EXPECT_EQ(vm_ToNumber(S, -1), 5);
                         vm_Pop(S, 1);
                         // a missing field without __index is nil, without an error
                         vm_PushCString(S, "missing");
                         vm_GetTable(S, 1);
                         EXPECT_EQ(vm_Type(S, -1), VT_NIL);
                         vm_Pop(S, 1);

                         vm_PushCClosure(S, IndexHandler, 0);
                         SetMeta(S, 1, "__index");
                         vm_PushCString(S, "x");
                         vm_GetTable(S, 1);
                         EXPECT_EQ(Text(S, -1), "got x");
                         vm_Pop(S, 1);
                         // Confirms that neither SetMeta nor the handler call left anything
                         // behind.
                         EXPECT_EQ(vm_GetTop(S), 1);

                         vm_NewTable(S);  // 2
                         vm_PushCClosure(S, NewIndexHandler, 0);
                         SetMeta(S, 2, "__newindex");
                         vm_PushCString(S, "k");
                         vm_PushNumber(S, 9);
                         vm_SetTable(S, 2);
                         // The key and the value are gone even though a handler took the
                         // assignment, and the handler added nothing.
                         EXPECT_EQ(vm_GetTop(S), 2);
                         EXPECT_EQ(newindexCalls, 1);

                         // __index as a table: the read goes on there; the globals through their pseudo-index
                         vm_NewTable(S);  // 3
                         vm_PushValue(S, 1);
                         SetMeta(S, 3, "__index");
                         vm_PushCString(S, "y");
                         // Key y is missing in table 3, so the read moves to table 1, misses there
                         // as well and ends in IndexHandler, giving "got y".
                         vm_GetTable(S, 3);
                         EXPECT_EQ(Text(S, -1), "got y");
                         vm_Pop(S, 1);
                         // The name was stored in table 1 only, so nil here shows that the
                         // pseudo-index reads a different table.
                         vm_PushCString(S, "plain");
                         vm_GetTable(S, VM_GLOBALSINDEX);
                         EXPECT_EQ(vm_Type(S, -1), VT_NIL);
                     }),
              0);
    // indexing a value that has no metatable
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);
                         vm_PushCString(S, "k");
                         vm_GetTable(S, 1);
                     }),
              ERR_TABLEDECLA);
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);
                         vm_PushCString(S, "k");
                         vm_PushNumber(S, 2);
                         vm_SetTable(S, 1);
                     }),
              ERR_TABLEDECLA);
}

// The frame starts empty, so the numbers beside the pushes are the absolute indices used below.
// Values of different types compare unequal without an error, and metamethods come in only for the
// two tables.
TEST_F(OpsTest, EqualityNeedsTheSameTag)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);     // 1
                         vm_PushCString(S, "1");  // 2
                         vm_PushNumber(S, 1);     // 3
                         vm_PushNil(S);           // 4
                         vm_PushNil(S);           // 5
                         vm_PushNumber(S, 0);     // 6
                         vm_NewTable(S);          // 7
                         vm_NewTable(S);          // 8
                         EXPECT_EQ(vm_Equal(S, 1, 2), 0);  // the interpreter would raise 1130 here
                         EXPECT_EQ(vm_Equal(S, 1, 3), 1);
                         EXPECT_EQ(vm_Equal(S, 4, 5), 1);
                         EXPECT_EQ(vm_Equal(S, 4, 6), 0);  // nil and 0: different tags
                         EXPECT_EQ(vm_Equal(S, 7, 8), 0);
                         EXPECT_EQ(vm_Equal(S, 7, 7), 1);
                         // The top is 8 at this point, so index 9 is past it; the answer is 0
                         // instead of an error.
                         EXPECT_EQ(vm_Equal(S, 1, 9), 0);  // no value
                         // a shared __eq decides for two tables
                         vm_NewTable(S);  // 9: the metatable
                         vm_PushCString(S, "__eq");
                         vm_PushCClosure(S, AlwaysEqual, 0);
                         vm_RawSet(S, 9);
                         // Setting a metatable pops it, so a copy is pushed for each table and the
                         // original stays at 9. Both tables thus share one metatable and one __eq
                         // handler.
                         vm_PushValue(S, 9);
                         vm_SetMetatable(S, 7);
                         vm_PushValue(S, 9);
                         vm_SetMetatable(S, 8);
                         EXPECT_EQ(vm_Equal(S, 7, 8), 1);
                         // The same pair that was just equal stays unequal here, since the raw
                         // comparison looks at identity and skips __eq.
                         EXPECT_EQ(vm_RawEqual(S, 7, 8), 0);
                     }),
              0);
}

TEST_F(OpsTest, LessThanFollowsTheOperatorRules)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);     // 1
                         vm_PushNumber(S, 2);     // 2
                         vm_PushCString(S, "a");  // 3
                         vm_PushCString(S, "b");  // 4
                         vm_PushNil(S);           // 5
                         EXPECT_EQ(vm_LessThan(S, 1, 2, 1), 1);
                         EXPECT_EQ(vm_LessThan(S, 2, 1, 1), 0);
                         EXPECT_EQ(vm_LessThan(S, 3, 4, 0), 1);
                         EXPECT_EQ(vm_LessThan(S, 3, 4, 1), 1);
                         EXPECT_EQ(vm_LessThan(S, 5, 1, 1), 1);  // nil counts as 0 against a number
                         // Index 6 lies past the five pushed values and gives 0, not an error.
                         EXPECT_EQ(vm_LessThan(S, 1, 6, 1), 0);  // no value
                     }),
              0);
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);
                         vm_PushCString(S, "1");
                         // The string is not converted to a number, although it reads as one.
                         // Ordering raises an error for this pair, where vm_Equal merely answers
                         // 0.
                         vm_LessThan(S, 1, 2, 1);
                     }),
              ERR_NUMSTRCMP);
}

TEST_F(OpsTest, Concatenation)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // Joining nothing still yields a value: one empty string is pushed and
                         // the top goes from 0 to 1.
                         vm_Concat(S, 0);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_EQ(Text(S, 1), "");
                         vm_PushNumber(S, 12);
                         vm_Concat(S, 1);  // nothing happens: the number stays a number
                         EXPECT_EQ(vm_GetTop(S), 2);
                         EXPECT_EQ(vm_Type(S, 2), VT_NUMBER);
                         vm_PushCString(S, "ab");
                         vm_PushNil(S);
                         vm_PushNumber(S, 1.5);
                         // Joins 12, "ab", nil and 1.5, with nil adding no text. The four values
                         // at 2 to 5 shrink to one string at 2, and the empty string at 1 is
                         // untouched.
                         vm_Concat(S, 4);
                         EXPECT_EQ(vm_GetTop(S), 2);
                         EXPECT_EQ(Text(S, 2), "12ab1.5");
                     }),
              0);
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushCString(S, "a");
                         vm_NewTable(S);
                         // A table without a metatable has no text form to join, unlike nil and
                         // numbers.
                         vm_Concat(S, 2);
                     }),
              ERR_CONCAT);
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushCString(S, "a");
                         // Two values are asked for but the frame holds one. The count is refused
                         // instead of reaching below the frame.
                         vm_Concat(S, 2);
                     }),
              ERR_STACK);
}

} // namespace
