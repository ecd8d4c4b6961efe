"""The PipeWire plug-in run by the host stand-in on a private system bus, driven over
D-Bus; the host's metadata journal and settings file show what the plug-in did."""

import math

import pytest

from conftest import INTERFACE, OBJECT_PATH

ERROR = "com.vesk.Sonbus.Error"
KEY = "AudioDevice7Output0."
SWITCH_KEYS = ["microphone_reference.enable", "gainwarden.enable",
               "microphone_reference.use_mic_compensation"]
PRODUCT_VALUES = {"attenuationRangeDb": 12.0, "refMinDb": -42.0, "attackDbS": 20.0,
                  "releaseDbS": 6.0, "gainRatio": 1.5}


def switched(state):
    word = "true" if state else "false"
    return [f"{KEY}{key} Spa:Bool {word}" for key in SWITCH_KEYS]


def published(key, text):
    return f"{KEY}gainwarden.{key} Spa:Float {text}"


def product_values_published(attenuation="12.000000"):
    return [published("attenuation_range_db", attenuation),
            published("ref_min_db", "-42.000000"),
            published("attack_db_s", "20.000000"),
            published("release_db_s", "6.000000"),
            published("gain_ratio", "1.500000")]


def general_error(verb, prop):
    return (ERROR, f"Unable to {verb} property {prop} in interface {INTERFACE} at path {OBJECT_PATH}")


@pytest.fixture
def started(host):
    """The host after its first start: no stored settings, the sample product configuration."""
    assert host.start(), host.failure
    return host


def test_first_start_applies_and_stores_the_product_configuration(started, client):
    assert started.journal() == switched(True) + product_values_published()
    assert started.settings() == {"enabled": True, **PRODUCT_VALUES}
    assert client.get("Enabled") is True
    assert client.get("DemoMode") == "off"
    assert client.get("RefMinDb") == -42.0
    assert client.get("IsExternal") is True
    is_external = client.introspect().lookup_property("IsExternal")
    assert [(a.key, a.value) for a in is_external.annotations] == [
        ("org.freedesktop.DBus.Property.EmitsChangedSignal", "const")]
    assert started.plugin_log() == []


def test_writing_enabled_with_its_value_touches_nothing(started, client):
    started.journal()
    stamp = started.settings_stamp()
    assert client.set("Enabled", "b", True) is None
    assert started.journal() == []
    assert started.settings_stamp() == stamp
    assert client.take_changes() == []


def test_switching_off_and_on_publishes_switches_then_values(started, client):
    started.journal()
    assert client.set("Enabled", "b", False) is None
    assert started.journal() == switched(False)
    assert started.settings() == {"enabled": False, **PRODUCT_VALUES}
    assert client.take_changes() == [{"Enabled": False}]
    assert client.get("IsExternal") is True

    assert client.set("DemoMode", "s", "high") is None
    assert client.set("Enabled", "b", True) is None
    assert started.journal() == [published("attenuation_range_db", "0.000000")] + \
        switched(True) + product_values_published(attenuation="0.000000")
    assert started.settings()["enabled"] is True
    assert client.take_changes() == [{"DemoMode": "high"}, {"Enabled": True}]


def test_enabled_rolls_back_when_storing_fails(started, client):
    started.journal()
    stamp = started.settings_stamp()
    started.fail_flag.touch()
    assert client.set("Enabled", "b", False) == general_error("set", "Enabled")
    assert client.get("Enabled") is True
    # Switched off, then back on with every value, as before the write.
    assert started.journal() == switched(False) + switched(True) + product_values_published()
    assert started.settings_stamp() == stamp
    assert client.take_changes() == []


def test_calibration_rolls_back_when_storing_fails(started, client):
    started.journal()
    started.fail_flag.touch()
    assert client.set("AttenuationRangeDb", "d", 9.0) == general_error("set", "AttenuationRangeDb")
    assert client.get("AttenuationRangeDb") == 12.0
    assert started.journal() == [published("attenuation_range_db", "9.000000"),
                                 published("attenuation_range_db", "12.000000")]
    assert started.settings()["attenuationRangeDb"] == 12.0
    assert client.take_changes() == []
    assert started.plugin_log() == ["<3>Unable to save settings attenuation_range_db\n"]


