// Named constants, labels and registry values.
#include "vm/vm_const.h"

#include <math.h>
#include <string.h>

#include "vm/chr.h"
#include "vm/vm_do.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// Keeps named constants, script labels and single values in the VM registry. Constant and label
// names are cut and lower-cased into a key before they reach their table, while registry keys are
// used exactly as given. Stores build the value and its key on the VM stack, write the table slot
// and pop both, so the stack height is unchanged afterwards. Lookups read the tag of the value
// found, where nil means absent.
VMTable *vm_RegistryTable(VMState *L)
{
    return vm_AsTable(&L->global->registry);
}

// The name as tables hold it: at most 127 bytes, lower-cased.
void vm_ConstantKey(const char *name, char *out)
{
    // A 130-byte name is stored under its first 127 bytes, so names that differ only after that
    // share one key. The memcpy leaves out the terminator, hence the explicit one, which the
    // lower-casing needs.
    size_t n = strlen(name);
    if (n > VM_CONSTNAME_SIZE - 1)
        n = VM_CONSTNAME_SIZE - 1;
    memcpy(out, name, n);
    out[n] = '\0';
    chr_StrToLower(out);
}

// Every object made here stays on the stack until it is stored, so that nothing new is ever
// unreachable while another allocation runs.
VMValue *vm_PushStringValue(VMState *L, const char *text)
{
    VMString *s = vm_NewCString(L, text);
    VMValue v;
    vm_SetObject(&v, VT_STRING, s);
    vm_PushSlot(L, &v);
    return L->top - 1;
}

// The table registry[name], NULL when it is missing or not a table.
VMTable *vm_FindRegistryTable(VMState *L, const char *name)
{
    const VMValue *v = vm_TableGetString(vm_RegistryTable(L), vm_NewCString(L, name));
    return v->tag == VT_TABLE ? vm_AsTable(v) : nullptr;
}

// The value under an already lower-cased key, nil when absent.
const VMValue *vm_GetByKey(VMState *L, VMTable *t, const char *key)
{
    return vm_TableGetString(t, vm_NewCString(L, key));
}

// registry[key] := *value.
void vm_SetRegistryValue(VMState *L, const char *key, const VMValue *value)
{
    VMValue copy = *value;  // value may lie on the stack, which a push can move
    vm_PushSlot(L, &copy);
    // With the key on top, the value is one slot below it, at top[-2]; the pop then removes both.
    VMValue *k = vm_PushStringValue(L, key);
    *vm_TableSet(L, vm_RegistryTable(L), k) = L->top[-2];
    L->top -= 2;
}

const VMValue *vm_GetRegistryValue(VMState *L, const char *key)
{
    return vm_TableGetString(vm_RegistryTable(L), vm_NewCString(L, key));
}

} // namespace

void vm_RegisterConstants(VMState *L, const char *libraryName, const ConstantRow *rows, uint32_t user)
{
    (void)libraryName;
    const char *tableName = user ? "userconstants" : "constants";
    VMTable *t = vm_FindRegistryTable(L, tableName);
    if (t == nullptr) {
        VMValue v;
        vm_SetObject(&v, VT_TABLE, vm_TableNew(L, 0, 0));
        // The helper pushes the table before it allocates the key string, so the new table is
        // reachable during that allocation.
        vm_SetRegistryValue(L, tableName, &v);
        // v still refers to the same table object that was just stored, so no second lookup is
        // needed.
        t = vm_AsTable(&v);
    }
    // The table is reachable from the registry from here on.
    char key[VM_CONSTNAME_SIZE];
    // A null rows pointer stores nothing, though the table has been created by then.
    for (const ConstantRow *row = rows; row && row->name; row++) {
        vm_ConstantKey(row->name, key);
        // The string pointer alone decides the kind: an empty but non-null string is stored as a
        // string and its number is ignored.
        if (row->string)
            vm_PushStringValue(L, row->string);
        else {
            VMValue n;
            vm_SetNumber(&n, row->number);
            vm_PushSlot(L, &n);
        }
        VMValue *k = vm_PushStringValue(L, key);
        *vm_TableSet(L, t, k) = L->top[-2];
        L->top -= 2;
    }
}

