// Memory blocks: the list, their lifetime, and the bulk work of the memblock library (fills,
// copies, file transfers, dumps). Offsets and counts arrive as 32-bit values; every sum that
// bounds an access is taken in 64 bits, so no sum can wrap past the check.
#include <cstdio>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "libs/mem.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

ObjectNode *mem_BlockList = nullptr;

namespace {

MemBlock *asBlock(ObjectNode *n)
{
    return reinterpret_cast<MemBlock *>(n);
}

void append(MemBlock *b)
{
    ObjectNode **link = &mem_BlockList;
    while (*link)
        link = &(*link)->next;
    *link = &b->node;
}

MemBlock *newNode(int32_t id, uint32_t automatic)
{
    MemBlock *b = static_cast<MemBlock *>(os_Alloc(sizeof(MemBlock), 1));
    if (!b)
        return nullptr;
    b->node.type = MEM_OBJECTTYPE;
    b->node.id = automatic ? 0 : id;
    b->node.handle = automatic ? b : nullptr;
    return b;
}

// The block shows a memory file's buffer as it was when the block was made. That buffer goes
// when the file is freed and moves when the file grows past its room; the block may touch it
// only while the file is still registered with that very buffer, large enough for the block.
bool fileViewAlive(const MemBlock *b)
{
    for (const MemoryFile *m = file_GetMemoryFiles(); m; m = m->next) {
        if (m != b->file)
            continue;
        if (m->buffer != b->data)
            return false;
        const uint64_t valid = m->writable ? m->capacity : m->size;
        return valid >= uint64_t(b->size);
    }
    return false;
}

// The block whose own bytes hold the address, NULL when none does. The bytes behind a pointer
// may belong to a block of the script: they go when that block goes.
MemBlock *ownerOf(const void *pointer)
{
    for (ObjectNode *n = mem_BlockList; n; n = n->next)
        if (mem_OwnsAddress(asBlock(n), pointer))
            return asBlock(n);
    return nullptr;
}

// Pointer blocks over the bytes of b lose them with b.
void orphanViewsOf(const MemBlock *b)
{
    for (ObjectNode *n = mem_BlockList; n; n = n->next) {
        MemBlock *v = asBlock(n);
        if (v->owner == b) {
            v->owner = nullptr;
            v->orphaned = 1;
        }
    }
}

void releaseBlock(VMState *vm, MemBlock *b)
{
    if (!b->borrowed) {
        file_UnregisterMemoryBlock(b->data);
        os_Free(b->data);
    }
    obj_FreeDataList(vm, b->node.data);
    os_Free(b);
}

// Stores count bytes of a pattern of unit bytes (count a multiple of unit): one page of the
// pattern is made first and then copied out page by page, so the copies read from the cache and
// a big fill runs near the speed of memset.
void fillPattern(uint8_t *dst, const uint8_t *unit, size_t unitSize, size_t count)
{
    alignas(64) uint8_t page[4096];
    const size_t pageBytes = count < sizeof page ? count : sizeof page;
    for (size_t i = 0; i < pageBytes; i += unitSize)
        std::memcpy(page + i, unit, unitSize);
    size_t done = 0;
    while (done < count) {
        const size_t n = count - done < pageBytes ? count - done : pageBytes;
        std::memcpy(dst + done, page, n);
        done += n;
    }
}

bool isText(uint8_t c)
{
    return (c >= 0x21 && c < 0x7F) || c == ' ' || c == 9 || c == 10 || c == 13;
}

}  // namespace

int32_t mem_LookupBlock(const ObjectId *id, MemBlock **out)
{
    for (ObjectNode *n = mem_BlockList; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = asBlock(n);
            return 0;
        }
    }
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDMEMBLK;
}

int32_t mem_FindBlock(const ObjectId *id, MemBlock **out)
{
    if (int32_t err = mem_LookupBlock(id, out))
        return err;
    if ((*out)->orphaned || ((*out)->file && !fileViewAlive(*out))) {
        *out = nullptr;
        return ERR_MEMRANGE;
    }
    return 0;
}

