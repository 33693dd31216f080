// The script library "memblock": raw memory blocks with typed access in either byte order, fills
// and copies, transfers to and from files, hexadecimal dumps, conversion to and from lists, and
// pointers and strings of their bytes. The handlers check and read their arguments, call the
// block engine (mem_block.cpp, mem_access.cpp) and push the results.
#include <cmath>
#include <cstring>

#include "core/files/file.h"
#include "core/player/plr_libregistry.h"
#include "io/dos.h"
#include "libs/mem.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

ObjectId idArg(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// The result of a creation command: the handle for an automatic identifier, nothing otherwise.
int pushCreated(VMState *L, const MemBlock *b)
{
    if (!b->node.handle)
        return 0;
    vm_PushLightUserdata(L, b->node.handle);
    return 1;
}

// A number identifier replaces the block of that number; its absence is no error.
void replaceBlock(VMState *L, const IntegerOrNil &id)
{
    if (id.isNil)
        return;
    ObjectId old{id.value, nullptr};
    mem_FreeBlock(L, &old);
}

uint32_t nativeFlag(int32_t endian)
{
    return endian == MEM_NATIVEENDIAN ? 1 : 0;
}

uint32_t swapFlag(int32_t endian)
{
    return endian == MEM_LITTLEENDIAN ? 1 : 0;
}

// The option fields of MemToTable and TableToMem; the table is optional.
struct ListOptions {
    int32_t items = 0;
    int32_t offset = 0;
    int32_t endianSwitch = 0;
    int32_t isSigned = 0;
};

ListOptions readListOptions(VMState *L, int32_t index)
{
    ListOptions o;
    if (vm_GetTop(L) < index)
        return o;
    aux_CheckTable(L, index);
    aux_GetIntegerField(L, index, "items", &o.items, nullptr);
    aux_GetIntegerField(L, index, "offset", &o.offset, nullptr);
    aux_GetIntegerField(L, index, "endianswitch", &o.endianSwitch, nullptr);
    aux_GetIntegerField(L, index, "signed", &o.isSigned, nullptr);
    return o;
}

// One item of a list: big-endian, or little-endian when little is set.
double readItem(const uint8_t *p, int32_t type, bool little, bool isSigned)
{
    uint8_t v[8];
    const int32_t n = mem_TypeSize(type);
    for (int32_t i = 0; i < n; i++)
        v[i] = little ? p[n - 1 - i] : p[i];
    switch (type) {
    case MEM_BYTE:
        return isSigned ? double(int8_t(v[0])) : double(v[0]);
    case MEM_SHORT: {
        const uint16_t x = uint16_t(v[0] << 8 | v[1]);
        return isSigned ? double(int16_t(x)) : double(x);
    }
    case MEM_INTEGER:
        return double(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
    case MEM_FLOAT: {
        const uint32_t x = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
        float f;
        std::memcpy(&f, &x, 4);
        return f;
    }
    default: {
        uint64_t x = 0;
        for (int32_t i = 0; i < 8; i++)
            x = x << 8 | v[i];
        double d;
        std::memcpy(&d, &x, 8);
        return d;
    }
    }
}

// A number as the integer types store it: truncated toward zero, taken modulo 2^32. Values
// without an integer part (NaN, the infinities) store 0.
uint32_t wrapToU32(double d)
{
    if (!std::isfinite(d))
        return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0)
        m += 4294967296.0;
    return uint32_t(m);
}

// AllocMem(id, size): a new block of size bytes, not cleared.
int AllocMem(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    const int32_t size = aux_CheckInteger(L, 2);
    replaceBlock(L, id);
    MemBlock *b;
    if (int32_t err = mem_AllocBlock(id.value, id.isNil, size, &b))
        return err;
    return pushCreated(L, b);
}

// FreeMem(id)
int FreeMem(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id = idArg(L, 1);
    if (int32_t err = mem_FreeBlock(L, &id))
        return err;
    return 0;
}

// Poke(id, offset, value[, type, endian])
int Poke(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    ObjectId id = idArg(L, 1);
    const int32_t offset = aux_CheckInteger(L, 2);
    if (offset < 0)
        return ERR_MEMRANGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    // The value is read only now: a bad offset or block is reported before a value of the wrong type.
    const int32_t type = aux_OptInteger(L, 4, MEM_INTEGER);
    const int32_t endian = aux_OptInteger(L, 5, MEM_BIGENDIAN);
    const char *text = nullptr;
    uint32_t length = 0;
    int32_t integer = 0;
    double number = 0;
    if (type == MEM_STRING)
        text = aux_CheckString(L, 3, &length);
    else if (type == MEM_FLOAT || type == MEM_DOUBLE)
        number = aux_CheckNumber(L, 3);
    else
        integer = aux_CheckInteger(L, 3);
    if (type == MEM_STRING) {
        // The text and its terminating zero byte.
        if (int32_t err = mem_CheckRange(b, offset, int64_t(length) + 1))
            return err;
        std::memcpy(b->data + offset, text, length);
        b->data[int64_t(offset) + length] = 0;
        return 0;
    }
    if (mem_TypeSize(type) == 0)
        return ERR_WRONGUSAGE;
    if (int32_t err = mem_CheckRange(b, offset, mem_TypeSize(type)))
        return err;
    return mem_PokeValue(b->data, b->size, type, offset, integer, nativeFlag(endian), swapFlag(endian),
                         mem_ToSingle(number), number);
}

// value = Peek(id, offset[, type, endian]) or Peek(id, offset, #STRING[, length])
int Peek(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    ObjectId id = idArg(L, 1);
    const int32_t offset = aux_CheckInteger(L, 2);
    if (offset < 0)
        return ERR_MEMRANGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    const int32_t type = aux_OptInteger(L, 3, MEM_INTEGER);
    const int32_t arg4 = aux_OptInteger(L, 4, type == MEM_STRING ? 0 : MEM_BIGENDIAN);
    if (type == MEM_STRING) {
        const int32_t length = arg4;
        if (length < 0)
            return ERR_WRONGUSAGE;
        if (length > 0) {
            if (int32_t err = mem_CheckRange(b, offset, length))
                return err;
            vm_PushStringLen(L, reinterpret_cast<const char *>(b->data + offset), size_t(length));
            return 1;
        }
        if (mem_IsBounded(b) && offset >= b->size)
            return ERR_MEMRANGE;
        const int32_t n = mem_TextLength(b, offset);
        vm_PushStringLen(L, reinterpret_cast<const char *>(b->data + offset), size_t(n));
        return 1;
    }
    if (mem_TypeSize(type) == 0)
        return ERR_WRONGUSAGE;
    if (int32_t err = mem_CheckRange(b, offset, mem_TypeSize(type)))
        return err;
    if (int32_t err = mem_PeekValue(L, b->data, b->size, type, offset, nativeFlag(arg4), swapFlag(arg4)))
        return err;
    return 1;
}

// FillMem(id, value, count[, offset, type])
int FillMem(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    ObjectId id = idArg(L, 1);
    const int32_t value = aux_CheckInteger(L, 2);
    const int32_t count = aux_CheckInteger(L, 3);
    const int32_t offset = aux_OptInteger(L, 4, 0);
    const int32_t type = aux_OptInteger(L, 5, MEM_BYTE);
    if (count < 1)
        return 0;
    if (offset < 0)
        return ERR_MEMRANGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    return mem_Fill(b, value, count, offset, type);
}

// CopyMem(src, dst, count[, srcOffset, dstOffset])
int CopyMem(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    ObjectId srcId = idArg(L, 1);
    ObjectId dstId = idArg(L, 2);
    const int32_t count = aux_CheckInteger(L, 3);
    const int32_t srcOffset = aux_OptInteger(L, 4, 0);
    const int32_t dstOffset = aux_OptInteger(L, 5, 0);
    if (count < 1)
        return 0;
    if (srcOffset < 0 || dstOffset < 0)
        return ERR_MEMRANGE;
    if (srcId.id == dstId.id && srcId.handle == dstId.handle)
        return ERR_WRONGUSAGE;
    MemBlock *src, *dst;
    if (int32_t err = mem_FindBlock(&srcId, &src))
        return err;
    if (int32_t err = mem_FindBlock(&dstId, &dst))
        return err;
    return mem_Copy(src, dst, count, srcOffset, dstOffset);
}

// ReadMem(file, id, count[, offset]): count bytes of the file into the block.
int ReadMem(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId fileId = idArg(L, 1);
    ObjectId id = idArg(L, 2);
    const int32_t count = aux_CheckInteger(L, 3);
    const int32_t offset = aux_OptInteger(L, 4, 0);
    if (count < 1)
        return 0;
    if (offset < 0)
        return ERR_WRONGUSAGE;
    FileObject *f;
    if (int32_t err = dos_FindFile(&fileId, &f))
        return err;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    if (f->openMode & FILEMODE_WRITE)
        return ERR_WRITEONLY;
    return mem_ReadFile(f->file, b, count, offset, file_GetIOMode() == IO_UNBUFFERED);
}

// WriteMem(file, id, count[, offset]): count bytes of the block to the file.
int WriteMem(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId fileId = idArg(L, 1);
    ObjectId id = idArg(L, 2);
    const int32_t count = aux_CheckInteger(L, 3);
    const int32_t offset = aux_OptInteger(L, 4, 0);
    if (count < 1)
        return 0;
    if (offset < 0)
        return ERR_WRONGUSAGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    FileObject *f;
    if (int32_t err = dos_FindFile(&fileId, &f))
        return err;
    if (f->openMode & FILEMODE_READ)
        return ERR_READONLY;
    return mem_WriteFile(f->file, b, count, offset, file_GetIOMode() == IO_UNBUFFERED);
}

// DumpMem(id[, count, offset])
int DumpMem(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    ObjectId id = idArg(L, 1);
    const int32_t count = aux_OptInteger(L, 2, 0);
    const int32_t offset = aux_OptInteger(L, 3, 0);
    if (offset < 0)
        return ERR_WRONGUSAGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    return mem_Dump(b, count, offset);
}

// t = MemToTable(id, type[, opts])
int MemToTable(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    ObjectId id = idArg(L, 1);
    const int32_t type = aux_CheckInteger(L, 2);
    const ListOptions o = readListOptions(L, 3);
    if (o.offset < 0)
        return ERR_WRONGUSAGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    const int32_t unit = mem_TypeSize(type);
    if (unit == 0 || o.items < 0)
        return ERR_WRONGUSAGE;
    const int32_t items = o.items ? o.items : b->size / unit;
    if (items == 0)
        return ERR_WRONGUSAGE;
    if (int32_t err = mem_CheckRange(b, o.offset, int64_t(items) * unit))
        return err;
    vm_NewTableSized(L, items, 0);
    const bool little = o.endianSwitch != 0;
    const bool isSigned = o.isSigned != 0;
    const uint8_t *p = b->data + o.offset;
    for (int32_t k = 0; k < items; k++, p += unit) {
        vm_PushNumber(L, readItem(p, type, little, isSigned));
        vm_RawSetIndex(L, -2, k);
    }
    return 1;
}

// TableToMem(t, id, type[, opts]): the list's items from index 0 up to the first Nil.
int TableToMem(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    aux_CheckTable(L, 1);
    ObjectId id = idArg(L, 2);
    const int32_t type = aux_CheckInteger(L, 3);
    const ListOptions o = readListOptions(L, 4);
    if (o.offset < 0)
        return ERR_WRONGUSAGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    const int32_t unit = mem_TypeSize(type);
    if (unit == 0)
        return ERR_WRONGUSAGE;
    if (mem_IsBounded(b) && o.offset > b->size)
        return ERR_MEMRANGE;
    const uint32_t swap = o.endianSwitch ? 1 : 0;
    int64_t at = o.offset;
    for (int32_t k = 0;; k++, at += unit) {
        vm_RawGetIndex(L, 1, k);
        if (vm_Type(L, -1) == VT_NIL) {
            vm_Pop(L, 1);
            return 0;
        }
        const double d = vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        // What was written before an item that does not fit stays written.
        if (at > INT32_MAX - unit)
            return ERR_MEMRANGE;
        if (int32_t err = mem_CheckRange(b, at, unit))
            return err;
        const int32_t integer = int32_t(wrapToU32(d));
        if (int32_t err = mem_PokeValue(b->data, b->size, type, int32_t(at), integer, 0, swap, mem_ToSingle(d), d))
            return err;
    }
}

// pointer = GetMemPointer(id[, offset])
int GetMemPointer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    ObjectId id = idArg(L, 1);
    const int32_t offset = aux_OptInteger(L, 2, 0);
    if (offset < 0)
        return ERR_WRONGUSAGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    if (mem_IsBounded(b) && offset >= b->size)
        return ERR_WRONGUSAGE;
    vm_PushLightUserdata(L, b->data + offset);
    return 1;
}

