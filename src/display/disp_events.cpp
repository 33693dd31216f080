// The display library's entry points into event waiting, sleeping and running the main chunk:
// the display adapter's when one takes them, else the X11 back end's.
#include "core/events/evt_hosts.h"
#include "core/events/evt_timer.h"
#include "core/time/time_timer.h"
#include "display/disp_dbuf.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_adapter.h"
#include "vm/vm.h"

namespace {

// The adapter's main loop calls back into this frame: the protected call keeps a script error
// from unwinding through the plug-in's own frames.
int32_t g_mainResult = 0;
bool g_mainRan = false;

int32_t runMainChunk(VMState *vm)
{
    g_mainRan = true;
    g_mainResult = vm_PCall(vm, 0, 0, 0);
    return g_mainResult;
}

constexpr int32_t kEndRequested = 1003;

}  // namespace

int32_t disp_WaitEvents(VMState *vm, uint32_t argument)
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter(); a && a->WaitEvents) {
        const AdapterTag none{0, 0};
        return a->WaitEvents(vm, argument, &none);
    }
    return x11_WaitEvents(vm, argument);
}

int32_t disp_HandleEvents(VMState *vm, uint32_t argument, uint32_t ignored, uint32_t *result)
{
    uint32_t scratch = 0;
    if (!result)
        result = &scratch;
    *result = 0;
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter(); a && a->HandleEvents) {
        int32_t answer = 0;
        const int32_t r = a->HandleEvents(vm, argument, 0, &answer);
        const int32_t code = r ? r : answer;
        if (code == kEndRequested) {
            evt_SetEndRequested(1);
            *result = 0;
            return 1;
        }
        *result = uint32_t(code);
        if (code)
            return 1;
        return evt_EndRequested() ? 1 : 0;
    }
    return x11_HandleEvents(vm, argument, ignored, result);
}

int32_t disp_Sleep(VMState *vm, int32_t ms)
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter(); a && a->Sleep && (a->flags & DISPADAPTER_SLEEP))
        return a->Sleep(vm, ms);
    return tmr_SleepWithEvents(vm, ms);
}

int32_t disp_ForceEventLoopIteration()
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        if (a->ForceEventLoopIteration)
            a->ForceEventLoopIteration(0);
        return 1;
    }
    return 0;
}

int32_t disp_RunMainChunk(VMState *vm)
{
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter(); a && a->AdapterMainLoop) {
        // The run step needs the script's own result, not whatever the loop answers.
        g_mainRan = false;
        g_mainResult = 0;
        const int32_t loop = a->AdapterMainLoop(vm, runMainChunk, vm, 0, 0);
        return g_mainRan ? g_mainResult : loop;
    }
    return vm_PCall(vm, 0, 0, 0);
}
