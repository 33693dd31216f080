// The menu library's part in preloading: a declared menu created through CreateMenu.
#pragma once

#include <cstdint>

struct VMState;
struct DeclaredObject;

int32_t menu_CreateDeclaredMenu(VMState *L, DeclaredObject *obj);
