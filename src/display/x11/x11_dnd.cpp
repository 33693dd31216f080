// Files dropped on a display window: the target side of XDND version 5. The window only ever
// offers copying and only takes a "text/uri-list", which becomes the file list of one
// OnDropFile event.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "display/x11.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_xfer.h"
#include "vm/chr.h"

namespace {

// The handler slot of "ondropfile" in a display's handler array.
constexpr int32_t kDropFileHandler = 17;

bool acceptsDrops(const DisplayRecord *d)
{
    return d->input.handlers[kDropFileHandler].function != -1;
}

void sendToSource(X11Window *w, Window source, Atom type, long l1, long l2, long l4)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = w->display;
    ev.xclient.window = source;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(w->window);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = 0;
    ev.xclient.data.l[4] = l4;
    XSendEvent(w->display, source, False, 0, &ev);
    XFlush(w->display);
}

// A source that offers more than three types lists them all in "XdndTypeList" on its window.
Atom uriListInTypeList(X11Window *w, Window source)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(w->display, source, w->xdndTypeList, 0, 0x8000000, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success)
        return None;
    Atom found = None;
    if (data && type == XA_ATOM && format == 32) {
        // Format-32 items come as longs, whatever the width of the host's long.
        const auto *atoms = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count && !found; i++)
            if (atoms[i] == w->atomUriList)
                found = w->atomUriList;
    }
    if (data)
        XFree(data);
    return found;
}

}  // namespace

char *x11_ConvertDropName(char *name, char *list, uint32_t *position)
{
    if (chr_GetEncoding() != ENCODING_UTF8 && *name) {
        const auto before = static_cast<uint32_t>(list + *position - name);
        chr_Utf8ToLatin1(name, name, before);
        const auto after = static_cast<uint32_t>(std::strlen(name));
        *position -= before - after;
    }
    return list + *position + 1;
}

uint32_t x11_BuildDropList(const unsigned char *data, uint32_t size, char *list)
{
    static constexpr char kScheme[] = "file://";
    constexpr uint32_t kSchemeLength = sizeof kScheme - 1;
    uint32_t pos = 0;
    char *name = list;
    bool lineStart = true;
    uint32_t i = 0;
    while (i < size) {
        if (lineStart) {
            lineStart = false;
            if (size - i >= kSchemeLength && std::memcmp(data + i, kScheme, kSchemeLength) == 0) {
                i += kSchemeLength;
                continue;
            }
        }
        const unsigned char c = data[i];
        if (c == '\r') {
            i++;
        } else if (c == '%' && size - i > 2) {
            const char hex[3] = {static_cast<char>(data[i + 1]), static_cast<char>(data[i + 2]), 0};
            list[pos++] = static_cast<char>(std::strtol(hex, nullptr, 16));
            i += 3;
        } else if (c == '\n') {
            list[pos] = 0;
            name = x11_ConvertDropName(name, list, &pos);
            pos = static_cast<uint32_t>(name - list);
            lineStart = true;
            i++;
        } else {
            // A '%' too close to the end for two digits stays as it is.
            list[pos++] = static_cast<char>(c);
            i++;
        }
    }
    list[pos] = 0;
    name = x11_ConvertDropName(name, list, &pos);
    pos = static_cast<uint32_t>(name - list);
    list[pos] = 0;
    return pos + 1;
}

int32_t x11_HandleDndMessage(VMState *, DisplayRecord *display, X11Window *w, XClientMessageEvent *m)
{
    const Atom type = m->message_type;
    const long *l = m->data.l;
    if (type == w->xdndEnter) {
        w->dropType = None;
        if (!(l[1] & 1)) {
            for (int k = 2; k <= 4; k++)
                if (static_cast<Atom>(l[k]) == w->atomUriList) {
                    w->dropType = w->atomUriList;
                    break;
                }
        } else {
            w->dropType = uriListInTypeList(w, static_cast<Window>(l[0]));
        }
        return 1;
    }
    if (type == w->xdndPosition) {
        // No rectangle in the answer: the source keeps sending positions.
        const bool accept = acceptsDrops(display) && w->dropType != None;
        sendToSource(w, static_cast<Window>(l[0]), w->xdndStatus, accept ? 1 : 0, 0,
                     accept ? static_cast<long>(w->xdndActionCopy) : 0);
        return 1;
    }
    if (type == w->xdndLeave)
        return 1;
    if (type == w->xdndDrop) {
        const auto source = static_cast<Window>(l[0]);
        if (w->dropType == None) {
            // Nothing acceptable was offered: converting to no type would only earn a protocol
            // error, and the source still waits for its answer.
            sendToSource(w, source, w->xdndFinished, 0, 0, 0);
            return 1;
        }
        w->dropSource = source;
        XConvertSelection(w->display, w->xdndSelection, w->dropType, w->atomPrimary, w->window,
                          static_cast<Time>(l[2]));
        XFlush(w->display);
        return 1;
    }
    return 0;
}

void x11_HandleDropData(VMState *, DisplayRecord *display, X11Window *w, XSelectionEvent *event)
{
    // Only the answer to the drop in progress counts; any other notification is a stray one.
    if (w->dropType == None || event->target != w->dropType || w->dropSource == None ||
        event->selection != w->xdndSelection)
        return;
    uint32_t size = 0;
    unsigned char *data = event->property != None ? x11_ReadWindowProperty(w, w->atomPrimary, &size, nullptr) : nullptr;
    if (!data)
        size = 0;
    if (auto *list = static_cast<char *>(os_Alloc(size + 2, 0))) {
        const int32_t x = x11_GetWindowAttr(display, 2);
        const int32_t y = x11_GetWindowAttr(display, 3);
        x11_BuildDropList(data, size, list);
        if (evt_PostInputEvent(display, IEV_DROPFILE, x, y, 0, list) != 1)
            os_Free(list);
    }
    if (data)
        XFree(data);
    // The source learns the drop was taken even when the list could not be made: the data
    // itself was received.
    sendToSource(w, w->dropSource, w->xdndFinished, 1, static_cast<long>(w->xdndActionCopy), 0);
    w->dropType = None;
    w->dropSource = None;
}

void x11_HandleSelectionNotify(VMState *vm, DisplayRecord *display, X11Window *w, XEvent *event)
{
    // The drop's answer names its own selection: handing it to a clipboard read that runs at
    // the same time would leave the drop pending and its source waiting for good.
    if (event->xselection.selection == w->xdndSelection)
        x11_HandleDropData(vm, display, w, &event->xselection);
    else if (x11_ClipboardTransferState(w) == 1)
        x11_HandleClipboardData(w, event);
}
