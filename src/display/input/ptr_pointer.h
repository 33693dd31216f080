// Pointer images (type 36): custom images from brushes or sprite frames and the standard
// pointers, shown over displays through the display adapter or X11 cursors.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct DisplayRecord;
struct VMState;

enum PointerKind : int32_t {
    STDPTR_SYSTEM = 0,
    STDPTR_BUSY = 1,
    STDPTR_CUSTOM = 2,
};

enum PointerAttr : int32_t {
    PTRATTR_WIDTH = 0,
    PTRATTR_HEIGHT = 1,
    PTRATTR_TYPE = 9,
};

struct PointerNode {
    ObjectNode header;     // type 36
    int32_t width, height;
    void *platformCursor;  // the adapter's pointer or the first CursorImageRecord; NULL for standard ones
    int32_t kind;
    uint32_t pendingFree;  // freed by the script while a display still shows it
};

ObjectNode **ptr_ListHead();
// 0, ERR_FINDARRAY for an automatic id, ERR_FINDPOINTER (number set) for a number.
int32_t ptr_FindPointer(const ObjectId *id, PointerNode **out);
// Missing images are an error only with report set.
int32_t ptr_FreePointer(VMState *vm, const ObjectId *id, uint32_t report);
void ptr_RemovePointer(VMState *vm, PointerNode *node);
void ptr_FreePointerData(VMState *vm, PointerNode *node);

// A hot spot coordinate for a size: negative gives half the size, at or beyond the size size - 1.
int32_t ptr_ClampHotSpot(int32_t value, int32_t size);
// A custom image of width x height ARGB pixels, appended with the id: 0 or ERR_POINTERIMG,
// ERR_XCURSOR, ERR_MEM. The pixels stay the caller's.
int32_t ptr_CreateCustom(const ObjectId *id, const uint32_t *argb, int32_t width, int32_t height, int32_t hotX,
                         int32_t hotY, PointerNode **out);
// A standard pointer (kind 0 or 1 else ERR_WRONGUSAGE).
int32_t ptr_CreateStandard(const ObjectId *id, int32_t kind, PointerNode **out);

int32_t ptr_SetPointer(VMState *vm, DisplayRecord *display, PointerNode *node);
void ptr_ShowHide(DisplayRecord *display, int32_t show);
void ptr_ApplyPointer(DisplayRecord *display, void *platformCursor, int32_t kind);
// Display coordinates, special positions resolved against the pointer's size.
void ptr_MovePointer(DisplayRecord *display, int32_t x, int32_t y);

int32_t ptr_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);
void ptr_FreeAll(VMState *vm);
