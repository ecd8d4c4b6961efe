"""notify-supervisor as scripts/device relies on it: what the service reported, how it
ended, the signals passed on, and its status as the supervisor's own."""

import os
import shlex
import signal
import subprocess
import time

import pytest

SUPERVISOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                          "notify-supervisor")


UNCAUGHT_SIGINT = """
import os, signal, socket, time
signal.signal(signal.SIGINT, signal.SIG_DFL)
socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(b"READY=1", os.environ["NOTIFY_SOCKET"])
time.sleep(60)
"""


def notify(*assignments):
    return f"systemd-notify {shlex.join(assignments)}"


@pytest.mark.parametrize("script, signum, notified, ended, status", [
    # Two assignments in one message, then a failure exit.
    (f"{notify('READY=1', 'STATUS=no input service')}; {notify('STOPPING=1')}; exit 70",
     None, ["READY=1", "STATUS=no input service", "STOPPING=1"], "exited 70", 70),
    # SIGTERM reaches the service, which says it is stopping and ends well.
    (f"trap '{notify('STOPPING=1')}; exit 0' TERM; {notify('READY=1')}; "
     "while :; do sleep 0.05; done",
     signal.SIGTERM, ["READY=1", "STOPPING=1"], "exited 0", 0),
    # SIGINT too; a service that does not catch it ends by it. (A shell would wait for
    # its child and go on, so the service is one program from its first report.)
    (f"exec /usr/bin/python3 -c {shlex.quote(UNCAUGHT_SIGINT)}",
     signal.SIGINT, ["READY=1"], "killed by SIGINT", 128 + signal.SIGINT),
])
def test_reports_and_ending_are_kept(tmp_path, script, signum, notified, ended, status):
    supervisor = subprocess.Popen([SUPERVISOR, str(tmp_path), "bash", "-c", script])
    if signum is not None:
        deadline = time.monotonic() + 10
        while "READY=1" not in _lines(tmp_path / "notify"):
            assert time.monotonic() < deadline and supervisor.poll() is None
            time.sleep(0.02)
        supervisor.send_signal(signum)
    assert supervisor.wait(timeout=10) == status
    assert _lines(tmp_path / "notify") == notified
    assert (tmp_path / "exit").read_text() == ended + "\n"
    assert (tmp_path / "pid").read_text().strip().isdigit()
    assert not (tmp_path / "notify.socket").exists()


def test_a_program_that_cannot_run_is_reported(tmp_path):
    result = subprocess.run([SUPERVISOR, str(tmp_path), str(tmp_path / "absent")],
                            capture_output=True, text=True, check=False)
    assert result.returncode == 127
    assert "cannot run" in result.stderr
    assert (tmp_path / "exit").read_text().startswith("not started: ")


def _lines(path):
    return path.read_text().splitlines() if path.exists() else []
