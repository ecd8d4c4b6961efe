"""The drovix plug-in run by the host stand-in on a private system bus, beside the DSP
control service stand-in (sim/dbus/drovix_service.py) and the audio control service and
library stand-ins that the output gain maximiser works with: the services' records, the
host's settings file and the plug-in's properties show what the plug-in did."""

import json

import pytest

from conftest import INTERFACE, OBJECT_PATH
from drovix_service import DrovixService
from zelvo_service import ZelvoService

ERROR = "com.vesk.Sonbus.Error"
DEVICE_PATH = "/com/vesk/drovix/Device/7/output/0"
# The host's own default time-out would make a silent service cost 25 s per call.
BUS_TIMEOUT_S = "1"

READ_FAILED = "<3>Failed to read settings\n"
DEFAULT_USED = "<3>Failed to read settings from drovix. Use default value.\n"
UPDATE_FAILED = "<3>Failed to update drovix\n"


def call_failed(reason, path=DEVICE_PATH):
    return (f"<3>Unable to call Get in service com.vesk.drovix at path {path} "
            f"for interface com.vesk.drovix.Gainwarden: {reason}\n")


def get(path=DEVICE_PATH):
    return ("Get", path, "{}")


def sent(state, path=DEVICE_PATH):
    return ("Set", path, json.dumps({"enabled": state}, separators=(",", ":")))


# One output with two elements: the maximiser sets the first to 12, the second (without
# gain steps) to 0, and unmutes both.
CAPS = {"devices": [{"name": "0", "outputs": [{"name": "0", "groups": [
    {"name": "speaker", "elements": [{"name": "out", "gains": [0, 6, 12]}, {"name": "boost"}]}]}]}]}
OUT = "/com/vesk/Zelvo/Device0/Output0/Speaker/Out/Channel0"
BOOST = "/com/vesk/Zelvo/Device0/Output0/Speaker/Boost/Channel0"
MAXIMISED = [f"{OUT} Gain 12", f"{OUT} Mute false", f"{BOOST} Gain 0", f"{BOOST} Mute false"]
MAXIMISED_LOG = [f"<6>Automatic volume control plugin sets (gain:12, mute:disabled) to {OUT}\n",
                 f"<6>Automatic volume control plugin sets (gain:0, mute:disabled) to {BOOST}\n"]
MAXIMISE_FAILED = "<3>Failed to maximize output gains after enabling AVC\n"


def general_error(verb, prop):
    return (ERROR, f"Unable to {verb} property {prop} in interface {INTERFACE} at path {OBJECT_PATH}")


class Zelvo:
    """The audio control service with the two channels of CAPS, and its record of writes,
    read on from where the last look ended."""

    def __init__(self, record):
        self.record = record
        self.service = None
        self.seen = 0

    def start(self, fail=()):
        self.stop()
        self.service = ZelvoService([OUT, BOOST], record=self.record, fail=fail).start()

    def stop(self):
        if self.service is not None:
            self.service.stop()
            self.service = None

    def writes(self):
        lines = self.service.record().splitlines() if self.record.exists() else []
        new, self.seen = lines[self.seen:], len(lines)
        return new


@pytest.fixture
def zelvo(tmp_path, private_system_bus, monkeypatch):  # noqa: F811
    caps = tmp_path / "caps.json"
    caps.write_text(json.dumps(CAPS))
    monkeypatch.setenv("ZELVO_CAPS_FILE", str(caps))
    service = Zelvo(tmp_path / "zelvo.record")
    service.start()
    yield service
    service.stop()


@pytest.fixture
def drovix(tmp_path, private_system_bus, zelvo, monkeypatch):  # noqa: F811
    monkeypatch.setenv("SYSTEMD_BUS_TIMEOUT", BUS_TIMEOUT_S)
    with DrovixService(tmp_path / "drovix", private_system_bus.environ()) as service:
        yield service


def settings_or_none(host):
    return host.settings() if host.settings_path.exists() else None


def maximised_if(enabled):
    """What switching on leaves in the audio control service's record and in the log."""
    return (MAXIMISED, MAXIMISED_LOG) if enabled else ([], [])


# ---- create: where the flag comes from

@pytest.mark.parametrize("stored, product, service_state, calls, enabled, settings, log", [
    # Stored settings win and are not stored again.
    ({"enabled": True}, {"enabled": False}, False, [sent(True)], True, {"enabled": True}, []),
    ({"gainwarden_enabled": False}, {"enabled": True}, True, [sent(False)], False,
     {"gainwarden_enabled": False}, []),
    # The product's defaults stand in for settings never stored, and are stored.
    (None, {"enabled": True}, False, [sent(True)], True, {"enabled": True}, []),
    (None, {"enabled": False}, True, [sent(False)], False, {"enabled": False}, []),
    # Without either, the service's state is adopted and stored, and not sent back.
    (None, None, True, [get()], True, {"enabled": True}, []),
    (None, None, False, [get()], False, {"enabled": False}, []),
    # An unreadable flag asks the service as well.
    ({"enabled": 1}, None, True, [get()], True, {"enabled": True}, [READ_FAILED]),
    (None, {"enabled": "on"}, False, [get()], False, {"enabled": False}, [READ_FAILED]),
], ids=["stored", "stored-old-key", "product-on", "product-off", "service-on", "service-off",
        "stored-unreadable", "product-unreadable"])
