// The fonts library's attribute answers for the display library.
#pragma once

#include <cstdint>

struct VMState;

struct ObjectId;

// Answers a font attribute of the font object the id names, or of the current font when id is
// NULL: pushes the value and returns 1, or an error code.
int32_t font_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);
