// The example library: CreateBlock, FreeBlock, PeekByte, HexDump and ForEachByte.
#include "aux_example_lib.h"

#include <cstdio>
#include <cstring>

#include "core/player/plr_libregistry.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

// ---------------------------------------------------------------------------------------------
// Engine

namespace {

ExampleBlock g_blocks[EXAMPLE_MAXBLOCKS];
bool g_used[EXAMPLE_MAXBLOCKS];

} // namespace

ExampleBlock *example_FindBlock(int32_t id)
{
    for (uint32_t i = 0; i < EXAMPLE_MAXBLOCKS; i++)
        if (g_used[i] && g_blocks[i].id == id)
            return &g_blocks[i];
    return nullptr;
}

int32_t example_CreateBlock(int32_t id, uint32_t size, uint8_t fill)
{
    if (size < 1 || size > EXAMPLE_MAXSIZE)
        return ERR_WRONGUSAGE;
    ExampleBlock *b = example_FindBlock(id);
    for (uint32_t i = 0; !b && i < EXAMPLE_MAXBLOCKS; i++)
        if (!g_used[i]) {
            g_used[i] = true;
            b = &g_blocks[i];
        }
    if (!b)
        return ERR_MEM;
    b->id = id;
    b->size = size;
    memset(b->bytes, fill, size);
    return 0;
}

void example_FreeBlock(int32_t id)
{
    if (ExampleBlock *b = example_FindBlock(id))
        g_used[b - g_blocks] = false;
}

void example_FreeAll()
{
    for (bool &u : g_used)
        u = false;
}

// ---------------------------------------------------------------------------------------------
// Binding

namespace {

// The lookup every command of the library shares: the error argument is set here, so each
// handler only passes the code on.
int32_t findBlock(int32_t id, ExampleBlock **out)
{
    *out = example_FindBlock(id);
    if (*out)
        return 0;
    err_SetNumberArg(id);
    return ERR_FINDMEMBLK;
}

// An option-table field: absent (nil) leaves the default; a present field of the wrong type
// raises an error that names the field.
void optionInteger(VMState *L, int32_t table, const char *key, int32_t *value)
{
    vm_PushCString(L, key);
    vm_GetTable(L, table);
    if (vm_Type(L, -1) != VT_NIL)
        *value = aux_CheckIntegerField(L, -1, key);
    vm_Pop(L, 1);
}

// CreateBlock(id, size[, {fill = n}])
int CreateBlock(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    int32_t id = aux_CheckInteger(L, 1);
    int32_t size = aux_CheckInteger(L, 2);
    int32_t fill = 0;
    if (vm_GetTop(L) >= 3) {
        aux_CheckTable(L, 3);
        optionInteger(L, 3, "fill", &fill);
    }
    if (size < 0)
        return ERR_WRONGUSAGE;
    return example_CreateBlock(id, static_cast<uint32_t>(size), static_cast<uint8_t>(fill));
}

// FreeBlock(id)
int FreeBlock(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ExampleBlock *b;
    if (int32_t err = findBlock(aux_CheckInteger(L, 1), &b))
        return err;
    example_FreeBlock(b->id);
    return 0;
}

// value = PeekByte(id, offset)
int PeekByte(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t id = aux_CheckInteger(L, 1);
    int32_t offset = aux_CheckInteger(L, 2);
    ExampleBlock *b;
    if (int32_t err = findBlock(id, &b))
        return err;
    if (offset < 0 || static_cast<uint32_t>(offset) >= b->size)
        return ERR_MEMRANGE;
    vm_PushNumber(L, b->bytes[offset]);
    return 1;
}

// text$ = HexDump(id[, separator$]): exists since version 7.0.
int HexDump(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 7, 0);
    int32_t id = aux_CheckInteger(L, 1);
    uint32_t sepLen = 0;
    const char *sep = aux_OptString(L, 2, " ", &sepLen);
    ExampleBlock *b;
    if (int32_t err = findBlock(id, &b))
        return err;
    // Every argument is read before the buffer starts: from here on the stack belongs to it.
    StringBuffer B;
    aux_BufferInit(L, &B);
    for (uint32_t i = 0; i < b->size; i++) {
        if (i > 0)
            aux_BufferAddBytes(&B, sep, sepLen);
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", b->bytes[i]);
        aux_BufferAddBytes(&B, hex, 2);
    }
    aux_BufferPushResult(&B);
    return 1;
}

// visited = ForEachByte(id, func): calls func(offset, value) for each byte until it returns a
// number other than 0.
int ForEachByte(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t id = aux_CheckInteger(L, 1);
    aux_CheckFunction(L, 2);
    int32_t visited = 0;
    for (uint32_t i = 0;; i++) {
        // The callback may free or replace the block: look it up again every time.
        ExampleBlock *b;
        if (int32_t err = findBlock(id, &b))
            return err;
        if (i >= b->size)
            break;
        vm_PushValue(L, 2);
        vm_PushNumber(L, i);
        vm_PushNumber(L, b->bytes[i]);
        vm_Call(L, 2, 1);
        visited++;
        uint32_t err;
        double stop = aux_CallbackNumber(L, -1, &err);
        vm_Pop(L, 1);
        if (err)
            return static_cast<int>(err);
        if (stop != 0)
            break;
    }
    vm_PushNumber(L, visited);
    return 1;
}

const ConstantRow kConstants[] = {
    {"EXAMPLE_MAXSIZE", nullptr, EXAMPLE_MAXSIZE},
    {"EXAMPLE_MAXBLOCKS", nullptr, EXAMPLE_MAXBLOCKS},
    {"EXAMPLE_NAME", "example", 0},
    {nullptr, nullptr, 0},
};

} // namespace

CommandRow example_Commands[] = {
    {"CreateBlock", CreateBlock},
    {"ForEachByte", ForEachByte},
    {"FreeBlock", FreeBlock},
    {"HexDump", HexDump},
    {"PeekByte", PeekByte},
    {nullptr, nullptr},
};

const ConstantRow *example_GetConstants()
{
    return kConstants;
}

int32_t example_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, example_Commands, 0);
    return plr_RegisterLibraryName(example_Commands, "example");
}

int32_t example_OpenLibraries(VMState *L, const ExampleLibraryRow *rows, uint32_t count)
{
    vm_PushValue(L, VM_GLOBALSINDEX);
    for (uint32_t i = 0; i < count; i++) {
        if (rows[i].getConstants)
            vm_RegisterConstants(L, rows[i].name, rows[i].getConstants(), 0);
        if (int32_t err = rows[i].init(L)) {
            vm_Pop(L, 1);
            return err;
        }
    }
    vm_Pop(L, 1);
    return 0;
}
