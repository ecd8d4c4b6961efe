"""device-ctl as a person meets it: commands that cannot be carried out say why and fail,
and stop leaves nothing on the bus."""

import os
import subprocess

import pytest

from camera_testsupport import private_system_bus  # noqa: F401

DEVICE_CTL = os.path.join(os.path.dirname(__file__), "..", "..", "device-ctl")


def ctl(folder, *args, env=None):
    return subprocess.run([DEVICE_CTL, "--dir", str(folder), *args], capture_output=True,
                          text=True, check=False, env=env)


@pytest.mark.parametrize("running, args, message", [
    ([], ["press", "session"], "the input service is not running"),
    ([], ["address", "on"], "the network service is not running"),
    (["network"], ["start", "network"], "the network service is already running"),
    ([], ["stop", "input"], "the input service was not started from"),
    (["input"], ["press", "enter"], "unknown button 'enter': session, mic or an event code"),
])
def test_refusals_say_why(private_system_bus, tmp_path, running, args, message):
    if running:
        assert ctl(tmp_path, "start", *running).returncode == 0
    result = ctl(tmp_path, *args)
    assert result.returncode == 1
    assert result.stderr.startswith("device-ctl: ")
    assert message in result.stderr
    assert ctl(tmp_path, "stop").returncode == 0


def test_without_a_bus_it_says_so(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SYSTEM_BUS_ADDRESS"}
    result = ctl(tmp_path, "start", env=env)
    assert result.returncode == 1
    assert "DBUS_SYSTEM_BUS_ADDRESS is not set" in result.stderr


def test_stop_takes_every_service_off_the_bus(private_system_bus, tmp_path):
    def names():
        listed = subprocess.run(["busctl", f"--address={private_system_bus.address}", "list",
                                 "--acquired"], capture_output=True, text=True, check=True)
        return {n for n in ("com.vesk.Lumo", "com.vesk.Input", "com.vesk.Netmgr")
                if n in listed.stdout}

    assert ctl(tmp_path, "start").returncode == 0
    assert names() == {"com.vesk.Lumo", "com.vesk.Input", "com.vesk.Netmgr"}
    assert ctl(tmp_path, "stop").returncode == 0
    assert names() == set()
    assert not list(tmp_path.glob("*.pid"))