// s = GetMemString(id[, offset, length]): the bytes, zero bytes included.
int GetMemString(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    ObjectId id = idArg(L, 1);
    const int32_t offset = aux_OptInteger(L, 2, 0);
    int32_t length = aux_OptInteger(L, 3, 0);
    if (offset < 0 || length < 0)
        return ERR_WRONGUSAGE;
    MemBlock *b;
    if (int32_t err = mem_FindBlock(&id, &b))
        return err;
    if (mem_IsBounded(b)) {
        if (offset >= b->size || length > b->size - offset)
            return ERR_WRONGUSAGE;
        if (length == 0)
            length = b->size - offset;
    } else if (length == 0) {
        return ERR_WRONGUSAGE;
    }
    vm_PushStringLen(L, reinterpret_cast<const char *>(b->data + offset), size_t(length));
    return 1;
}

// AllocMemFromPointer(id, pointer, size): a block over memory that belongs to someone else;
// size 0 leaves it unbounded.
int AllocMemFromPointer(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    void *pointer = aux_CheckUserdata(L, 2);
    const int32_t size = aux_CheckInteger(L, 3);
    if (!pointer || size < 0)
        return ERR_WRONGUSAGE;
    // A pointer into the very block the number replaces: its bytes go before the new block
    // could show them.
    MemBlock *old = nullptr;
    bool bytesGo = false;
    if (!id.isNil) {
        ObjectId oldId{id.value, nullptr};
        bytesGo = mem_LookupBlock(&oldId, &old) == 0 && mem_OwnsAddress(old, pointer);
    }
    replaceBlock(L, id);
    MemBlock *b;
    if (int32_t err = mem_WrapPointer(id.value, id.isNil, pointer, size, &b))
        return err;
    if (bytesGo)
        b->orphaned = 1;
    return pushCreated(L, b);
}

