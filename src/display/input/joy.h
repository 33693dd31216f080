// Game controllers through the Linux joystick devices: the devices are found once, on first use;
// their events are read whenever the event system polls its devices, and queries answer from the
// state those events left.
#pragma once

#include <cstdint>

struct VMState;
struct ConstantRow;

// One open device. buttons has bit n set while button n is down (n below 32); axisX and axisY
// are the last values of axes 0 and 1. pending holds the start of an event that a read cut off.
struct JoystickDevice {
    JoystickDevice *next;
    int32_t fd;
    uint32_t buttons;
    int32_t axisX;
    int32_t axisY;
    uint8_t pending[8];
    uint32_t pendingCount;
};

// The answers of a direction query.
enum JoyDirection : int32_t {
    JOYUP = 0,
    JOYUPRIGHT = 1,
    JOYRIGHT = 2,
    JOYDOWNRIGHT = 3,
    JOYDOWN = 4,
    JOYDOWNLEFT = 5,
    JOYLEFT = 6,
    JOYUPLEFT = 7,
    JOYNODIR = 8,
};

// What joy_Query answers.
enum JoyQuery : int32_t {
    JOYQUERY_BUTTONS = 0,
    JOYQUERY_DIRECTION = 1,
    JOYQUERY_AXISX = 2,
    JOYQUERY_AXISY = 3,
    JOYQUERY_AXISZ = 4,
    JOYQUERY_HAT = 5,
};

// Scans the devices on the first call (later calls only count): 0 and the number of devices, or
// ERR_MEM.
int32_t joy_ScanDevices(int32_t *count);
// The state of the device at port (from 0), scanning first: 0, ERR_NOJOYATPORT or ERR_MEM.
int32_t joy_Query(int32_t port, int32_t what, int32_t *value);
// Reads every pending event of every device; never waits. Main thread.
void joy_PollDevices(VMState *vm);
// Closes and frees the devices; the next use scans again.
void joy_CloseDevices();
// Nothing to prepare on Linux: 0.
int32_t joy_PlatformInit();

// The direction of a stick at these axis values.
int32_t joy_Direction(int32_t axisX, int32_t axisY);
// An axis value as -1000 ... 1000.
int32_t joy_ScaleAxis(int32_t value);

// Tests put the two device name patterns (each with one %d) elsewhere; NULL puts the system's
// back. Takes effect at the next scan.
void joy_SetDevicePatterns(const char *primary, const char *secondary);

// The script library "joystick".
int32_t joy_InitLibrary(VMState *vm);
const ConstantRow *joy_GetConstants();
void joy_FreeAll(VMState *vm);
