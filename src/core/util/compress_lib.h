// The script library "compress": CompressFile and DecompressFile over the packed-file format.
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;

extern CommandRow compress_Commands[];
// Registers the commands into the table on the stack top and the library name "compress".
int32_t compress_Init(VMState *L);
// The library's exit hook; the library keeps nothing.
void compress_Shutdown(VMState *L);
