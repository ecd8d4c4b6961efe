"""Fixtures of the black-box tests: a private system bus, the host stand-in running the
plug-in as built (sim/sonbus-host/private-mixer), and a D-Bus client of the plug-in's
object. The build names itself, the plug-in, its schema and the product configuration in
the environment: CAMERA_BUILD, GAINWARDEN_PLUGIN, GAINWARDEN_PLUGIN_SCHEMA,
SONBUS_PRODUCT_CONFIG."""

import json
import os
import shutil

import pytest
from gi.repository import Gio, GLib

from camera_testsupport import built, private_system_bus, require_root  # noqa: F401
from started_piece import StartedPiece, sim_program

BUS_NAME = "com.vesk.Sonbus"
OBJECT_PATH = "/com/vesk/Sonbus/Plugin"
INTERFACE = "com.vesk.SonbusPlugin.Gainwarden"


def _write(path, content):
    with open(path, "w") as f:
        f.write(content if isinstance(content, str) else json.dumps(content))


class SonbusHost:
    """One run of the host with one plug-in, and the files it works on. The plug-in's
    schema is installed under its own file name, which the plug-in derives from its name."""

    def __init__(self, folder, plugin, schema, product_config):
        self.folder = folder
        self.plugin = plugin
        self.schemas = folder / "schemas"
        self.schema_path = self.schemas / os.path.basename(schema)
        self.settings_path = folder / "settings.json"
        self.product_path = folder / "product.json"
        self.journal_path = folder / "metadata.journal"
        self.fail_flag = folder / "refuse-saves"
        # The host's output: its own lines and the plug-in's diagnostics.
        self.log_path = folder / "host" / "sonbus-host.log"
        self.piece = None
        self.stopping = ""  # what the starter said when the host did not end cleanly
        # What the starter said when the host did not start.
        self.failure = None
        # Further options of the host (such as --io-id), appended to its command line.
        self.options = []
        self.schemas.mkdir()
        shutil.copy(schema, self.schema_path)
        shutil.copy(product_config, self.product_path)

    # -- the files

    def write_schema(self, content):
        _write(self.schema_path, content)

    def write_settings(self, content):
        _write(self.settings_path, content)

    def write_product(self, content):
        if content is None:
            self.product_path.unlink()
        else:
            _write(self.product_path, content)

    def settings(self):
        with open(self.settings_path) as f:
            return json.load(f)

    def settings_stamp(self):
        """Changes whenever the settings file is replaced or written."""
        st = os.stat(self.settings_path)
        return (st.st_ino, st.st_mtime_ns, st.st_size)

    def journal(self):
        """The metadata entries set so far, one "key type value" each, and forgets them."""
        if not self.journal_path.exists():
            return []
        lines = self.journal_path.read_text().splitlines()
        self.journal_path.unlink()
        return lines

    def plugin_log(self):
        """The plug-in's own diagnostics (the lines with a priority prefix)."""
        return [line + "\n" for line in self.log().splitlines() if line.startswith("<")]

    def log(self):
        """The output of the host's last start."""
        return self.log_path.read_text() if self.log_path.exists() else ""

    # -- the process

    def start(self):
        """Starts the host; returns True once it serves, False (with what the starter said
        in self.failure) when it ended instead."""
        # Each start's output on its own, as a fresh journal would show it.
        if self.log_path.exists():
            self.log_path.unlink()
        piece = StartedPiece([
            sim_program("sonbus-host", "private-mixer"), "--dir", str(self.folder / "host"),
            "--build", built("CAMERA_BUILD"), "--schemas", str(self.schemas),
            "--plugin", self.plugin,
            "--settings", str(self.settings_path),
            "--product-config", str(self.product_path),
            "--metadata-journal", str(self.journal_path),
            "--fail-saves-while", str(self.fail_flag),
            "--device-id", "7", *self.options])
        try:
            self.piece = piece.start()
        except RuntimeError as e:
            self.failure = str(e)
            return False
        return True

    def stop(self):
        """Stops the host; returns the starter's exit status, 0 when the host ended cleanly
        (None when it was not running; otherwise self.stopping says why)."""
        if self.piece is None:
            return None
        status = self.piece.stop()
        self.stopping, self.piece = self.piece.said, None
        return status

    def restart(self):
        assert self.stop() == 0, self.stopping + "\n" + self.log()
        assert self.start(), self.failure


class PluginClient:
    """Gets and sets the plug-in's properties and collects its change signals."""

    def __init__(self, address):
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.changes = []
        self.connection.signal_subscribe(
            None, "org.freedesktop.DBus.Properties", "PropertiesChanged", OBJECT_PATH,
            INTERFACE, Gio.DBusSignalFlags.NONE, self._on_changed)

    def _on_changed(self, _connection, _sender, _path, _interface, _signal, parameters):
        self.changes.append(parameters.unpack()[1])

    def _call(self, method, parameters):
        try:
            return self.connection.call_sync(
                BUS_NAME, OBJECT_PATH, "org.freedesktop.DBus.Properties", method, parameters,
                None, Gio.DBusCallFlags.NONE, 10000, None)
        finally:
            # A service sends its signals before its reply: they are all queued by now.
            context = GLib.MainContext.default()
            while context.iteration(False):
                pass

    def get(self, name):
        return self._call("Get", GLib.Variant("(ss)", (INTERFACE, name))).unpack()[0]

    def set(self, name, signature, value):
        """None when the write succeeded, else (error name, message)."""
        try:
            self._call("Set", GLib.Variant("(ssv)", (INTERFACE, name, GLib.Variant(signature, value))))
            return None
        except GLib.Error as error:
            name = Gio.DBusError.get_remote_error(error)
            prefix = f"GDBus.Error:{name}: "
            message = error.message
            return (name, message[len(prefix):] if message.startswith(prefix) else message)

    def introspect(self):
        reply = self.connection.call_sync(
            BUS_NAME, OBJECT_PATH, "org.freedesktop.DBus.Introspectable", "Introspect", None,
            None, Gio.DBusCallFlags.NONE, 10000, None)
        return Gio.DBusNodeInfo.new_for_xml(reply.unpack()[0]).lookup_interface(INTERFACE)

    def take_changes(self):
        changes, self.changes = self.changes, []
        return changes

    def close(self):
        self.connection.close_sync(None)


@pytest.fixture
def host(tmp_path, private_system_bus):  # noqa: F811
    """A host not yet started; it is stopped after the test, which must end it cleanly."""
    # The host sees its schema folder through a private mount namespace.
    require_root()
    sonbus = SonbusHost(tmp_path, built("GAINWARDEN_PLUGIN"), built("GAINWARDEN_PLUGIN_SCHEMA"),
                        built("SONBUS_PRODUCT_CONFIG"))
    yield sonbus
    status = sonbus.stop()
    assert status in (None, 0), sonbus.stopping + "\n" + sonbus.log()


@pytest.fixture
def client(private_system_bus):  # noqa: F811
    plugin_client = PluginClient(private_system_bus.address)
    yield plugin_client
    plugin_client.close()