// AllocMemFromVirtualFile(id, name): a block over the buffer of a memory file.
int AllocMemFromVirtualFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    const char *name = aux_CheckString(L, 2, nullptr);
    MemoryFile *mf = nullptr;
    if (!file_IsChunkName(name) ||
        !file_ParseChunkName(name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &mf) || !mf)
        return ERR_WRONGUSAGE;
    replaceBlock(L, id);
    MemBlock *b;
    if (int32_t err = mem_WrapVirtualFile(id.value, id.isNil, name, &b))
        return err;
    return pushCreated(L, b);
}

}  // namespace

CommandRow mem_Commands[] = {
    {"AllocMem", AllocMem},
    {"FreeMem", FreeMem},
    {"Poke", Poke},
    {"Peek", Peek},
    {"FillMem", FillMem},
    {"CopyMem", CopyMem},
    {"ReadMem", ReadMem},
    {"WriteMem", WriteMem},
    {"DumpMem", DumpMem},
    {"MemToTable", MemToTable},
    {"TableToMem", TableToMem},
    {"GetMemPointer", GetMemPointer},
    {"GetMemString", GetMemString},
    {"AllocMemFromPointer", AllocMemFromPointer},
    {"AllocMemFromVirtualFile", AllocMemFromVirtualFile},
    {nullptr, nullptr},
};

int32_t mem_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, mem_Commands, 0);
    if (int32_t err = plr_RegisterLibraryName(mem_Commands, "memblock"))
        return err;
    return obj_RegisterType(OBJ_MEMORY, "Memory block", &mem_BlockList, mem_GetAttr, nullptr, nullptr);
}
