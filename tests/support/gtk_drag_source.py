#!/usr/bin/python3
"""A GTK 3 window at the top left of the screen (100 x 100) that drags the URIs given on its
command line as "text/uri-list", the way a file manager does; the test moves the pointer with
xdotool. Prints "ready" once shown, "failed" when the drop was refused or went nowhere, "end" when
the drag ended, and quits after SECONDS (default 30) or one drag.

usage: gtk_drag_source.py SECONDS URI...   (DISPLAY names the server)"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

seconds = float(sys.argv[1])
uris = sys.argv[2:]

window = Gtk.Window(title="gtk-drag-source")
window.set_decorated(False)
window.set_default_size(100, 100)
window.move(0, 0)
box = Gtk.EventBox()
box.set_size_request(100, 100)
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(widget, context, data, info, time):
    data.set_uris(uris)


def on_failed(widget, context, result):
    print("failed", flush=True)
    return True


def on_end(widget, context):
    print("end", flush=True)
    GLib.timeout_add(200, Gtk.main_quit)


def on_map(widget, event):
    GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
    return False


box.connect("drag-data-get", on_get)
box.connect("drag-failed", on_failed)
box.connect("drag-end", on_end)
window.connect("map-event", on_map)
window.show_all()
GLib.timeout_add(int(seconds * 1000), Gtk.main_quit)
Gtk.main()
