// Buttons on background pictures, as the event dispatcher sees them: a mouse button event and
// the pointer's motion go to the buttons of the picture a display shows, and a button callback's
// message tells which button it was.
#pragma once

#include <cstdint>

#include "core/evt_dispatch.h"

struct VMState;
struct InputEventInfo;

// The dispatcher's parts: a mouse button event on a display (after the display's own handler),
// and the hover pass of every display whose pointer moved. 0 or ERR_MEM.
int32_t evt_ButtonClick(VMState *vm, PendingCallback *t, const InputEventInfo &ev);
int32_t evt_ButtonHover(VMState *vm, PendingCallback *t);

// The message fields of a button callback.
struct ButtonMessageInfo {
    ObjectId id;
    int32_t x, y, width, height;
    uint32_t pressed[3];
    uint32_t isLayer;
    int32_t layerIndex;
    const char *layerName;
};
void evt_GetButtonMessageInfo(const PendingCallback *cb, ButtonMessageInfo *out);
