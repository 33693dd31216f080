// The layout settings that TextOut, text objects and the layer style commands read from an
// option table ("tabs" and the list keys), and the defaults of a fresh TextDrawData.
#include <algorithm>
#include <cstring>

#include "gfx/gfx_position.h"
#include "gfx/gfx_types.h"
#include "text/txt.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// Turns a negative stack index into a fixed position, so that it still names the same value after
// more pushes: with 5 values on the stack, -1 becomes 5. Positive indexes and those at or below
// VM_REGISTRYINDEX pass through unchanged.
int32_t absolute(VMState *vm, int32_t index)
{
    return index < 0 && index > VM_REGISTRYINDEX ? vm_GetTop(vm) + index + 1 : index;
}

// Leaves one value on the stack, nil if the key is absent, which the caller must pop. The table
// index must already be absolute, because pushing the key shifts relative ones.
void pushField(VMState *vm, int32_t table, const char *key)
{
    vm_PushCString(vm, key);
    vm_RawGet(vm, table);
}

// Layers up to three sources, later ones winning: defaultValue if reset is set, then the number
// under defKey, then single slots from tableKey. It only ever raises found, so the caller must
// clear it first. On an error, entries may already be partly changed.
int32_t readSetting(VMState *vm, int32_t table, const char *defKey, const char *tableKey, int32_t *entries,
                    int32_t defaultValue, bool negativeEntries, uint32_t reset, uint32_t *found)
{
    if (reset)
        for (int32_t i = 0; i < TXT_LISTSLOTS; ++i)
            entries[i] = defaultValue;
    pushField(vm, table, defKey);
    if (vm_Type(vm, -1) != VT_NIL)
        *found = 1;
    if (vm_Type(vm, -1) == VT_NUMBER) {
        const int32_t v = vm_TruncInt32(vm_ToNumber(vm, -1));
        if (v < 0) {
            vm_Pop(vm, 1);
            return ERR_WRONGUSAGE;
        }
        // Fills all slots before the table is read, so a default of 6 with a table of {[0]=9}
        // gives 9 in slot 0 and 6 elsewhere.
        for (int32_t i = 0; i < TXT_LISTSLOTS; ++i)
            entries[i] = v;
    }
    vm_Pop(vm, 1);
    pushField(vm, table, tableKey);
    const int type = vm_Type(vm, -1);
    if (type == VT_NIL) {
        vm_Pop(vm, 1);
        return 0;
    }
    *found = 1;
    if (type != VT_TABLE) {
        vm_Pop(vm, 1);
        return ERR_TABEXPECTED3;
    }
    const int32_t t = vm_GetTop(vm);
    // Slots are keyed from 0, and a nil entry keeps the value set above instead of ending the
    // loop.
    for (int32_t i = 0; i < TXT_LISTSLOTS; ++i) {
        vm_RawGetIndex(vm, t, i);
        const int entryType = vm_Type(vm, -1);
        if (entryType != VT_NIL) {
            if (entryType != VT_NUMBER) {
                // Two values are pending here, the entry and its table.
                vm_Pop(vm, 2);
                err_SetStringArg(tableKey);
                return ERR_NUMTABLEARG;
            }
            const int32_t v = vm_TruncInt32(vm_ToNumber(vm, -1));
            if (v < 0 && !negativeEntries) {
                vm_Pop(vm, 2);
                return ERR_WRONGUSAGE;
            }
            entries[i] = v;
        }
        vm_Pop(vm, 1);
    }
    vm_Pop(vm, 1);
    return 0;
}

}  // namespace

// Sets just these four fields; the rest of the record keeps what it held.
void txt_InitTextDrawData(TextDrawData *text)
{
    text->frameMode = FRAMEMODE_FULL;
    text->frameCount = 1;
    text->encoding = chr_GetEncoding();
    text->align = LEFT;
}

void txt_ClampTextStyle(TextStyle *style)
{
    style->shadowSize = std::clamp(style->shadowSize, 1, 64);
    style->borderSize = std::clamp(style->borderSize, 1, 64);
    // The cast turns a negative direction into a huge number, so one comparison rejects both ends
    // of the range.
    if (uint32_t(style->shadowDir) >= 8)
        style->shadowDir = SHDWSOUTHEAST;
}

// The first error ends the reading, with earlier settings already stored. Only listspacing accepts
// negative entries.
int32_t txt_ReadListOptions(VMState *vm, int32_t index, TextDrawData *data, uint32_t reset, uint32_t *found)
{
    *found = 0;
    const int32_t table = absolute(vm, index);
    if (int32_t e = readSetting(vm, table, "deflistbullet", "listbullet", data->listBullet, BULLET_DASH, false,
                                reset, found))
        return e;
    if (int32_t e = readSetting(vm, table, "deflistindent", "listindent", data->listIndent, 4, false, reset, found))
        return e;
    if (int32_t e = readSetting(vm, table, "deflistoffset", "listoffset", data->listOffset, 0, false, reset, found))
        return e;
    return readSetting(vm, table, "deflistspacing", "listspacing", data->listSpacing, 0, true, reset, found);
}

// Gathers the stops in a local array, so an error or a missing key leaves data untouched, while an
// empty table sets the count to 0.
int32_t txt_ReadTabOptions(VMState *vm, int32_t index, TextDrawData *data, uint32_t *found)
{
    *found = 0;
    const int32_t table = absolute(vm, index);
    pushField(vm, table, "tabs");
    const int type = vm_Type(vm, -1);
    if (type == VT_NIL) {
        vm_Pop(vm, 1);
        return 0;
    }
    *found = 1;
    if (type != VT_TABLE) {
        vm_Pop(vm, 1);
        return ERR_TABEXPECTED3;
    }
    const int32_t t = vm_GetTop(vm);
    int32_t stops[TXT_MAXTABS];
    int32_t count = 0;
    // Reads from key 1 up to the first nil, so entries after a gap are ignored.
    for (int32_t i = 1;; ++i) {
        vm_RawGetIndex(vm, t, i);
        const int entryType = vm_Type(vm, -1);
        if (entryType == VT_NIL) {
            vm_Pop(vm, 1);
            break;
        }
        if (entryType != VT_NUMBER) {
            vm_Pop(vm, 2);
            err_SetStringArg("tabs");
            return ERR_NUMTABLEARG;
        }
        // The record holds 32 stops, but a 32nd is refused here.
        if (count == TXT_MAXTABS - 1) {
            vm_Pop(vm, 2);
            return ERR_INTERNAL;
        }
        stops[count++] = vm_TruncInt32(vm_ToNumber(vm, -1));
        vm_Pop(vm, 1);
    }
    vm_Pop(vm, 1);
    // Stops are stored ascending, whatever order the script gave: {30, 10, 20} becomes 10, 20, 30.
    // Duplicates stay.
    std::sort(stops, stops + count);
    std::memcpy(data->tabStops, stops, size_t(count) * sizeof(int32_t));
    // Slots past the count keep old values, so tabCount marks where the valid stops end.
    data->tabCount = count;
    return 0;
}
