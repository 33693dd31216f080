// Buttons on background pictures: rectangles or layers of a picture with up to eight handlers
// (over, out, and down and up for each mouse button) that the dispatcher calls as callbacks.
#pragma once

#include <cstdint>

#include "core/events/evt_buttons.h"

struct VMState;
struct DisplayRecord;
struct BGPicNode;
struct mvLayer;

enum ButtonType : uint32_t {
    SIMPLEBUTTON = 0,
    LAYERBUTTON = 1,
};

enum ButtonHandler : uint32_t {
    BH_ONMOUSEOVER = 0,
    BH_ONMOUSEOUT = 1,
    BH_ONMOUSEDOWN = 2,
    BH_ONMOUSEUP = 3,
    BH_ONRIGHTMOUSEDOWN = 4,
    BH_ONRIGHTMOUSEUP = 5,
    BH_ONMIDMOUSEDOWN = 6,
    BH_ONMIDMOUSEUP = 7,
    BH_COUNT = 8,
};

// The table keys of MakeButton's handlers, in slot order.
extern const char *const evt_ButtonHandlerKeys[BH_COUNT];

struct mvBGPicButton {
    mvBGPicButton *next;
    int32_t id;
    void *handle;               // the record itself for an automatic id
    uint32_t type;              // ButtonType
    int32_t x1, y1, x2, y2;     // inclusive corners in picture pixels; 0, 0, -1, -1 for a layer button
    uint32_t enabled;
    uint32_t pressed[3];        // left, right, middle went down on this button
    uint32_t over;              // the pointer is on it, as far as hover callbacks were sent
    int32_t functions[BH_COUNT];  // registry references, -1 none
    mvLayer *layer;
    uint32_t pixelExact, noAutoHide, zOrder;
    int32_t userdata;
};

// What MakeButton hands over; the references belong to the button once it is made.
struct ButtonFields {
    uint32_t type;
    int32_t x1, y1, x2, y2;
    int32_t functions[BH_COUNT];
    mvLayer *layer;
    uint32_t pixelExact, noAutoHide, zOrder;
    int32_t userdata;
};

// The picture button commands work on: the current background picture while the current output
// is a background picture or the display; for making, the display's picture while it is double
// buffered. 0 or ERR_BGPICBUTTON.
int32_t evt_ButtonPicture(uint32_t making, BGPicNode **out);

// A new button at the head of the picture's list (an automatic id when id->handle is set, written
// back). 0 or ERR_MEM with nothing made (the references stay the caller's).
int32_t evt_AddButton(BGPicNode *bgpic, ObjectId *id, const ButtonFields *fields, mvBGPicButton **out);
// The button of that id in the picture's list: 0, ERR_FINDARRAY (automatic id) or ERR_FINDBUTTON
// with the id as the error's number.
int32_t evt_FindButton(BGPicNode *bgpic, const ObjectId *id, mvBGPicButton **out);
// Releases the button's references, unlinks it from its layer, purges its pending callbacks and
// frees it: 0, or the errors of evt_FindButton when it is not in the picture's list.
int32_t evt_FreeButton(VMState *vm, BGPicNode *bgpic, mvBGPicButton *button);
int32_t evt_DeleteButton(VMState *vm, BGPicNode *bgpic, const ObjectId *id);
int32_t evt_SetButtonEnabled(BGPicNode *bgpic, const ObjectId *id, uint32_t flag);
// Clears the pressed states of every button of the picture (input was lost).
void evt_ResetButtonStates(BGPicNode *bgpic);
// Frees every button of a picture that goes.
void evt_FreeAllButtons(VMState *vm, BGPicNode *bgpic);
// DumpButtons' text through util_Print.
void evt_DumpButtons(BGPicNode *bgpic);

// The order in which buttons are tried: the list from its head, then the z-ordered layer buttons
// from the top layer down. With hitTest only buttons that can be hit now.
struct ButtonIterator {
    BGPicNode *bgpic;
    mvBGPicButton *next;
    mvLayer *layer;
    uint32_t inLayers;
};
void evt_StartButtons(ButtonIterator *it, BGPicNode *bgpic);
mvBGPicButton *evt_NextButton(ButtonIterator *it, uint32_t hitTest);
// Whether the window point (x, y) of the display lies on the button.
bool evt_HitTestButton(VMState *vm, DisplayRecord *display, int32_t x, int32_t y, mvBGPicButton *button);

// The dispatcher's parts, which it reaches through the button host (core/evt_buttons.h): a mouse
// button event on a display, the hover pass of a display whose pointer moved, and the message
// fields of a button callback.
int32_t evt_ClickButtons(VMState *vm, PendingCallback *t, const InputEventInfo &ev);
int32_t evt_HoverButtons(VMState *vm, PendingCallback *t, DisplayRecord *display);
void evt_FillButtonMessageInfo(const PendingCallback *cb, ButtonMessageInfo *out);

// The button host with these and the event library's button commands (bgpic_buttons_lib.cpp):
// installed when the bgpic library starts, removed when its pictures go.
void bgpic_InstallButtonHost();
void bgpic_RemoveButtonHost();
