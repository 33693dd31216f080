#!/usr/bin/python3
"""A notification server for tests: owns org.freedesktop.Notifications on the session bus, writes
each Notify call as one JSON line to RECORD, runs COMMAND once it owns the name and ends with the
command's exit status.

usage: fake_notifyd.py RECORD -- COMMAND [ARG...]   (run it inside dbus-run-session)"""
import json
import os
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


def plain(v):
    if isinstance(v, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(v)
    if isinstance(v, dbus.Boolean):
        return bool(v)
    return str(v)


class Server(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        entry = {"app": str(app), "icon": str(icon), "summary": str(summary), "body": str(body),
                 "actions": [str(a) for a in actions], "hints": {str(k): plain(v) for k, v in hints.items()},
                 "timeout": int(timeout)}
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "icon-static"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake_notifyd", "MarivellePlayer tests", "1.0", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    record, command = sys.argv[1], sys.argv[3:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    server = Server(bus, record)
    loop = GLib.MainLoop()
    child = subprocess.Popen(command)
    status = []

    def ended(pid, code):
        status.append(code)
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)
    loop.run()
    del server, name
    code = os.waitstatus_to_exitcode(status[0])
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
