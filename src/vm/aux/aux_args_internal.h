// Shared pieces of the argument-convention helpers.
#pragma once

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>

#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"

namespace aux_args {

// A relative index as an absolute one, so that it survives pushes; pseudo-indices stay.
inline int32_t Absolute(VMState *L, int32_t index)
{
    if (index < 0 && index > VM_REGISTRYINDEX)
        return vm_GetTop(L) + index + 1;
    return index;
}

[[noreturn]] inline void RaiseArgument(VMState *L, int32_t index, int32_t code)
{
    err_SetNumberArg(index);
    vm_RaiseError(L, code);
}

[[noreturn]] inline void RaiseField(VMState *L, const char *key, int32_t code)
{
    err_SetStringArg(key);
    vm_RaiseError(L, code);
}

// Toward zero, saturating at the 32-bit range; NaN gives nanValue.
inline int32_t Truncate(double d, int32_t nanValue)
{
    if (d != d)
        return nanValue;
    if (d <= -2147483648.0)
        return INT32_MIN;
    if (d >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(d);
}

// strtod in the C locale, whatever the process locale is: "1.5" stays one and a half.
inline double ParseNumber(const char *text, char **end)
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, end, c);
}

// Pushes table[key] of the table at the absolute index t.
inline int PushField(VMState *L, int32_t t, const char *key)
{
    vm_PushCString(L, key);
    vm_GetTable(L, t);
    return vm_Type(L, -1);
}

// Pushes table[key] of the table at tableIndex and returns its type. A nil field is absent: it is
// popped again at once and the result is VT_NIL.
inline int PushPresentField(VMState *L, int32_t tableIndex, const char *key)
{
    int type = PushField(L, Absolute(L, tableIndex), key);
    if (type == VT_NIL)
        vm_Pop(L, 1);
    return type;
}

// Pushes the table that table[key] holds: 0 with it pushed and *present set, 0 with nothing
// pushed when the field is absent, ERR_TABEXPECTED2 (the key as the error's argument) with
// nothing pushed when it holds anything else. The code is returned, not raised.
inline int32_t PushTableField(VMState *L, int32_t tableIndex, const char *key, bool *present)
{
    *present = false;
    int type = PushPresentField(L, tableIndex, key);
    if (type == VT_NIL)
        return 0;
    if (type != VT_TABLE) {
        vm_Pop(L, 1);
        err_SetStringArg(key);
        return ERR_TABEXPECTED2;
    }
    *present = true;
    return 0;
}

} // namespace aux_args
