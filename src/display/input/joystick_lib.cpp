// The script library "joystick": direction, axes and buttons of the game controllers.
#include "core/player/plr_libregistry.h"
#include "display/input/joy.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Turns script calls into joystick queries and pushes the single number that comes back. The
// direction, axis and hat commands share one helper, while the button command picks bits out of
// the queried mask itself. Each command returns the number of values it pushed or an error code,
// and on an error it pushes nothing. The devices are opened by the first count or query and stay
// open until joy_FreeAll.
int32_t portArgument(VMState *L)
{
    return aux_CheckInteger(L, 1);
}

int answer(VMState *L, int32_t what)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t port = portArgument(L);
    // The second argument is read but has no effect on the answer.
    aux_OptNumber(L, 2, 0);
    int32_t value = 0;
    if (int32_t e = joy_Query(port, what, &value))
        return e;
    vm_PushNumber(L, value);
    return 1;
}

// count = CountJoysticks()
int CountJoysticks(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    int32_t count = 0;
    if (int32_t e = joy_ScanDevices(&count))
        return e;
    vm_PushNumber(L, count);
    return 1;
}

// dir = JoyDir(port[, unused])
int JoyDir(VMState *L)
{
    return answer(L, JOYQUERY_DIRECTION);
}

// state = JoyFire(port[, button]), JoyButton(port[, button])
int JoyButton(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t port = portArgument(L);
    const int32_t button = aux_OptInteger(L, 2, 1);
    // Unsigned, so that a negative button number is refused with the too large ones, before
    // any device is looked at.
    if (uint32_t(button) > 32)
        return ERR_WRONGUSAGE;
    int32_t mask = 0;
    if (int32_t e = joy_Query(port, JOYQUERY_BUTTONS, &mask))
        return e;
    // Button 0 asks for the whole mask. The step through uint32_t keeps button 32 from making the
    // number negative: bit 31 alone gives 2147483648. Other buttons count from 1, so button 3
    // shifts by 2 and the shift stays within 0 to 31.
    if (button == 0)
        vm_PushNumber(L, double(uint32_t(mask)));
    else
        vm_PushNumber(L, (uint32_t(mask) >> (button - 1)) & 1u);
    return 1;
}

int JoyAxisX(VMState *L)
{
    return answer(L, JOYQUERY_AXISX);
}

int JoyAxisY(VMState *L)
{
    return answer(L, JOYQUERY_AXISY);
}

int JoyAxisZ(VMState *L)
{
    return answer(L, JOYQUERY_AXISZ);
}

int JoyHat(VMState *L)
{
    return answer(L, JOYQUERY_HAT);
}

// ConfigureJoystick(table): there is nothing to configure for the Linux devices.
int ConfigureJoystick(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    return 0;
}

// JoyFire and JoyButton are two names for the same function. The row of nulls marks the end, so
// new commands go above it.
CommandRow kCommands[] = {
    {"CountJoysticks", CountJoysticks},
    {"JoyDir", JoyDir},
    {"JoyFire", JoyButton},
    {"JoyButton", JoyButton},
    {"JoyAxisX", JoyAxisX},
    {"JoyAxisY", JoyAxisY},
    {"JoyAxisZ", JoyAxisZ},
    {"JoyHat", JoyHat},
    {"ConfigureJoystick", ConfigureJoystick},
    {nullptr, nullptr},
};

const ConstantRow kConstants[] = {
    {"JOYUP", nullptr, JOYUP},
    {"JOYUPRIGHT", nullptr, JOYUPRIGHT},
    {"JOYRIGHT", nullptr, JOYRIGHT},
    {"JOYDOWNRIGHT", nullptr, JOYDOWNRIGHT},
    {"JOYDOWN", nullptr, JOYDOWN},
    {"JOYDOWNLEFT", nullptr, JOYDOWNLEFT},
    {"JOYLEFT", nullptr, JOYLEFT},
    {"JOYUPLEFT", nullptr, JOYUPLEFT},
    {"JOYNODIR", nullptr, JOYNODIR},
    {nullptr, nullptr, 0},
};

}  // namespace

int32_t joy_InitLibrary(VMState *L)
{
    // Comes first, so that a failing platform start registers no commands.
    if (int32_t e = joy_PlatformInit())
        return e;
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    return plr_RegisterLibraryName(kCommands, "joystick");
}

const ConstantRow *joy_GetConstants()
{
    return kConstants;
}

void joy_FreeAll(VMState *)
{
    joy_CloseDevices();
}
