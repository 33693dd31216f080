#!/usr/bin/python3
"""A stand-in window manager that only answers frame-extents requests, late.

  frame_extents_wm.py DELAY_MS LEFT RIGHT TOP BOTTOM

On DISPLAY it announces itself (_NET_SUPPORTING_WM_CHECK on the root and on its own check window,
_NET_SUPPORTED listing _NET_REQUEST_FRAME_EXTENTS), prints "ready" once it listens, and answers
every _NET_REQUEST_FRAME_EXTENTS by setting _NET_FRAME_EXTENTS on the window it names DELAY_MS
milliseconds later. It runs until it is killed.
"""
import sys
import time

from Xlib import X, Xatom, display

delay, left, right, top, bottom = (int(a) for a in sys.argv[1:6])
d = display.Display()
# A probe window may be gone by the time the answer comes (its connection gave up waiting): the
# error is no reason to stop answering.
d.set_error_handler(lambda *args: None)
root = d.screen().root
check_atom = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
supported = d.intern_atom("_NET_SUPPORTED")
request = d.intern_atom("_NET_REQUEST_FRAME_EXTENTS")
extents = d.intern_atom("_NET_FRAME_EXTENTS")
check = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
check.change_property(check_atom, Xatom.WINDOW, 32, [check.id])
root.change_property(check_atom, Xatom.WINDOW, 32, [check.id])
root.change_property(supported, Xatom.ATOM, 32, [supported, request, extents])
root.change_attributes(event_mask=X.SubstructureNotifyMask)
d.sync()
print("ready", flush=True)
while True:
    e = d.next_event()
    if e.type == X.ClientMessage and e.client_type == request:
        time.sleep(delay / 1000.0)
        d.create_resource_object("window", e.window.id).change_property(
            extents, Xatom.CARDINAL, 32, [left, right, top, bottom])
        d.sync()
