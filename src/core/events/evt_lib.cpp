// The script library "event": waiting for the mouse and keys, their states, the quitting keys
// and the event time-out, the event loop (WaitEvent, CheckEvent, CheckEvents), handlers,
// intervals and timeouts, RunCallback and message ports. The handlers read their arguments,
// call the event engine and push its answers.
#include "core/events/evt_lib.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "core/events/evt_buttons.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_interval.h"
#include "core/events/evt_labels.h"
#include "core/events/evt_queue.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

// Intervals and timeouts live in the object registry's lists: their records begin with its
// node header.
static_assert(offsetof(IntervalNode, type) == offsetof(ObjectNode, type));
// evt_InitLibrary casts the interval and timeout list heads to ObjectNode pointers, so the
// registry walks these records through ObjectNode's layout. If either struct gains or moves a
// header field, the build stops here instead of the registry reading a wrong id or link at run
// time.
static_assert(offsetof(IntervalNode, id) == offsetof(ObjectNode, id));
static_assert(offsetof(IntervalNode, handle) == offsetof(ObjectNode, handle));
static_assert(offsetof(IntervalNode, dataList) == offsetof(ObjectNode, data));
static_assert(offsetof(IntervalNode, next) == offsetof(ObjectNode, next));

namespace {

// ---------------------------------------------------------------------------------------------
// Argument helpers

// A switch that must be given: a boolean, or a number (non-zero is on).
uint32_t checkFlag(VMState *L, int32_t index)
{
    // The answer is exactly 0 or 1, not the script's own number. That matters to the quit-key
    // commands below, which pass -1 for the keys they leave alone: a script's -1 has to arrive
    // there as 1, meaning on.
    if (vm_Type(L, index) == VT_BOOLEAN)
        return vm_ToBoolean(L, index) ? 1u : 0u;
    return aux_CheckNumber(L, index) != 0 ? 1u : 0u;
}

// How scripts name an interval or a timeout: a light userdata is an automatic identifier,
// anything else a number (nil is 0).
ObjectId checkObjectId(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// A new registry reference to the value at index (-1 for nil).
int32_t refTo(VMState *L, int32_t index)
{
    // Callers rely on an unchanged stack height, so aux_Ref has to consume the copy pushed here.
    // startTimer calls this for the function and only then tests vm_GetTop for a fourth argument;
    // a leftover copy would turn three arguments into four and invent a userdata.
    vm_PushValue(L, index);
    return aux_Ref(L, VM_REGISTRYINDEX);
}

// Accepts -1, which stands both for an argument that was not given and for the reference to nil,
// so cmdRunCallback can undo its two references without asking which of them exist.
void release(VMState *L, int32_t ref)
{
    if (ref != -1)
        aux_ReleaseRef(L, VM_REGISTRYINDEX, ref);
}

// May answer null, either because the layer has no such function or because that function finds no
// display. The waiting commands pass the null on to the engine, whose error goes through
// waitResult; the state queries go through needDisplay instead.
DisplayRecord *currentDisplay()
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    return l->currentDisplay ? l->currentDisplay() : nullptr;
}

// The current display with its input state: 0, or 1344 when there is none. Without a display
// layer the script has no display at all; the number names the display every applet starts
// with.
int32_t needDisplay(DisplayRecord **display, EvtDisplayInput **in)
{
    *display = currentDisplay();
    *in = evt_DisplayInput(*display);
    // The test is on the input state rather than on the display pointer: evt_DisplayInput is asked
    // even for a null display, and its null answer is what counts as having none.
    if (*in)
        return 0;
    err_SetNumberArg(1);
    return ERR_FINDDISPLAY;
}

// The 1 returned is a count of pushed values, so cmdWaitKeyDown can return it as its own result,
// while cmdIsKeyDown ignores it and counts the key state as well.
int32_t pushKeyName(VMState *L, int32_t code)
{
    char name[32];
    evt_GetKeyName(code, name, sizeof name);
    vm_PushCString(L, name);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Mouse and keys

// A waiting command's answer: a missing display names the one every applet starts with. The
// engine refuses a forbidden modal wait before it looks for the display.
int32_t waitResult(int32_t err)
{
    if (err == ERR_FINDDISPLAY)
        err_SetNumberArg(1);
    return err;
}

// A command answers through one int: 0 for nothing, a small count for values left on the stack, or
// an error code, which is why engine codes can be returned directly. The arguments are read from
// the state that aux_CheckArgs returns, not from the one passed in. Its next two numbers are the
// least and the greatest argument count, with -1 for no upper limit.
int waitMouse(VMState *L, uint32_t button)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return waitResult(evt_WaitMouseButton(L, currentDisplay(), button));
}

int cmdWaitLeftMouse(VMState *L)
{
    return waitMouse(L, EVT_BUTTON_LEFT);
}

int cmdWaitRightMouse(VMState *L)
{
    return waitMouse(L, EVT_BUTTON_RIGHT);
}

int cmdWaitMidMouse(VMState *L)
{
    return waitMouse(L, EVT_BUTTON_MIDDLE);
}

int whileMouse(VMState *L, uint32_t button)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return waitResult(evt_WhileMouseButton(L, currentDisplay(), button));
}

