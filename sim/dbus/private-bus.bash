# A private system bus for shell scripts (sourced, not run):
#   source sim/dbus/private-bus.bash
#   private_bus_start || exit      # exports DBUS_SYSTEM_BUS_ADDRESS
#   busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" list
#   private_bus_stop               # stops the daemon, removes its folder
# One bus per shell at a time.

_private_bus_config="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/system-bus.conf"

private_bus_start() {
  # mktemp ignores an interrupt, which would leave its folder made but never named.
  _private_bus_folder=$(trap '' INT TERM && mktemp -d -t private-system-bus.XXXXXX) || return 1
  dbus-daemon --config-file="$_private_bus_config" \
    --address="unix:path=$_private_bus_folder/socket" --nofork --nopidfile \
    --print-address=3 3>"$_private_bus_folder/address" 2>/dev/null &
  _private_bus_pid=$!
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    if [[ -s $_private_bus_folder/address ]]; then
      export DBUS_SYSTEM_BUS_ADDRESS
      DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$_private_bus_folder/address")
      return 0
    fi
    kill -0 "$_private_bus_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "private system bus: dbus-daemon did not start" >&2
  private_bus_stop
  return 1
}

private_bus_stop() {
  if [[ -n ${_private_bus_pid:-} ]]; then
    kill "$_private_bus_pid" 2>/dev/null || true
    wait "$_private_bus_pid" 2>/dev/null || true
  fi
  [[ -n ${_private_bus_folder:-} ]] && rm -rf "$_private_bus_folder"
  unset DBUS_SYSTEM_BUS_ADDRESS _private_bus_pid _private_bus_folder
  return 0
}
