// Object identifiers, option-table fields, sizes and switches. A nil field is absent and leaves the caller's
// default; a present field of the wrong type raises with the key as the error's argument. Every
// reader pops what it pushed, so the stack is as before however it ends.
#include <stdlib.h>
#include <string.h>

#include "vm/aux/aux_args_internal.h"

using namespace aux_args;

namespace {

// Converts script values into C values, from option-table fields and from positional arguments,
// and writes C values back into tables. A field reader pushes the field, returns 0 when it is nil,
// and otherwise converts it, takes it off the stack, sets the found flag and returns 1. The
// integer and unsigned readers build on the number reader, and the percent forms share one parser.
// The object list reader differs: it returns error codes and reports its result through a count.
// The writers need the target table on top of the stack and leave it there.
void markFound(uint32_t *found)
{
    // The flag is optional and is only raised, never cleared, so a caller that tests it has to
    // zero it first.
    if (found)
        *found = 1;
}

// The value on the stack top as a number: a number or a numeric string, else 1189 with the key.
double fieldNumber(VMState *L, const char *key)
{
    // Works on the stack top, so the field must still be the last value pushed.
    return aux_CheckNumberField(L, -1, key);
}

// Percent parsing shared by the positional and the field forms. 0: no number at the start;
// 1: a plain number; 2: a number with "%" right behind it.
int parsePercent(const char *text, double *value)
{
    char *end = nullptr;
    double v = ParseNumber(text, &end);
    // No characters were consumed, as with "abc"; value keeps what the caller put there.
    if (end == text)
        return 0;
    *value = v;
    // Only the character directly behind the number counts: "50%" gives 2, while "50 %" and "50px"
    // give 1 with the value 50.
    return *end == '%' ? 2 : 1;
}

// A NaN percentage is no percentage of anything; it is refused with the other bad ones.
bool percentInRange(double v, uint32_t allowAbove100)
{
    // The negated form matters: NaN < 0 is false, so a plain v < 0 test would let NaN through
    // whenever values above 100 are allowed.
    if (!(v >= 0))
        return false;
    return allowAbove100 || v <= 100;
}

// With a reference the result is absolute: 50 percent of 640 gives 320. With reference 0 it is the
// fraction 0.5, and relative is set so that the caller can tell it from a size of 0.5.
double scalePercent(double v, int32_t reference, uint32_t *relative)
{
    if (reference != 0)
        return v * reference / 100;
    if (relative)
        *relative = 1;
    return v / 100;
}

} // namespace

// Drops the fraction and saturates: 3.9 gives 3 and 1e10 gives INT32_MAX. NaN gives INT32_MIN
// rather than 0, because 0 is an identifier a script can really mean.
int32_t aux_ObjectIdNumber(double number)
{
    return Truncate(number, INT32_MIN);
}

// Fills either id or handle and resets the other, so a non-null handle is what marks an identifier
// as a handle. Returns out for use inside an expression.
ObjectId *aux_CheckObjectId(ObjectId *out, VMState *L, int32_t index)
{
    switch (vm_Type(L, index)) {
    case VT_LIGHTUSERDATA:
        out->id = 0;
        out->handle = vm_ToUserdata(L, index);
        break;
    case VT_NIL:
        // The VM converts nil to 0, so a nil identifier names object 0.
        out->id = 0;
        out->handle = nullptr;
        break;
    default:
        out->id = aux_ObjectIdNumber(aux_CheckNumber(L, index));
        out->handle = nullptr;
        break;
    }
    return out;
}

// Keeps nil apart from the number 0: both store the value 0, but only nil sets isNil.
IntegerOrNil *aux_GetIntegerOrNil(IntegerOrNil *out, VMState *L, int32_t index)
{
    if (vm_Type(L, index) == VT_NIL) {
        out->value = 0;
        out->isNil = 1;
    } else {
        out->value = aux_ObjectIdNumber(aux_CheckNumber(L, index));
        out->isNil = 0;
    }
    return out;
}

// The inverse of aux_CheckObjectId. A null handle means the number is the identifier, so a null
// light userdata read earlier goes back as the number 0. Returns 1, the count of values pushed.
int32_t aux_PushObjectId(VMState *L, const ObjectId *id)
{
    if (id->handle)
        vm_PushLightUserdata(L, id->handle);
    else
        vm_PushNumber(L, id->id);
    return 1;
}

int32_t aux_GetNumberField(VMState *L, int32_t tableIndex, const char *key, double *out, uint32_t *found)
{
    if (PushPresentField(L, tableIndex, key) == VT_NIL)
        return 0;
    *out = fieldNumber(L, key);
    vm_Pop(L, 1);
    markFound(found);
    return 1;
}

