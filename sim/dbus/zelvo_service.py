#!/usr/bin/python3
"""The audio control service "com.vesk.Zelvo" of the simulated device, on the system bus
(DBUS_SYSTEM_BUS_ADDRESS): one object per channel path given on the command line, each
with the interface "com.vesk.AudioChannel" and its properties Gain (i, starts at 0) and
Mute (b, starts true).

Every property write is appended to the record file as one line
"<path> <property> <value>", with " refused" at the end when the write failed; a write
is refused when its "<path>:<property>" was named with --fail.

    zelvo_service.py --record FILE [--fail PATH:PROPERTY]... [--background] PATH...

With --background the service detaches once it serves its channels and prints its
process id; it ends on SIGTERM or when the bus goes away. From Python (pytest, with this
folder on PYTHONPATH):

    with ZelvoService([path], fail=[path + ":Mute"], record=tmp_path / "writes") as zelvo:
        ...
        zelvo.record()

See README.md.
"""

import argparse
import os
import signal
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "com.vesk.Zelvo"
CHANNEL_INTERFACE = "com.vesk.AudioChannel"
PROPERTIES = "org.freedesktop.DBus.Properties"
WRITE_FAILED = "com.vesk.Zelvo.Error.WriteFailed"
# Each property with the D-Bus type it must be written with.
TYPES = {"Gain": dbus.Int32, "Mute": dbus.Boolean}


def text(value):
    return ("true" if value else "false") if isinstance(value, dbus.Boolean) else str(int(value))


class Channel(dbus.service.Object):
    def __init__(self, bus, path, record, refused):
        super().__init__(bus, path)
        self.path = path
        self.record = record
        self.refused = refused
        self.values = {"Gain": dbus.Int32(0), "Mute": dbus.Boolean(True)}

    def _check(self, interface, name):
        if interface != CHANNEL_INTERFACE or name not in self.values:
            raise dbus.exceptions.DBusException(
                f"No property {name} in {interface}",
                name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self._check(interface, name)
        return self.values[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dict(self.values) if interface == CHANNEL_INTERFACE else {}

    @dbus.service.method(PROPERTIES, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        self._check(interface, name)
        if type(value) is not TYPES[name]:
            raise dbus.exceptions.DBusException(
                f"{name} takes the type {TYPES[name].__name__}",
                name="org.freedesktop.DBus.Error.InvalidArgs")
        refused = name in self.refused
        self.record.write(f"{self.path} {name} {text(value)}{' refused' if refused else ''}\n")
        self.record.flush()
        if refused:
            raise dbus.exceptions.DBusException(f"{name} of {self.path} cannot be written",
                                                name=WRITE_FAILED)
        self.values[name] = value
        self.PropertiesChanged(interface, {name: value}, [])

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def serve(args, ready):
    """Owns the name with every channel in place, calls ready(), then serves."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    bus.set_exit_on_disconnect(True)
    record = open(args.record, "a", encoding="utf-8")
    refused = {}
    for item in args.fail:
        path, _, name = item.rpartition(":")
        refused.setdefault(path, set()).add(name)
    channels = [Channel(bus, path, record, refused.get(path, set())) for path in args.paths]
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    ready()
    loop.run()
    del channels, name


class ZelvoService:
    """The service on the bus of DBUS_SYSTEM_BUS_ADDRESS while the context lasts."""

    def __init__(self, paths, record, fail=()):
        self.paths = list(paths)
        self.record_file = str(record)
        self.fail = list(fail)
        self.pid = None

    def start(self):
        argv = ["/usr/bin/python3", os.path.abspath(__file__), "--background",
                "--record", self.record_file]
        for item in self.fail:
            argv += ["--fail", item]
        started = subprocess.run(argv + self.paths, capture_output=True, text=True, check=False)
        if started.returncode != 0:
            raise RuntimeError(f"{BUS_NAME} did not start: {started.stderr}")
        self.pid = int(started.stdout)
        return self

    def stop(self):
        if self.pid is not None:
            os.kill(self.pid, signal.SIGTERM)
            self.pid = None

    def record(self):
        """The writes so far, one "<path> <property> <value>[ refused]" line each."""
        with open(self.record_file, encoding="utf-8") as record:
            return record.read()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--record", required=True, help="file the writes are appended to")
    parser.add_argument("--fail", action="append", default=[], metavar="PATH:PROPERTY",
                        help="refuse writes of this property of this channel")
    parser.add_argument("--background", action="store_true",
                        help="detach once ready and print the process id")
    parser.add_argument("paths", nargs="*", metavar="PATH", help="object path of a channel")
    args = parser.parse_args()
    for item in args.fail:
        if item.rpartition(":")[2] not in TYPES:
            parser.error(f"--fail {item}: the property is Gain or Mute")

    if not args.background:
        serve(args, lambda: None)
        return 0
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        os.setsid()
        # The caller waits for its output pipes to close: the service must not hold them.
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)

        def ready():
            os.write(write_end, b"ready\n")
            os.close(write_end)
        serve(args, ready)
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        if pipe.readline() != b"ready\n":
            print(f"{BUS_NAME}: the service did not start", file=sys.stderr)
            return 1
    print(pid)
    return 0


if __name__ == "__main__":
    sys.exit(main())
