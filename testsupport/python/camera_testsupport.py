"""Plumbing shared by the pytest files of every area.

camera_add_pytest (cmake/Testing.cmake) runs a test file with this folder and the
stand-ins' Python modules on PYTHONPATH, and hands it the paths of built programs and data
files as environment variables. An area's conftest.py takes in what it uses:

    from camera_testsupport import built, private_system_bus, require_root  # noqa: F401
"""

import os

import pytest

# The same words as the C++ tests' skip (testsupport/private_mounts.hpp).
NEEDS_ROOT = "needs root for a private mount namespace"


def require_root():
    """Skips the running test when it cannot have a private mount namespace."""
    if os.geteuid() != 0:
        pytest.skip(NEEDS_ROOT)


def emulator():
    """The words that start a built program: the emulator of a cross build (its tests run
    on the build machine), none in a native build."""
    return os.environ.get("CAMERA_EMULATOR", "").split()


def built(name):
    """The path that the test's registration passed as the variable `name`."""
    try:
        return os.environ[name]
    except KeyError:
        raise RuntimeError(f"{name} is not set: run the test through ctest "
                           "(camera_add_pytest passes it)") from None


@pytest.fixture
def private_system_bus(monkeypatch):
    """A private dbus-daemon for one test, reached through DBUS_SYSTEM_BUS_ADDRESS."""
    # Imported here so that tests without a bus do not need the stand-in's module.
    from private_bus import PrivateSystemBus

    with PrivateSystemBus() as bus:
        monkeypatch.setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address)
        yield bus