// The found flag is set inside aux_GetNumberField, so it is not marked again here. The fraction is
// cut toward zero, out-of-range values saturate and NaN gives 0.
int32_t aux_GetIntegerField(VMState *L, int32_t tableIndex, const char *key, int32_t *out, uint32_t *found)
{
    double d;
    if (!aux_GetNumberField(L, tableIndex, key, &d, found))
        return 0;
    *out = Truncate(d, 0);
    return 1;
}

// Accepts both ways of writing a 32-bit pattern: 4294967295 and -1 store the same bits.
int32_t aux_GetUnsignedField(VMState *L, int32_t tableIndex, const char *key, uint32_t *out, uint32_t *found)
{
    double d;
    if (!aux_GetNumberField(L, tableIndex, key, &d, found))
        return 0;
    uint32_t u;
    // The order of the tests keeps every cast defined, since converting a NaN or out-of-range
    // double to an integer is undefined in C++. Negative values go through int64_t first and are
    // then reduced modulo 2^32.
    if (d != d)
        u = 0;
    else if (d >= 4294967295.0)
        u = UINT32_MAX;
    else if (d >= 0)
        u = static_cast<uint32_t>(d);
    else if (d <= -9223372036854775808.0)
        u = 0;
    else
        u = static_cast<uint32_t>(static_cast<int64_t>(d));  // -1 gives 0xFFFFFFFF
    *out = u;
    return 1;
}

// Copies into the caller's buffer and cuts by bytes without reporting it: "hello" with size 4
// stores "hel" and still returns 1.
int32_t aux_GetStringField(VMState *L, int32_t tableIndex, const char *key, char *buffer, uint32_t size,
                           uint32_t *found)
{
    if (PushPresentField(L, tableIndex, key) == VT_NIL)
        return 0;
    uint32_t len = 0;
    const char *s = aux_CheckStringField(L, -1, &len, key);
    // With size 0, size - 1 would wrap to UINT32_MAX and the copy would overrun, so nothing is
    // written; the field still counts as found.
    if (size > 0) {
        uint32_t n = len < size - 1 ? len : size - 1;
        memcpy(buffer, s, n);
        buffer[n] = 0;
    }
    vm_Pop(L, 1);
    markFound(found);
    return 1;
}

// On success the caller owns the copy and releases it with free. A return of 0 has two meanings:
// an absent field leaves out untouched, while failed memory sets it to NULL, so set out to a
// non-null value beforehand to tell them apart.
int32_t aux_GetStringFieldAlloc(VMState *L, int32_t tableIndex, const char *key, char **out, uint32_t *length,
                                uint32_t resolveFlags, uint32_t *found)
{
    if (PushPresentField(L, tableIndex, key) == VT_NIL)
        return 0;
    uint32_t len = 0;
    const char *s = aux_CheckStringField(L, -1, &len, key);
    // With both flags set, the font flag decides the argument passed to the resolver.
    if (resolveFlags & (AUX_RESOLVE_FILE | AUX_RESOLVE_FONT)) {
        const char *resolved =
            aux_ResolveLinkedFile(L, s, (resolveFlags & AUX_RESOLVE_FONT) ? 1 : 0, nullptr);
        // An unchanged pointer means the original string, whose known length is kept; only a
        // replacement has to be measured again.
        if (resolved != s) {
            s = resolved;
            len = static_cast<uint32_t>(strlen(s));
        }
    }
    // Copied before anything else can overwrite the resolver's buffer; the string itself stays
    // alive in its slot until the pop.
    char *copy = static_cast<char *>(malloc(size_t(len) + 1));
    if (!copy) {
        // The caller learns of the shortage from the NULL and decides what to report.
        vm_Pop(L, 1);
        *out = nullptr;
        return 0;
    }
    memcpy(copy, s, len);
    copy[len] = 0;
    vm_Pop(L, 1);
    *out = copy;
    if (length)
        *length = len;
    markFound(found);
    return 1;
}

// The field form of aux_CheckObjectId, except that nil means absent here instead of object 0.
int32_t aux_GetObjectIdField(VMState *L, int32_t tableIndex, const char *key, ObjectId *out, uint32_t *found)
{
    int type = PushPresentField(L, tableIndex, key);
    if (type == VT_NIL)
        return 0;
    if (type == VT_LIGHTUSERDATA) {
        out->id = 0;
        out->handle = vm_ToUserdata(L, -1);
    } else {
        out->id = aux_ObjectIdNumber(fieldNumber(L, key));
        out->handle = nullptr;
    }
    vm_Pop(L, 1);
    markFound(found);
    return 1;
}

