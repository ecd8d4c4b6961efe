"""Every starter of a simulated piece, as its callers rely on it: it prints its values once
the piece serves, the piece lives exactly as long as the starter, a piece that cannot start
prints nothing and says why, and a folder given is used and kept. The build names itself
(CAMERA_BUILD) and the starters it can run (SIM_STARTERS)."""

import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request
from dataclasses import dataclass

import pytest

from camera_testsupport import NEEDS_ROOT, built
from private_bus import PrivateSystemBus
from started_piece import ROOT, sim_program

PLUGIN_SCHEMA = os.path.join(ROOT, "gainwarden", "pipewire",
                             "gainwarden:pipewire_plugin_schema.json")


def run_ok(argv, env):
    return subprocess.run(argv, env=env, capture_output=True, check=False).returncode == 0


def cloud_serves(values, env):
    request = urllib.request.Request(values["CLOUD_URL"] + "/v1/sessions", data=b"",
                                     method="POST")
    # Straight to the loopback, whatever proxy the environment names.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as reply:
        return reply.status == 201 and "x-session-id" in reply.headers


@dataclass
class Starter:
    name: str
    program: tuple
    piece: str  # how its messages begin
    daemon: str  # the value naming its daemon's process, or None
    log: str  # the daemon's log in the folder, or None
    serves: object  # serves(values, env): the piece answers
    # What makes it fail: extra arguments, or a PATH without its daemon.
    broken_args: tuple = ()
    broken_path: bool = False
    failure: str = ""  # the beginning of what it says then


def mixer_args():
    build = built("CAMERA_BUILD")
    return ["--build", build, "--plugin",
            os.path.join(build, "gainwarden", "pipewire", "libgainwarden:pipewire.so"),
            "--product-config", os.path.join(ROOT, "sim", "sonbus-host",
                                             "gainwarden-pipewire-product.json")]


STARTERS = [
    Starter("bus", ("dbus", "private-bus"), "private system bus", "PRIVATE_BUS_PID",
            "dbus-daemon",
            lambda values, env: run_ok(
                ["busctl", f"--address={values['DBUS_SYSTEM_BUS_ADDRESS']}", "list"], env),
            broken_path=True,
            failure="private system bus: cannot start dbus-daemon: No such file or directory\n"),
    Starter("pipewire", ("pipewire", "private-pipewire"), "private PipeWire", "PIPEWIRE_PID",
            "pipewire",
            lambda values, env: run_ok(["pw-cli", "info", "0"],
                                       dict(env, XDG_RUNTIME_DIR=values["XDG_RUNTIME_DIR"])),
            broken_path=True,
            failure="private PipeWire: cannot start pipewire: No such file or directory\n"),
    Starter("cloud", ("cloud", "private-cloud"), "cloud service", "CLOUD_PID", "cloud-service",
            cloud_serves, broken_args=("--no-such-option",),
            failure="cloud service: cloud-service exited with status 2; its log:"),
    Starter("mixer", ("sonbus-host", "private-mixer"), "audio mixer host", "SONBUS_HOST_PID",
            "sonbus-host",
            lambda values, env: b"com.vesk.Sonbus" in subprocess.run(
                ["busctl", "list"], env=env, capture_output=True, check=False).stdout,
            broken_args=("--build", "/nonexistent"),
            failure="audio mixer host: no sonbus-with-schemas in /nonexistent: build it first\n"),
    Starter("registry", ("gst", "private-registry"), "GStreamer registry", None, None,
            lambda values, env: run_ok(["gst-inspect-1.0", "fdkaacenc"], dict(env, **values)),
            broken_args=("--build", "/nonexistent"),
            failure="GStreamer registry: no libgstaacencstandin.so in "
            "/nonexistent/sim/gst/plugins: build it first\n"),
]


def built_starters():
    """The table's starters, those this build cannot run skipped."""
    runnable = built("SIM_STARTERS").split(",")
    return [pytest.param(s, id=s.name, marks=pytest.mark.skipif(
        s.name not in runnable, reason="not built in this configuration")) for s in STARTERS]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_gone(pid, timeout_s=10):
    deadline = time.monotonic() + timeout_s
    while alive(pid):
        assert time.monotonic() < deadline, f"process {pid} still runs"
        time.sleep(0.02)


