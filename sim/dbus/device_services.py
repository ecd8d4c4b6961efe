#!/usr/bin/python3
"""Three services of the device on the (private) system bus, as far as the translator's
device libraries see them, each run as a process of its own:

    indicator  "com.vesk.Lumo" at /com/vesk/Lumo, interface "com.vesk.Lumo":
               SetEntityStateAttr(s entity, s state), SetVoiceSuppressMode(b on)
    input      "com.vesk.Input" at /com/vesk/Input, interface "com.vesk.Input":
               Subscribe(), signal VirtualEvent(u code);
               interface "com.vesk.Input.Simulation": Press(u code) emits VirtualEvent
    network    "com.vesk.Netmgr" at /com/vesk/Netmgr, interface "com.vesk.Netmgr.NetMode":
               properties Enabled (i), HasAddress (b), Submode (i), read through
               org.freedesktop.DBus.Properties and signalled with PropertiesChanged;
               Enable(), Disable();
               interface "com.vesk.Netmgr.Simulation": SetHasAddress(b), SetSubmode(i)

Everything a person or a test sets or reads is a file in one folder shared by the three:

    <service>.history  one line per request, in order: what the wearer would have seen
                       ("AUDIO_TRANSLATION CAPTURING", "voice-suppress on"), the buttons
                       pressed ("event 2"), the network requests ("fetch-submode",
                       "enable", "address on"); a refused one ends in " refused"
    network.state      the network manager's facts, JSON; read at start, so they survive a
                       restart of the service
    fail.<request>     while present, that request is refused with "<bus name>.Error.Failed"
                       and changes nothing: voice-suppress, subscribe, fetch-enabled,
                       fetch-address, fetch-submode, enable, disable

Run with Debian's interpreter; prints "device-service: serving <bus name>" once it owns
the name, and runs until SIGTERM or SIGINT, or until the bus goes away:

    /usr/bin/python3 sim/dbus/device_services.py indicator FOLDER

sim/device-ctl starts, stops and drives them.
"""

import json
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROPERTIES = "org.freedesktop.DBus.Properties"


def _node(xml):
    return Gio.DBusNodeInfo.new_for_xml(f"<node>{xml}</node>")


class _Service:
    """One service: a bus name, one object, its interfaces, a history and fail switches."""

    bus_name = ""
    path = ""
    history_name = ""
    node = None

    def __init__(self, folder, connection):
        self.folder = folder
        self.connection = connection

    def file(self, name):
        return os.path.join(self.folder, name)

    def record(self, line):
        with open(self.file(self.history_name), "a") as f:
            f.write(line + "\n")

    def refused(self, invocation, request):
        """Refuses the call when the switch of request is on."""
        if not os.path.exists(self.file(f"fail.{request}")):
            return False
        self.record(f"{request} refused")
        invocation.return_dbus_error(f"{self.bus_name}.Error.Failed", f"{request} refused")
        return True

    def register(self):
        # Without property closures GDBus hands org.freedesktop.DBus.Properties calls to
        # on_call, so that a service can refuse a fetch.
        for interface in self.node.interfaces:
            self.connection.register_object(self.path, interface, self.on_call, None, None)

    def on_call(self, _connection, _sender, _path, interface, method, parameters, invocation):
        handler = getattr(self, f"{method}", None)
        if handler is None:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod",
                                         f"No method {interface}.{method}")
            return
        handler(invocation, *parameters.unpack())


class Indicator(_Service):
    bus_name = "com.vesk.Lumo"
    path = "/com/vesk/Lumo"
    history_name = "indicator.history"
    node = _node("""
      <interface name="com.vesk.Lumo">
        <method name="SetEntityStateAttr">
          <arg type="s" name="entity" direction="in"/><arg type="s" name="state" direction="in"/>
        </method>
        <method name="SetVoiceSuppressMode"><arg type="b" name="on" direction="in"/></method>
      </interface>""")

    def SetEntityStateAttr(self, invocation, entity, state):
        self.record(f"{entity} {state}")
        invocation.return_value(None)

    def SetVoiceSuppressMode(self, invocation, on):
        if self.refused(invocation, "voice-suppress"):
            return
        self.record(f"voice-suppress {'on' if on else 'off'}")
        invocation.return_value(None)


class Input(_Service):
    bus_name = "com.vesk.Input"
    path = "/com/vesk/Input"
    history_name = "input.history"
    node = _node("""
      <interface name="com.vesk.Input">
        <method name="Subscribe"/>
        <signal name="VirtualEvent"><arg type="u" name="code"/></signal>
      </interface>
      <interface name="com.vesk.Input.Simulation">
        <method name="Press"><arg type="u" name="code" direction="in"/></method>
      </interface>""")

    def Subscribe(self, invocation):
        if self.refused(invocation, "subscribe"):
            return
        self.record("subscribe")
        invocation.return_value(None)

    def Press(self, invocation, code):
        self.record(f"event {code}")
        self.connection.emit_signal(None, self.path, "com.vesk.Input", "VirtualEvent",
                                    GLib.Variant("(u)", (code,)))
        invocation.return_value(None)


