#!/usr/bin/python3
"""A stand-in window manager that only answers frame-extents requests, late.

  frame_extents_wm.py DELAY_MS LEFT RIGHT TOP BOTTOM

On DISPLAY it listens, then announces itself (_NET_SUPPORTED listing _NET_REQUEST_FRAME_EXTENTS,
then _NET_SUPPORTING_WM_CHECK on its own check window and on the root, the sign that it is ready),
and answers every _NET_REQUEST_FRAME_EXTENTS by setting _NET_FRAME_EXTENTS on the window it names
DELAY_MS milliseconds after the request came. It runs until it is killed.
"""
import sys
import time

from Xlib import X, Xatom, display

delay = int(sys.argv[1])
frame = [int(a) for a in sys.argv[2:6]]  # left, right, top, bottom
d = display.Display()
# A probe window may be gone by the time the answer comes (its connection gave up waiting): the
# error is no reason to stop answering.
d.set_error_handler(lambda *args: None)
root = d.screen().root
check_atom = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
supported = d.intern_atom("_NET_SUPPORTED")
request = d.intern_atom("_NET_REQUEST_FRAME_EXTENTS")
extents = d.intern_atom("_NET_FRAME_EXTENTS")
root.change_attributes(event_mask=X.SubstructureNotifyMask)
check = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
check.change_property(check_atom, Xatom.WINDOW, 32, [check.id])
root.change_property(supported, Xatom.ATOM, 32, [supported, request, extents])
root.change_property(check_atom, Xatom.WINDOW, 32, [check.id])
d.sync()
while True:
    e = d.next_event()
    if e.type != X.ClientMessage or e.client_type != request:
        continue
    got = time.monotonic()
    # Requests that queued up meanwhile are answered together: a late answer must not hold back
    # the next one.
    windows = [e.window.id]
    while d.pending_events():
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == request:
            windows.append(e.window.id)
    remaining = delay / 1000.0 - (time.monotonic() - got)
    if remaining > 0:
        time.sleep(remaining)
    for w in windows:
        d.create_resource_object("window", w).change_property(extents, Xatom.CARDINAL, 32, frame)
    d.sync()
