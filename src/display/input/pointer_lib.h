// The script library "pointer".
#pragma once

#include <cstdint>

struct ConstantRow;
struct VMState;

int32_t ptr_InitLibrary(VMState *vm);
const ConstantRow *ptr_GetConstants();
