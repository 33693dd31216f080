// The event library's button commands: MakeButton, DeleteButton, EnableButton, DisableButton
// and DumpButtons. The event library's table keeps their rows and hands them over through the
// button host that this file installs with the dispatcher's parts of the buttons.
#include <cstdint>

#include "core/events/evt_buttons.h"
#include "gfx/gfx_position.h"
#include "image/bgpic/bgpic.h"
#include "image/bgpic/bgpic_buttons.h"
#include "layers/layer.h"
#include "layers/layer_button.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// How scripts name a button: a light userdata is an automatic identifier, anything else a
// number (nil is 0).
ObjectId checkObjectId(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// A new registry reference to the value at index (-1 for nil).
int32_t refTo(VMState *L, int32_t index)
{
    // aux_Ref takes the value off the stack, so a copy is pushed and the argument stays in its
    // place.
    vm_PushValue(L, index);
    return aux_Ref(L, VM_REGISTRYINDEX);
}

void release(VMState *L, int32_t ref)
{
    if (ref != -1)
        aux_ReleaseRef(L, VM_REGISTRYINDEX, ref);
}

// For fields that never reached a button: evt_AddButton leaves the references with its caller when
// it fails.
void releaseFields(VMState *L, ButtonFields *fields)
{
    for (int32_t &f : fields->functions) {
        release(L, f);
        f = -1;
    }
    release(L, fields->userdata);
    fields->userdata = -1;
}

// A layer button's option of the table at index: an integer, 0 when absent.
uint32_t layerOption(VMState *L, int32_t table, const char *key)
{
    // The key goes on top of the stack first, so table must be an absolute index; a relative one
    // would point elsewhere by now.
    vm_PushCString(L, key);
    vm_GetTable(L, table);
    int32_t value = vm_Type(L, -1) != VT_NIL ? aux_CheckIntegerField(L, -1, key) : 0;
    vm_Pop(L, 1);
    return value ? 1u : 0u;
}

// The handlers of the table: all fields are checked before any reference is made.
int32_t readButtonHandlers(VMState *L, int32_t table, ButtonFields *fields)
{
    bool any = false;
    // This pass only looks, so an error on a later key leaves no reference behind that would have
    // to be released.
    for (uint32_t i = 0; i < BH_COUNT; ++i) {
        vm_PushCString(L, evt_ButtonHandlerKeys[i]);
        vm_GetTable(L, table);
        int32_t type = vm_Type(L, -1);
        vm_Pop(L, 1);
        if (type == VT_NIL)
            continue;
        if (type != VT_FUNCTION) {
            err_SetNumberArg(table);
            return ERR_FUNCEXPECTED;
        }
        any = true;
    }
    // A button without a single handler is refused.
    if (!any)
        return ERR_WRONGUSAGE;
    for (uint32_t i = 0; i < BH_COUNT; ++i) {
        vm_PushCString(L, evt_ButtonHandlerKeys[i]);
        vm_GetTable(L, table);
        if (vm_Type(L, -1) == VT_FUNCTION) {
            // aux_Ref removes the function from the stack, the other branch pops by hand. Slots
            // without a function keep the -1 that the caller put there.
            fields->functions[i] = aux_Ref(L, VM_REGISTRYINDEX);
        } else {
            vm_Pop(L, 1);
        }
    }
    return 0;
}

// Reads the arguments by button type, collects them in a ButtonFields and makes references only
// after the checks have passed.
int cmdMakeButton(VMState *L)
{
    L = aux_CheckArgs(L, 4, 8, 0, 0);
    IntegerOrNil given;
    aux_GetIntegerOrNil(&given, L, 1);
    const bool automatic = given.isNil != 0;
    const int32_t type = aux_CheckInteger(L, 2);
    BGPicNode *pic;
    if (int32_t err = evt_ButtonPicture(1, &pic))
        return err;
    ObjectId id{given.value, nullptr};
    // An existing button with this number is replaced, and finding none is no error here. It must
    // go before the slot test below, or a button could not be made again on its own layer.
    if (!automatic)
        evt_DeleteButton(L, pic, &id);

    ButtonFields fields{};
    // 0 would pass for a real reference, since -1 alone means none.
    for (int32_t &f : fields.functions)
        f = -1;
    fields.userdata = -1;
    fields.type = static_cast<uint32_t>(type);
    int32_t table;
    if (type == SIMPLEBUTTON) {
        int32_t x = aux_CheckInteger(L, 3);
        int32_t y = aux_CheckInteger(L, 4);
        int32_t width = aux_CheckInteger(L, 5);
        int32_t height = aux_CheckInteger(L, 6);
        aux_CheckTable(L, 7);
        table = 7;
        // Keeps x2 and y2 from falling before x1 and y1.
        if (width < 1 || height < 1)
            return ERR_WRONGUSAGE;
        fields.x1 = gfx_ResolveXPosition(x, width, pic->target.scaledWidth, 0.0);
        fields.y1 = gfx_ResolveYPosition(y, height, pic->target.scaledHeight, 0.0);
        // Corners are inclusive: x1 = 10 with width 5 gives x2 = 14.
        fields.x2 = fields.x1 + width - 1;
        fields.y2 = fields.y1 + height - 1;
    } else if (type == LAYERBUTTON) {
        int32_t number = layer_GetLayerArg(L, 3, &pic->target);
        fields.layer = layer_GetNthLayer(&pic->target, number);
        if (!fields.layer)
            return ERR_LAYERRANGE;
        mvBGPicButton **slot = layer_ButtonSlot(fields.layer);
        // A layer's slot holds one button, so a second one is refused.
        if (slot && *slot)
            return ERR_WRONGUSAGE;
        // Two argument forms: a table at 4 with the options among its handlers, or two integers
        // followed by the table at 6. zorder can be set only in the first.
        if (vm_Type(L, 4) == VT_TABLE) {
            table = 4;
            fields.pixelExact = layerOption(L, 4, "pixelexact");
            fields.noAutoHide = layerOption(L, 4, "noautohide");
            fields.zOrder = layerOption(L, 4, "zorder");
        } else {
            fields.pixelExact = aux_CheckInteger(L, 4) ? 1 : 0;
            fields.noAutoHide = aux_CheckInteger(L, 5) ? 1 : 0;
            aux_CheckTable(L, 6);
            table = 6;
        }
        fields.x1 = fields.y1 = 0;
        // An empty rectangle, since the layer supplies the area at each hit test.
        fields.x2 = fields.y2 = -1;
    } else {
        return ERR_WRONGUSAGE;
    }
    if (int32_t err = readButtonHandlers(L, table, &fields))
        return err;
    // The user value is the one argument right behind the table: argument 8 for a simple button, 5
    // or 7 for a layer button.
    if (vm_GetTop(L) == table + 1)
        fields.userdata = refTo(L, table + 1);
    if (automatic)
        id.handle = &id;  // asks for an automatic id
    // No button took the references over, so they are released here.
    if (int32_t err = evt_AddButton(pic, &id, &fields, nullptr)) {
        releaseFields(L, &fields);
        return err;
    }
    // A script that chose the number already knows it, so only an automatic id is returned.
    return automatic ? aux_PushObjectId(L, &id) : 0;
}

// The id argument and the picture of DeleteButton, EnableButton and DisableButton.
int32_t buttonArgs(VMState *L, ObjectId *id, BGPicNode **pic)
{
    *id = checkObjectId(L, 1);
    // Passing 0 means these commands follow the current output even while the display is double
    // buffered.
    return evt_ButtonPicture(0, pic);
}

int cmdDeleteButton(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    BGPicNode *pic;
    if (int32_t err = buttonArgs(L, &id, &pic))
        return err;
    return evt_DeleteButton(L, pic, &id);
}

// Shared by both commands, which differ only in the flag.
int enableButton(VMState *L, uint32_t flag)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    BGPicNode *pic;
    if (int32_t err = buttonArgs(L, &id, &pic))
        return err;
    return evt_SetButtonEnabled(pic, &id, flag);
}

int cmdEnableButton(VMState *L)
{
    return enableButton(L, 1);
}

int cmdDisableButton(VMState *L)
{
    return enableButton(L, 0);
}

int cmdDumpButtons(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    BGPicNode *pic;
    if (int32_t err = evt_ButtonPicture(0, &pic))
        return err;
    // evt_ButtonPicture succeeds only with a picture, which evt_DumpButtons needs.
    evt_DumpButtons(pic);
    return 0;
}

// Has static lifetime, so its address stays valid for as long as the host is installed. The
// members are filled by position.
constexpr EvtButtonHost kHost = {
    evt_ClickButtons,
    evt_HoverButtons,
    evt_FillButtonMessageInfo,
    // in EvtButtonCommand order
    {cmdMakeButton, cmdDeleteButton, cmdDisableButton, cmdEnableButton, cmdDumpButtons},
};

}  // namespace

void bgpic_InstallButtonHost()
{
    evt_SetButtonHost(&kHost);
}

void bgpic_RemoveButtonHost()
{
    evt_SetButtonHost(nullptr);
}
