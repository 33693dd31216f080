// The close request a window manager sends when the user closes a window: WM_DELETE_WINDOW in a
// WM_PROTOCOLS message, sent from a connection of the test's own and synced before it returns.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace mvtest {

// false when the server could not be reached.
inline bool RequestClose(const std::string &display, const std::string &window)
{
    ::Display *peer = XOpenDisplay(display.c_str());
    if (!peer)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = ::Window(std::stoul(window));
    e.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(peer, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(peer, e.xclient.window, False, NoEventMask, &e);
    XSync(peer, False);
    XCloseDisplay(peer);
    return true;
}

}  // namespace mvtest
