// Script callbacks that the engines (file jobs, transfers, sound) call in the middle of their own
// work: the call runs trapped, so that an error the callback raises comes back as a code instead
// of unwinding through the engine, and an End inside it is told apart from an error.
#pragma once

#include <cstdint>

struct VMState;

struct EvtCallResult {
    uint32_t isNumber;  // the first result is a number or converts to one
    double number;      // its value (0 when isNumber is 0)
    uint32_t ended;     // an End was requested while the callback ran
};

// Calls the function lying below its nargs arguments with the error trap raised (run tag 3),
// keeping one result, and leaves the stack as it was below the function. 0 with *out filled,
// or the error code the callback raised. An End inside the callback is no error: 0 with ended.
int32_t evt_CallProtected(VMState *vm, int32_t nargs, EvtCallResult *out);
