// The draw library: its constants and commands, and the start and shutdown the library table
// calls. Main thread only.
#pragma once

#include <cstdint>

struct ConstantRow;
struct VMState;

const ConstantRow *draw_GetConstants();
// Allocates the shape vertex buffers and registers the commands: 0 or ERR_MEM.
int32_t draw_Init(VMState *L);
// Frees the vertex buffers.
void draw_Shutdown(VMState *L);
