"""scripts/device as a person uses it: the camera up, its status, a button, a phrase, the
session's creation, and down again with nothing of the run left; a piece that does not
start takes the others down."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from camera_testsupport import built

DEVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "device")
SERVICE = os.path.join("audio-translator", "src", "tav-audio-translator")
PIECES = ["bus", "pipewire", "wireplumber", "indicator", "input", "network", "cloud",
          "translator"] + (["mixer"] if os.geteuid() == 0 else [])
# The programs up runs from a build tree besides the service.
PROGRAMS = [os.path.join("sim", "gst", "plugins", "libgstaacencstandin.so"),
            os.path.join("sim", "sonbus-host", "sonbus-host"),
            os.path.join("sim", "sonbus-host", "sonbus-with-schemas"),
            os.path.join("gainwarden", "pipewire", "libgainwarden:pipewire.so")]


def device(folder, *args):
    return subprocess.run([DEVICE, "--dir", str(folder), *args], capture_output=True,
                          text=True, check=False, timeout=120)


def processes_mentioning(folder):
    """The processes whose environment names the folder: those a run started."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if str(folder).encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def test_up_status_press_down_leaves_nothing(tmp_path):
    build = built("CAMERA_BUILD")
    folder = tmp_path / "camera"
    try:
        up = device(folder, "up", "--build", build)
        assert up.returncode == 0, up.stderr
        assert processes_mentioning(folder)
        again = device(folder, "up", "--build", build)
        assert again.returncode == 1
        assert "is up already" in again.stderr

        status = device(folder, "status")
        assert status.returncode == 0, status.stdout + status.stderr
        for piece in PIECES:
            assert re.search(rf"^  {piece} +\d+ +running", status.stdout, re.M), piece
        assert "Indicator: AUDIO_TRANSLATION DISCONNECTED" in status.stdout
        exports = device(folder, "env").stdout.splitlines()[-1]
        environment = dict(assignment.split("=", 1) for assignment in
                           shlex.split(exports)[1:])

        assert device(folder, "press", "session").returncode == 0
        assert "event 2" in (folder / "services" / "input.history").read_text().splitlines()
        connecting = device(folder, "wait-for", "CONNECTING", "10")
        assert connecting.returncode == 0, connecting.stderr

        # Spoken while it waits for an address, sent with the session's creation.
        assert device(folder, "say", "Hello").returncode == 0
        assert device(folder, "address", "on").returncode == 0
        capturing = device(folder, "wait-for", "CAPTURING", "10")
        assert capturing.returncode == 0, capturing.stderr
        status = device(folder, "status").stdout
        assert "Network: enabled 1, address yes, submode 1" in status
        assert re.search(r"^  \d\d:\d\d:\d\d POST /v1/sessions  body [1-9]\d* bytes, ADTS, "
                         rf"in {folder}/cloud/body-1$", status, re.M), status
    finally:
        down = device(folder, "down")
    assert down.returncode == 0, down.stderr
    assert "The translator service exited 0 after STOPPING=1." in down.stdout
    assert not folder.exists()
    assert processes_mentioning(folder) == []
    bus_folder = os.path.dirname(re.match(r"unix:path=([^,]*)",
                                          environment["DBUS_SYSTEM_BUS_ADDRESS"]).group(1))
    assert not os.path.exists(bus_folder)
    assert not os.path.exists(environment["XDG_RUNTIME_DIR"])
    assert "Nothing is up" in device(folder, "down").stdout


def test_a_piece_that_does_not_start_takes_the_others_down(tmp_path):
    # A build tree whose service ends at once, beside the real other programs.
    build = tmp_path / "build"
    for program in PROGRAMS:
        (build / program).parent.mkdir(parents=True, exist_ok=True)
        (build / program).symlink_to(os.path.join(built("CAMERA_BUILD"), program))
    (build / SERVICE).parent.mkdir(parents=True)
    (build / SERVICE).write_text("#!/bin/sh\necho 'cannot serve' >&2\nexit 70\n")
    (build / SERVICE).chmod(0o755)
    folder = tmp_path / "camera"

    up = device(folder, "up", "--build", str(build))
    assert up.returncode == 1
    log = folder / "translator.log"
    assert f"the translator service did not start; see {log}" in up.stderr
    assert "cannot serve" in log.read_text()
    assert (folder / "translator" / "exit").read_text() == "exited 70\n"
    assert processes_mentioning(folder) == []
    status = device(folder, "status")
    assert status.returncode == 1
    assert re.search(r"^  bus +\d+ +not running", status.stdout, re.M)

    assert device(folder, "down").returncode == 0
    assert not folder.exists()