int cmdWhileMouseDown(VMState *L)
{
    return whileMouse(L, EVT_BUTTON_LEFT);
}

int cmdWhileRightMouseDown(VMState *L)
{
    return whileMouse(L, EVT_BUTTON_RIGHT);
}

int cmdWhileKeyDown(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // The key is the one the last ONKEYDOWN label event matched; before any match there is
    // nothing to wait for.
    return waitResult(evt_WhileKeyDown(L, currentDisplay(), evt_GetLastKeyCode()));
}

int cmdWaitKeyDown(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *key = aux_CheckString(L, 1, nullptr);
    uint32_t raw = aux_OptFlag(L, 2, 0);
    DisplayRecord *d = currentDisplay();
    int32_t pressed = 0;
    if (int32_t err = evt_WaitKeyDown(L, d, key, raw, &pressed))
        return waitResult(err);
    // A wait that ends without reporting a key leaves pressed at 0, and the script then gets no
    // value at all rather than an empty name.
    return pressed ? pushKeyName(L, pressed) : 0;
}

int cmdIsKeyDown(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *key = aux_CheckString(L, 1, nullptr);
    uint32_t raw = aux_OptFlag(L, 2, 0);
    // The word is compared without regard to case and is not a key name, so it has to bypass the
    // evt_ParseKeyName check below.
    bool any = chr_StrCaseCmp(key, "any") == 0;
    DisplayRecord *d;
    EvtDisplayInput *in;
    // An unknown name is refused before the display is asked.
    if (!any && evt_ParseKeyName(key) == 0)
        return ERR_WRONGUSAGE;
    if (int32_t err = needDisplay(&d, &in))
        return err;
    int32_t state = 0, lowest = 0;
    if (int32_t err = evt_IsKeyDown(d, key, raw, &state, &lowest))
        return err;
    vm_PushNumber(L, state);
    // The name is a second result, given only for "any" with some key down, since a script that
    // asked for one key already knows which it was. The state is pushed first, so it stays the
    // first result in both cases.
    if (!any || !lowest)
        return 1;
    pushKeyName(L, lowest);
    return 2;
}

int buttonState(VMState *L, uint32_t button)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord *d;
    EvtDisplayInput *in;
    if (int32_t err = needDisplay(&d, &in))
        return err;
    // Any button value other than right and middle reads the left button. The stored byte is then
    // reduced to 0 or 1 before it reaches the script, so callers can't come to depend on its raw
    // value.
    uint8_t s = evt_LoadShared(button == EVT_BUTTON_RIGHT    ? in->rightButton
                               : button == EVT_BUTTON_MIDDLE ? in->midButton
                                                             : in->leftButton);
    vm_PushNumber(L, s ? 1 : 0);
    return 1;
}

int cmdIsLeftMouse(VMState *L)
{
    return buttonState(L, EVT_BUTTON_LEFT);
}

