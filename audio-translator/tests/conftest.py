"""The fixtures of the service's tests: each starts one piece of the simulated device for
one test and ends it after."""

import os

import pytest

from camera_testsupport import private_system_bus  # noqa: F401
from translator_service import TOKEN, Cloud, Device, Registry, Service, service_arguments

LOG_TAIL_LINES = 60


@pytest.fixture(scope="module")
def gst_registry():
    # One plug-in scan for the module's runs, which all see the encoder stand-in.
    with Registry() as registry:
        yield registry


@pytest.fixture
def device(private_system_bus, tmp_path):
    """device(*services) starts the named device services; device.ctl(...) drives them."""
    services = Device(tmp_path / "device")
    yield services
    services.stop()


@pytest.fixture
def pipewire():
    # Imported here: the cloud service's own test runs without PipeWire's module.
    from private_pipewire import PrivatePipeWire

    with PrivatePipeWire() as pw:
        yield pw


@pytest.fixture
def cloud(tmp_path):
    started = []

    def start(*options, token=TOKEN, wrapper=()):
        token_file = tmp_path / "cloud-token"
        token_file.write_text(token)
        started.append(Cloud(tmp_path / "cloud", ["--token-file", str(token_file), *options],
                             wrapper).start())
        return started[-1]

    yield start
    for service in started:
        service.stop()


@pytest.fixture
def service(tmp_path, gst_registry):
    """service(env=...) runs the service with the encoder stand-in and the test's two files
    (or the command-line arguments given as args); every run is checked for the bearer token
    in its output, at every log level."""
    runs = []

    def run(args=None, env=None, endpoint="http://127.0.0.1:9/v1", config=None, wrapper=()):
        files = service_arguments(tmp_path, endpoint, config)
        env = dict(os.environ if env is None else env)
        for name, value in gst_registry.values.items():
            env.setdefault(name, value)
        runs.append(Service(tmp_path / f"run{len(runs)}", env, files if args is None else args,
                            wrapper))
        return runs[-1]

    yield run
    for number, one in enumerate(runs):
        one.close()
        # pytest shows this only for a failed test; GLib's settings backend chatter is left out.
        lines = [line for line in one.log().splitlines() if "dconf-DEBUG" not in line]
        print(f"--- end of service run {number}'s log ---", *lines[-LOG_TAIL_LINES:], sep="\n")
        assert TOKEN not in one.log()
