"""The audio control service mock as the tests of the plug-ins drive it: values and their
types, refused writes, and the record of every write."""

import subprocess

import pytest

from camera_testsupport import private_system_bus  # noqa: F401
from zelvo_service import ZelvoService

OUT = "/com/vesk/Zelvo/Device0/Output0/Speaker/Out/Channel0"
BOOST = "/com/vesk/Zelvo/Device0/Output0/Speaker/Boost/Channel0"


def busctl(bus, *args):
    return subprocess.run(["busctl", f"--address={bus.address}", *args],
                          capture_output=True, text=True, check=False)


def channel(bus, verb, path, prop, *value):
    return busctl(bus, verb, "com.vesk.Zelvo", path, "com.vesk.AudioChannel", prop, *value)


@pytest.mark.parametrize("path, prop, value, written, read, record", [
    (OUT, "Gain", ["i", "--", "-4"], True, "i -4\n", f"{OUT} Gain -4\n"),
    (OUT, "Mute", ["b", "false"], True, "b false\n", f"{OUT} Mute false\n"),
    (BOOST, "Mute", ["b", "false"], False, "b true\n", f"{BOOST} Mute false refused\n"),
    (BOOST, "Gain", ["i", "6"], True, "i 6\n", f"{BOOST} Gain 6\n"),
    # The wrong type is refused before it is recorded.
    (OUT, "Gain", ["u", "4"], False, "i 0\n", ""),
    (OUT, "Mute", ["i", "0"], False, "b true\n", ""),
])
def test_writes_are_recorded_and_refused_as_configured(private_system_bus, tmp_path,
                                                       path, prop, value, written, read, record):
    with ZelvoService([OUT, BOOST], record=tmp_path / "writes", fail=[f"{BOOST}:Mute"]) as zelvo:
        result = channel(private_system_bus, "set-property", path, prop, *value)
        assert (result.returncode == 0) == written, result.stderr
        assert channel(private_system_bus, "get-property", path, prop).stdout == read
        assert zelvo.record() == record


def test_unknown_channel_has_no_object(private_system_bus, tmp_path):
    with ZelvoService([OUT], record=tmp_path / "writes"):
        assert channel(private_system_bus, "get-property", BOOST, "Gain").returncode != 0
