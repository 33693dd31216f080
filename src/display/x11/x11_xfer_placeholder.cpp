// Selection and drop traffic while the clipboard and drop code is not built: nothing is served,
// drops are not accepted, and a closing window only lets go of what it held.
#include "display/x11/x11_xfer.h"

#include "core/os.h"
#include "display/x11/x11_conn.h"

void x11_HandleClipboardData(X11Window *, XEvent *) {}

void x11_ServeSelectionRequest(X11Window *, XSelectionRequestEvent *) {}

void x11_DropClipboardData(X11Window *w)
{
    os_Free(w->ownedClipboardData);
    w->ownedClipboardData = nullptr;
    w->ownedClipboardLength = 0;
    w->ownedClipboardKind = 0;
    os_Free(w->transferData);
    w->transferData = nullptr;
    w->transferLength = 0;
}

uint32_t x11_ClipboardTransferState(X11Window *) { return 0; }

int32_t x11_HandleDndMessage(VMState *, DisplayRecord *, X11Window *, XClientMessageEvent *) { return 0; }

void x11_HandleDropData(VMState *, DisplayRecord *, X11Window *, XSelectionEvent *) {}