def test_create_takes_the_first_readable_source(host, client, zelvo, drovix, stored, product,
                                                service_state, calls, enabled, settings, log):
    if stored is not None:
        host.write_settings(stored)
    host.write_product(product)
    drovix.set_state({"enabled": service_state})
    assert host.start(), host.failure
    assert drovix.calls() == calls
    assert client.get("Enabled") is enabled
    assert client.get("IsExternal") is True
    assert host.settings() == settings
    assert drovix.state() == {"enabled": enabled}
    writes, maximiser_log = maximised_if(enabled)
    assert zelvo.writes() == writes
    assert host.plugin_log() == log + maximiser_log


# ---- create: every shape of the service's answer to Get

@pytest.mark.parametrize("reply, enabled, log", [
    ('{"enabled":true,"level":3}', True, []),
    ('{"enabled":false}', False, []),
    # Only a JSON true is on.
    ('{"enabled":"true"}', False, []),
    ('{"enabled":1}', False, []),
    ('{"enabled":null}', False, []),
    ("enabled=true", None, ["<3>Failed to parse JSON from drovix: enabled=true\n"]),
    ("", None, ["<3>Failed to parse JSON from drovix: \n"]),
    ('{"state":true}', None, ["<3>Key 'enabled' missing from drovix response\n"]),
    ("[true]", None, ["<3>Key 'enabled' missing from drovix response\n"]),
    ("@error", None, [call_failed("Input/output error")]),
    ("@silent", None, [call_failed("Connection timed out")]),
], ids=["on", "off", "string", "number", "null", "not-json", "empty", "no-enabled", "array",
        "error", "silent"])
def test_get_reply_shapes(host, client, zelvo, drovix, reply, enabled, log):
    """With neither stored settings nor product configuration; enabled None: unusable."""
    host.write_product(None)
    drovix.set_state({"enabled": True})
    drovix.set_reply("Get", reply)
    assert host.start(), host.failure
    if enabled is None:
        # The service is switched off and nothing is stored: the default is no choice.
        assert drovix.calls() == [get(), sent(False)]
        assert host.plugin_log() == log + [DEFAULT_USED]
        assert client.get("Enabled") is False
        assert settings_or_none(host) is None
        assert drovix.state() == {"enabled": False}
        assert zelvo.writes() == []
    else:
        writes, maximiser_log = maximised_if(enabled)
        assert drovix.calls() == [get()]
        assert host.plugin_log() == log + maximiser_log
        assert client.get("Enabled") is enabled
        assert host.settings() == {"enabled": enabled}
        assert drovix.state() == {"enabled": True}
        assert zelvo.writes() == writes


def test_unreadable_stored_flag_and_silent_service_switch_the_service_off(host, drovix):
    host.write_settings({"enabled": "yes"})
    stamp = host.settings_stamp()
    drovix.set_state({"enabled": True})
    drovix.set_reply("Get", "@silent")
    assert host.start(), host.failure
    assert drovix.calls() == [get(), sent(False)]
    assert drovix.state() == {"enabled": False}
    assert host.settings_stamp() == stamp
    assert host.plugin_log() == [READ_FAILED, call_failed("Connection timed out"), DEFAULT_USED]


MUTE_REFUSED = [f"<3>Unable to set mute to com.vesk.Zelvo: {BOOST}, com.vesk.AudioChannel, "
                "Input/output error\n", "<3>Failed to maximized gain and unmute\n"]


@pytest.mark.parametrize("case", ["set-refused", "set-silent", "no-service", "save-fails",
                                  "maximiser-fails-on-stored", "maximiser-fails-on-adopted"])
def test_plugin_does_not_start(host, zelvo, drovix, case):
    host.write_settings({"enabled": False})
    expected_calls = [sent(False)]
    writes = []
    if case == "set-refused":
        drovix.set_reply("Set", "@error")
        log = [call_failed("Input/output error"), UPDATE_FAILED]
    elif case == "set-silent":
        drovix.set_reply("Set", "@silent")
        log = [call_failed("Connection timed out"), UPDATE_FAILED]
    elif case == "no-service":
        drovix.stop()
        expected_calls = []
        log = [call_failed("No route to host"), UPDATE_FAILED]
    elif case == "save-fails":
        # Adopting the service's state stores it; a refused store stops the plug-in.
        host.settings_path.unlink()
        host.write_product(None)
        host.fail_flag.touch()
        expected_calls = [get()]
        log = ["<3>Failed to save automatic volume control settings\n"]
    else:
        # The first element stays maximised; the plug-in does not start.
        zelvo.start(fail=[f"{BOOST}:Mute"])
        if case == "maximiser-fails-on-stored":
            host.write_settings({"enabled": True})
            expected_calls = [sent(True)]
        else:
            host.settings_path.unlink()
            host.write_product(None)
            drovix.set_state({"enabled": True})
            expected_calls = [get()]
        writes = MAXIMISED[:3] + [f"{BOOST} Mute false refused"]
        log = MAXIMISED_LOG + MUTE_REFUSED + [MAXIMISE_FAILED]
    assert not host.start()
    assert "sonbus-host exited with status 1" in host.failure
    assert drovix.calls() == expected_calls
    assert zelvo.writes() == writes
    assert host.plugin_log() == log


