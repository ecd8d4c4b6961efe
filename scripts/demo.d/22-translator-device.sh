# The translator's links to the device: buttons, network mode and the indicator, against the
# simulated device's services on a private system bus, driven with sim/device-ctl.
# Sourced by scripts/demo after scripts/demo-lib.sh: the variables handed to the helpers by
# name are read there.
# shellcheck shell=bash disable=SC2034

translator_device_tour() {
  local root links links_pid="" shown=0
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  links="$DEMO_BUILD/audio-translator/tools/device-links"

  chapter "Translator: buttons, network mode and the indicator"
  # shellcheck source=testsupport/bash/private_bus.bash
  source "$root/testsupport/bash/private_bus.bash" || exit
  private_bus_start || exit
  SIM_DEVICE_DIR=$(mktemp -d /tmp/demo-device.XXXXXX) || exit
  export SIM_DEVICE_DIR

  say "The indicator, input and network-manager services of the simulated device:"
  show "$root/sim/device-ctl" start
  show "$root/sim/device-ctl" submode 1
  say ""
  say "device-links joins the three as the translator does and prints what they report"
  say "(it answers nothing: the service's session controller does, in the next stop):"
  "$links" >"$SIM_DEVICE_DIR/links.out" 2>&1 &
  links_pid=$!
  if ! wait_for_line "$SIM_DEVICE_DIR/links.out" "device-links: ready" "$links_pid"; then
    say "(device-links did not start)"
    cat "$SIM_DEVICE_DIR/links.out"
  else
    new_lines "$SIM_DEVICE_DIR/links.out" shown
    local step args
    for step in "press mic" "press session" "address on" "press mic" "press 5" "press mic" \
      "stop network" "start network" "press session"; do
      say ""
      read -ra args <<<"$step"
      show "$root/sim/device-ctl" "${args[@]}"
      # Time for device-links to print what the step made the services report.
      sleep 0.3
      new_lines "$SIM_DEVICE_DIR/links.out" shown
    done
    kill -INT "$links_pid"
    wait "$links_pid" 2>/dev/null || true
    new_lines "$SIM_DEVICE_DIR/links.out" shown
  fi

  "$root/sim/device-ctl" stop
  private_bus_stop
  rm -rf "$SIM_DEVICE_DIR"
  unset SIM_DEVICE_DIR
}

translator_device_tour
unset -f translator_device_tour
