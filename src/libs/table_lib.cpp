// The script library "table": sorting, 0-based list operations that keep a stored list size up
// to date, packing and unpacking, copies, iteration with callbacks and iterators, joining
// strings, metatables and raw access. The list engine is tbl_list.cpp and tbl_sort.cpp.
#include <cmath>
#include <cstring>

#include "core/player/plr_libregistry.h"
#include "core/player/plr_runtags.h"
#include "libs/tbl.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kMaxResults = 999;

// Positions and counts: truncated toward zero, saturating; NaN gives 0.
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

int32_t intArg(VMState *L, int32_t index)
{
    return toInt(aux_CheckNumber(L, index));
}

int32_t optIntArg(VMState *L, int32_t index, int32_t def)
{
    return toInt(aux_OptNumber(L, index, def));
}

// Sort(t, [f])
int Sort(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    if (!vm_CheckStack(L, 40))
        return ERR_STACK;
    const int32_t hasFunction = vm_GetTop(L) >= 2;
    if (hasFunction)
        aux_CheckFunction(L, 2);
    // Without an order function the list also ends at an empty string, so a list of names that
    // carries an empty end marker is sorted without it.
    const int32_t n = tbl_CountItems(L, 1, hasFunction ? TBL_COUNT_TO_NIL : TBL_COUNT_TO_EMPTY);
    return tbl_QuickSort(L, 1, hasFunction, 0, n - 1);
}

// InsertItem(t, value, [pos])
int InsertItem(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    uint32_t isList = 0;
    const int32_t n = tbl_GetListLength(L, 1, &isList);
    int32_t pos = optIntArg(L, 3, -1);
    // A stored size can be set to the largest one a size holds; such a list takes no more items,
    // rather than getting a size that has wrapped round.
    if (n == INT32_MAX)
        return ERR_WRONGUSAGE;
    if (pos > n || pos < 0)
        pos = n;
    for (int32_t i = n - 1; i >= pos; i--) {
        vm_RawGetIndex(L, 1, i);
        vm_RawSetIndex(L, 1, i + 1);
    }
    vm_PushValue(L, 2);
    vm_RawSetIndex(L, 1, pos);
    if (isList)
        aux_SetStoredSize(L, 1, n + 1);
    return 0;
}

// item = RemoveItem(t, [pos])
int RemoveItem(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    uint32_t isList = 0;
    const int32_t n = tbl_GetListLength(L, 1, &isList);
    const int32_t pos = optIntArg(L, 2, -1);
    if (n < 1)
        return 0;
    if (pos >= 0 && pos <= n - 1) {
        vm_RawGetIndex(L, 1, pos);
        for (int32_t i = pos; i < n - 1; i++) {
            vm_RawGetIndex(L, 1, i + 1);
            vm_RawSetIndex(L, 1, i);
        }
    } else {
        vm_RawGetIndex(L, 1, n - 1);
    }
    vm_PushNil(L);
    vm_RawSetIndex(L, 1, n - 1);
    if (isList)
        aux_SetStoredSize(L, 1, n - 1);
    return 1;
}

// n = ListItems(t)
int ListItems(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    vm_PushNumber(L, tbl_GetListLength(L, 1, nullptr));
    return 1;
}

// ... = Unpack(t)
int Unpack(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t n = tbl_CountItems(L, 1, TBL_COUNT_TO_NIL);
    // A command returns at most 999 results; a larger count would read as an error code.
    if (n > kMaxResults || (n > 0 && !vm_CheckStack(L, n)))
        return ERR_STACK;
    for (int32_t i = 0; i < n; i++)
        vm_RawGetIndex(L, 1, i);
    return n;
}

// t = SetMetaTable(t, mt)
int SetMetaTable(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    aux_CheckTable(L, 1);
    const int t = vm_Type(L, 2);
    if (t != VT_NIL && t != VT_TABLE)
        return ERR_TABLEORNIL;
    if (vm_GetMetatable(L, 1)) {
        vm_PushCString(L, "__metatable");
        vm_RawGet(L, -2);
        const bool isProtected = vm_Type(L, -1) != VT_NIL;
        vm_Pop(L, 2);
        if (isProtected)
            return ERR_PROTMETATABLE;
    }
    vm_SetTop(L, 2);
    vm_SetMetatable(L, 1);
    return 1;
}