int cmdIsRightMouse(VMState *L)
{
    return buttonState(L, EVT_BUTTON_RIGHT);
}

int cmdIsMidMouse(VMState *L)
{
    return buttonState(L, EVT_BUTTON_MIDDLE);
}

// The input state is fetched only to make a missing display an error; the coordinate itself comes
// from evt_GetMouseX or evt_GetMouseY.
int mouseCoordinate(VMState *L, bool x)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord *d;
    EvtDisplayInput *in;
    if (int32_t err = needDisplay(&d, &in))
        return err;
    vm_PushNumber(L, x ? evt_GetMouseX(d) : evt_GetMouseY(d));
    return 1;
}

int cmdMouseX(VMState *L)
{
    return mouseCoordinate(L, true);
}

int cmdMouseY(VMState *L)
{
    return mouseCoordinate(L, false);
}

int cmdResetKeyStates(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    DisplayRecord *d;
    EvtDisplayInput *in;
    if (int32_t err = needDisplay(&d, &in))
        return err;
    // Both sizes are taken from the members themselves, which covers the whole tables only as long
    // as they are arrays inside the struct. If one became a pointer, only the pointer's own few
    // bytes would be cleared.
    std::memset(in->keyState, 0, sizeof in->keyState);
    std::memset(in->rawKeyState, 0, sizeof in->rawKeyState);
    in->leftButton = in->rightButton = in->midButton = 0;
    // The layer's optional hook runs last, so it finds the key tables and button flags already
    // cleared and its own changes are not overwritten by this command.
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (l->resetInputState)
        l->resetInputState(L, d);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Settings

int cmdSetEventTimeout(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // No range is checked here: zero and negative numbers reach the engine as the script gave
    // them.
    evt_SetEventTimeout(aux_CheckInteger(L, 1));
    return 0;
}

int cmdLeftMouseQuit(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // The three positions are the left mouse button, Escape and Ctrl-C. Each of the three quit
    // commands fills its own position and passes -1 in the others, so switching one key leaves the
    // other two settings as they are.
    evt_SetQuitKeys(static_cast<int32_t>(checkFlag(L, 1)), -1, -1);
    return 0;
}

int cmdEscapeQuit(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    evt_SetQuitKeys(-1, static_cast<int32_t>(checkFlag(L, 1)), -1);
    return 0;
}

int cmdCtrlCQuit(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    evt_SetQuitKeys(-1, -1, static_cast<int32_t>(checkFlag(L, 1)));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The event loop

int cmdFreeEventCache(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    evt_FreeEventCache(L);
    return 0;
}

// Shares one engine function with CheckEvents and differs only in the last argument. Whatever that
// function answers, a result count or an error code, is the command's answer.
int cmdCheckEvent(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return evt_CheckEvents(L, 1);
}

int cmdCheckEvents(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return evt_CheckEvents(L, 2);
}

int cmdWaitEvent(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return evt_WaitEvent(L);
}

int cmdBreakEventHandler(VMState *L)
{
    aux_CheckArgs(L, 0, -1, 0, 0);
    return 0;
}

// One handler slot that InstallEventHandler reads: its table key and its pair.
struct HandlerSlot {
    char key[64];
    HandlerPair *pair;
};

// Stores a lower-case copy of the name, because that copy is the field looked up in the script's
// table: a handler called OnRawKeyDown is read from the field onrawkeydown. Names are cut to 63
// characters, and a null name becomes an empty key. The pair is kept as a pointer to the live
// record, so a later change through the slot takes effect directly.
void addSlot(std::vector<HandlerSlot> &slots, const char *name, HandlerPair *pair)
{
    HandlerSlot s;
    std::strncpy(s.key, name ? name : "", sizeof s.key - 1);
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand
    // before the text is lowered.
    s.key[sizeof s.key - 1] = 0;
    chr_StrToLower(s.key);
    s.pair = pair;
    slots.push_back(s);
}

// Works in two passes over one list of slots. The first reads a field per slot and notes whether
// to keep, set or remove; the second applies the notes between a snapshot and
// evt_FinishHandlerChanges. Because it goes from known handlers to fields and never walks the
// script's table, a misspelt field is ignored without an error.
int cmdInstallEventHandler(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    // Counts the argument, not its value: an explicit nil still means that a userdata was given,
    // with -1 as its reference.
    uint32_t withUserdata = vm_GetTop(L) >= 2 ? 1 : 0;
    DisplayRecord *display = currentDisplay();
    EvtDisplayInput *in = evt_DisplayInput(display);

    std::vector<HandlerSlot> slots;
    // The extra 8 is only spare capacity for registered event types. More of them just make the
    // vector grow, which is harmless because nothing keeps a pointer to a slot.
    slots.reserve(EVT_DISPLAY_HANDLERS + EVT_GLOBAL_HANDLERS + 8);
    // Without a display its handlers get no slots, so their fields in the table are neither
    // checked nor installed, while the global and registered ones still are.
    if (in)
        for (uint32_t i = 0; i < EVT_DISPLAY_HANDLERS; ++i)
            addSlot(slots, evt_DisplayHandlerNames[i].name, &in->handlers[i]);
    for (uint32_t i = 0; i < EVT_GLOBAL_HANDLERS; ++i)
        addSlot(slots, evt_GlobalHandlerNames[i].name, evt_GetGlobalHandler(i));
    for (EventTypeRecord *t = evt_FirstEventType(); t; t = t->next)
        if (!t->removed && t->name)
            addSlot(slots, t->name, &t->handler);

    // Every field is read and checked before any pair changes, so that a bad value leaves all
    // handlers, and what follows from them, as they were.
    int base = vm_GetTop(L);
    // The first pass leaves one value per slot on the stack until the second pass has used it, so
    // room for all of them is secured up front, with 4 more for short-lived pushes.
    if (!vm_CheckStack(L, static_cast<int>(slots.size()) + 4))
        return ERR_STACK;
    std::vector<uint32_t> changes(slots.size(), HANDLER_KEEP);
    for (size_t i = 0; i < slots.size(); ++i) {
        // The lookup replaces the key with the field's value, so slot i ends up at stack index
        // base + 1 + i. With two arguments, base is 2 and the value of slot 3 sits at index 6,
        // which is where the second pass fetches it.
        vm_PushCString(L, slots[i].key);
        vm_GetTable(L, 1);
        switch (vm_Type(L, -1)) {
        case VT_NIL:
            break;
        case VT_NUMBER:
            // Any number removes the handler; its value is not looked at, so 0 and 1 do the same.
            changes[i] = HANDLER_REMOVE;
            break;
        case VT_FUNCTION:
            changes[i] = HANDLER_SET;
            break;
        default:
            vm_SetTop(L, base);
            err_SetNumberArg(1);
            return ERR_FUNCEXPECTED;
        }
    }

    EvtHandlerSnapshot before;
    // Has to be taken before the first pair changes, since evt_FinishHandlerChanges is given it as
    // the earlier state.
    evt_SnapshotHandlers(display, &before);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (changes[i] == HANDLER_KEEP)
            continue;
        // A removal carries no function, so its reference is -1. The userdata reference is made
        // anew for each changed pair: two handlers set by one call hold two registry entries for
        // the same value, and giving up one leaves the other valid.
        int32_t fnRef = changes[i] == HANDLER_SET ? refTo(L, base + 1 + static_cast<int>(i)) : -1;
        int32_t udRef = withUserdata ? refTo(L, 2) : -1;
        evt_ChangeHandlerPair(L, slots[i].pair, changes[i], fnRef, withUserdata, udRef);
    }
    // The slot values can go only now, because the loop above still took its function references
    // from them.
    vm_SetTop(L, base);
    return evt_FinishHandlerChanges(L, display, &before);
}

// ---------------------------------------------------------------------------------------------
// Intervals and timeouts

int startTimer(VMState *L, uint32_t type)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    IntegerOrNil given;
    aux_GetIntegerOrNil(&given, L, 1);
    bool automatic = given.isNil != 0;
    ObjectId id{given.value, nullptr};
    // The old object of that number goes first, then the period is checked, then the function.
    if (!automatic && type == OBJTYPE_TIMEOUT)
        evt_FreeTimeout(L, &id);
    else if (!automatic)
        evt_FreeInterval(L, &id);
    int32_t ms = aux_CheckInteger(L, 3);
    // Periods below 1 are refused, but by then an old object with the given number is already
    // gone.
    if (ms < 1)
        return ERR_WRONGUSAGE;
    aux_CheckFunction(L, 2);
    int32_t function = refTo(L, 2);
    int32_t userdata = vm_GetTop(L) >= 4 ? refTo(L, 4) : -1;
    if (int32_t err = evt_StartTimerObject(L, type, &id, automatic ? 1 : 0, ms, function, userdata))
        return err;
    // A script that chose the number already has it. Otherwise id, which was passed by address,
    // now names the new object and is the only handle the script gets for clearing it later.
    if (!automatic)
        return 0;
    return aux_PushObjectId(L, &id);
}

