#!/usr/bin/python3
"""X clients for the clipboard and drop tests, speaking the protocols by hand where the usual
tools cannot be told to misbehave. DISPLAY names the server; each prints "ready" once set up and
reports what it saw on standard output, one line each.

  selection_peer.py owner TARGETS DATAFILE [SECONDS [DELAY]]
      owns CLIPBOARD and offers the comma-separated targets (TARGETS itself is always answered);
      every requested target prints "request NAME"; a target written "!NAME" is listed but
      refused; "silent" as TARGETS answers nothing at all. DELAY seconds pass before each answer.
  selection_peer.py stall TARGET SECONDS
      asks for CLIPBOARD as TARGET and, when the answer comes incrementally, prints "incr SIZE"
      and takes no chunk for SECONDS; then it asks for the first chunk and prints "chunk" when
      one comes within two seconds, else "abandoned". A whole answer prints "whole SIZE".
  selection_peer.py drop WINDOW TYPES DATA [STRAY]
      drags onto WINDOW (a number): offers the comma-separated types (more than three go through
      XdndTypeList), prints "status ACCEPT ACTION" for the first XdndStatus; when accepted it
      drops, serves DATA (Python escapes allowed) as the first offered type, and prints
      "finished ACCEPT ACTION". STRAY "stray" first sends the window a SelectionNotify of its own.
"""
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event


def name_of(d, atom):
    try:
        return d.get_atom_name(atom) if atom else "None"
    except Exception:
        return str(atom)


def owner(d, targets_arg, datafile, seconds, delay):
    data = open(datafile, "rb").read()
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard = d.intern_atom("CLIPBOARD")
    targets = d.intern_atom("TARGETS")
    silent = targets_arg == "silent"
    names = [] if silent else [t for t in targets_arg.split(",") if t]
    offered = [d.intern_atom(t.lstrip("!")) for t in names]
    refused = [d.intern_atom(t[1:]) for t in names if t.startswith("!")]
    w.set_selection_owner(clipboard, X.CurrentTime)
    d.sync()
    print("ready", flush=True)
    deadline = time.time() + seconds
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.SelectionClear:
            break
        if e.type != X.SelectionRequest:
            continue
        print("request " + name_of(d, e.target), flush=True)
        if silent:
            continue
        time.sleep(delay)
        prop = e.property if e.property != X.NONE else e.target
        if e.target == targets:
            e.requestor.change_property(prop, Xatom.ATOM, 32, [targets] + offered)
        elif e.target in offered and e.target not in refused:
            e.requestor.change_property(prop, e.target, 8, data)
        else:
            prop = X.NONE
        e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                     target=e.target, property=prop))
        d.flush()


def client_message(d, target, source, type_name, words):
    data = (32, (list(words) + [0] * 5)[:5])
    ev = event.ClientMessage(window=target, client_type=d.intern_atom(type_name), data=data)
    target.send_event(ev)
    d.flush()


def serve(d, e, data):
    prop = e.property if e.property != X.NONE else e.target
    e.requestor.change_property(prop, e.target, 8, data)
    e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                 target=e.target, property=prop))
    d.flush()


def drop(d, window_id, types_arg, data, stray):
    target = d.create_resource_object("window", window_id)
    source = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    types = [d.intern_atom(t) for t in types_arg.split(",") if t]
    selection = d.intern_atom("XdndSelection")
    source.set_selection_owner(selection, X.CurrentTime)
    many = len(types) > 3
    if many:
        source.change_property(d.intern_atom("XdndTypeList"), Xatom.ATOM, 32, types)
    d.sync()
    print("ready", flush=True)
    if stray:
        target.send_event(event.SelectionNotify(time=X.CurrentTime, requestor=target, selection=selection,
                                                target=types[0], property=d.intern_atom("PRIMARY")))
        d.flush()
    listed = ([] if many else types) + [0, 0, 0]
    client_message(d, target, source, "XdndEnter", [source.id, (5 << 24) | (1 if many else 0)] + listed[:3])
    client_message(d, target, source, "XdndPosition", [source.id, 0, (10 << 16) | 10, X.CurrentTime,
                                                        d.intern_atom("XdndActionCopy")])
    status = None
    deadline = time.time() + 10
    while time.time() < deadline and status is None:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == d.intern_atom("XdndStatus"):
            status = e.data[1]
    if status is None:
        print("status none", flush=True)
        return
    print("status %d %s" % (status[1] & 1, name_of(d, status[4])), flush=True)
    if not status[1] & 1:
        client_message(d, target, source, "XdndLeave", [source.id])
        return
    client_message(d, target, source, "XdndDrop", [source.id, 0, X.CurrentTime])
    deadline = time.time() + 10
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.SelectionRequest:
            serve(d, e, data)
        elif e.type == X.ClientMessage and e.client_type == d.intern_atom("XdndFinished"):
            print("finished %d %s" % (e.data[1][1] & 1, name_of(d, e.data[1][2])), flush=True)
            return
    print("finished none", flush=True)


def next_event_within(d, seconds, wanted):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.005)
            continue
        e = d.next_event()
        if wanted(e):
            return e
    return None


def stall(d, target_name, seconds):
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    prop = d.intern_atom("STALL_OUT")
    w.convert_selection(d.intern_atom("CLIPBOARD"), d.intern_atom(target_name), prop, X.CurrentTime)
    d.flush()
    e = next_event_within(d, 10, lambda e: e.type == X.SelectionNotify)
    if e is None or e.property == X.NONE:
        print("refused", flush=True)
        return
    p = w.get_full_property(prop, X.AnyPropertyType, sizehint=1 << 24)
    if p is None or p.property_type != d.intern_atom("INCR"):
        print("whole %d" % (len(p.value) if p else -1), flush=True)
        return
    print("incr %d" % p.value[0], flush=True)
    time.sleep(seconds)
    while d.pending_events():
        d.next_event()
    w.delete_property(prop)
    d.flush()
    e = next_event_within(d, 2, lambda e: e.type == X.PropertyNotify and e.atom == prop and
                          e.state == X.PropertyNewValue)
    print("chunk" if e else "abandoned", flush=True)


def main():
    d = display.Display()
    if sys.argv[1] == "owner":
        owner(d, sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 30.0,
              float(sys.argv[5]) if len(sys.argv) > 5 else 0.0)
    elif sys.argv[1] == "stall":
        stall(d, sys.argv[2], float(sys.argv[3]))
    else:
        data = sys.argv[4].encode("latin-1").decode("unicode_escape").encode("latin-1")
        drop(d, int(sys.argv[2]), sys.argv[3], data, len(sys.argv) > 5 and sys.argv[5] == "stray")


main()
