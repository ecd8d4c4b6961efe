"""The codec-mixer plug-in run by the host stand-in on a private system bus, switching the
simulated codec's controls on audiosource0 through the real alsa-lib and maximising the
outputs through the audio control service. The codec's state is read back from its state
file and through amixer, the outputs from the service's record."""

import json
import subprocess

import pytest

from camera_testsupport import private_system_bus  # noqa: F401
from conftest import INTERFACE, OBJECT_PATH
from zelvo_service import ZelvoService

ERROR = "com.vesk.Sonbus.Error"
ENUM_FAILED = "<3>Unable to set enum value for control 'CRAM VCE Control' at index 0\n"


def enum_write_refused(item):
    """The log of a switch the codec refuses to write: ALSA's error, then the summary."""
    return [f"<3>Unable to set enum item '{item}' for control 'CRAM VCE Control': "
            "Input/output error\n", ENUM_FAILED]


def general_error(verb, prop):
    return (ERROR, f"Unable to {verb} property {prop} in interface {INTERFACE} at path {OBJECT_PATH}")


class Codec:
    """The simulated codec's state file (shared by every process that opens audiosource0)."""

    def __init__(self, path):
        self.path = path

    def write(self, *lines):
        self.path.write_text("".join(line + "\n" for line in lines))

    def add(self, *lines):
        with open(self.path, "a") as f:
            f.write("".join(line + "\n" for line in lines))

    def controls(self):
        """Control name -> its value as the file holds it ("On", "-6.00 -6.00")."""
        values = {}
        for line in self.path.read_text().splitlines():
            key, _, value = line.partition(" = ")
            if key.startswith("CRAM "):
                values[key] = value
        return values

    def switch_and_gain(self):
        controls = self.controls()
        return controls["CRAM VCE Control"], controls["CRAM RXIN Gain"]

    def stamp(self):
        st = self.path.stat()
        return (st.st_ino, st.st_mtime_ns, st.st_size)


CHANNEL = "/com/vesk/Zelvo/Device0/Output0/Speaker/{}/Channel0"
OUT, BOOST = CHANNEL.format("Out"), CHANNEL.format("Boost")
MAXIMISED = [f"{OUT} Gain 12", f"{OUT} Mute false", f"{BOOST} Gain 0", f"{BOOST} Mute false"]
MAXIMISER_LOG = [f"<6>Automatic volume control plugin sets (gain:{gain}, mute:disabled) to {path}\n"
                 for gain, path in ((12, OUT), (0, BOOST))]
MAXIMISE_FAILED = "<3>Failed to maximize output gains after enabling AVC\n"


class Zelvo:
    """The device's outputs: the audio control library's capability file (a speaker with an
    output of gains 0, 6 and 12 and one without gains) and the audio control service."""

    def __init__(self, folder):
        self.caps_path = folder / "zelvo-caps.json"
        self.record_path = folder / "zelvo.record"
        self.service = None
        self.seen = 0
        self.caps_path.write_text(json.dumps({"devices": [
            {"name": "0", "outputs": [{"name": "0", "groups": [
                {"name": "speaker", "elements": [{"name": "out", "gains": [0, 6, 12]},
                                                 {"name": "boost"}]}]}]}]}))

    def start(self, fail=()):
        self.service = ZelvoService([OUT, BOOST], self.record_path, fail).start()

    def stop(self):
        if self.service:
            self.service.stop()
            self.service = None

    def record(self):
        """The writes since the last call."""
        if not self.record_path.exists():
            return []
        lines = self.record_path.read_text().splitlines()[self.seen:]
        self.seen += len(lines)
        return lines


@pytest.fixture
def zelvo(tmp_path, private_system_bus, monkeypatch):  # noqa: F811
    outputs = Zelvo(tmp_path)
    monkeypatch.setenv("ZELVO_CAPS_FILE", str(outputs.caps_path))
    outputs.start()
    yield outputs
    outputs.stop()


