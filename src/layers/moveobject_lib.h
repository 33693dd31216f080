// The moveobject library: the shared worker of its five commands and its place in the library
// table.
#pragma once

#include <cstdint>

struct VMState;
struct ConstantRow;

// The checks of a script move in their order: the drawing selection, BeginRefresh, blocking
// commands forbidden by a plug-in (unless async), a sprite with layers. 0 or the error.
int32_t move_CheckScriptMove(int32_t objectType, int32_t async);
// Reads a move command's arguments for the object type, checks and runs the move: a result count
// or an error code.
int32_t move_ParseMoveArgs(VMState *vm, int32_t objectType);

int32_t moveobject_Init(VMState *vm);
const ConstantRow *moveobject_GetConstants();