// mt = GetMetaTable(v)
int GetMetaTable(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    if (!vm_GetMetatable(L, 1)) {
        vm_PushNil(L);
        return 1;
    }
    vm_PushCString(L, "__metatable");
    vm_RawGet(L, -2);
    if (vm_Type(L, -1) == VT_NIL)
        vm_Pop(L, 1);
    return 1;
}

// RawEqual(a, b)
int RawEqual(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    vm_PushNumber(L, vm_RawEqual(L, 1, 2) ? 1 : 0);
    return 1;
}

// v = RawGet(t, k)
int RawGet(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    aux_CheckTable(L, 1);
    vm_SetTop(L, 2);
    vm_RawGet(L, 1);
    return 1;
}

// t = RawSet(t, k, v)
int RawSet(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    aux_CheckTable(L, 1);
    vm_SetTop(L, 3);
    vm_RawSet(L, 1);
    return 1;
}

// IPairs(t) gives the iterator triple; IPairs(t, i) one step of it from index 0.
int IPairs(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    if (vm_GetTop(L) < 2) {
        vm_PushCString(L, "ipairs");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushValue(L, 1);
        vm_PushNumber(L, -1);
        return 3;
    }
    const int32_t i = intArg(L, 2);
    if (i == INT32_MAX)
        return 0;
    vm_RawGetIndex(L, 1, i + 1);
    if (vm_Type(L, -1) == VT_NIL)
        return 0;
    vm_PushNumber(L, i + 1);
    vm_Insert(L, -2);
    return 2;
}

// f, t, Nil = Pairs(t)
int Pairs(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    vm_PushCString(L, "nextitem");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushValue(L, 1);
    vm_PushNil(L);
    return 3;
}

// k, v = NextItem(t, [k])
int NextItem(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    vm_SetTop(L, 2);
    if (vm_Next(L, 1))
        return 2;
    vm_PushNil(L);
    return 1;
}

// copy = CopyTable(t, [shallow])
int CopyTable(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    if (!aux_OptFlag(L, 2, 0)) {
        if (int32_t err = tbl_DeepCopy(L, 1))
            return err;
        return 1;
    }
    vm_NewTable(L);
    const int copy = vm_GetTop(L);
    vm_PushNil(L);
    while (vm_Next(L, 1)) {
        vm_PushValue(L, -2);
        vm_Insert(L, -2);
        vm_RawSet(L, copy);
    }
    return 1;
}

// One callback of ForEach and ForEachI: f(key, value[, userdata]) protected, its error code, or
// 0 with its one result on the stack.
int32_t callEach(VMState *L, int32_t withUserdata)
{
    const int32_t base = vm_GetTop(L) - 2;  // key and value were pushed last
    vm_PushValue(L, 2);
    vm_Insert(L, base + 1);
    if (withUserdata)
        vm_PushValue(L, 3);
    plr_SetRunTags(L, RUNTAG_ERRORTRAP, 1u, 0u);
    int code = vm_PCall(L, withUserdata ? 3 : 2, 1, 0);
    plr_SetRunTags(L, RUNTAG_ERRORTRAP, 0u, 0u);
    return code;
}

// ForEach(t, f, [userdata])
int ForEach(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    aux_CheckTable(L, 1);
    aux_CheckFunction(L, 2);
    const int32_t withUserdata = vm_GetTop(L) >= 3;
    vm_SetTop(L, withUserdata ? 3 : 2);
    vm_PushNil(L);
    while (vm_Next(L, 1)) {
        // key, value -> key, key, value: one key stays for the next step.
        vm_PushValue(L, -2);
        vm_Insert(L, -2);
        if (int32_t code = callEach(L, withUserdata))
            return code;
        if (vm_Type(L, -1) != VT_NIL)
            return 1;
        vm_Pop(L, 1);
    }
    return 0;
}

// ForEachI(t, f, [userdata])
int ForEachI(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    aux_CheckTable(L, 1);
    aux_CheckFunction(L, 2);
    const int32_t withUserdata = vm_GetTop(L) >= 3;
    vm_SetTop(L, withUserdata ? 3 : 2);
    for (int32_t i = 0; i < INT32_MAX; i++) {
        vm_RawGetIndex(L, 1, i);
        if (vm_Type(L, -1) == VT_NIL)
            return 0;
        vm_PushNumber(L, i);
        vm_Insert(L, -2);
        if (int32_t code = callEach(L, withUserdata))
            return code;
        if (vm_Type(L, -1) != VT_NIL)
            return 1;
        vm_Pop(L, 1);
    }
    return 0;
}