int32_t mem_FreeBlock(VMState *vm, const ObjectId *id)
{
    MemBlock *b;
    if (int32_t err = mem_LookupBlock(id, &b))
        return err;
    for (ObjectNode **link = &mem_BlockList; *link; link = &(*link)->next) {
        if (*link == &b->node) {
            *link = b->node.next;
            break;
        }
    }
    if (!b->borrowed)
        orphanViewsOf(b);
    releaseBlock(vm, b);
    return 0;
}

void mem_FreeAll(VMState *vm)
{
    while (mem_BlockList) {
        MemBlock *b = asBlock(mem_BlockList);
        mem_BlockList = b->node.next;
        releaseBlock(vm, b);
    }
}

int32_t mem_AllocBlock(int32_t id, uint32_t automatic, int32_t size, MemBlock **out)
{
    if (size < 1)
        return ERR_MEM;
    MemBlock *b = newNode(id, automatic);
    if (!b)
        return ERR_MEM;
    // Scripts fill their blocks themselves; clearing 64 MB nobody reads would only cost time.
    b->data = static_cast<uint8_t *>(os_Alloc(uint32_t(size), 0));
    // Registered, so that the address-carrying chunk names of its bytes open while it lives.
    if (!b->data || !file_RegisterMemoryBlock(b->data, uint64_t(size))) {
        os_Free(b->data);
        os_Free(b);
        return ERR_MEM;
    }
    b->size = size;
    append(b);
    *out = b;
    return 0;
}

int32_t mem_WrapPointer(int32_t id, uint32_t automatic, void *pointer, int32_t size, MemBlock **out)
{
    if (!pointer || size < 0)
        return ERR_WRONGUSAGE;
    MemBlock *b = newNode(id, automatic);
    if (!b)
        return ERR_MEM;
    b->data = static_cast<uint8_t *>(pointer);
    b->size = size;
    b->borrowed = 1;
    b->owner = ownerOf(pointer);
    append(b);
    *out = b;
    return 0;
}

int32_t mem_WrapVirtualFile(int32_t id, uint32_t automatic, const char *name, MemBlock **out)
{
    MemoryFile *mf = nullptr;
    if (!file_IsChunkName(name) ||
        !file_ParseChunkName(name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &mf) || !mf ||
        !mf->buffer || mf->size > uint64_t(INT32_MAX))
        return ERR_WRONGUSAGE;
    MemBlock *b = newNode(id, automatic);
    if (!b)
        return ERR_MEM;
    b->data = mf->buffer;
    b->size = int32_t(mf->size);
    b->borrowed = 1;
    b->file = mf;
    append(b);
    *out = b;
    return 0;
}

uint32_t mem_OwnsAddress(const MemBlock *b, const void *pointer)
{
    // Compared as integers: the address may lie in no block at all.
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t start = reinterpret_cast<uintptr_t>(b->data);
    return !b->borrowed && p >= start && p - start < uintptr_t(b->size) ? 1 : 0;
}

uint32_t mem_IsBounded(const MemBlock *b)
{
    // A memory file's view is bounded even when the file was empty: its size is known, not lost.
    return b->size != 0 || b->file ? 1 : 0;
}

int32_t mem_CheckRange(const MemBlock *b, int64_t offset, int64_t count)
{
    if (offset < 0 || count < 0)
        return ERR_MEMRANGE;
    if (mem_IsBounded(b) && offset + count > int64_t(b->size))
        return ERR_MEMRANGE;
    return 0;
}

