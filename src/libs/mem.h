// Typed access to raw memory, shared by the memory-block and string libraries: values of the
// memory types read and written at byte offsets in big-endian, little-endian or the host's order.
#pragma once

#include <cstdint>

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

// 1 when the bytes of a multi-byte value are to be reversed from the host's order for the flags.
uint32_t mem_NeedsSwap(uint32_t native, uint32_t swap);

// The constants registered under "memblock": MEMORY, BIGENDIAN, NATIVEENDIAN, LITTLEENDIAN,
// ATTRSIZE.
const ConstantRow *mem_GetConstants();
