// What the transition effects tell the other subsystems about a running transition.
#pragma once

#include <cstdint>

// 1 while a synchronous transition of the whole background picture runs, else 0. While it is set
// the layers library does not draw a layer it has just inserted and a full refresh of the display
// composes the background alone: the transition shows the layers.
extern uint32_t fxBackgroundRunning;
