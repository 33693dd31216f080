// Records shared between the event queues, the timers, the dispatcher and the subsystems that
// post to them.
#pragma once

#include <cstdint>

#include "vm/aux/aux_args_conv.h"

// ObjectId (how scripts name objects) comes from the argument helpers; message payloads travel in
// one as {0, payload}.

// A script handler: two registry references of the VM, -1 for none.
struct HandlerPair {
    int32_t function;
    int32_t userdata;
};

// One record on the wake-up pipe, written and read in one piece. The value word is
// pointer-sized; for a fired timer it carries the timer's serial number rather than its
// address, so that a late signal can never be taken for a newer timer at a reused address.
struct WakeMessage {
    uint32_t kind;
    uint32_t reserved;
    uintptr_t value;
};

enum WakeKind : uint32_t {
    WAKE_NOTHING = 0,
    WAKE_TIMER = 1,
    WAKE_POINTER = 2,
    WAKE_ENDTIMERTHREAD = 3,
};
