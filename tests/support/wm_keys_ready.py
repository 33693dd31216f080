#!/usr/bin/python3
"""Waits until the window manager on DISPLAY holds its Alt+F4 key grab.

  wm_keys_ready.py SECONDS

The window manager announces itself (_NET_SUPPORTING_WM_CHECK) before it grabs its key bindings,
so a test that presses Alt+F4 right after the announcement can reach the focused window instead.
A second grab of a key that another client holds fails with BadAccess: this one tries it on the
root window until it fails that way. The server stays grabbed during each try, so the window
manager's own grab can never come between the try and its release, and the probe never holds the
key when the window manager asks for it.

Exits 0 once the grab is held, 1 when SECONDS pass first, 2 when the server has no F4 or Alt.
"""
import sys
import time

from Xlib import X, XK, display, error


def alt_mask(d):
    """The modifier bit Alt_L sits on (window managers bind "Alt" to that bit)."""
    alt = d.keysym_to_keycode(XK.XK_Alt_L)
    for index, codes in enumerate(d.get_modifier_mapping()):
        if alt and alt in codes:
            return 1 << index
    return 0


def grab_held(d, root, code, mask):
    d.grab_server()
    try:
        catch = error.CatchError(error.BadAccess)
        root.grab_key(code, mask, False, X.GrabModeAsync, X.GrabModeAsync, onerror=catch)
        d.sync()
        held = catch.get_error() is not None
        if not held:
            root.ungrab_key(code, mask)
    finally:
        d.ungrab_server()
        d.sync()
    return held


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    d = display.Display()
    root = d.screen().root
    code = d.keysym_to_keycode(XK.XK_F4)
    mask = alt_mask(d)
    if not code or not mask:
        return 2
    deadline = time.monotonic() + seconds
    while True:
        if grab_held(d, root, code, mask):
            return 0
        if time.monotonic() >= deadline:
            return 1
        time.sleep(0.02)


if __name__ == "__main__":
    sys.exit(main())