def own_log(host):
    """The plug-in's diagnostics but the maximiser's progress lines."""
    return [line for line in host.plugin_log() if line not in MAXIMISER_LOG]


def amixer(*args):
    return subprocess.run(["amixer", "-D", "audiosource0", *args], check=True,
                          capture_output=True, text=True).stdout


@pytest.fixture
def codec(tmp_path, monkeypatch, zelvo):
    """Boost 12 dB, release maximum 6 dB, AVC off, input gain +2 dB."""
    state = Codec(tmp_path / "codec.state")
    monkeypatch.setenv("SIM_CODEC_STATE", str(state.path))
    state.write("CRAM VCE Control = Off", "CRAM RX Boost = 12", "CRAM RX AGC Release Max = 6",
                "CRAM RXIN Gain = 2")
    return state


@pytest.fixture
def started_off(host, codec):
    """The host serving the plug-in with stored settings that hold AVC off."""
    host.write_settings({"enabled": False})
    assert host.start(), host.failure
    return host


def test_first_start_switches_the_codec_on_and_stores_the_product_flag(host, codec, zelvo, client):
    assert host.start(), host.failure
    assert codec.switch_and_gain() == ("On", "-6.00 -6.00")
    gain = amixer("sget", "CRAM RXIN Gain")
    assert "Front Left: Playback 12 [25%] [-6.00dB]" in gain
    assert "Front Right: Playback 12 [25%] [-6.00dB]" in gain
    assert "Item0: 'On'" in amixer("sget", "CRAM VCE Control")
    assert host.settings() == {"enabled": True}
    assert zelvo.record() == MAXIMISED
    assert client.get("Enabled") is True
    assert client.get("IsExternal") is True
    assert [p.name for p in client.introspect().properties] == ["IsExternal", "Enabled"]
    assert host.plugin_log() == MAXIMISER_LOG


@pytest.mark.parametrize("boost, release_max, gain_on", [
    ("12", "6", "-6.00 -6.00"),
    ("3", "6", "0.00 0.00"),
    ("6", "6", "0.00 0.00"),
    # Front left decides; the differing front right is only warned about.
    ("10 4", "6", "-4.00 -4.00"),
    ("18.5", "8", "-10.50 -10.50"),
], ids=["boost-above", "boost-below", "boost-equal", "channels-differ", "half-steps"])
def test_input_gain_is_lowered_by_the_boost_above_the_release_maximum(
        started_off, codec, zelvo, client, boost, release_max, gain_on):
    assert codec.switch_and_gain() == ("Off", "0.00 0.00")
    assert zelvo.record() == []
    codec.write("CRAM VCE Control = Off", f"CRAM RX Boost = {boost}",
                f"CRAM RX AGC Release Max = {release_max}", "CRAM RXIN Gain = 2")
    assert client.set("Enabled", "b", True) is None
    assert codec.switch_and_gain() == ("On", gain_on)
    assert started_off.settings() == {"enabled": True}
    assert client.take_changes() == [{"Enabled": True}]
    assert zelvo.record() == MAXIMISED

    assert client.set("Enabled", "b", False) is None
    assert codec.switch_and_gain() == ("Off", "0.00 0.00")
    assert started_off.settings() == {"enabled": False}
    assert client.take_changes() == [{"Enabled": False}]
    # Switching off leaves the outputs as they are.
    assert zelvo.record() == []
    warning = ("<4>Playback channel Front Left and Front Right does not have the same value. "
               "Selecting channel Front Left with value 10.000000\n")
    assert own_log(started_off) == ([warning] if " " in boost else [])


def test_writing_enabled_with_its_value_touches_nothing(started_off, codec, client):
    stamp, settings_stamp = codec.stamp(), started_off.settings_stamp()
    assert client.set("Enabled", "b", False) is None
    assert codec.stamp() == stamp
    assert started_off.settings_stamp() == settings_stamp
    assert client.take_changes() == []