@pytest.fixture
def setting(tmp_path):
    """setting(starter): the command line and environment that run it, its temporary
    folder in a scratch folder of the test's own (a starter that is killed cannot remove
    it): (argv, env, scratch)."""
    # Short: a private bus's socket lives under it.
    scratch = tempfile.mkdtemp(prefix="starters.")
    with contextlib.ExitStack() as stack:
        stack.callback(shutil.rmtree, scratch)
        def make(starter):
            env = dict(os.environ, TMPDIR=scratch)
            args = []
            if starter.name == "mixer":
                if os.geteuid() != 0:
                    pytest.skip(NEEDS_ROOT)
                bus = stack.enter_context(PrivateSystemBus())
                env = bus.environ(env)
                schemas = tmp_path / "schemas"
                schemas.mkdir()
                (schemas / os.path.basename(PLUGIN_SCHEMA)).write_bytes(
                    open(PLUGIN_SCHEMA, "rb").read())
                args = [*mixer_args(), "--schemas", str(schemas),
                        "--settings", str(tmp_path / "settings.json"),
                        "--metadata-journal", str(tmp_path / "metadata.journal")]
            elif starter.name == "registry":
                args = ["--build", built("CAMERA_BUILD")]
            return [sim_program(*starter.program), *args], env, scratch
        yield make


def start(argv, env):
    starter = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env)
    values = dict(line.rstrip("\n").split("=", 1) for line in starter.stdout)
    return starter, values


@pytest.mark.parametrize("end, status", [
    ("SIGTERM", 0),
    ("SIGINT", 0),
    ("SIGHUP", 0),
    ("daemon killed", 1),
    ("SIGKILL", -signal.SIGKILL),
])
@pytest.mark.parametrize("starter", built_starters())
def test_the_piece_lives_as_long_as_its_starter(setting, starter, end, status):
    if end == "daemon killed" and starter.daemon is None:
        pytest.skip("a piece without a daemon")
    argv, env, scratch = setting(starter)
    process, values = start(argv, env)
    assert values, process.stderr.read()
    assert starter.serves(values, env)
    daemon = int(values[starter.daemon]) if starter.daemon else None
    if end == "daemon killed":
        os.kill(daemon, signal.SIGKILL)
    else:
        process.send_signal(getattr(signal, end))
    assert process.wait(10) == status
    if daemon:
        wait_gone(daemon)
    said = process.stderr.read()
    if end == "daemon killed":
        assert said.startswith(f"{starter.piece}: {starter.log} was killed by signal 9"), said
    elif end != "SIGKILL":
        assert said == ""
        assert os.listdir(scratch) == []


@pytest.mark.parametrize("delay_s", [0.05, 0.2, 0.4, 0.6])
def test_a_stop_while_the_piece_starts_ends_it_cleanly(setting, delay_s):
    # PipeWire takes longest to start: the signal lands while its starter polls for the
    # nodes, at a different point of the poll each time.
    argv, env, scratch = setting(STARTERS[1])
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env)
    time.sleep(delay_s)
    process.terminate()
    # Before the starter has begun (Python still loading it) the signal ends it at once,
    # with nothing made yet.
    assert process.wait(20) in (0, -signal.SIGTERM), process.stderr.read()
    process.stdout.close()
    process.stderr.close()
    # Its folder goes once its daemons have ended.
    assert os.listdir(scratch) == []


@pytest.mark.parametrize("starter", built_starters())
def test_a_starter_that_dies_with_its_parent_takes_the_piece(setting, starter):
    argv, env, _ = setting(starter)
    # The parent is a shell that passes on the values and is then killed.
    shell = subprocess.Popen(["bash", "-c", '"$@" --die-with-parent; sleep 60', "bash", *argv],
                             stdout=subprocess.PIPE, text=True, start_new_session=True, env=env)
    # Every starter prints a value of its daemon, or the registry's file, once it serves.
    wanted = starter.daemon or "GST_REGISTRY"
    values = {}
    while wanted not in values:
        name, _, value = shell.stdout.readline().rstrip("\n").partition("=")
        assert name, "the starter printed nothing"
        values[name] = value
    starter_pid = int(subprocess.run(["pgrep", "-P", str(shell.pid)], capture_output=True,
                                     text=True).stdout)
    shell.kill()
    shell.wait()
    shell.stdout.close()
    wait_gone(starter_pid)
    if starter.daemon:
        wait_gone(int(values[starter.daemon]))


@pytest.mark.parametrize("starter", built_starters())
def test_a_piece_that_cannot_start_prints_nothing_and_says_why(setting, starter, tmp_path):
    argv, env, scratch = setting(starter)
    if starter.broken_path:
        env["PATH"] = str(tmp_path)
    process, values = start([*argv, *starter.broken_args], env)
    assert values == {}
    assert process.wait(10) == 1
    said = process.stderr.read()
    assert said.startswith(starter.failure), said
    assert os.listdir(scratch) == []


@pytest.mark.parametrize("starter", built_starters())
def test_the_folder_given_is_used_and_kept(setting, starter, tmp_path):
    argv, env, _ = setting(starter)
    folder = tmp_path / "piece"
    process, values = start([*argv, "--dir", str(folder)], env)
    assert any(str(folder) in value for value in values.values()), values
    process.terminate()
    assert process.wait(10) == 0
    assert folder.is_dir()
    if starter.log:
        assert (folder / f"{starter.log}.log").exists()
