"""A private system bus (sim/dbus/private-bus): a dbus-daemon of its own, which code under
test reaches through DBUS_SYSTEM_BUS_ADDRESS.

    from private_bus import PrivateSystemBus
    with PrivateSystemBus() as bus:
        subprocess.run(["busctl", "--address", bus.address, "list"], env=bus.environ())

or, in pytest, the fixture `private_system_bus` of camera_testsupport.py, which also sets
DBUS_SYSTEM_BUS_ADDRESS in os.environ for the duration of the test.
"""

import os

from started_piece import StartedPiece, sim_program


class PrivateSystemBus(StartedPiece):
    def __init__(self):
        super().__init__([sim_program("dbus", "private-bus")])

    @property
    def address(self):
        return self.values["DBUS_SYSTEM_BUS_ADDRESS"]

    def environ(self, base=None):
        """A copy of base (default os.environ) pointing the system bus here."""
        env = dict(os.environ if base is None else base)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env
