# The drovix AVC plug-in, hosted by the audio mixer stand-in on a private system bus
# beside the DSP control service stand-in and the audio control service stand-in, whose
# outputs the plug-in maximises and unmutes when switched on.
# Sourced by scripts/demo after scripts/demo-lib.sh: root and what the helpers set by name
# come from there.
# shellcheck shell=bash disable=SC2154

chapter "AVC plug-in: libgainwarden:drovix in the audio mixer host"
if avc_setup dx_dir drovix "$root/gainwarden/drovix/gainwarden:drovix_plugin_schema.json"; then
  dx_channels=(/com/vesk/Zelvo/Device0/Output0/Speaker/Out/Channel0
    /com/vesk/Zelvo/Device0/Output0/Speaker/Boost/Channel0)
  dx_seen=0
  # The audio control library's view of the device: one output, two elements.
  cat >"$dx_dir/caps.json" <<'JSON'
{"devices": [{"name": "0", "outputs": [{"name": "0", "groups": [
  {"name": "speaker", "elements": [{"name": "out", "gains": [0, 6, 12]}, {"name": "boost"}]}]}]}]}
JSON

  # dx_calls: the calls the DSP control service received since the last look.
  dx_calls() {
    say "Calls the DSP control service received:"
    if [[ -s $dx_dir/drovix/calls ]]; then
      cat "$dx_dir/drovix/calls"
      rm "$dx_dir/drovix/calls"
    else
      echo "(none)"
    fi
    show cat "$dx_dir/drovix/state"
    say "Writes the audio control service received:"
    tail -n +$((dx_seen + 1)) "$dx_dir/zelvo.record" 2>/dev/null | grep . || echo "(none)"
    dx_seen=$(wc -l <"$dx_dir/zelvo.record" 2>/dev/null || echo 0)
  }

  if private_bus_start; then
    say "A private system bus: DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS"
    say "The DSP control service stand-in starts with its automatic volume control on."
    mkdir "$dx_dir/drovix"
    echo '{"enabled": true}' >"$dx_dir/drovix/state"
    /usr/bin/python3 "$root/sim/dbus/drovix_service.py" "$dx_dir/drovix" >"$dx_dir/drovix.out" &
    dx_service=$!
    wait_for_line "$dx_dir/drovix.out" serving "$dx_service" || say "(the service did not start)"
    dx_zelvo=$(/usr/bin/python3 "$root/sim/dbus/zelvo_service.py" --record "$dx_dir/zelvo.record" \
      --background "${dx_channels[@]}") || say "(the audio control service did not start)"

    say "The host loads the plug-in with neither stored settings nor a product configuration:"
    say "the plug-in asks the service, adopts its state and stores it, sending nothing back;"
    say "since it is on, the outputs are maximised and unmuted."
    ZELVO_CAPS_FILE="$dx_dir/caps.json" \
      avc_host_start "$dx_dir" "$DEMO_BUILD/gainwarden/drovix/libgainwarden:drovix.so" ||
      say "(the host did not start)"

    show "${avc_busctl[@]}" introspect "${avc_object[@]}"
    dx_calls
    show cat "$dx_dir/settings.json"

    say "Switching the automatic volume control off sends Set to the service."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b false
    dx_calls
    show cat "$dx_dir/settings.json"

    say "Switching it on again sends Set, then maximises and unmutes the outputs."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b true
    dx_calls
    show "${avc_busctl[@]}" get-property com.vesk.Zelvo "${dx_channels[0]}" com.vesk.AudioChannel Gain

    say "A service that refuses Set leaves the switch as it was."
    echo '@error' >"$dx_dir/drovix/Set.reply"
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b false
    show "${avc_busctl[@]}" get-property "${avc_object[@]}" Enabled
    dx_calls
    rm "$dx_dir/drovix/Set.reply"

    avc_host_stop "$dx_dir"
    kill -TERM "$dx_service" 2>/dev/null || true
    wait "$dx_service" 2>/dev/null || true
    [[ -n ${dx_zelvo:-} ]] && { kill -TERM "$dx_zelvo" 2>/dev/null || true; }
    private_bus_stop
  fi
  rm -rf "$dx_dir"
  unset -f dx_calls
  unset dx_dir dx_channels dx_seen dx_service dx_zelvo
fi