// Packs two kinds of value into one integer: "50%" gives -50, while 50 and "50" give 50. Plain
// numbers are not range-checked, so a plain -50 reads as a percentage too.
int32_t aux_GetIntOrPercentField(VMState *L, int32_t tableIndex, const char *key, uint32_t allowAbove100,
                                 int32_t *out, uint32_t *found)
{
    int type = PushPresentField(L, tableIndex, key);
    if (type == VT_NIL)
        return 0;
    int32_t result;
    if (type == VT_STRING) {
        double v = 0;
        int kind = parsePercent(vm_ToString(L, -1), &v);
        if (kind == 0)
            RaiseField(L, key, ERR_PERCENTFORMATSTR);
        // Cut to an integer before the range test, so "100.9%" counts as 100 and passes.
        int32_t n = Truncate(v, 0);
        if (kind == 2) {
            // NaN has to be tested on v, because Truncate has already turned it into 0 in n.
            // Refusing negative n also keeps the negation below from overflowing on INT32_MIN.
            if (v != v || n < 0 || (!allowAbove100 && n > 100))
                RaiseField(L, key, ERR_PERCENTFORMATSTR);
            // Callers read a negative result as a percentage.
            n = -n;
        }
        result = n;
    } else {
        result = Truncate(fieldNumber(L, key), 0);
    }
    vm_Pop(L, 1);
    *out = result;
    markFound(found);
    return 1;
}

// Unlike aux_GetIntOrPercentField this keeps fractions and resolves the percentage at once. The
// result is relative only when a "%" string meets reference 0.
int32_t aux_GetSizeOrPercentField(VMState *L, int32_t tableIndex, const char *key, int32_t reference,
                                  uint32_t allowAbove100, double *out, uint32_t *relative, uint32_t *found)
{
    int type = PushPresentField(L, tableIndex, key);
    if (type == VT_NIL)
        return 0;
    // Cleared only once the field is known to be present, so an absent field leaves the caller's
    // default for relative as well.
    if (relative)
        *relative = 0;
    double result;
    if (type == VT_STRING) {
        double v = 0;
        int kind = parsePercent(vm_ToString(L, -1), &v);
        if (kind == 0)
            RaiseField(L, key, ERR_PERCENTFORMATSTR);
        if (kind == 2) {
            if (!percentInRange(v, allowAbove100))
                RaiseField(L, key, ERR_PERCENTFORMATSTR);
            v = scalePercent(v, reference, relative);
        }
        result = v;
    } else {
        result = fieldNumber(L, key);
    }
    vm_Pop(L, 1);
    *out = result;
    markFound(found);
    return 1;
}

int32_t aux_GetFunctionRefField(VMState *L, int32_t tableIndex, const char *key, int32_t *out, uint32_t *found)
{
    int type = PushPresentField(L, tableIndex, key);
    if (type == VT_NIL)
        return 0;
    // The type is checked before the reference is made, so a refused value never takes a registry
    // slot.
    if (type != VT_FUNCTION)
        RaiseField(L, key, ERR_FUNCTABLEARG);
    *out = aux_Ref(L, VM_REGISTRYINDEX);
    // No pop precedes this, because aux_Ref takes the value off the stack itself. The caller holds
    // the reference and has to release it.
    markFound(found);
    return 1;
}

// Like aux_GetFunctionRefField but without a type check: any value except nil is referenced, false
// included.
int32_t aux_GetRefField(VMState *L, int32_t tableIndex, const char *key, int32_t *out, uint32_t *found)
{
    if (PushPresentField(L, tableIndex, key) == VT_NIL)
        return 0;
    *out = aux_Ref(L, VM_REGISTRYINDEX);
    markFound(found);
    return 1;
}

int32_t aux_GetMatrixField(VMState *L, int32_t tableIndex, const char *key, double out[4], uint32_t *found)
{
    int type = PushPresentField(L, tableIndex, key);
    if (type == VT_NIL)
        return 0;
    if (type != VT_TABLE)
        RaiseField(L, key, ERR_TABEXPECTED2);
    // Read all four before storing any, so a bad element leaves the caller's matrix whole.
    double m[4];
    // Elements sit at keys 0 to 3, not 1 to 4. Errors name the whole field, not the element.
    for (int i = 0; i < 4; i++) {
        vm_PushNumber(L, i);
        vm_GetTable(L, -2);
        if (vm_Type(L, -1) == VT_NIL)
            RaiseField(L, key, ERR_MISSINGPARAMTR);
        // The element is on top with the table below it; popping it puts the table back at the
        // place the next lookup expects.
        m[i] = fieldNumber(L, key);
        vm_Pop(L, 1);
    }
    vm_Pop(L, 1);
    memcpy(out, m, sizeof m);
    markFound(found);
    return 1;
}