@pytest.mark.parametrize("stored, before, wanted", [
    (False, ("Off", "0.00 0.00"), True),
    (True, ("On", "-6.00 -6.00"), False),
], ids=["switching-on", "switching-off"])
def test_failing_switch_puts_the_input_gain_back(host, codec, zelvo, client, stored, before, wanted):
    host.write_settings({"enabled": stored})
    assert host.start(), host.failure
    assert codec.switch_and_gain() == before
    zelvo.record()
    codec.add("fail = CRAM VCE Control")
    assert client.set("Enabled", "b", wanted) == general_error("set", "Enabled")
    assert codec.switch_and_gain() == before
    assert client.get("Enabled") is stored
    assert host.settings() == {"enabled": stored}
    assert client.take_changes() == []
    assert zelvo.record() == []
    assert own_log(host) == enum_write_refused("On" if wanted else "Off")


def test_enabled_rolls_back_when_storing_fails(host, codec, client):
    assert host.start(), host.failure
    host.fail_flag.touch()
    assert client.set("Enabled", "b", False) == general_error("set", "Enabled")
    assert client.get("Enabled") is True
    assert codec.switch_and_gain() == ("On", "-6.00 -6.00")
    assert host.settings() == {"enabled": True}
    assert client.take_changes() == []


def test_mono_input_gain_is_written_on_front_left_only(started_off, codec, client):
    codec.add("mono = CRAM RXIN Gain")
    assert client.set("Enabled", "b", True) is None
    assert codec.switch_and_gain() == ("On", "-6.00")
    assert "Mono: Playback 12 [25%] [-6.00dB]" in amixer("sget", "CRAM RXIN Gain")
    assert own_log(started_off) == []


def test_gain_outside_the_range_is_refused_before_it_is_written(started_off, codec, client):
    # 24 dB of boost over none released would need -24 dB; the input gain reaches -12.
    codec.write("CRAM VCE Control = Off", "CRAM RX Boost = 24", "CRAM RX AGC Release Max = 0",
                "CRAM RXIN Gain = 2")
    stamp = codec.stamp()
    assert client.set("Enabled", "b", True) == general_error("set", "Enabled")
    # Nothing was written: the file is as the test left it.
    assert codec.stamp() == stamp
    assert codec.switch_and_gain() == ("Off", "2")
    assert client.get("Enabled") is False
    assert started_off.plugin_log() == [
        "<3>Value -24.000000 is out of range for playback dB control CRAM RXIN Gain. "
        "Value has to be between -12.000000 and 12.000000\n",
        "<3>Unable to set playback dB -24.000000 for control 'CRAM RXIN Gain' at index 0\n"]


@pytest.mark.parametrize("items, selected, log", [
    ("Off|Onward|On", "On", []),
    ("Off|On|Onward", "On", []),
    ("Off|Onward", None, ["<3>No matching enum item 'On' found for control 'CRAM VCE Control'\n",
                          ENUM_FAILED]),
], ids=["on-after-onward", "on-before-onward", "only-onward"])
def test_switch_item_is_chosen_by_its_whole_name(started_off, codec, client, items, selected, log):
    codec.add(f"items CRAM VCE Control = {items}")
    result = client.set("Enabled", "b", True)
    assert result == (None if selected else general_error("set", "Enabled"))
    assert codec.controls()["CRAM VCE Control"] == (selected or "Off")
    assert f"Item0: '{selected or 'Off'}'" in amixer("sget", "CRAM VCE Control")
    assert own_log(started_off) == log


NO_SETTINGS = "<6>No setting or product specific conf found. Use default value.\n"
UNREADABLE = "<3>Failed to read settings. Use default value.\n"