def test_a_folder_that_is_no_runs_own_is_never_emptied(tmp_path):
    # What a user's folder might hold, a file named like the run's state among them.
    folder = tmp_path / "mine"
    folder.mkdir()
    (folder / "notes.txt").write_text("keep me\n")
    (folder / "state").write_text("bus.pid 1\n")
    for command in ("up", "down"):
        refused = device(folder, command)
        assert refused.returncode == 1, refused.stdout + refused.stderr
        assert "is not a camera run's folder" in refused.stderr
    assert sorted(os.listdir(folder)) == ["notes.txt", "state"]
    assert (folder / "notes.txt").read_text() == "keep me\n"


@pytest.mark.parametrize("args, status, message", [
    (["up", "--build", "/nonexistent"], 1, "no build folder /nonexistent"),
    (["wait-for", "BOGUS"], 64, "no indicator state 'BOGUS'"),
    (["press", "-1"], 64, "press takes one button: session or mic"),
])
def test_a_wrong_argument_is_refused_in_one_line(tmp_path, args, status, message):
    refused = device(tmp_path / "camera", *args)
    assert refused.returncode == status
    assert refused.stderr.count("\n") == 1 and message in refused.stderr, refused.stderr
    assert not (tmp_path / "camera").exists()


def start_up_until(folder, log_name, env):
    """up in a process group of its own, as a terminal runs it, once the named piece's log
    shows that piece starting."""
    up = subprocess.Popen([DEVICE, "--dir", str(folder), "up", "--build", built("CAMERA_BUILD")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                          start_new_session=True)
    deadline = time.monotonic() + 60
    while not (folder / log_name).exists():
        assert up.poll() is None and time.monotonic() < deadline, up.communicate()
        time.sleep(0.01)
    return up


@pytest.mark.parametrize("log_name, stop", [
    ("pipewire.log", "interrupt"),
    ("pipewire.log", "down"),
    # The pieces after the services make folders of their own in the run's.
    ("services.log", "down"),
])
def test_up_stopped_while_a_piece_starts_leaves_nothing(tmp_path, log_name, stop):
    # Short: the private bus's socket lives under it.
    scratch = tempfile.mkdtemp(prefix="device-test.")
    try:
        folder = tmp_path / "camera"
        up = start_up_until(folder, log_name, dict(os.environ, TMPDIR=scratch))
        if stop == "interrupt":
            os.killpg(up.pid, signal.SIGINT)  # Ctrl-C
            _, errors = up.communicate(timeout=60)
            assert up.returncode == 130
            assert errors.endswith("scripts/device: interrupted\n"), errors
            assert "interrupted" not in (folder / log_name).read_text()
        else:
            assert device(folder, "down").returncode == 0
            _, errors = up.communicate(timeout=60)
            assert up.returncode == 1
            assert errors.endswith(f"scripts/device: {folder} was taken down while it came up\n")
            assert not folder.exists()
        assert processes_mentioning(folder) == []
        assert os.listdir(scratch) == []  # no private bus or PipeWire folder left
    finally:
        shutil.rmtree(scratch)


def readme_camera_lines():
    """The scripts/device lines of the top README's camera round, as written there."""
    readme = os.path.join(os.path.dirname(DEVICE), "..", "README.md")
    with open(readme) as f:
        text = f.read()
    block = re.search(r"plays the wearer's part.*?```sh\n(.*?)```", text, re.S)
    assert block, "README.md has no camera round"
    lines = [shlex.split(line, comments=True) for line in block.group(1).splitlines()]
    assert all(line[0] == "scripts/device" for line in lines)
    return [line[1:] for line in lines]


def test_the_readmes_camera_round_translates(tmp_path):
    # Run as written, in a folder of the test's own and on the suite's build.
    folder = tmp_path / "camera"
    lines = readme_camera_lines()
    assert [line[0] for line in lines[:1] + lines[-1:]] == ["up", "down"]
    try:
        for line in lines[:-1]:
            args = line + ["--build", built("CAMERA_BUILD")] if line == ["up"] else line
            run = device(folder, *args)
            assert run.returncode == 0, f"{shlex.join(line)}: {run.stdout}{run.stderr}"
        history = (folder / "services" / "indicator.history").read_text()
        assert re.search(r"CAPTURING.*PROCESSING.*READY", history, re.S), history
        requests = (folder / "cloud" / "requests.jsonl").read_text()
        assert "/translate" in requests, requests
    finally:
        down = device(folder, *lines[-1])
    assert down.returncode == 0, down.stderr
    assert not folder.exists()