// Returns an error code instead of raising. A null array only counts, so a caller can size its
// storage with a first call; otherwise array needs room for all elements, as no capacity is passed
// in.
int32_t aux_GetObjectIdArrayField(VMState *L, int32_t tableIndex, const char *name, ObjectId *array,
                                  int32_t *count)
{
    int top = vm_GetTop(L);
    *count = 0;
    // The list always lives in the "images" field; name is what the errors call it.
    bool present;
    if (PushTableField(L, tableIndex, "images", &present) != 0) {
        // Replaces the "images" argument that PushTableField has just set.
        err_SetStringArg(name);
        return ERR_TABEXPECTED2;
    }
    if (!present)
        return 0;
    int32_t n = 0;
    for (;; n++) {
        // Reads from key 0 up to the first nil: entries at 0, 1 and 3 give a count of 2.
        vm_PushNumber(L, n);
        vm_GetTable(L, -2);
        int et = vm_Type(L, -1);
        if (et == VT_NIL)
            break;
        ObjectId id{0, nullptr};
        if (et == VT_LIGHTUSERDATA) {
            id.handle = vm_ToUserdata(L, -1);
        } else if (et == VT_NUMBER) {
            // Only real numbers get here; a numeric string is refused, unlike in
            // aux_GetObjectIdField.
            id.id = aux_ObjectIdNumber(vm_ToNumber(L, -1));
        } else {
            // Drops the list and the bad element together. The n entries before it are already
            // stored, and count says how many.
            vm_SetTop(L, top);
            *count = n;
            err_SetStringArg(name);
            return ERR_NUMTABLEARG;
        }
        if (array)
            array[n] = id;
        vm_Pop(L, 1);
        if (n == INT32_MAX - 1)
            break;
    }
    vm_SetTop(L, top);
    *count = n;
    return 0;
}

// ---- writers -------------------------------------------------------------------------------------

namespace {

// The value is on top, the table right below it.
void storeField(VMState *L, const char *key)
{
    // The key is pushed last and moved below the value, since the table store wants key then value
    // on top. That puts the table at -3, and it is on top again afterwards.
    vm_PushCString(L, key);
    vm_Insert(L, -2);
    vm_SetTable(L, -3);
}

} // namespace

void aux_SetNumberField(VMState *L, const char *key, double value)
{
    vm_PushNumber(L, value);
    storeField(L, key);
}

void aux_SetIntegerField(VMState *L, const char *key, int32_t value)
{
    vm_PushNumber(L, value);
    storeField(L, key);
}

void aux_SetUnsignedField(VMState *L, const char *key, uint32_t value)
{
    vm_PushNumber(L, value);
    storeField(L, key);
}

void aux_SetStringField(VMState *L, const char *key, const char *value)
{
    vm_PushCString(L, value);
    storeField(L, key);
}

// Stores a handle as light userdata and anything else as a number, the two forms
// aux_GetObjectIdField reads back.
void aux_SetObjectIdField(VMState *L, const char *key, const ObjectId *id)
{
    aux_PushObjectId(L, id);
    storeField(L, key);
}

// ---- sizes -----------------------------------------------------------------------------------------

double aux_CheckSizeOrPercent(VMState *L, int32_t index, int32_t reference, uint32_t allowAbove100,
                              uint32_t *relative)
{
    // Cleared first, so every path other than a percentage without a reference reports an absolute
    // size.
    if (relative)
        *relative = 0;
    switch (vm_Type(L, index)) {
    case VT_NUMBER:
        return vm_ToNumber(L, index);
    // Nil counts as size 0 here, whereas a nil field is absent. An argument that was not passed at
    // all falls through to the error.
    case VT_NIL:
        return 0;
    case VT_STRING: {
        // Set before parsing, so both raises below name this argument.
        err_SetNumberArg(index);
        double v = 0;
        int kind = parsePercent(vm_ToString(L, index), &v);
        if (kind == 0)
            vm_RaiseError(L, ERR_PERCENTFORMAT);
        if (kind == 1)
            return v;
        if (!percentInRange(v, allowAbove100))
            vm_RaiseError(L, ERR_PERCENTFORMAT);
        return scalePercent(v, reference, relative);
    }
    default:
        RaiseArgument(L, index, ERR_STRORNUM);
    }
}

// ---- switches --------------------------------------------------------------------------------------

uint32_t aux_OptFlag(VMState *L, int32_t index, uint32_t def)
{
    // A missing argument takes the default, but an explicit nil switches off whatever the default
    // is.
    switch (vm_Type(L, index)) {
    case VT_NONE:
        return def;
    case VT_NIL:
        return 0;
    case VT_BOOLEAN:
        return vm_ToBoolean(L, index) ? 1u : 0u;
    case VT_NUMBER:
        return vm_ToNumber(L, index) != 0 ? 1u : 0u;
    case VT_STRING: {
        const char *text = vm_ToString(L, index);
        // Any non-empty string is on, even "0" or "false"; only the number 0 is off.
        return text && text[0] ? 1u : 0u;
    }
    // Tables, functions and userdata count as on, merely for being there.
    default:
        return 1;
    }
}
