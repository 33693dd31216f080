#!/usr/bin/python3
"""Owns the X clipboard with one text for tests, the way a program that copied it would: answers
TARGETS, UTF8_STRING, STRING and TEXT requests. Prints "ready" once it owns the selection and
ends after SECONDS (default 30) or when it loses the selection.

usage: clipboard_owner.py TEXT [SECONDS]   (DISPLAY names the server)"""
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

text = sys.argv[1].encode("utf-8")
deadline = time.time() + (float(sys.argv[2]) if len(sys.argv) > 2 else 30.0)
d = display.Display()
w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
clipboard = d.intern_atom("CLIPBOARD")
targets = d.intern_atom("TARGETS")
utf8 = d.intern_atom("UTF8_STRING")
texts = {utf8: utf8, Xatom.STRING: Xatom.STRING, d.intern_atom("TEXT"): Xatom.STRING}
w.set_selection_owner(clipboard, X.CurrentTime)
d.sync()
if d.get_selection_owner(clipboard) != w:
    sys.exit(1)
print("ready", flush=True)
while time.time() < deadline:
    if not d.pending_events():
        time.sleep(0.02)
        continue
    e = d.next_event()
    if e.type == X.SelectionClear:
        break
    if e.type != X.SelectionRequest:
        continue
    prop = e.property if e.property != X.NONE else e.target
    if e.target == targets:
        e.requestor.change_property(prop, Xatom.ATOM, 32, [targets] + list(texts))
    elif e.target in texts:
        e.requestor.change_property(prop, texts[e.target], 8, text)
    else:
        prop = X.NONE
    reply = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection, target=e.target,
                                  property=prop)
    e.requestor.send_event(reply)
    d.flush()
