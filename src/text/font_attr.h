// The fonts library's attribute answers for the display library.
#pragma once

#include <cstdint>

struct VMState;

// Answers a font attribute of the current font: pushes the value and returns 1, or an error.
int32_t font_GetAttribute(VMState *vm, int32_t attribute, uint32_t zero);