@pytest.mark.parametrize("stored, enabled, stored_again", [
    ({"gainwarden_enabled": False}, False, False),
    ({"enabled": True, "gainwarden_enabled": False}, True, False),
    ({"gainwarden_enabled": True, "enabled": False}, False, False),
    # An unreadable flag is off, and the settings are stored again with it.
    ({"enabled": 1}, False, True),
], ids=["old-key", "enabled-wins", "enabled-wins-second", "number-unreadable"])
def test_stored_flag(host, client, stored, enabled, stored_again):
    host.write_settings({**stored, **PRODUCT_VALUES, "refMinDb": -30.0})
    stamp = host.settings_stamp()
    assert host.start(), host.failure
    assert client.get("Enabled") is enabled
    assert client.get("RefMinDb") == -30.0
    assert host.journal()[:3] == switched(enabled)
    assert (host.settings_stamp() != stamp) == stored_again
    if stored_again:
        assert host.settings() == {"enabled": False, **PRODUCT_VALUES, "refMinDb": -30.0}


def test_demo_mode_changes_only_the_published_attenuation(started, client):
    assert client.set("DemoMode", "s", "high") is None
    started.journal()
    assert client.set("AttenuationRangeDb", "d", 9.0) is None
    assert started.journal() == [published("attenuation_range_db", "0.000000")]
    assert client.get("AttenuationRangeDb") == 9.0
    assert started.settings()["attenuationRangeDb"] == 9.0

    assert client.set("DemoMode", "s", "low") is None
    assert started.journal() == [published("attenuation_range_db", "-9.000000")]
    assert client.set("DemoMode", "s", "off") is None
    assert started.journal() == [published("attenuation_range_db", "9.000000")]
    assert client.take_changes() == [{"DemoMode": "high"}, {"AttenuationRangeDb": 9.0},
                                     {"DemoMode": "low"}, {"DemoMode": "off"}]
    assert client.set("DemoMode", "s", "off") is None
    assert started.journal() == []
    assert client.take_changes() == []

    for name in ("High", "OFF", ""):
        assert client.set("DemoMode", "s", name) == general_error("set", "DemoMode")
    assert started.plugin_log() == ["<3>Unknown AVC demo mode 'High'\n",
                                    "<3>Unknown AVC demo mode 'OFF'\n",
                                    "<3>Unknown AVC demo mode ''\n"]
    assert "DemoMode" not in started.settings()

    assert client.set("DemoMode", "s", "low") is None
    started.restart()
    assert client.get("DemoMode") == "off"
    assert published("attenuation_range_db", "9.000000") in started.journal()


def test_change_within_a_millionth_does_nothing(started, client):
    started.journal()
    stamp = started.settings_stamp()
    assert client.set("GainRatio", "d", 1.5000005) is None
    assert client.get("GainRatio") == 1.5
    assert started.journal() == []
    assert started.settings_stamp() == stamp
    assert client.take_changes() == []

    assert client.set("GainRatio", "d", 1.500002) is None
    assert started.journal() == [published("gain_ratio", "1.500002")]
    assert len(client.take_changes()) == 1


def test_calibration_bounds_come_from_the_schema(started, client):
    started.journal()
    # The shipped schema bounds the attenuation range by [0, 40].
    refused = [40.5, -0.001, math.inf, math.nan]
    for value in refused:
        assert client.set("AttenuationRangeDb", "d", value) == (
            ERROR, "Unable to set calibration value: attenuation_range_db"), value
    assert client.get("AttenuationRangeDb") == 12.0
    assert started.journal() == []
    assert client.take_changes() == []

    for value, text in [(40.0, "40.000000"), (0.0, "0.000000")]:
        assert client.set("AttenuationRangeDb", "d", value) is None
        assert started.journal() == [published("attenuation_range_db", text)]
        assert started.settings()["attenuationRangeDb"] == value


