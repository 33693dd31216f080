// Buttons on background pictures, as the event system sees them: a mouse button event and the
// pointer's motion go to the buttons of the picture a display shows, a button callback's message
// tells which button it was, and the event library's button commands make and change them. The
// owner of background pictures installs its button host here at start-up; until it does, no
// button is hit, nothing is queued, and the commands find no picture to work on.
#pragma once

#include <cstdint>

#include "core/events/evt_dispatch.h"

struct VMState;
struct DisplayRecord;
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
// A button callback's fields; without a host those of no button (zero, layer index -1, an empty
// layer name).
void evt_GetButtonMessageInfo(const PendingCallback *cb, ButtonMessageInfo *out);

// The event library's button commands, in the order of its command table.
enum EvtButtonCommand : uint32_t {
    EVT_BUTTONCMD_MAKE = 0,     // MakeButton
    EVT_BUTTONCMD_DELETE = 1,   // DeleteButton
    EVT_BUTTONCMD_DISABLE = 2,  // DisableButton
    EVT_BUTTONCMD_ENABLE = 3,   // EnableButton
    EVT_BUTTONCMD_DUMP = 4,     // DumpButtons
    EVT_BUTTONCMD_COUNT = 5,
};

// What the owner of background pictures plugs in. Every entry may be NULL.
struct EvtButtonHost {
    // A mouse button event on a display, after the display's own handler. 0 or ERR_MEM.
    int32_t (*click)(VMState *vm, PendingCallback *t, const InputEventInfo &ev);
    // The hover pass of one display whose pointer moved (the moved flag is already down).
    int32_t (*hover)(VMState *vm, PendingCallback *t, DisplayRecord *display);
    void (*messageInfo)(const PendingCallback *cb, ButtonMessageInfo *out);
    // The command handlers; a missing one fails with ERR_BGPICBUTTON.
    int (*commands[EVT_BUTTONCMD_COUNT])(VMState *L);
};
// Copies the host's entries; NULL empties them.
void evt_SetButtonHost(const EvtButtonHost *host);
// Runs a button command through the host.
int evt_RunButtonCommand(VMState *L, uint32_t command);