class Network(_Service):
    bus_name = "com.vesk.Netmgr"
    path = "/com/vesk/Netmgr"
    history_name = "network.history"
    interface = "com.vesk.Netmgr.NetMode"
    node = _node("""
      <interface name="com.vesk.Netmgr.NetMode">
        <property type="i" name="Enabled" access="read"/>
        <property type="b" name="HasAddress" access="read"/>
        <property type="i" name="Submode" access="read"/>
        <method name="Enable"/>
        <method name="Disable"/>
      </interface>
      <interface name="com.vesk.Netmgr.Simulation">
        <method name="SetHasAddress"><arg type="b" name="on" direction="in"/></method>
        <method name="SetSubmode"><arg type="i" name="submode" direction="in"/></method>
      </interface>""")
    # property: (state key, D-Bus type, fail switch of its fetch)
    facts = {"Enabled": ("enabled", "i", "fetch-enabled"),
             "HasAddress": ("has_address", "b", "fetch-address"),
             "Submode": ("submode", "i", "fetch-submode")}

    def __init__(self, folder, connection):
        super().__init__(folder, connection)
        self.state = {"enabled": 0, "has_address": False, "submode": 0}
        try:
            with open(self.file("network.state")) as f:
                self.state.update(json.load(f))
        except FileNotFoundError:
            pass

    def set_fact(self, prop, value):
        key, kind, _ = self.facts[prop]
        if self.state[key] == value:
            return
        self.state[key] = value
        temporary = self.file("network.state.new")
        with open(temporary, "w") as f:
            json.dump(self.state, f)
            f.write("\n")
        os.replace(temporary, self.file("network.state"))
        self.connection.emit_signal(
            None, self.path, PROPERTIES, "PropertiesChanged",
            GLib.Variant("(sa{sv}as)", (self.interface, {prop: GLib.Variant(kind, value)}, [])))

    def Get(self, invocation, interface, prop):
        if interface != self.interface or prop not in self.facts:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownProperty",
                                         f"No property {interface}.{prop}")
            return
        key, kind, switch = self.facts[prop]
        if self.refused(invocation, switch):
            return
        self.record(switch)
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant(kind, self.state[key]),)))

    def GetAll(self, invocation, interface):
        values = {prop: GLib.Variant(kind, self.state[key])
                  for prop, (key, kind, _) in self.facts.items()} \
            if interface == self.interface else {}
        invocation.return_value(GLib.Variant("(a{sv})", (values,)))

    def Set(self, invocation, interface, prop, _value):
        invocation.return_dbus_error("org.freedesktop.DBus.Error.PropertyReadOnly",
                                     f"{interface}.{prop} is read-only")

    def switch_mode(self, invocation, request, enabled):
        if self.refused(invocation, request):
            return
        self.record(request)
        self.set_fact("Enabled", enabled)
        invocation.return_value(None)

    def Enable(self, invocation):
        self.switch_mode(invocation, "enable", 1)

    def Disable(self, invocation):
        self.switch_mode(invocation, "disable", 0)

    def SetHasAddress(self, invocation, on):
        self.record(f"address {'on' if on else 'off'}")
        self.set_fact("HasAddress", on)
        invocation.return_value(None)

    def SetSubmode(self, invocation, submode):
        self.record(f"submode {submode}")
        self.set_fact("Submode", submode)
        invocation.return_value(None)


SERVICES = {"indicator": Indicator, "input": Input, "network": Network}


def serve(kind, folder):
    address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
    if not address:
        sys.exit("device-service: DBUS_SYSTEM_BUS_ADDRESS is not set")
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    service = SERVICES[kind](folder, connection)
    service.register()
    owned = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (service.bus_name, 4)), GLib.VariantType("(u)"),
        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if owned != 1:
        sys.exit(f"device-service: cannot own {service.bus_name}")

    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    connection.connect("closed", lambda *_: loop.quit())
    print("device-service: serving", service.bus_name, flush=True)
    loop.run()


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in SERVICES:
        sys.exit(f"usage: device_services.py {{{'|'.join(SERVICES)}}} FOLDER")
    # The folder, not its parents: a parent that is gone stays gone.
    if not os.path.isdir(sys.argv[2]):
        os.mkdir(sys.argv[2], 0o700)
    serve(sys.argv[1], sys.argv[2])
