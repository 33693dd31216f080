// Raw table access for every kind of key: where each lands, how reads find it, what a walk
// returns for it, and the texts of the errors a script sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_fixture_test.h"

namespace {

class TableKeyKinds : public VMFixture {
protected:
    VMValue Num(double d)
    {
        VMValue v;
        vm_SetNumber(&v, d);
        return v;
    }
    VMValue Str(const char *s, size_t n)
    {
        VMValue v;
        vm_SetObject(&v, VT_STRING, vm_NewString(L, s, n));
        return v;
    }
    VMValue Bool(int b)
    {
        VMValue v;
        vm_SetBoolean(&v, b);
        return v;
    }
    VMValue Light(void *p)
    {
        VMValue v;
        vm_SetLightUserdata(&v, p);
        return v;
    }
    VMValue Table(VMTable *t)
    {
        VMValue v;
        vm_SetObject(&v, VT_TABLE, t);
        return v;
    }
    bool InArray(const VMTable *t, const VMValue *slot)
    {
        return slot >= t->array && slot < t->array + t->arraySize;
    }
};

TEST_F(TableKeyKinds, EveryKindIsStoredFoundAndWalkedOnce)
{
    int anchor = 0;
    VMTable *t = vm_TableNew(L, 4, 3);
    VMTable *other = vm_TableNew(L, 0, 0);
    // Numbers beyond the array limit, past 32 bits and beyond exact integers of a double all
    // live in the node part and must not meet the small integers they convert to.
    const std::vector<VMValue> keys = {
        Num(1), Num(4), Num(5), Num(-1), Num(0.5), Num(1 << 24), Num((1 << 24) + 1), Num(4294967297.0),
        Num(9007199254740993.0), Num(-2147483648.0), Num(1e300), Num(-INFINITY), Str("k", 1),
        Str("a\0b", 3), Str("", 0), Bool(0), Bool(1), Light(&anchor), Table(other),
    };
    for (size_t i = 0; i < keys.size(); i++)
        *vm_TableSet(L, t, &keys[i]) = Num(double(100 + i));
    for (size_t i = 0; i < keys.size(); i++) {
        const VMValue *v = vm_TableGet(t, &keys[i]);
        ASSERT_NE(v, &vm_NilValue) << "key " << i;
        EXPECT_EQ(v->tag, VT_NUMBER) << "key " << i;
        EXPECT_EQ(v->value.number, double(100 + i)) << "key " << i;
    }
    // Keys 1 and 4 sit in the array part made by the sizes; 5 does not, even though it is
    // the next integer.
    EXPECT_TRUE(InArray(t, vm_TableGet(t, &keys[0])));
    EXPECT_TRUE(InArray(t, vm_TableGet(t, &keys[1])));
    EXPECT_FALSE(InArray(t, vm_TableGet(t, &keys[2])));
    EXPECT_EQ(vm_TableGetNumber(t, 4)->value.number, 101);
    EXPECT_EQ(vm_TableGetNumber(t, 5)->value.number, 102);
    EXPECT_EQ(vm_TableGetNumber(t, -1)->value.number, 103);
    EXPECT_EQ(vm_TableGetNumber(t, 1 << 24)->value.number, 105);
    EXPECT_EQ(vm_TableGetString(t, vm_NewString(L, "a\0b", 3))->value.number, 113);
    EXPECT_EQ(vm_TableGetString(t, vm_NewString(L, "a", 1)), &vm_NilValue);
    EXPECT_EQ(vm_TableGetNumber(t, 1), vm_TableGet(t, &keys[0]));

    // An empty slot of the array part reads as that slot, holding nil.
    VMValue two = Num(2);
    EXPECT_TRUE(InArray(t, vm_TableGet(t, &two)));
    EXPECT_TRUE(vm_IsNil(vm_TableGet(t, &two)));
    // Absent look-alikes of stored keys.
    for (double absent : {0.0, 4294967296.0, 9007199254740992.0 + 4.0, 0.25, double(INFINITY)}) {
        VMValue k = Num(absent);
        EXPECT_EQ(vm_TableGet(t, &k), &vm_NilValue) << absent;
    }
    VMValue nan = Num(NAN);
    EXPECT_EQ(vm_TableGet(t, &nan), &vm_NilValue);

    // A walk from nil visits every key once, the array keys first and in ascending order,
    // and ends with 0.
    vm_CheckStackRoom(L, 4);
    VMValue *slot = L->top;
    vm_SetNil(slot);
    std::vector<VMValue> seen;
    while (vm_TableNext(L, t, slot)) {
        const VMValue *v = vm_TableGet(t, &slot[0]);
        EXPECT_EQ(slot[1].value.number, v->value.number);
        seen.push_back(slot[0]);
    }
    ASSERT_EQ(seen.size(), keys.size());
    EXPECT_EQ(seen[0].value.number, 1);
    EXPECT_EQ(seen[1].value.number, 4);
    for (const VMValue &k : keys) {
        int found = 0;
        for (const VMValue &s : seen)
            found += vm_RawEqualValues(&s, &k);
        EXPECT_EQ(found, 1);
    }
}

TEST_F(TableKeyKinds, MinusZeroAndIntegralFloatsAreTheIntegerKeys)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    VMValue minusZero = Num(-0.0);
    *vm_TableSet(L, t, &minusZero) = Num(7);
    VMValue zero = Num(0);
    EXPECT_EQ(vm_TableGet(t, &zero)->value.number, 7);
    VMValue nil;
    vm_SetNil(&nil);
    EXPECT_EQ(vm_TableGet(t, &nil)->value.number, 7);
    EXPECT_EQ(vm_TableSet(L, t, &zero), vm_TableGet(t, &minusZero));
    EXPECT_EQ(vm_TableSet(L, t, &nil), vm_TableGet(t, &minusZero));

