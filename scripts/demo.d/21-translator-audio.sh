# The translator's capture and playback, on a private PipeWire with the device's nodes.
# shellcheck shell=bash

translator_audio_tour() {
  local root tmp tools recorder_pid monitor_pid
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  tools="$DEMO_BUILD/audio-translator/tools"

  chapter "Translator: the microphone's capture and the reply on the speaker"
  # shellcheck source=testsupport/bash/private_pipewire.bash
  source "$root/testsupport/bash/private_pipewire.bash" || exit
  if ! private_pipewire_start; then
    say "(no private PipeWire here: is scripts/install-deps done?)"
    return 0
  fi
  # The AAC encoder stand-in of the simulated device, in a registry of the tour's own
  # (exports GST_PLUGIN_PATH and GST_REGISTRY).
  if ! started_piece_start registry "$root/sim/gst/private-registry" --build "$DEMO_BUILD"; then
    private_pipewire_stop
    return 0
  fi
  tmp=$(mktemp -d)

  say "A private PipeWire with the device's microphone and speaker (WirePlumber links them):"
  pw-cli ls Node | sed -n -E 's/.*node.name = "(AudioDevice0[^"]*)"/  \1/p'
  say ""
  say "The wearer speaks (espeak-ng into the microphone) while the always-on capture runs;"
  say "record-audio keeps the capture's buffer after five seconds."
  espeak-ng -v en -w "$tmp/phrase.wav" "Excuse me, where is the train station?"
  "$tools/record-audio" --seconds 5 "$tmp/recording.aac" >"$tmp/record.out" &
  recorder_pid=$!
  private_pipewire_feed "$tmp/phrase.wav"
  wait "$recorder_pid" || say "(the capture failed)"
  show cat "$tmp/record.out"
  say "The buffer is ADTS: every frame MPEG-4 AAC, mono, at the configured 48000 Hz. It never"
  say "holds more than bitrate x 60 / 8 = 32000 x 60 / 8 = 240000 bytes (about a minute)."
  show /usr/bin/python3 "$root/sim/gst/adts.py" "$tmp/recording.aac"

  say ""
  say "The reply (a WAV file from the cloud service) is played on the speaker at the default"
  say "volume 2.0, and captured back from the speaker's monitor."
  espeak-ng -v es -w "$tmp/speech.wav" "La estación de tren está a la derecha."
  sox "$tmp/speech.wav" "$tmp/reply.wav" gain -n -12
  pw-record --target AudioDevice0Output0 -P stream.capture.sink=true --channels 1 \
    "$tmp/monitor.wav" &
  monitor_pid=$!
  # Played only once the monitor is being recorded.
  for _ in $(seq 100); do
    pw-link -l 2>/dev/null | grep -q 'AudioDevice0Output0:monitor' && break
    sleep 0.05
  done
  show "$tools/play-reply" "$tmp/reply.wav"
  kill -INT "$monitor_pid" 2>/dev/null || true
  wait "$monitor_pid" 2>/dev/null || true
  say "Peak amplitude of the reply, and of what the speaker played (sox):"
  printf '  reply:   %s\n  speaker: %s\n' \
    "$(sox "$tmp/reply.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')" \
    "$(sox "$tmp/monitor.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"

  started_piece_stop registry
  private_pipewire_stop
  rm -rf "$tmp"
}

translator_audio_tour
unset -f translator_audio_tour