int cmdSetInterval(VMState *L)
{
    return startTimer(L, OBJTYPE_INTERVAL);
}

int cmdSetTimeout(VMState *L)
{
    return startTimer(L, OBJTYPE_TIMEOUT);
}

int cmdClearInterval(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id = checkObjectId(L, 1);
    return evt_FreeInterval(L, &id);
}

int cmdClearTimeout(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id = checkObjectId(L, 1);
    return evt_FreeTimeout(L, &id);
}

int cmdChangeInterval(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id = checkObjectId(L, 1);
    int32_t ms = aux_CheckInteger(L, 2);
    return evt_ChangeInterval(L, &id, ms);
}

// ---------------------------------------------------------------------------------------------
// Callbacks and message ports

int cmdRunCallback(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckFunction(L, 1);
    int32_t function = refTo(L, 1);
    int32_t userdata = vm_GetTop(L) >= 2 ? refTo(L, 2) : -1;
    // Once posting succeeds, the references stay with the queued callback and must not be released
    // here. On failure nobody else holds them, so both are given back; release skips a userdata of
    // -1.
    if (int32_t err = evt_PostRunCallback(function, userdata)) {
        release(L, function);
        release(L, userdata);
        return err;
    }
    return 0;
}

int cmdCreatePort(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return evt_CreatePort(aux_CheckString(L, 1, nullptr));
}

