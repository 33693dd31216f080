// The library table's row "animio" and its shutdown routine.
#pragma once

#include <cstdint>

struct VMState;

int32_t animio_Init(VMState *vm);
void animio_Shutdown(VMState *vm);