def test_empty_io_id_is_still_called(host, drovix):
    host.options = ["--io-id", ""]
    host.write_settings({"enabled": False})
    assert not host.start()
    # An empty part leaves no valid object path: the call itself fails, not the plug-in.
    assert host.plugin_log() == [
        call_failed("Invalid argument", path="/com/vesk/drovix/Device/7/output/"), UPDATE_FAILED]
    assert drovix.calls() == []


# ---- Enabled

@pytest.fixture
def started(host, drovix):
    """Started from stored settings with the automatic volume control off."""
    host.write_settings({"enabled": False})
    assert host.start(), host.failure
    assert drovix.calls() == [sent(False)]
    return host


def test_switching_on_and_off_sets_the_service(started, client, zelvo, drovix):
    assert client.set("Enabled", "b", True) is None
    assert drovix.calls() == [sent(True)]
    assert drovix.state() == {"enabled": True}
    assert zelvo.writes() == MAXIMISED
    assert started.settings() == {"enabled": True}
    assert client.take_changes() == [{"Enabled": True}]

    # The current value again: nothing is sent, stored, maximised or signalled.
    stamp = started.settings_stamp()
    assert client.set("Enabled", "b", True) is None
    assert drovix.calls() == []
    assert zelvo.writes() == []
    assert started.settings_stamp() == stamp
    assert client.take_changes() == []

    assert client.set("Enabled", "b", False) is None
    assert drovix.calls() == [sent(False)]
    assert drovix.state() == {"enabled": False}
    assert zelvo.writes() == []
    assert started.settings() == {"enabled": False}
    assert client.take_changes() == [{"Enabled": False}]
    assert started.plugin_log() == MAXIMISED_LOG


def test_maximiser_failing_after_switching_on_is_only_logged(started, client, zelvo, drovix):
    zelvo.start(fail=[f"{OUT}:Gain"])
    assert client.set("Enabled", "b", True) is None
    assert client.get("Enabled") is True
    assert drovix.calls() == [sent(True)]
    assert started.settings() == {"enabled": True}
    assert zelvo.writes() == [f"{OUT} Gain 12 refused"]
    assert started.plugin_log() == [
        MAXIMISED_LOG[0],
        f"<3>Unable to set gain to com.vesk.Zelvo: {OUT}, com.vesk.AudioChannel, Input/output error\n",
        "<3>Failed to maximized gain and unmute\n", MAXIMISE_FAILED]


@pytest.mark.parametrize("how, reason", [("@error", "Input/output error"),
                                         ("@silent", "Connection timed out")])
def test_service_refusing_set_leaves_everything_as_it_was(started, client, zelvo, drovix, how,
                                                          reason):
    stamp = started.settings_stamp()
    drovix.set_reply("Set", how)
    assert client.set("Enabled", "b", True) == general_error("set", "Enabled")
    assert client.get("Enabled") is False
    assert drovix.calls() == [sent(True)]
    assert drovix.state() == {"enabled": False}
    assert zelvo.writes() == []
    assert started.settings_stamp() == stamp
    assert client.take_changes() == []
    assert started.plugin_log() == [call_failed(reason)]


def test_set_reply_content_is_not_examined(started, client, drovix):
    drovix.set_reply("Set", "not json at all")
    assert client.set("Enabled", "b", True) is None
    assert client.get("Enabled") is True
    assert drovix.calls() == [sent(True)]


def test_storing_fails_switches_the_service_back(started, client, zelvo, drovix):
    stamp = started.settings_stamp()
    started.fail_flag.touch()
    assert client.set("Enabled", "b", True) == general_error("set", "Enabled")
    assert client.get("Enabled") is False
    assert drovix.calls() == [sent(True), sent(False)]
    assert drovix.state() == {"enabled": False}
    assert zelvo.writes() == []
    assert started.settings_stamp() == stamp
    assert client.take_changes() == []


def test_restart_sends_the_stored_state_without_asking(started, client, zelvo, drovix):
    assert client.set("Enabled", "b", True) is None
    drovix.calls()
    zelvo.writes()
    # The service forgot its state meanwhile; the stored one is sent again.
    drovix.set_state({"enabled": False})
    started.restart()
    assert drovix.calls() == [sent(True)]
    assert drovix.state() == {"enabled": True}
    assert zelvo.writes() == MAXIMISED
    assert client.get("Enabled") is True
    assert started.settings() == {"enabled": True}