// The built message is released through os_Free, so a unique_ptr with its default delete would not
// fit it.
struct FreeText {
    void operator()(char *p) const { os_Free(p); }
};

int cmdSendMessage(VMState *L)
{
    L = aux_CheckArgs(L, 2, -1, 0, 0);
    const char *port = aux_CheckString(L, 1, nullptr);
    const char *message = aux_CheckString(L, 2, nullptr);
    // Holds pointers to the script's strings, not copies; the arguments stay on the stack while
    // the message is built. With only a port and a message the vector is empty, and its data
    // pointer may be null, so the count of 0 is what tells the builder to add nothing.
    std::vector<const char *> args;
    for (int32_t i = 3; i <= vm_GetTop(L); ++i)
        args.push_back(aux_CheckString(L, i, nullptr));
    char *built = nullptr;
    if (int32_t err = evt_BuildPortMessage(message, args.data(), static_cast<uint32_t>(args.size()), &built))
        return err;
    // Owns the text from here on, so it is freed after the send whether that succeeds or fails.
    std::unique_ptr<char, FreeText> text(built);
    return evt_SendPortMessage(port, text.get());
}

// ---------------------------------------------------------------------------------------------
// Buttons: the owner of background pictures handles these (core/evt_buttons.h).

int cmdMakeButton(VMState *L)
{
    // The five button commands neither count nor read their arguments. The state goes to
    // evt_RunButtonCommand as it came, with only the command code telling them apart, so argument
    // checks belong on that side.
    return evt_RunButtonCommand(L, EVT_BUTTONCMD_MAKE);
}

