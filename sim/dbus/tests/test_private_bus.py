"""The private bus's starter, as every starter of a simulated piece behaves: it prints its
values once the bus serves, and the bus lives exactly as long as the starter."""

import os
import signal
import subprocess
import time

import pytest

from started_piece import sim_program

STARTER = sim_program("dbus", "private-bus")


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


def start(scratch, *args, path=None):
    """The running starter and the values it printed; its temporary folder goes into
    SCRATCH, since a starter that is killed cannot remove it."""
    env = dict(os.environ, TMPDIR=str(scratch))
    if path is not None:
        env["PATH"] = path
    starter = subprocess.Popen([STARTER, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=env)
    values = dict(line.rstrip("\n").split("=", 1) for line in starter.stdout)
    return starter, values


def bus_serves(address):
    return subprocess.run(["busctl", f"--address={address}", "list"], capture_output=True,
                          check=False).returncode == 0


@pytest.mark.parametrize("end, status", [
    ("SIGTERM", 0),
    ("SIGINT", 0),
    ("daemon killed", 1),
    ("SIGKILL", -signal.SIGKILL),
])
def test_the_bus_lives_as_long_as_its_starter(tmp_path, end, status):
    starter, values = start(tmp_path)
    daemon = int(values["PRIVATE_BUS_PID"])
    socket = values["DBUS_SYSTEM_BUS_ADDRESS"].split("path=")[1].split(",")[0]
    assert bus_serves(values["DBUS_SYSTEM_BUS_ADDRESS"])
    if end == "daemon killed":
        os.kill(daemon, signal.SIGKILL)
    else:
        starter.send_signal(getattr(signal, end))
    assert starter.wait(10) == status
    wait_gone(daemon)
    if end == "daemon killed":
        assert starter.stderr.readline().startswith(
            "private system bus: dbus-daemon was killed by signal 9")
    if end != "SIGKILL":
        assert not os.path.exists(os.path.dirname(socket))
        assert os.listdir(tmp_path) == []


def test_a_starter_that_dies_with_its_parent_takes_the_bus(tmp_path):
    # The parent is a shell that reports the daemon's process id and is then killed.
    shell = subprocess.Popen(
        ["bash", "-c", f"{STARTER} --die-with-parent | grep PRIVATE_BUS_PID; sleep 60"],
        stdout=subprocess.PIPE, text=True, start_new_session=True,
        env=dict(os.environ, TMPDIR=str(tmp_path)))
    daemon = int(shell.stdout.readline().split("=")[1])
    starter_pid = int(subprocess.run(["pgrep", "-P", str(shell.pid), "-f", STARTER],
                                     capture_output=True, text=True).stdout)
    shell.kill()
    shell.wait()
    wait_gone(starter_pid)
    wait_gone(daemon)


def test_a_bus_that_cannot_start_prints_nothing_and_says_why(tmp_path):
    starter, values = start(tmp_path, path=str(tmp_path))
    assert values == {}
    assert starter.wait(10) == 1
    assert starter.stderr.read() == \
        "private system bus: cannot start dbus-daemon: No such file or directory\n"


def test_the_folder_given_is_used_and_kept(tmp_path):
    starter, values = start(tmp_path, "--dir", str(tmp_path / "bus"))
    assert values["DBUS_SYSTEM_BUS_ADDRESS"].startswith(f"unix:path={tmp_path}/bus/socket")
    starter.terminate()
    assert starter.wait(10) == 0
    assert (tmp_path / "bus" / "dbus-daemon.log").exists()