int32_t vm_LookupConstantIn(VMState *L, const char *name, const char **string, double *number,
                            const char *tableName)
{
    if (name == nullptr || tableName == nullptr)
        return 0;
    VMTable *t = vm_FindRegistryTable(L, tableName);
    if (t == nullptr)
        return 0;
    char key[VM_CONSTNAME_SIZE];
    vm_ConstantKey(name, key);
    const VMValue *v = vm_GetByKey(L, t, key);
    switch (v->tag) {
    case VT_NIL:
        return 0;
    case VT_NUMBER:
        // Clearing *string lets a caller that asked for both outputs tell a number from a string.
        // A string result leaves *number untouched.
        if (number)
            *number = v->value.number;
        if (string)
            *string = nullptr;
        return 1;
    case VT_STRING:
        if (string)
            *string = vm_StringData(vm_AsString(v));
        return 1;
    default:
        return 1;
    }
}

int32_t vm_LookupConstant(VMState *L, const char *name, const char **string, double *number)
{
    // A name present in both tables resolves to the "constants" entry, whatever the type of its
    // value.
    if (vm_LookupConstantIn(L, name, string, number, "constants"))
        return 1;
    return vm_LookupConstantIn(L, name, string, number, "userconstants");
}

int32_t vm_FindLabel(VMState *L, const char *name)
{
    if (name == nullptr)
        return -1;
    VMTable *t = vm_FindRegistryTable(L, "labels");
    if (t == nullptr)
        return -1;
    char key[VM_CONSTNAME_SIZE];
    vm_ConstantKey(name, key);
    const VMValue *v = vm_GetByKey(L, t, key);
    if (v->tag != VT_NUMBER)
        return -1;
    // Integer part, saturated: a label number never needs more than 32 bits.
    double d = v->value.number;
    // NaN and out-of-range values are handled first because converting them to int32_t is
    // undefined. In range the cast truncates toward zero: 12.9 gives 12 and -3.7 gives -3.
    if (isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

void vm_SetRegistryNumber(VMState *L, const char *key, double number)
{
    VMValue v;
    vm_SetNumber(&v, number);
    vm_SetRegistryValue(L, key, &v);
}

void vm_SetRegistryString(VMState *L, const char *key, const char *text)
{
    if (text == nullptr) {
        // Storing nil makes later reads see the key as absent.
        VMValue nil;
        vm_SetNil(&nil);
        vm_SetRegistryValue(L, key, &nil);
        return;
    }
    vm_PushStringValue(L, text);
    vm_SetRegistryValue(L, key, L->top - 1);
    // Drops the string pushed here; the store has already popped its own two slots.
    L->top--;
}

void vm_SetRegistryPointer(VMState *L, const char *key, void *pointer)
{
    VMValue v;
    vm_SetLightUserdata(&v, pointer);
    vm_SetRegistryValue(L, key, &v);
}

double vm_GetRegistryNumber(VMState *L, const char *key)
{
    // Room for a converted value; it must outlive the read of n, which may point to it.
    VMValue scratch;
    const VMValue *n = vm_ValueToNumber(vm_GetRegistryValue(L, key), &scratch);
    return n ? n->value.number : 0.0;
}

const char *vm_GetRegistryString(VMState *L, const char *key)
{
    const VMValue *v = vm_GetRegistryValue(L, key);
    if (v->tag == VT_STRING)
        return vm_StringData(vm_AsString(v));
    if (v->tag != VT_NUMBER)
        return nullptr;
    // The conversion rewrites its operand as a string, so it works on a copy and the registry
    // entry stays a number.
    VMValue copy = *v;
    vm_ValueToString(L, &copy);
    return vm_StringData(vm_AsString(&copy));
}

void *vm_GetRegistryPointer(VMState *L, const char *key)
{
    const VMValue *v = vm_GetRegistryValue(L, key);
    if (v->tag == VT_LIGHTUSERDATA)
        return v->value.pointer;
    // A full userdata yields the address of its payload instead of a stored pointer.
    if (v->tag == VT_USERDATA)
        return vm_UserdataPayload(vm_AsUserdata(v));
    return nullptr;
}
