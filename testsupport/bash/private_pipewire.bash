# A private PipeWire for shell scripts (sourced, not run; sim/pipewire/private-pipewire):
#   source testsupport/bash/private_pipewire.bash
#   private_pipewire_start || exit    # exports XDG_RUNTIME_DIR
#   private_pipewire_feed tone        # or: silence, or a WAV file played once
#   pw-record --target AudioDevice0Input0.Unprocessed mic.wav
#   private_pipewire_stop             # stops the feed and the daemons, removes the folder
# One PipeWire per shell at a time.

_private_pipewire_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=testsupport/bash/started_piece.bash
source "$_private_pipewire_root/testsupport/bash/started_piece.bash"

private_pipewire_start() {
  # PipeWire clients prefer these to XDG_RUNTIME_DIR: left set, they would reach another
  # PipeWire.
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
  started_piece_start pipewire "$_private_pipewire_root/sim/pipewire/private-pipewire"
}

# private_pipewire_feed tone|silence|FILE.wav: what the microphone hears from now on.
private_pipewire_feed() {
  _private_pipewire_feed_stop
  "$_private_pipewire_root/sim/pipewire/feed-microphone" "$1" >/dev/null &
  _private_pipewire_feed=$!
}

_private_pipewire_feed_stop() {
  if [[ -n ${_private_pipewire_feed:-} ]]; then
    kill "$_private_pipewire_feed" 2>/dev/null || true
    wait "$_private_pipewire_feed" 2>/dev/null || true
  fi
  unset _private_pipewire_feed
}

private_pipewire_stop() {
  _private_pipewire_feed_stop
  started_piece_stop pipewire
}