int32_t mem_Fill(MemBlock *b, int32_t value, int32_t count, int32_t offset, int32_t type)
{
    if (count < 1)
        return 0;
    if (int32_t err = mem_CheckRange(b, offset, count))
        return err;
    uint8_t *dst = b->data + offset;
    switch (type) {
    case MEM_BYTE:
        std::memset(dst, value & 0xFF, size_t(count));
        return 0;
    case MEM_SHORT: {
        if ((offset & 1) || (count & 1))
            return ERR_WRONGUSAGE;
        const uint16_t unit = uint16_t(value);
        fillPattern(dst, reinterpret_cast<const uint8_t *>(&unit), 2, size_t(count));
        return 0;
    }
    case MEM_INTEGER: {
        if ((offset & 3) || (count & 3))
            return ERR_WRONGUSAGE;
        const uint32_t unit = uint32_t(value);
        fillPattern(dst, reinterpret_cast<const uint8_t *>(&unit), 4, size_t(count));
        return 0;
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

int32_t mem_Copy(const MemBlock *src, MemBlock *dst, int32_t count, int32_t srcOffset, int32_t dstOffset)
{
    if (count < 1)
        return 0;
    if (int32_t err = mem_CheckRange(src, srcOffset, count))
        return err;
    if (int32_t err = mem_CheckRange(dst, dstOffset, count))
        return err;
    // Two blocks may show the same bytes (a pointer block over another block).
    std::memmove(dst->data + dstOffset, src->data + srcOffset, size_t(count));
    return 0;
}

int32_t mem_ReadFile(FileHandle *file, MemBlock *b, int32_t count, int32_t offset, uint32_t unbuffered)
{
    if (count < 1)
        return 0;
    if (int32_t err = mem_CheckRange(b, offset, count))
        return err;
    uint8_t *dst = b->data + offset;
    const uint32_t got = unbuffered ? file_ReadUnbuffered(file, dst, uint32_t(count)) : file_Read(file, dst, uint32_t(count));
    return got == uint32_t(count) ? 0 : ERR_READ;
}

int32_t mem_WriteFile(FileHandle *file, const MemBlock *b, int32_t count, int32_t offset, uint32_t unbuffered)
{
    if (count < 1)
        return 0;
    if (int32_t err = mem_CheckRange(b, offset, count))
        return err;
    const uint8_t *src = b->data + offset;
    const uint32_t put =
        unbuffered ? file_WriteUnbuffered(file, src, uint32_t(count)) : file_Write(file, src, uint32_t(count));
    return put == uint32_t(count) ? 0 : ERR_WRITE;
}

int32_t mem_Dump(const MemBlock *b, int32_t count, int32_t offset)
{
    if (offset < 0)
        return ERR_WRONGUSAGE;
    const bool whole = count < 1;
    if (whole) {
        if (!mem_IsBounded(b))
            return ERR_WRONGUSAGE;
        count = b->size;
    }
    if ((whole || mem_IsBounded(b)) && int64_t(offset) + count > int64_t(b->size))
        return ERR_MEMRANGE;
    static const char kHex[] = "0123456789abcdef";
    for (int64_t line = 0; line < count; line += 16) {
        const int64_t n = count - line < 16 ? count - line : 16;
        const uint8_t *p = b->data + offset + line;
        char text[8 + 2 + 16 * 3 + 16 + 2];
        char *q = text;
        // The line's offset in the block, as "%.8x" writes it.
        q += std::snprintf(q, 11, "%.8x: ", uint32_t(offset + line));
        for (int64_t i = 0; i < 16; i++) {
            if (i < n) {
                *q++ = kHex[p[i] >> 4];
                *q++ = kHex[p[i] & 15];
                *q++ = ' ';
            } else {
                *q++ = ' ';
                *q++ = ' ';
                *q++ = ' ';
            }
        }
        for (int64_t i = 0; i < n; i++)
            *q++ = p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '.';
        *q++ = '\n';
        *q = 0;
        util_Print("%s", text);
    }
    return 0;
}

int32_t mem_GetAttr(VMState *vm, int32_t attribute, ObjectId *object)
{
    MemBlock *b;
    if (int32_t err = mem_LookupBlock(object, &b))
        return err;
    if (attribute != MEM_ATTRSIZE)
        return ERR_UNKNOWNATTR;
    vm_PushNumber(vm, b->size);
    return 1;
}

// Text bytes of Peek's length-0 strings: printable ASCII, space, tab, line feed, return.
int32_t mem_TextLength(const MemBlock *b, int32_t offset)
{
    const uint8_t *p = b->data + offset;
    if (mem_IsBounded(b)) {
        const int32_t room = b->size - offset;
        int32_t n = 0;
        while (n < room && isText(p[n]))
            n++;
        return n;
    }
    int32_t n = 0;
    while (n < INT32_MAX && isText(p[n]))
        n++;
    return n;
}
