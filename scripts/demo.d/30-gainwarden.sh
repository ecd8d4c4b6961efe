# The PipeWire AVC plug-in, hosted by the audio mixer stand-in on a private system bus.

chapter "AVC plug-in: libgainwarden:pipewire in the audio mixer host"
if ((EUID != 0)); then
  say "Skipped: the host needs root for its private view of the schema folder."
else
  # shellcheck source=sim/dbus/private-bus.bash
  source "$root/sim/dbus/private-bus.bash"
  gw_dir=$(mktemp -d /tmp/demo-gainwarden.XXXXXX)
  mkdir "$gw_dir/schemas"
  cp "$root/gainwarden/pipewire/gainwarden:pipewire_plugin_schema.json" "$gw_dir/schemas/"
  gw_busctl=(busctl --timeout=5)
  gw_object=(com.vesk.Sonbus /com/vesk/Sonbus/Plugin com.vesk.SonbusPlugin.Gainwarden)
  gw_seen=0

  # gw_journal: the metadata entries the host set since the last call.
  gw_journal() {
    say "PipeWire metadata set by the host:"
    new_lines "$gw_dir/metadata.journal" gw_seen
  }

  if private_bus_start; then
    say "A private system bus: DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS"
    say "The host loads the plug-in with the product's default configuration and no stored settings."
    "$DEMO_BUILD/sim/sonbus-host/sonbus-with-schemas" "$gw_dir/schemas" \
      "$DEMO_BUILD/sim/sonbus-host/sonbus-host" \
      --plugin "$DEMO_BUILD/gainwarden/pipewire/libgainwarden:pipewire.so" \
      --settings "$gw_dir/settings.json" \
      --product-config "$root/sim/sonbus-host/gainwarden-pipewire-product.json" \
      --metadata-journal "$gw_dir/metadata.journal" >"$gw_dir/host.out" 2>"$gw_dir/host.err" &
    gw_host=$!
    wait_for_line "$gw_dir/host.out" serving "$gw_host" || true

    show "${gw_busctl[@]}" introspect "${gw_object[@]}"
    gw_journal
    show cat "$gw_dir/settings.json"

    say "Switching the automatic volume control off writes the three switches only."
    show "${gw_busctl[@]}" set-property "${gw_object[@]}" Enabled b false
    gw_journal
    show cat "$gw_dir/settings.json"

    say "Switching it on again publishes the switches and all five calibration values."
    show "${gw_busctl[@]}" set-property "${gw_object[@]}" Enabled b true
    gw_journal

    say "Demo mode \"low\" publishes the attenuation range negated; the stored value stays."
    show "${gw_busctl[@]}" set-property "${gw_object[@]}" DemoMode s low
    show "${gw_busctl[@]}" set-property "${gw_object[@]}" AttenuationRangeDb d 9
    gw_journal
    show "${gw_busctl[@]}" get-property "${gw_object[@]}" AttenuationRangeDb
    show cat "$gw_dir/settings.json"
    show "${gw_busctl[@]}" set-property "${gw_object[@]}" DemoMode s off
    gw_journal

    say "A value above the schema's maximum (40 dB) is refused; nothing is published or stored."
    show "${gw_busctl[@]}" set-property "${gw_object[@]}" AttenuationRangeDb d 55
    gw_journal
    show cat "$gw_dir/settings.json"

    kill -TERM "$gw_host" 2>/dev/null || true
    wait "$gw_host" 2>/dev/null || true
    say "The plug-in's own diagnostics:"
    grep '^<' "$gw_dir/host.err" || say "(none)"
    private_bus_stop
  fi
  rm -rf "$gw_dir"
  unset -f gw_journal
  unset gw_dir gw_busctl gw_object gw_seen gw_host
fi