int cmdDeleteButton(VMState *L)
{
    return evt_RunButtonCommand(L, EVT_BUTTONCMD_DELETE);
}

int cmdDisableButton(VMState *L)
{
    return evt_RunButtonCommand(L, EVT_BUTTONCMD_DISABLE);
}

int cmdEnableButton(VMState *L)
{
    return evt_RunButtonCommand(L, EVT_BUTTONCMD_ENABLE);
}

int cmdDumpButtons(VMState *L)
{
    return evt_RunButtonCommand(L, EVT_BUTTONCMD_DUMP);
}

// ---------------------------------------------------------------------------------------------
// Label events

// The id and the rectangle's corners of CreateButton and ModifyButton.
struct LabelArea {
    int32_t id, x1, y1, x2, y2;
};

// One statement per argument keeps the checks in script order, so the first bad argument is the
// one reported. The corners are passed on as given, without sorting or clamping.
LabelArea checkLabelArea(VMState *L)
{
    LabelArea a;
    a.id = aux_CheckInteger(L, 1);
    a.x1 = aux_CheckInteger(L, 2);
    a.y1 = aux_CheckInteger(L, 3);
    a.x2 = aux_CheckInteger(L, 4);
    a.y2 = aux_CheckInteger(L, 5);
    return a;
}

int cmdCreateButton(VMState *L)
{
    L = aux_CheckArgs(L, 5, 5, 0, 0);
    LabelArea a = checkLabelArea(L);
    return evt_CreateLabelButton(a.id, a.x1, a.y1, a.x2, a.y2);
}

int cmdCreateKeyDown(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    // Read in a statement of its own because C++ does not fix the order in which call arguments
    // are evaluated; inside the call, a bad key could be reported before a bad id.
    int32_t id = aux_CheckInteger(L, 1);
    return evt_CreateLabelKey(id, aux_CheckString(L, 2, nullptr));
}

int cmdModifyButton(VMState *L)
{
    L = aux_CheckArgs(L, 5, 5, 0, 0);
    LabelArea a = checkLabelArea(L);
    evt_ModifyLabelButton(a.id, a.x1, a.y1, a.x2, a.y2);
    return 0;
}

int cmdModifyKeyDown(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t id = aux_CheckInteger(L, 1);
    return evt_ModifyLabelKey(id, aux_CheckString(L, 2, nullptr));
}

int cmdRemoveButton(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    evt_RemoveLabelButton(aux_CheckInteger(L, 1));
    return 0;
}

int cmdRemoveKeyDown(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    evt_RemoveLabelKey(aux_CheckInteger(L, 1));
    return 0;
}

int enableEvent(VMState *L, uint32_t flag)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t type = aux_CheckInteger(L, 1);
    int32_t id = aux_CheckInteger(L, 2);
    // A negative type wraps to a large unsigned number, such as -1 to 4294967295, and so matches
    // none of the label event types. A null display is not refused here, because only the
    // CLOSEWINDOW type concerns a display's flag.
    evt_SetLabelEventEnabled(currentDisplay(), static_cast<uint32_t>(type), id, flag);
    return 0;
}

int cmdEnableEvent(VMState *L)
{
    return enableEvent(L, 1);
}

int cmdDisableEvent(VMState *L)
{
    return enableEvent(L, 0);
}

int cmdGetEventCode(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, evt_GetLastEventCode());
    return 1;
}

int cmdClearEvents(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    evt_ClearLabelEvents();
    return 0;
}

int cmdWhileMouseOn(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return evt_WhileMouseOn(L);
}

int cmdBreakWhileMouseOn(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    evt_BreakWhileMouseOn();
    return 0;
}

}  // namespace