    *vm_TableSetNumber(L, t, 3) = Num(9);
    VMValue three = Num(3.0);
    EXPECT_EQ(vm_TableGet(t, &three), vm_TableGetNumber(t, 3));
    EXPECT_EQ(vm_TableSet(L, t, &three), vm_TableGetNumber(t, 3));
}

TEST_F(TableKeyKinds, NextStartsAtNilEndsWithZeroAndRejectsStrangers)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    vm_CheckStackRoom(L, 4);
    VMValue *slot = L->top;
    vm_SetNil(slot);
    EXPECT_EQ(vm_TableNext(L, t, slot), 0);  // an empty table ends at once

    *vm_TableSetNumber(L, t, 1) = Num(1);
    vm_SetNil(slot);
    ASSERT_EQ(vm_TableNext(L, t, slot), 1);
    EXPECT_EQ(slot[0].tag, VT_NUMBER);
    EXPECT_EQ(slot[0].value.number, 1);
    EXPECT_EQ(slot[1].value.number, 1);
    EXPECT_EQ(vm_TableNext(L, t, slot), 0);

    int anchor = 0;
    const std::vector<VMValue> strangers = {Num(2), Num(0), Num(NAN), Num(1e-3), Bool(1), Light(&anchor),
                                            Str("x", 1), Num((1 << 24) + 1)};
    for (size_t i = 0; i < strangers.size(); i++) {
        slot[0] = strangers[i];
        EXPECT_EQ(vm_test_Protect(L, [&](VMState *S) { vm_TableNext(S, t, slot); }), ERR_INVNEXTKEY) << i;
    }
}

TEST_F(TableKeyKinds, ErrorTexts)
{
    struct Case {
        int code;
        const char *text;
    };
    for (Case c : {Case{ERR_INVNEXTKEY, "Invalid key for next table item!"}, Case{ERR_TABLEOVERFLOW, "Table overflow!"},
                   Case{ERR_TABLEINDEX, "Table index is NaN!"}, Case{ERR_MEM, "Out of memory!"}}) {
        const char *m = err_GetMessage(c.code);
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_STREQ(m, c.text) << c.code;
    }
    EXPECT_EQ(ERR_INVNEXTKEY, 1206);
    EXPECT_EQ(ERR_TABLEOVERFLOW, 1207);
    EXPECT_EQ(ERR_TABLEINDEX, 1208);
}

} // namespace