def test_schema_without_a_field_keeps_stored_values_across_restarts(host, client):
    host.write_schema({"properties": {
        "attenuationRangeDb": {"minimum": 0, "maximum": 20},
        "refMinDb": {"minimum": -60, "maximum": 0},
        "attackDbS": {"minimum": 1, "maximum": 100},
        "releaseDbS": {"minimum": 1, "maximum": 100}}})
    assert host.start(), host.failure
    assert host.plugin_log() == ["<6>AVC schema missing calibration field 'gainRatio', skipping\n"]
    stored = {"enabled": True, **PRODUCT_VALUES}
    del stored["gainRatio"]
    assert host.settings() == stored

    # Any number is taken for the unbounded field and published, but never stored.
    assert client.set("GainRatio", "d", -123456.5) is None
    assert client.get("GainRatio") == -123456.5
    assert host.journal()[-1] == published("gain_ratio", "-123456.500000")
    assert "gainRatio" not in host.settings()
    # A number too long for the metadata value is not cut short into another one.
    assert client.set("GainRatio", "d", 1e30) == (ERROR, "Unable to set calibration value: gain_ratio")
    assert client.get("GainRatio") == -123456.5
    assert host.journal() == []

    # What was stored for the bounded fields survives a restart.
    assert client.set("AttenuationRangeDb", "d", 20.0) is None
    assert client.set("AttenuationRangeDb", "d", 20.5) == (
        ERROR, "Unable to set calibration value: attenuation_range_db")
    host.restart()
    assert client.get("AttenuationRangeDb") == 20.0
    assert host.settings()["attenuationRangeDb"] == 20.0
    assert "<3>Product config contains invalid calibration values\n" not in host.plugin_log()


def test_out_of_range_stored_value_falls_back_to_product_values(host, client):
    host.write_settings({"enabled": False, **PRODUCT_VALUES, "refMinDb": -10.0,
                         "attenuationRangeDb": 99.0})
    assert host.start(), host.failure
    assert client.get("RefMinDb") == -42.0
    assert client.get("AttenuationRangeDb") == 12.0
    assert client.get("Enabled") is False
    assert host.settings() == {"enabled": False, **PRODUCT_VALUES}
    assert host.journal() == switched(False)


@pytest.mark.parametrize("case", [
    "no-product-config", "duplicated-schema-member", "invalid-product-values",
    "invalid-stored-and-product-values", "first-save-fails"])
def test_plugin_does_not_start(host, case):
    expected = {
        "no-product-config": ["<3>No product specific default config\n"],
        "duplicated-schema-member": [
            "<4>Failed to load AVC plugin schema "
            "/usr/share/sonbus/plugin_schemas/gainwarden:pipewire_plugin_schema.json: "
            "duplicate object key near '\"minimum\"'\n",
            "<3>Failed to initialize AVC calibration from plugin schema\n"],
        "invalid-product-values": ["<3>Product config contains invalid calibration values\n"],
        "invalid-stored-and-product-values": [
            "<3>Product config contains invalid calibration values\n"],
        "first-save-fails": ["<3>Failed to save AVC settings\n"],
    }[case]
    if case == "no-product-config":
        # Stored settings alone do not make up for it.
        host.write_settings({"enabled": True, **PRODUCT_VALUES})
        host.write_product(None)
    elif case == "duplicated-schema-member":
        host.write_schema('{"properties": {"refMinDb": {"minimum": 0, "minimum": 1, "maximum": 4}}}')
    elif case == "invalid-product-values":
        host.write_product({"enabled": True, **PRODUCT_VALUES, "gainRatio": 11})
    elif case == "invalid-stored-and-product-values":
        host.write_settings({"enabled": True, **PRODUCT_VALUES, "refMinDb": 1})
        host.write_product({"enabled": True, **PRODUCT_VALUES, "refMinDb": 2})
    else:
        host.fail_flag.touch()
    assert not host.start()
    assert "sonbus-host exited with status 1" in host.failure
    assert host.plugin_log() == expected
    assert host.journal() == []
