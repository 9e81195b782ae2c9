#!/usr/bin/python3
"""How long a program's window takes to answer the accessibility bus (AT-SPI), as a screen
reader or a desktop test asks it: every 50 ms one property of the application's root object
is read over D-Bus and the wait for the answer is timed, until the program ends.

    atspi_answer.py NAME [SECONDS]

NAME is the application name the program registers (its executable's name). Run inside the
program's session bus (see bench/atspi_answer.sh). Prints one line of figures at the end.
"""
import sys
import time

from gi.repository import Gio, GLib

INTERVAL = 0.05
TIMEOUT_MS = 20000


def accessibility_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    address = reply.unpack()[0]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def find_application(bus, name, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        reply = bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                              "org.a11y.atspi.Accessible", "GetChildren", None, None,
                              Gio.DBusCallFlags.NONE, 5000, None)
        for sender, path in reply.unpack()[0]:
            try:
                if read_name(bus, sender, path) == name:
                    return sender, path
            except GLib.Error:
                pass
        time.sleep(0.1)
    return None


def read_name(bus, sender, path):
    reply = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), None,
                          Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
    return reply.unpack()[0]


def main():
    name = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3600
    bus = accessibility_bus()
    found = find_application(bus, name, 60)
    if not found:
        print(f"{name}: not on the accessibility bus")
        return 1
    sender, path = found
    waits = []
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        asked = time.monotonic()
        try:
            read_name(bus, sender, path)
        except GLib.Error:
            break   # the program ended
        waits.append((time.monotonic() - asked) * 1000)
        time.sleep(INTERVAL)
    if not waits:
        print(f"{name}: no answer")
        return 1
    ordered = sorted(waits)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    over = sum(1 for wait in waits if wait > 250)
    print(f"{name}: {len(waits)} answers in {time.monotonic() - started:.0f} s, longest {ordered[-1]:.0f} ms, "
          f"99th percentile {p99:.0f} ms, median {ordered[len(ordered) // 2]:.1f} ms, over 250 ms: {over}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
