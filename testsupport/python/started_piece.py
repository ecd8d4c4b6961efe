"""A simulated piece, run by its starter program in sim/: the starter starts the piece's
daemons, prints what a caller needs as NAME=value lines once they serve, and stops them
when it is stopped. The piece ends with its caller, even when the caller is killed.

    with StartedPiece([".../sim/dbus/private-bus"]) as bus:
        bus.values["DBUS_SYSTEM_BUS_ADDRESS"]
"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Longer than a starter gives its daemons (sim/starter.py), so that it can say why a stop
# was not clean.
STOP_TIMEOUT_S = 90

sys.path.insert(0, os.path.join(ROOT, "sim"))
# dies_with_me(), a preexec_fn for subprocess.Popen: a program that a test or a tool starts
# ends when it does, the way the starters tie their daemons to themselves.
from starter import dies_with_me  # noqa: E402,F401


def sim_program(*path):
    """The path of a program of sim/."""
    return os.path.join(ROOT, "sim", *path)


class StartedPiece:
    def __init__(self, argv):
        self._argv = [*argv, "--die-with-parent"]
        self._starter = None
        self._said = None
        self.values = {}
        # What the starter said on stderr, kept when it stops (why a stop was not clean).
        self.said = ""

    def _read_said(self):
        self._said.seek(0)
        return self._said.read().decode(errors="replace").strip()

    def start(self):
        # What the starter says, for the exception when it fails and for stop().
        self._said = tempfile.TemporaryFile()
        self._starter = subprocess.Popen(self._argv, stdout=subprocess.PIPE, stderr=self._said,
                                         stdin=subprocess.DEVNULL, text=True)
        with self._starter.stdout:
            for line in self._starter.stdout:
                name, equals, value = line.rstrip("\n").partition("=")
                if equals:
                    self.values[name] = value
        if not self.values:
            self._starter.wait()
            self._starter = None
            said = self._read_said()
            self._said.close()
            raise RuntimeError(f"{self._argv[0]} did not start: {said}")
        return self

    def stop(self):
        """Stops the piece; returns the starter's exit status (0 once every daemon has ended
        cleanly; otherwise `said` tells why), or None when it was not running."""
        if self._starter is None:
            return None
        self._starter.terminate()
        status = self._starter.wait(STOP_TIMEOUT_S)
        self._starter = None
        self.said = self._read_said()
        self._said.close()
        return status

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
