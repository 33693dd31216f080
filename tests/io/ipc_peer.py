#!/usr/bin/python3
# A peer on the session bus for the message port tests, written with dbus-python.
#   own NAME          takes NAME (not queued), prints "owned" or "refused N", then one JSON line per
#                     method call it receives; "leave" on standard input gives the name back and
#                     ends it ("left").
#   send NAME COUNT SIZE   sends COUNT method calls the way players do (member "foo", one string:
#                     "<i>:" and SIZE times "x"), then ends.
import json
import sys

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def object_path(name):
    return "/" + name.replace(".", "/")


def own(name):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    reply = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("refused %d" % reply, flush=True)
        return
    loop = GLib.MainLoop()

    def received(connection, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or message.get_destination() != name:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        print(json.dumps({
            "path": message.get_path(),
            "interface": message.get_interface(),
            "member": message.get_member(),
            "signature": message.get_signature(),
            "args": [str(a) for a in message.get_args_list()],
        }), flush=True)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(received)

    def command(source, condition):
        line = sys.stdin.readline()
        if not line or line.strip() == "leave":
            bus.release_name(name)
            print("left", flush=True)
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    print("owned", flush=True)
    loop.run()


def send(name, count, size):
    bus = dbus.SessionBus()
    for i in range(count):
        message = dbus.lowlevel.MethodCallMessage(name, object_path(name), None, "foo")
        message.append("%d:%s" % (i, "x" * size), signature="s")
        bus.send_message(message)
    bus.flush()
    print("sent", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "own":
        own(sys.argv[2])
    else:
        send(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