// Walkers stop at the null name, so new rows go above it. The same array is used to register the
// commands and, in evt_InitLibrary, to register the library's name.
CommandRow evt_Commands[] = {
    {"WaitLeftMouse", cmdWaitLeftMouse},
    {"WaitRightMouse", cmdWaitRightMouse},
    {"WaitKeyDown", cmdWaitKeyDown},
    {"IsKeyDown", cmdIsKeyDown},
    {"WhileRightMouseDown", cmdWhileRightMouseDown},
    {"WhileMouseDown", cmdWhileMouseDown},
    {"WhileKeyDown", cmdWhileKeyDown},
    {"IsLeftMouse", cmdIsLeftMouse},
    {"IsRightMouse", cmdIsRightMouse},
    {"BreakWhileMouseOn", cmdBreakWhileMouseOn},
    {"SetEventTimeout", cmdSetEventTimeout},
    {"GetEventCode", cmdGetEventCode},
    {"LeftMouseQuit", cmdLeftMouseQuit},
    {"EscapeQuit", cmdEscapeQuit},
    {"CtrlCQuit", cmdCtrlCQuit},
    {"EnableEvent", cmdEnableEvent},
    {"DisableEvent", cmdDisableEvent},
    {"RemoveButton", cmdRemoveButton},
    {"RemoveKeyDown", cmdRemoveKeyDown},
    {"ModifyButton", cmdModifyButton},
    {"ModifyKeyDown", cmdModifyKeyDown},
    {"WhileMouseOn", cmdWhileMouseOn},
    {"CreateButton", cmdCreateButton},
    {"CreateKeyDown", cmdCreateKeyDown},
    {"FreeEventCache", cmdFreeEventCache},
    {"ClearEvents", cmdClearEvents},
    {"CheckEvent", cmdCheckEvent},
    {"WaitEvent", cmdWaitEvent},
    {"MouseX", cmdMouseX},
    {"MouseY", cmdMouseY},
    {"MakeButton", cmdMakeButton},
    {"DeleteButton", cmdDeleteButton},
    {"DisableButton", cmdDisableButton},
    {"EnableButton", cmdEnableButton},
    {"InstallEventHandler", cmdInstallEventHandler},
    {"SetInterval", cmdSetInterval},
    {"SetTimeout", cmdSetTimeout},
    {"ClearInterval", cmdClearInterval},
    {"ClearTimeout", cmdClearTimeout},
    {"ChangeInterval", cmdChangeInterval},
    {"DumpButtons", cmdDumpButtons},
    {"WaitMidMouse", cmdWaitMidMouse},
    {"IsMidMouse", cmdIsMidMouse},
    {"ResetKeyStates", cmdResetKeyStates},
    {"BreakEventHandler", cmdBreakEventHandler},
    {"CheckEvents", cmdCheckEvents},
    {"CreatePort", cmdCreatePort},
    {"SendMessage", cmdSendMessage},
    {"RunCallback", cmdRunCallback},
    {nullptr, nullptr},
};

