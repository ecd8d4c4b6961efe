# A private system bus for shell scripts (sourced, not run; sim/dbus/private-bus):
#   source testsupport/bash/private_bus.bash
#   private_bus_start || exit      # exports DBUS_SYSTEM_BUS_ADDRESS
#   busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" list
#   private_bus_stop               # stops the daemon, removes its folder
# One bus per shell at a time.

_private_bus_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=testsupport/bash/started_piece.bash
source "$_private_bus_root/testsupport/bash/started_piece.bash"

private_bus_start() {
  started_piece_start bus "$_private_bus_root/sim/dbus/private-bus"
}

private_bus_stop() {
  started_piece_stop bus
}