// s = Concat(t, [sep], [first], [last])
int Concat(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    aux_CheckTable(L, 1);
    uint32_t sepLen = 0;
    const char *sep = aux_OptString(L, 2, "", &sepLen);
    const int32_t first = optIntArg(L, 3, 0);
    int32_t last = optIntArg(L, 4, 0);
    if (last == 0)
        last = tbl_CountItems(L, 1, TBL_COUNT_TO_NIL) - 1;
    StringBuffer B;
    aux_BufferInit(L, &B);
    for (int64_t i = first; i <= last; i++) {
        vm_RawGetIndex(L, 1, static_cast<int32_t>(i));
        const int t = vm_Type(L, -1);
        if (t != VT_STRING && t != VT_NUMBER)
            return ERR_STRINGEXPECTED;
        aux_BufferAddValue(&B);
        if (i != last)
            aux_BufferAddBytes(&B, sep, sepLen);
    }
    aux_BufferPushResult(&B);
    return 1;
}

// HaveItem(t, key), HasItem(t, key)
int HaveItem(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    aux_CheckTable(L, 1);
    if (vm_Type(L, 2) == VT_STRING)
        aux_PushLowerCaseArg(L, 2, chr_GetEncoding());
    else
        vm_PushValue(L, 2);
    vm_RawGet(L, 1);
    vm_PushNumber(L, vm_Type(L, -1) != VT_NIL ? 1 : 0);
    return 1;
}

// n = TableItems(t)
int TableItems(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    int32_t n = aux_GetStoredSize(L, 1);
    if (n < 0) {
        double count = 0;
        vm_SetTop(L, 1);
        vm_PushNil(L);
        while (vm_Next(L, 1)) {
            vm_Pop(L, 1);
            count++;
        }
        vm_PushNumber(L, count);
        return 1;
    }
    vm_PushNumber(L, n);
    return 1;
}

// IsTableEmpty(t)
int IsTableEmpty(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    vm_SetTop(L, 1);
    vm_PushNil(L);
    const int any = vm_Next(L, 1);
    vm_SetTop(L, 1);
    vm_PushNumber(L, any ? 0 : 1);
    return 1;
}

// t = Pack(...): takes any number of values, so there is no prologue.
int Pack(VMState *L)
{
    const int32_t n = vm_GetTop(L);
    vm_NewTableSized(L, n, 0);
    vm_Insert(L, 1);
    for (int32_t i = n; i >= 1; i--)
        vm_RawSetIndex(L, 1, i - 1);
    return 1;
}

// t = CreateList()
int CreateList(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_NewTable(L);
    aux_SetStoredSize(L, -1, 0);
    return 1;
}

// SetListItems(t, n)
int SetListItems(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    aux_CheckTable(L, 1);
    const int32_t n = intArg(L, 2);
    if (n < 0)
        return ERR_WRONGUSAGE;
    aux_SetStoredSize(L, 1, n);
    return 0;
}

// v = GetItem(t, idx)
int GetItem(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    aux_CheckTable(L, 1);
    int32_t idx = intArg(L, 2);
    if (idx == -1)
        idx = tbl_GetListLength(L, 1, nullptr) - 1;
    vm_RawGetIndex(L, 1, idx);
    return 1;
}

}  // namespace

CommandRow table_Commands[] = {
    {"Sort", Sort},
    {"InsertItem", InsertItem},
    {"RemoveItem", RemoveItem},
    {"ListItems", ListItems},
    {"Unpack", Unpack},
    {"SetMetaTable", SetMetaTable},
    {"GetMetaTable", GetMetaTable},
    {"RawEqual", RawEqual},
    {"RawGet", RawGet},
    {"RawSet", RawSet},
    {"IPairs", IPairs},
    {"Pairs", Pairs},
    {"NextItem", NextItem},
    {"CopyTable", CopyTable},
    {"ForEach", ForEach},
    {"ForEachI", ForEachI},
    {"Concat", Concat},
    {"HaveItem", HaveItem},
    {"HasItem", HaveItem},
    {"TableItems", TableItems},
    {"IsTableEmpty", IsTableEmpty},
    {"Pack", Pack},
    {"CreateList", CreateList},
    {"SetListItems", SetListItems},
    {"GetItem", GetItem},
    {nullptr, nullptr},
};

int32_t table_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, table_Commands, 0);
    return plr_RegisterLibraryName(table_Commands, "table");
}
