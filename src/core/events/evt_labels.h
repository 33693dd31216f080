// Label events, the older way of reacting to clicks and keys: areas and keys whose events make the
// running WaitEvent (or CheckEvent) jump to a label named after the event, such as ONBUTTONCLICK1.
#pragma once

#include <cstdint>

#include "core/events/evt_dispatch.h"

struct VMState;

enum LabelEventType : uint32_t {
    LABEL_ONBUTTONOVER = 1,
    LABEL_ONBUTTONCLICK = 2,
    LABEL_ONKEYDOWN = 3,
    LABEL_ONBUTTONRIGHTCLICK = 5,
    LABEL_CLOSEWINDOW = 10,
    LABEL_ONBUTTONCLICKALL = 11,
    LABEL_ONBUTTONRIGHTCLICKALL = 12,
    LABEL_ONBUTTONOVERALL = 13,
    LABEL_ONKEYDOWNALL = 14,
};

struct LabelEvent {
    LabelEvent *next;
    uint32_t type;
    int32_t id;
    int32_t x1, y1, x2, y2;  // inclusive corners in display coordinates
    char *key;               // owned, or NULL
    uint32_t enabled;
};

// CreateButton: records of types 1, 2 and 5; CreateKeyDown: one of type 3. 0 or ERR_MEM with
// nothing added.
int32_t evt_CreateLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t evt_CreateLabelKey(int32_t id, const char *key);
// The first record of each of the types 1, 2 and 5 (ModifyButton, RemoveButton) or the first of
// type 3 (ModifyKeyDown, RemoveKeyDown) with that id. A missing record is no error.
void evt_ModifyLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t evt_ModifyLabelKey(int32_t id, const char *key);
void evt_RemoveLabelButton(int32_t id);
void evt_RemoveLabelKey(int32_t id);
// EnableEvent / DisableEvent: CLOSEWINDOW the display's close-handled flag, 11-14 the ALL
// flags, then the first record of that type and id.
void evt_SetLabelEventEnabled(DisplayRecord *display, uint32_t type, int32_t id, uint32_t flag);
void evt_ClearLabelEvents();
// The event library's free-all: no records, ALL flags off, no codes remembered.
void evt_ResetLabelEvents();
uint32_t evt_HasLabelEvents();
const LabelEvent *evt_FirstLabelEvent();
int32_t evt_GetLastEventCode();
// The key of the last ONKEYDOWN match, for WhileKeyDown (0 none).
int32_t evt_GetLastKeyCode();

// The dispatcher's steps: label events for the queued input (the queue is locked inside), and
// the hover test on the current display. 0 or ERR_MEM.
int32_t evt_CollectLabelEvents(VMState *vm, PendingCallback *t);
int32_t evt_LabelHover(VMState *vm, PendingCallback *t);
// Whether a label callback belongs to the call now running; then the jump is handed to the
// interpreter.
bool evt_TakeLabelJump(const PendingCallback *cb);

// WhileMouseOn: 0, CMDRESULT_JUMPREPEAT after a label jump, or an error / stop code.
int32_t evt_WhileMouseOn(VMState *vm);
void evt_BreakWhileMouseOn();
