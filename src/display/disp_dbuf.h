// Double buffering, the vertical wait with its frame-rate limit, and the display library's entry
// points into event waiting, sleeping and running the main chunk.
#pragma once

#include <cstdint>

#include "core/os/os.h"

struct VMState;
struct DisplayRecord;

// Where pacing reads the time and sleeps: the monotonic clock and os_Delay unless a test puts its
// own in (NULL: the real ones).
struct DisplayFrameClock {
    void (*now)(TimeVal *out);
    void (*sleep)(int32_t ms);
};
void disp_SetFrameClock(const DisplayFrameClock *clock);
// The time on that clock.
void disp_FrameClockNow(TimeVal *out);

// BeginDoubleBuffer, Flip and EndDoubleBuffer on the current display: 0 or an error code.
int32_t disp_BeginDoubleBuffer(VMState *vm, uint32_t manual);
int32_t disp_Flip(VMState *vm, uint32_t sync);
int32_t disp_EndDoubleBuffer(VMState *vm, DisplayRecord *display);
// Makes the double buffer the display's output again (the end of an inner selection).
void disp_SelectDoubleBuffer(DisplayRecord *display, uint32_t adapterFlag, uint32_t manualFlag);

// The vertical wait: nothing while switched off, else the frame-rate limit of the current display.
int32_t disp_VWait(VMState *vm, uint32_t flag);
int32_t disp_WaitFrame(VMState *vm, DisplayRecord *display, uint32_t flag);
// The switch: 0 waits happen (EnableVWait), 1 they do not (DisableVWait).
void disp_SetVWaitSwitch(uint32_t off);
uint32_t disp_GetVWaitSwitch();
// Frames per second; 0 or below sets 60.
void disp_SetFPSLimit(int32_t fps);
int32_t disp_GetFPSLimit();

// The event system's display-layer entries and the run step.
int32_t disp_WaitEvents(VMState *vm, uint32_t argument);
int32_t disp_HandleEvents(VMState *vm, uint32_t argument, uint32_t ignored, uint32_t *result);
int32_t disp_Sleep(VMState *vm, int32_t ms);
int32_t disp_ForceEventLoopIteration();
int32_t disp_RunMainChunk(VMState *vm);
