// What the registry's own files and tests share beyond obj.h.
#pragma once

#include <cstdint>

// The allocation behind registry records and data entries (zero-filled). Tests replace it to
// make memory run out at a chosen point; NULL restores the default.
typedef void *(*ObjAllocFunc)(uint32_t size);
void obj_SetAllocFunc(ObjAllocFunc func);
void *obj_Alloc(uint32_t size);
