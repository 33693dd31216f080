// The event system's way to the buttons of background pictures: the dispatcher's calls and the
// button commands go to the host the owner of the pictures installed, or get the answers of no
// button at all.
#include "core/events/evt_buttons.h"

#include <cstring>

#include "core/events/evt_hosts.h"
#include "vm/err/err_codes.h"

namespace {

// A copy, so that the dispatcher's calls cost one load of the entry.
EvtButtonHost g_host = {};

}  // namespace

void evt_SetButtonHost(const EvtButtonHost *host)
{
    g_host = host ? *host : EvtButtonHost{};
}

int32_t evt_ButtonClick(VMState *vm, PendingCallback *t, const InputEventInfo &ev)
{
    return g_host.click ? g_host.click(vm, t, ev) : 0;
}

int32_t evt_ButtonHover(VMState *vm, PendingCallback *t)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (!l->firstDisplay || !l->nextDisplay)
        return 0;
    // The moved flag goes down for every display, with or without buttons to hear of it.
    for (DisplayRecord *d = l->firstDisplay(); d; d = l->nextDisplay(d)) {
        EvtDisplayInput *in = evt_DisplayInput(d);
        if (!in || !evt_TakeShared(in->pointerMoved, uint32_t(0)))
            continue;
        if (g_host.hover)
            if (int32_t err = g_host.hover(vm, t, d))
                return err;
    }
    return 0;
}

void evt_GetButtonMessageInfo(const PendingCallback *cb, ButtonMessageInfo *out)
{
    if (g_host.messageInfo) {
        g_host.messageInfo(cb, out);
        return;
    }
    std::memset(out, 0, sizeof *out);
    out->layerIndex = -1;
    out->layerName = "";
}

int evt_RunButtonCommand(VMState *L, uint32_t command)
{
    int (*handler)(VMState *) = command < EVT_BUTTONCMD_COUNT ? g_host.commands[command] : nullptr;
    return handler ? handler(L) : ERR_BGPICBUTTON;
}
