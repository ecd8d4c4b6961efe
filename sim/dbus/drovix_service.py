#!/usr/bin/python3
"""The DSP control service "com.vesk.drovix" on the (private) system bus, as far as the
AVC plug-in sees it: methods Get and Set of "com.vesk.drovix.Gainwarden", each taking one
JSON string and returning one, on every object under /com/vesk/drovix/Device/.

Everything a test sets or reads lives in one folder:

    state        the service's own state, a JSON object ({"enabled": false} when absent);
                 Get replies with it, Set stores the boolean "enabled" it is given
    Get.reply    when present, how Get is answered from now on: "@error" an error reply,
                 "@silent" no reply at all (the caller runs into its time-out; a newline
                 after either word is allowed), anything else is sent verbatim as the
                 reply text
    Set.reply    the same for Set; a Set that is not answered normally changes nothing
    calls        one JSON line per call received: {"method", "path", "argument"}

Run it with Debian's interpreter; it prints "drovix-service: serving" once it owns the
name and runs until SIGTERM or SIGINT:

    /usr/bin/python3 sim/dbus/drovix_service.py FOLDER

From Python, DrovixService(folder, environ) starts and stops it and reads the folder.
"""

import json
import os
import select
import signal
import subprocess
import sys

BUS_NAME = "com.vesk.drovix"
INTERFACE = "com.vesk.drovix.Gainwarden"
PATH_PREFIX = "/com/vesk/drovix/Device/"
ERROR = "com.vesk.drovix.Error.Failed"
METHODS = ("Get", "Set")
READY_TIMEOUT_S = 10


def _write_atomically(path, text):
    temporary = f"{path}.new"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


class _Service:
    def __init__(self, folder, connection):
        self.folder = folder
        self.connection = connection

    def _path(self, name):
        return os.path.join(self.folder, name)

    def _read(self, name):
        try:
            with open(self._path(name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def _state(self):
        text = self._read("state")
        return json.loads(text) if text is not None else {"enabled": False}

    def _record(self, method, path, argument):
        with open(self._path("calls"), "a") as f:
            f.write(json.dumps({"method": method, "path": path, "argument": argument}) + "\n")

    def _answer(self, method, argument):
        """The reply text of a call answered normally."""
        if method == "Get":
            return json.dumps(self._state(), separators=(",", ":"))
        try:
            flag = json.loads(argument).get("enabled")
        except (ValueError, AttributeError):
            flag = None
        if not isinstance(flag, bool):
            return '{"result":"ignored"}'
        state = self._state()
        state["enabled"] = flag
        _write_atomically(self._path("state"), json.dumps(state) + "\n")
        return '{"result":"ok"}'

    def handle(self, message):
        from gi.repository import Gio, GLib

        method = message.get_member()
        path = message.get_path()
        body = message.get_body()
        if method not in METHODS or not path.startswith(PATH_PREFIX) or body is None \
                or body.get_type_string() != "(s)":
            reply = Gio.DBusMessage.new_method_error_literal(
                message, "org.freedesktop.DBus.Error.UnknownMethod",
                f"No method {method} with that signature at {path}")
            self.connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
            return False
        argument = body.unpack()[0]
        self._record(method, path, argument)
        how = self._read(f"{method}.reply")
        keyword = how.strip() if how is not None else None
        if keyword == "@silent":
            return False
        if keyword == "@error":
            reply = Gio.DBusMessage.new_method_error_literal(message, ERROR, f"{method} refused")
        else:
            text = how if how is not None else self._answer(method, argument)
            reply = Gio.DBusMessage.new_method_reply(message)
            reply.set_body(GLib.Variant("(s)", (text,)))
        self.connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        return False


def serve(folder):
    from gi.repository import Gio, GLib

    address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
    if not address:
        sys.exit("drovix-service: DBUS_SYSTEM_BUS_ADDRESS is not set")
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    service = _Service(folder, connection)

    # Objects exist for any device path the caller names, so one filter serves them all.
    # Filters run on GDBus's worker thread: the calls are answered on the main loop.
    def on_message(_connection, message, incoming):
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL \
                and message.get_interface() == INTERFACE:
            GLib.idle_add(service.handle, message)
            return None
        return message

    connection.add_filter(on_message)
    owned = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (BUS_NAME, 4)), GLib.VariantType("(u)"),
        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if owned != 1:
        sys.exit(f"drovix-service: cannot own {BUS_NAME}")

    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    print("drovix-service: serving", BUS_NAME, flush=True)
    loop.run()
    connection.close_sync(None)


class DrovixService:
    """One run of the service on the bus given in environ, working in folder."""

    def __init__(self, folder, environ):
        self.folder = str(folder)
        self.environ = environ
        self.process = None
        os.makedirs(self.folder, exist_ok=True)

    def _path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.folder],
                                        stdout=subprocess.PIPE, text=True, env=self.environ)
        ready, _, _ = select.select([self.process.stdout], [], [], READY_TIMEOUT_S)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("drovix-service: serving"):
            self.stop()
            raise RuntimeError("drovix-service did not start")
        return self

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=READY_TIMEOUT_S)
            self.process.stdout.close()
            self.process = None

    def set_reply(self, method, how):
        """How method is answered from now on (see the module's text); None: normally."""
        if how is None:
            if os.path.exists(self._path(f"{method}.reply")):
                os.unlink(self._path(f"{method}.reply"))
        else:
            _write_atomically(self._path(f"{method}.reply"), how)

    def set_state(self, state):
        _write_atomically(self._path("state"), json.dumps(state) + "\n")

    def state(self):
        """The state file as the service left it, or None when it never had one."""
        try:
            with open(self._path("state")) as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    def calls(self):
        """The calls received since the last look, as (method, path, argument), and
        forgets them."""
        try:
            with open(self._path("calls")) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        os.unlink(self._path("calls"))
        return [tuple(json.loads(line)[k] for k in ("method", "path", "argument")) for line in lines]

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: drovix_service.py FOLDER")
    os.makedirs(sys.argv[1], exist_ok=True)
    serve(sys.argv[1])
