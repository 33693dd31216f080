// The command prologue and the argument checks. Every failure stores the argument's index or
// the field's name as the error argument and raises at once through vm_RaiseError: a handler
// never sees a wrong argument come back.
#include <math.h>
#include <string.h>

#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm_state.h"

namespace {

AuxVersionCheck g_versionCheck = nullptr;

[[noreturn]] void raiseArgument(VMState *L, int32_t index, int code)
{
    err_SetNumberArg(index);
    vm_RaiseError(L, code);
}

[[noreturn]] void raiseField(VMState *L, const char *fieldName, int code)
{
    err_SetStringArg(fieldName);
    vm_RaiseError(L, code);
}

// vm_IsNumber also answers 1 for nil, because the VM converts nil to 0 in arithmetic. An
// argument that the script passed as nil is a mistake, not a zero, so nil is refused here.
bool convertsToNumber(VMState *L, int32_t index, double *out)
{
    int t = vm_Type(L, index);
    if (t == VT_NUMBER) {
        *out = vm_ToNumber(L, index);
        return true;
    }
    if (t != VT_STRING)
        return false;
    double d = vm_ToNumber(L, index);
    if (d == 0 && !vm_IsNumber(L, index))
        return false;
    *out = d;
    return true;
}

// 2^31 to 2^32 - 1 keep their 32 bits; above, the low word of the unsigned 64-bit value
// (saturated at 2^64, so the cast is defined).
int32_t toInteger(double d, bool largeGivesMinusOne)
{
    if (d != d)
        return 0;
    if (d < 0) {
        if (d <= -2147483648.0)
            return INT32_MIN;
        return static_cast<int32_t>(d);
    }
    if (d < 2147483648.0)
        return static_cast<int32_t>(d);
    if (d < 4294967296.0)
        return static_cast<int32_t>(static_cast<uint32_t>(d));
    if (largeGivesMinusOne)
        return -1;
    if (d >= 18446744073709551616.0)
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(d)));
}

const char *checkedString(VMState *L, int32_t index, uint32_t *len)
{
    int t = vm_Type(L, index);
    if (t != VT_STRING && t != VT_NUMBER)
        return nullptr;
    const char *s = vm_ToString(L, index);
    if (s && len)
        *len = static_cast<uint32_t>(vm_StringLength(L, index));
    return s;
}

} // namespace

void aux_SetVersionCheck(AuxVersionCheck check)
{
    g_versionCheck = check;
}

VMState *aux_CheckArgs(VMState *L, int32_t min, int32_t max, int32_t major, int32_t minor)
{
    // Every command starts here: the count without a call.
    int32_t n = int32_t(L->top - L->base);
    if (min == 0 && max == 0 && n > 0)
        vm_RaiseError(L, ERR_TOOMANYARGS);
    if (n < min)
        vm_RaiseError(L, ERR_MISSINGPARAMTR);
    // A max of 0 with a minimum sets no upper bound, like a negative max: commands that take
    // "one or more" are declared that way.
    if (max > 0 && n > max)
        vm_RaiseError(L, ERR_TOOMANYARGS);
    if (major != 0 && g_versionCheck && !g_versionCheck(major, minor))
        vm_RaiseError(L, ERR_OLDAPPLET);
    return L;
}

double aux_CheckNumber(VMState *L, int32_t index)
{
    double d;
    if (!convertsToNumber(L, index, &d))
        raiseArgument(L, index, ERR_NUMEXPECTED);
    return d;
}

double aux_OptNumber(VMState *L, int32_t index, double def)
{
    if (vm_Type(L, index) == VT_NONE)
        return def;
    return aux_CheckNumber(L, index);
}

int32_t aux_CheckInteger(VMState *L, int32_t index)
{
    return toInteger(aux_CheckNumber(L, index), false);
}

int32_t aux_OptInteger(VMState *L, int32_t index, int32_t def)
{
    if (vm_Type(L, index) == VT_NONE)
        return def;
    return aux_CheckInteger(L, index);
}

const char *aux_CheckString(VMState *L, int32_t index, uint32_t *len)
{
    const char *s = checkedString(L, index, len);
    if (!s)
        raiseArgument(L, index, ERR_STREXPECTED);
    return s;
}

const char *aux_OptString(VMState *L, int32_t index, const char *def, uint32_t *len)
{
    if (vm_Type(L, index) == VT_NONE) {
        if (len)
            *len = def ? static_cast<uint32_t>(strlen(def)) : 0;
        return def;
    }
    return aux_CheckString(L, index, len);
}

ValueType aux_CheckTable(VMState *L, int32_t index)
{
    return aux_CheckType(L, index, VT_TABLE);
}

ValueType aux_CheckFunction(VMState *L, int32_t index)
{
    return aux_CheckType(L, index, VT_FUNCTION);
}

ValueType aux_CheckThread(VMState *L, int32_t index)
{
    if (vm_Type(L, index) != VT_THREAD)
        raiseArgument(L, index, ERR_THREADEXPECTED);
    return VT_THREAD;
}

void *aux_CheckUserdata(VMState *L, int32_t index)
{
    int t = vm_Type(L, index);
    if (t != VT_LIGHTUSERDATA && t != VT_USERDATA)
        raiseArgument(L, index, ERR_UDEXPECTED);
    return vm_ToUserdata(L, index);
}

ValueType aux_CheckType(VMState *L, int32_t index, ValueType t)
{
    if (vm_Type(L, index) == t)
        return t;
    switch (t) {
    case VT_STRING:
        raiseArgument(L, index, ERR_STREXPECTED);
    case VT_TABLE:
        raiseArgument(L, index, ERR_TABEXPECTED);
    case VT_NUMBER:
        raiseArgument(L, index, ERR_NUMEXPECTED);
    case VT_FUNCTION:
        raiseArgument(L, index, ERR_FUNCEXPECTED);
    default:
        raiseArgument(L, index, ERR_UDEXPECTED);
    }
}

double aux_CheckNumberField(VMState *L, int32_t index, const char *fieldName)
{
    double d;
    if (!convertsToNumber(L, index, &d))
        raiseField(L, fieldName, ERR_NUMTABLEARG);
    return d;
}

int32_t aux_CheckIntegerField(VMState *L, int32_t index, const char *fieldName)
{
    return toInteger(aux_CheckNumberField(L, index, fieldName), true);
}

const char *aux_CheckStringField(VMState *L, int32_t index, uint32_t *len, const char *fieldName)
{
    const char *s = checkedString(L, index, len);
    if (!s)
        raiseField(L, fieldName, ERR_STRTABLEARG);
    return s;
}

// A callback that returns nothing gives nil, which the VM converts to 0 and "" like any other
// value it converts; only what cannot be converted is reported.
double aux_CallbackNumber(VMState *L, int32_t index, uint32_t *err)
{
    *err = 0;
    double d = vm_ToNumber(L, index);
    if (d == 0 && !vm_IsNumber(L, index))
        *err = ERR_NUMCALLBACK;
    return d;
}

const char *aux_CallbackString(VMState *L, int32_t index, uint32_t *len, uint32_t *err)
{
    *err = 0;
    const char *s = vm_ToString(L, index);
    if (!s) {
        *err = ERR_STRCALLBACK;
        return nullptr;
    }
    if (len)
        *len = static_cast<uint32_t>(vm_StringLength(L, index));
    return s;
}