namespace {

// The plain numbers must agree by hand with other code, as nothing checks them at build time: the
// ONBUTTON, ONKEYDOWN and CLOSEWINDOW values with LabelEventType, and the MOD values with the bits
// that modifiersOf builds in evt_message.cpp. Values are unique only within a family; MODLSHIFT,
// ONBUTTONOVER and LAYERBUTTON are all 1.
const ConstantRow kConstants[] = {
    {"EVENTHANDLER", nullptr, OBJTYPE_EVENTHANDLER},
    {"INTERVAL", nullptr, OBJTYPE_INTERVAL},
    {"TIMEOUT", nullptr, OBJTYPE_TIMEOUT},
    {"ATTRFUNCTION", nullptr, ATTR_FUNCTION},
    {"ATTRUSERDATA", nullptr, ATTR_USERDATA},
    {"ATTRDURATION", nullptr, ATTR_DURATION},
    {"MOVEWINDOW", nullptr, 6},
    {"SIZEWINDOW", nullptr, 7},
    {"INACTIVEWINDOW", nullptr, 8},
    {"ACTIVEWINDOW", nullptr, 9},
    {"CLOSEWINDOW", nullptr, 10},
    {"ONBUTTONCLICKALL", nullptr, 11},
    {"ONBUTTONRIGHTCLICKALL", nullptr, 12},
    {"MODRCONTROL", nullptr, 32},
    {"MODRCOMMAND", nullptr, 128},
    {"DIRMONITOR_REMOVE", nullptr, 1},
    {"ONBUTTONOVERALL", nullptr, 13},
    {"ONKEYDOWNALL", nullptr, 14},
    {"ONBUTTONCLICK", nullptr, 2},
    {"ONBUTTONOVER", nullptr, 1},
    {"ONKEYDOWN", nullptr, 3},
    {"ONBUTTONRIGHTCLICK", nullptr, 5},
    {"SIMPLEBUTTON", nullptr, 0},
    {"LAYERBUTTON", nullptr, 1},
    {"MODLSHIFT", nullptr, 1},
    {"MODRSHIFT", nullptr, 2},
    {"MODLALT", nullptr, 4},
    {"MODRALT", nullptr, 8},
    {"MODLCONTROL", nullptr, 16},
    {"MODLCOMMAND", nullptr, 64},
    {"DIRMONITOR_ADD", nullptr, 0},
    {"DIRMONITOR_CHANGE", nullptr, 2},
    {nullptr, nullptr, 0},
};

// Fetches a reference and a number in one call and lets the attribute decide which of them is
// pushed. The reference is only read through the registry, not released, so the timer object keeps
// it. Returns 1 for the pushed value, or the engine's error with nothing pushed.
int32_t intervalAttr(VMState *L, uint32_t type, int32_t attribute, ObjectId *object)
{
    int32_t ref = -1;
    double number = 0;
    int32_t err = evt_GetIntervalAttribute(type, object, static_cast<uint32_t>(attribute), &ref, &number);
    if (err)
        return err;
    switch (attribute) {
    case ATTR_FUNCTION:
        if (ref == -1)
            vm_PushNil(L);
        else
            vm_RawGetIndex(L, VM_REGISTRYINDEX, ref);
        break;
    case ATTR_USERDATA:
        // A missing userdata reads as 0, whereas a missing function reads as nil, so scripts can
        // tell the two attributes' empty answers apart.
        if (ref == -1)
            vm_PushNumber(L, 0);
        else
            vm_RawGetIndex(L, VM_REGISTRYINDEX, ref);
        break;
    default:
        vm_PushNumber(L, number);
        break;
    }
    return 1;
}

}  // namespace

const ConstantRow *evt_GetConstants()
{
    return kConstants;
}

// Has the signature that obj_RegisterType expects for an attribute function, so the object type is
// fixed here rather than passed in.
int32_t evt_GetIntervalAttr(VMState *L, int32_t attribute, ObjectId *object)
{
    return intervalAttr(L, OBJTYPE_INTERVAL, attribute, object);
}

int32_t evt_GetTimeoutAttr(VMState *L, int32_t attribute, ObjectId *object)
{
    return intervalAttr(L, OBJTYPE_TIMEOUT, attribute, object);
}

int32_t evt_InitLibrary(VMState *L)
{
    // Each later step returns at its first error and undoes nothing, so what was registered before
    // it stays registered.
    aux_RegisterCommands(L, nullptr, evt_Commands, 0);
    if (int32_t err = plr_RegisterLibraryName(evt_Commands, "event"))
        return err;
    if (int32_t err = obj_RegisterType(OBJ_INTERVAL, "Intervals",
                                       reinterpret_cast<ObjectNode **>(evt_IntervalListHead(OBJTYPE_INTERVAL)),
                                       evt_GetIntervalAttr, nullptr, nullptr))
        return err;
    if (int32_t err = obj_RegisterType(OBJ_TIMEOUT, "Timeouts",
                                       reinterpret_cast<ObjectNode **>(evt_IntervalListHead(OBJTYPE_TIMEOUT)),
                                       evt_GetTimeoutAttr, nullptr, nullptr))
        return err;
    // The script glue is set before the engine starts, so the engine does not run without a way to
    // call script functions.
    evt_SetScriptHost(evt_GetVMScriptHost());
    return evt_InitEngine(L);
}
