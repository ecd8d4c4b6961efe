"""A private system bus for one test: a dbus-daemon of its own on a socket in a
temporary folder, which code under test reaches through DBUS_SYSTEM_BUS_ADDRESS.

    from privatebus import PrivateSystemBus
    with PrivateSystemBus() as bus:
        subprocess.run(["busctl", "--address", bus.address, "list"], env=bus.environ())

or, in pytest, the fixture `private_system_bus` of testsupport/python/camera_testsupport.py,
which also sets DBUS_SYSTEM_BUS_ADDRESS in os.environ for the duration of the test.
"""

import ctypes
import os
import select
import signal
import shutil
import subprocess
import tempfile

CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "system-bus.conf")
READY_TIMEOUT_S = 10
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A test run that is killed must not leave its bus behind.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class PrivateSystemBus:
    def __init__(self):
        self.folder = None
        self.address = None
        self._daemon = None

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="private-system-bus.")
        self._daemon = subprocess.Popen(
            ["dbus-daemon", f"--config-file={CONFIG}",
             f"--address=unix:path={self.folder}/socket",
             "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
        ready, _, _ = select.select([self._daemon.stdout], [], [], READY_TIMEOUT_S)
        line = self._daemon.stdout.readline().strip() if ready else ""
        if not line:
            self.stop()
            raise RuntimeError("private system bus: dbus-daemon did not report its address")
        self.address = line
        return self

    def stop(self):
        if self._daemon is not None:
            self._daemon.terminate()
            self._daemon.wait()
            self._daemon.stdout.close()
            self._daemon = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def environ(self, base=None):
        """A copy of base (default os.environ) pointing the system bus here."""
        env = dict(os.environ if base is None else base)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
