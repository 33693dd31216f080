// Lists and copies: counting items from index 0, the stored list size, and the deep copy.
#include "libs/tbl.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_object.h"
#include "vm/vm_ops.h"
#include "vm/vm_table.h"

int32_t tbl_CountItems(VMState *L, int32_t index, int32_t mode)
{
    aux_CheckTable(L, index);
    const VMTable *t = vm_AsTable(vm_IndexSlot(L, index));
    int32_t n = 0;
    for (;; n++) {
        const VMValue *v = vm_TableGetNumber(t, n);
        if (v->tag == VT_NIL)
            break;
        if (mode == TBL_COUNT_TO_EMPTY && v->tag == VT_STRING && vm_AsString(v)->length == 0)
            break;
        if (n == INT32_MAX)
            break;
    }
    return n;
}

int32_t tbl_GetListLength(VMState *L, int32_t index, uint32_t *isList)
{
    aux_CheckTable(L, index);
    int32_t n = aux_GetStoredSize(L, index);
    if (isList)
        *isList = n >= 0;
    return n >= 0 ? n : tbl_CountItems(L, index, TBL_COUNT_TO_NIL);
}

int32_t tbl_DeepCopy(VMState *L, int32_t index)
{
    const int32_t top = vm_GetTop(L);
    if (index < 0 && index > -10000)
        index = top + index + 1;
    // The same bound as the serializer's: each level asks for as much room again as the stack
    // holds, so a table that holds itself ends with ERR_STACK instead of running forever.
    if (!vm_CheckStack(L, top + 1))
        return ERR_STACK;
    vm_NewTable(L);
    const int32_t copy = top + 1;
    vm_PushNil(L);
    while (vm_Next(L, index)) {
        // key at -2, value at -1: the key stays for the next step.
        if (vm_Type(L, -1) == VT_TABLE) {
            if (int32_t err = tbl_DeepCopy(L, -1)) {
                vm_SetTop(L, top);
                return err;
            }
            vm_Remove(L, -2);
        }
        vm_PushValue(L, -2);
        vm_Insert(L, -2);
        vm_SetTable(L, copy);
    }
    return 0;
}
