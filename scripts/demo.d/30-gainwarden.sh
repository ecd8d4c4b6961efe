# The PipeWire AVC plug-in, hosted by the audio mixer stand-in on a private system bus.
# Sourced by scripts/demo after scripts/demo-lib.sh: root and what the helpers set by name
# come from there, and the variables handed to the helpers by name are read there.
# shellcheck shell=bash disable=SC2034,SC2154

chapter "AVC plug-in: libgainwarden:pipewire in the audio mixer host"
if avc_setup gw_dir gainwarden "$root/gainwarden/pipewire/gainwarden:pipewire_plugin_schema.json"; then
  gw_seen=0

  # gw_journal: the metadata entries the host set since the last call.
  gw_journal() {
    say "PipeWire metadata set by the host:"
    new_lines "$gw_dir/metadata.journal" gw_seen
  }

  if private_bus_start; then
    say "A private system bus: DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS"
    say "The host loads the plug-in with the product's default configuration and no stored settings."
    avc_host_start "$gw_dir" "$DEMO_BUILD/gainwarden/pipewire/libgainwarden:pipewire.so" \
      --product-config "$root/sim/sonbus-host/gainwarden-pipewire-product.json" || true

    show "${avc_busctl[@]}" introspect "${avc_object[@]}"
    gw_journal
    show cat "$gw_dir/settings.json"

    say "Switching the automatic volume control off writes the three switches only."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b false
    gw_journal
    show cat "$gw_dir/settings.json"

    say "Switching it on again publishes the switches and all five calibration values."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b true
    gw_journal

    say "Demo mode \"low\" publishes the attenuation range negated; the stored value stays."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" DemoMode s low
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" AttenuationRangeDb d 9
    gw_journal
    show "${avc_busctl[@]}" get-property "${avc_object[@]}" AttenuationRangeDb
    show cat "$gw_dir/settings.json"
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" DemoMode s off
    gw_journal

    say "A value above the schema's maximum (40 dB) is refused; nothing is published or stored."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" AttenuationRangeDb d 55
    gw_journal
    show cat "$gw_dir/settings.json"

    avc_host_stop "$gw_dir"
    private_bus_stop
  fi
  rm -rf "$gw_dir"
  unset -f gw_journal
  unset gw_dir gw_seen
fi
