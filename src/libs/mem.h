// Typed access to raw memory, shared by the memory-block and string libraries: values of the
// memory types read and written at byte offsets in big-endian, little-endian or the host's order.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct ConstantRow;

// The memory types (the base library's constants) and the byte orders (the memblock library's).
constexpr int32_t MEM_INTEGER = 1;  // also LONG: 4 bytes
constexpr int32_t MEM_STRING = 3;   // Peek and Poke only
constexpr int32_t MEM_SHORT = 6;    // also WORD: 2 bytes
constexpr int32_t MEM_BYTE = 7;
constexpr int32_t MEM_FLOAT = 11;   // IEEE single
constexpr int32_t MEM_DOUBLE = 12;  // IEEE double

constexpr int32_t MEM_BIGENDIAN = 0;
constexpr int32_t MEM_NATIVEENDIAN = 1;
constexpr int32_t MEM_LITTLEENDIAN = 2;

constexpr int32_t MEM_OBJECTTYPE = 39;
constexpr int32_t MEM_ATTRSIZE = 57;

// The bytes a value of the type takes: 4, 2, 1, 4, 8; 0 for every type that is no memory type.
int32_t mem_TypeSize(int32_t type);

// Pushes the value of the type stored at base + offset: the integer types unsigned, FLOAT and
// DOUBLE as IEEE numbers. native set: the host's order; else swap set: little-endian; else
// big-endian. size is the bytes behind base, 0 when unknown (then nothing is checked). Returns 0,
// ERR_MEMRANGE when the value does not lie inside, or ERR_WRONGUSAGE for another type (nothing
// is pushed then).
int32_t mem_PeekValue(VMState *L, const void *base, int32_t size, int32_t type, int32_t offset, uint32_t native,
                      uint32_t swap);

// Stores a value of the type at base + offset in the order chosen as for mem_PeekValue: INTEGER
// as the 32 bits of integer, SHORT and BYTE as its low 16 and 8 bits, FLOAT as an IEEE single
// (floatValue), DOUBLE as a double (doubleValue). The same codes; nothing is written on failure.
int32_t mem_PokeValue(void *base, int32_t size, int32_t type, int32_t offset, int32_t integer, uint32_t native,
                      uint32_t swap, float floatValue, double doubleValue);

// A number as the IEEE single that FLOAT stores: rounded to nearest as the hardware's conversion
// does, so that what lies beyond half a unit above the largest single becomes an infinity (a
// conversion the language itself leaves undefined).
float mem_ToSingle(double d);

// 1 when the bytes of a multi-byte value are to be reversed from the host's order for the flags.
uint32_t mem_NeedsSwap(uint32_t native, uint32_t swap);

// The constants registered under "memblock": MEMORY, BIGENDIAN, NATIVEENDIAN, LITTLEENDIAN,
// ATTRSIZE.
const ConstantRow *mem_GetConstants();

// ---- memory blocks (object type 39, "Memory block") ----

struct MemoryFile;
struct FileHandle;
struct CommandRow;

// One block of the script's memory. Its bytes belong to the block unless borrowed: the memory
// behind a pointer, or a memory file's buffer (file set), which the block only shows.
struct MemBlock {
    ObjectNode node;    // type 39
    int32_t size;       // the byte count; 0 when unknown (then no bound is checked)
    uint8_t *data;
    uint32_t borrowed;  // 1: the bytes are not freed with the block
    MemoryFile *file;   // the memory file whose buffer the block shows, NULL otherwise
    // A pointer block over the bytes of another block: that block while it lives; when it goes,
    // owner is cleared and orphaned set, since the bytes went with it.
    MemBlock *owner;
    uint32_t orphaned;
};

// The list of blocks, in order of creation.
extern ObjectNode *mem_BlockList;

// The block the identifier names: 0, ERR_FINDARRAY for an unknown automatic identifier, else
// ERR_FINDMEMBLK with the number as the error's argument. A block that shows a memory file whose
// buffer has since been freed or replaced, or a pointer block over another block's bytes after
// that block was freed, gives ERR_MEMRANGE: its bytes are gone.
int32_t mem_FindBlock(const ObjectId *id, MemBlock **out);
// The same search without the check of the bytes (freeing, attributes).
int32_t mem_LookupBlock(const ObjectId *id, MemBlock **out);
// Unlinks and frees the block (its bytes when they are its own, its object data): 0 or the
// find errors. Pointer blocks over its bytes are orphaned.
int32_t mem_FreeBlock(VMState *vm, const ObjectId *id);
// Frees every block at shutdown.
void mem_FreeAll(VMState *vm);

// New blocks, appended to the list: id is the script's number, or automatic (id 0, the node's
// address as handle). 0, ERR_MEM, or ERR_WRONGUSAGE for what cannot be wrapped.
int32_t mem_AllocBlock(int32_t id, uint32_t automatic, int32_t size, MemBlock **out);
int32_t mem_WrapPointer(int32_t id, uint32_t automatic, void *pointer, int32_t size, MemBlock **out);
// name: a ":::chunk" name of a registered memory file.
int32_t mem_WrapVirtualFile(int32_t id, uint32_t automatic, const char *name, MemBlock **out);

// 1 when the block's own bytes hold the address (a pointer into them dies with the block).
uint32_t mem_OwnsAddress(const MemBlock *b, const void *pointer);

// 1 when the block's size bounds every access (a known size, or a memory file's view).
uint32_t mem_IsBounded(const MemBlock *b);
// 0 when count bytes from offset lie inside a bounded block (any range of an unbounded one), else
// ERR_MEMRANGE. Sums are taken in 64 bits.
int32_t mem_CheckRange(const MemBlock *b, int64_t offset, int64_t count);

// The engine behind the commands; each checks what its command checks after the lookup.
int32_t mem_Fill(MemBlock *b, int32_t value, int32_t count, int32_t offset, int32_t type);
int32_t mem_Copy(const MemBlock *src, MemBlock *dst, int32_t count, int32_t srcOffset, int32_t dstOffset);
// Transfers through the file layer's buffered or unbuffered calls: ERR_READ / ERR_WRITE when
// fewer bytes moved.
int32_t mem_ReadFile(FileHandle *file, MemBlock *b, int32_t count, int32_t offset, uint32_t unbuffered);
int32_t mem_WriteFile(FileHandle *file, const MemBlock *b, int32_t count, int32_t offset, uint32_t unbuffered);
// Prints 16 bytes a line through util_Print; count below 1 means the whole block.
int32_t mem_Dump(const MemBlock *b, int32_t count, int32_t offset);

// The length of the text at offset that Peek gives for a STRING of length 0: bytes while they
// are printable ASCII, space, tab, line feed or carriage return, up to a bounded block's end.
int32_t mem_TextLength(const MemBlock *b, int32_t offset);

// GetAttribute for type 39: ATTRSIZE; other attributes ERR_UNKNOWNATTR.
int32_t mem_GetAttr(VMState *vm, int32_t attribute, ObjectId *object);

// The library: its commands, and the initialiser that registers them and the object type.
extern CommandRow mem_Commands[];
int32_t mem_Init(VMState *L);
