# The translator service on the whole simulated camera (scripts/device): a phrase said
# before the session button, the buttons, the requests the cloud received, what the wearer
# saw on the indicator, and the reply captured back from the speaker.
# shellcheck shell=bash

translator_service_tour() {
  local root folder device services capture capture_pid="" peak
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  folder=/tmp/demo-camera.$$
  device=("$root/scripts/device" --dir "$folder")
  # The histories are files of the device services' folder, read without the camera's bus.
  services=("$root/sim/device-ctl" --dir "$folder/services")
  capture=$(mktemp -d /tmp/demo-speaker.XXXXXX) || exit

  chapter "Translator: the service on the whole simulated camera"
  say "scripts/device brings up the camera: a private system bus, PipeWire with the speaker and"
  say "the microphone, the device's services, the cloud service and tav-audio-translator."
  if ! show "${device[@]}" up --build "$DEMO_BUILD"; then
    "${device[@]}" down >/dev/null 2>&1
    rm -rf "$capture"
    return 0
  fi
  # The recorder replaces the subshell, so $! is its own id.
  (eval "$("${device[@]}" env)" &&
    exec pw-record --target AudioDevice0Output0 -P stream.capture.sink=true "$capture/speaker.wav") \
    2>/dev/null &
  capture_pid=$!

  say ""
  say "The wearer speaks, then presses the session button: the session request carries the"
  say "last minute of audio. The device has no address yet, so it waits for one."
  show "${device[@]}" say "Excuse me, I am looking for the train station."
  show "${device[@]}" press session
  show "${device[@]}" wait-for CONNECTING
  show "${device[@]}" address on
  show "${device[@]}" wait-for CAPTURING
  say ""
  say "The session is open and recording; the microphone button ends the recording, which is"
  say "translated, and the reply is played on the speaker:"
  show "${device[@]}" say "Where is the train station?"
  show "${device[@]}" press mic
  show "${device[@]}" wait-for READY 30
  say ""
  show "${device[@]}" status
  say ""
  say "What the wearer saw on the indicator, in order:"
  show "${services[@]}" history
  say "The session button closes the session, and network mode is switched off:"
  show "${device[@]}" press session
  show "${device[@]}" wait-for DISCONNECTED
  show "${services[@]}" history network

  kill "$capture_pid" 2>/dev/null
  wait "$capture_pid" 2>/dev/null || true
  say ""
  say "What the speaker played, recorded back from its monitor (the reply is in there):"
  show soxi -d "$capture/speaker.wav"
  peak=$(sox "$capture/speaker.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
  say "Its loudest sample: ${peak:-unknown} of full scale (silence would be 0)."
  say ""
  show "${device[@]}" down
  rm -rf "$capture"
}

translator_service_tour
unset -f translator_service_tour
