# The codec-mixer AVC plug-in, hosted by the audio mixer stand-in on a private system bus,
# switching the simulated codec's controls through the real alsa-lib and maximising the
# device's outputs through the audio control service.
# Sourced by scripts/demo after scripts/demo-lib.sh: root and what the helpers set by name
# come from there, and the variables handed to the helpers by name are read there.
# shellcheck shell=bash disable=SC2034,SC2154

chapter "AVC plug-in: libgainwarden:ak7755 in the audio mixer host"
if avc_setup ak_dir gainwarden-ak7755 "$root/gainwarden/ak7755/gainwarden:ak7755_plugin_schema.json"; then
  ak_channel=/com/vesk/Zelvo/Device0/Output0/Speaker
  ak_seen=0
  # The simulated codec (sim/alsa) and the device's outputs (sim/libzelvo), for every
  # process started below.
  export ALSA_CONFIG_PATH="$DEMO_BUILD/sim/alsa/asound.conf"
  export SIM_CODEC_STATE="$ak_dir/codec.state"
  export ZELVO_CAPS_FILE="$ak_dir/zelvo-caps.json"
  printf '%s\n' "CRAM VCE Control = Off" "CRAM RX Boost = 12" "CRAM RX AGC Release Max = 6" \
    "CRAM RXIN Gain = 0" >"$SIM_CODEC_STATE"
  cat >"$ZELVO_CAPS_FILE" <<'CAPS'
{"devices": [{"name": "0", "outputs": [{"name": "0", "groups": [
  {"name": "speaker", "elements": [{"name": "out", "gains": [0, 6, 12]}, {"name": "boost"}]}]}]}]}
CAPS

  # ak_codec: the codec's controls as amixer shows them.
  ak_codec() {
    show amixer -D audiosource0 sget 'CRAM VCE Control'
    show amixer -D audiosource0 sget 'CRAM RXIN Gain'
  }
  # ak_outputs: what the audio control service was asked to do since the last call.
  ak_outputs() {
    say "Output channels written through com.vesk.Zelvo:"
    new_lines "$ak_dir/zelvo.record" ak_seen
  }

  if private_bus_start; then
    say "A private system bus: DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS"
    ak_zelvo=$(/usr/bin/python3 "$root/sim/dbus/zelvo_service.py" --record "$ak_dir/zelvo.record" \
      --background "$ak_channel/Out/Channel0" "$ak_channel/Boost/Channel0")
    say "The codec before the host starts: boost 12 dB, AGC release maximum 6 dB, AVC off."
    show amixer -D audiosource0 contents

    say "The host loads the plug-in with stored settings that hold AVC off."
    echo '{"enabled": false}' >"$ak_dir/settings.json"
    avc_host_start "$ak_dir" "$DEMO_BUILD/gainwarden/ak7755/libgainwarden:ak7755.so" \
      --product-config "$root/sim/sonbus-host/gainwarden-ak7755-product.json" ||
      say "(the host did not start)"
    show "${avc_busctl[@]}" introspect "${avc_object[@]}"
    ak_codec

    say "Switching AVC on: the switch goes On, the input gain drops by the 6 dB the boost"
    say "exceeds the release maximum, and every output is set to its highest gain, unmuted."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b true
    ak_codec
    ak_outputs
    show "${avc_busctl[@]}" get-property com.vesk.Zelvo "$ak_channel/Out/Channel0" com.vesk.AudioChannel Gain
    show "${avc_busctl[@]}" get-property com.vesk.Zelvo "$ak_channel/Out/Channel0" com.vesk.AudioChannel Mute
    show cat "$ak_dir/settings.json"

    say "Switching AVC off: the switch goes Off and the input gain back to 0 dB; the outputs stay."
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b false
    ak_codec
    ak_outputs
    show cat "$ak_dir/settings.json"

    say "When the codec refuses the switch, the input gain is put back and the write fails."
    echo "fail = CRAM VCE Control" >>"$SIM_CODEC_STATE"
    show "${avc_busctl[@]}" set-property "${avc_object[@]}" Enabled b true
    ak_codec
    show "${avc_busctl[@]}" get-property "${avc_object[@]}" Enabled

    avc_host_stop "$ak_dir"
    kill -TERM "$ak_zelvo" 2>/dev/null || true
    private_bus_stop
  fi
  rm -rf "$ak_dir"
  unset -f ak_codec ak_outputs
  unset ALSA_CONFIG_PATH SIM_CODEC_STATE ZELVO_CAPS_FILE
  unset ak_dir ak_channel ak_seen ak_zelvo
fi