@pytest.mark.parametrize("stored, product, enabled, saved, log", [
    (None, {"enabled": True}, True, {"enabled": True}, []),
    (None, {"gainwarden_enabled": False}, False, {"enabled": False}, []),
    (None, {"enabled": 1}, False, {"enabled": False}, [UNREADABLE]),
    (None, None, False, {"enabled": False}, [NO_SETTINGS]),
    # Stored settings are used as they are and not stored again, even when unreadable.
    ({"enabled": True}, {"enabled": False}, True, None, []),
    ({"gainwarden_enabled": True}, None, True, None, []),
    ({"enabled": "yes"}, {"enabled": True}, False, None, [UNREADABLE]),
], ids=["product-on", "product-old-key", "product-unreadable", "nothing", "stored-wins",
        "stored-old-key", "stored-unreadable"])
def test_create_takes_the_flag_from_stored_settings_then_the_product(
        host, codec, zelvo, client, stored, product, enabled, saved, log):
    host.write_product(product)
    if stored is not None:
        host.write_settings(stored)
        stamp = host.settings_stamp()
    assert host.start(), host.failure
    assert client.get("Enabled") is enabled
    assert codec.switch_and_gain() == (("On", "-6.00 -6.00") if enabled else ("Off", "0.00 0.00"))
    if saved is None:
        assert host.settings_stamp() == stamp
    else:
        assert host.settings() == saved
    assert zelvo.record() == (MAXIMISED if enabled else [])
    assert own_log(host) == log


@pytest.mark.parametrize("stored, fault, log", [
    ({"enabled": True}, "codec", enum_write_refused("On")),
    ({"enabled": False}, "codec", enum_write_refused("Off")),
    ({"enabled": True}, "outputs", MAXIMISER_LOG[:1] + [
        f"<3>Unable to set mute to com.vesk.Zelvo: {OUT}, com.vesk.AudioChannel, "
        "Input/output error\n", "<3>Failed to maximized gain and unmute\n", MAXIMISE_FAILED]),
    (None, "saving", MAXIMISER_LOG + ["<3>Failed to save automatic volume control settings\n"]),
], ids=["codec-on", "codec-off", "outputs", "saving-new-settings"])
def test_plugin_does_not_start_when_create_fails(host, codec, zelvo, stored, fault, log):
    if stored is not None:
        host.write_settings(stored)
    if fault == "codec":
        codec.add("fail = CRAM VCE Control")
    elif fault == "outputs":
        zelvo.stop()
        zelvo.start(fail=[f"{OUT}:Mute"])
    else:
        host.fail_flag.touch()
    assert not host.start()
    assert "sonbus-host exited with status 1" in host.failure
    assert "plug-in gainwarden:ak7755 did not start" in host.log()
    assert host.plugin_log() == log


def test_outputs_failing_after_switching_on_is_only_logged(host, codec, zelvo, client):
    host.write_settings({"enabled": False})
    zelvo.stop()
    zelvo.start(fail=[f"{BOOST}:Gain"])
    assert host.start(), host.failure
    assert client.set("Enabled", "b", True) is None
    assert codec.switch_and_gain() == ("On", "-6.00 -6.00")
    assert host.settings() == {"enabled": True}
    # The first output stays maximised; the walk ends at the failing one.
    assert zelvo.record() == [f"{OUT} Gain 12", f"{OUT} Mute false", f"{BOOST} Gain 0 refused"]
    assert host.plugin_log() == MAXIMISER_LOG + [
        f"<3>Unable to set gain to com.vesk.Zelvo: {BOOST}, com.vesk.AudioChannel, "
        "Input/output error\n", "<3>Failed to maximized gain and unmute\n", MAXIMISE_FAILED]


def test_restart_keeps_the_switch_and_applies_it_again(started_off, codec, zelvo, client):
    assert client.set("Enabled", "b", True) is None
    assert zelvo.record() == MAXIMISED
    # Someone else changes the codec while the host is down; the plug-in applies its state.
    codec.write("CRAM VCE Control = Off", "CRAM RX Boost = 9", "CRAM RX AGC Release Max = 6",
                "CRAM RXIN Gain = 0")
    started_off.restart()
    assert client.get("Enabled") is True
    assert codec.switch_and_gain() == ("On", "-3.00 -3.00")
    assert zelvo.record() == MAXIMISED
    assert started_off.settings() == {"enabled": True}
