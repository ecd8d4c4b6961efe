# A private PipeWire for shell scripts (sourced, not run):
#   source sim/pipewire/private-pipewire.bash
#   private_pipewire_start || exit    # exports XDG_RUNTIME_DIR
#   private_pipewire_feed tone        # or: silence, or a WAV file played once
#   pw-record --target AudioDevice0Input0.Unprocessed mic.wav
#   private_pipewire_stop             # stops the feed and the daemons, removes the folder
# One PipeWire per shell at a time.

_private_pipewire_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

private_pipewire_start() {
  # mktemp -d makes the folder 0700, which PipeWire requires of a runtime folder; it
  # ignores an interrupt, which would leave the folder made but never named.
  _private_pipewire_folder=$(trap '' INT TERM && mktemp -d -t private-pipewire.XXXXXX) || return 1
  export XDG_RUNTIME_DIR=$_private_pipewire_folder
  _private_pipewire_session=
  pipewire -c "$_private_pipewire_here/pipewire.conf" >"$_private_pipewire_folder/pipewire.log" 2>&1 &
  _private_pipewire_daemon=$!
  # WirePlumber gives up when the daemon does not answer yet, so it starts second; its own
  # state (restored stream volumes) stays in the folder too.
  if _private_pipewire_wait_listed '"node.name": "AudioDevice0Input0.Unprocessed"'; then
    XDG_CONFIG_HOME=$_private_pipewire_here XDG_STATE_HOME=$_private_pipewire_folder/state \
      wireplumber >"$_private_pipewire_folder/wireplumber.log" 2>&1 &
    _private_pipewire_session=$!
    # It makes its "default" metadata once its policy is loaded.
    _private_pipewire_wait_listed '"metadata.name": "default"' && return 0
  fi
  echo "private PipeWire: not ready" >&2
  cat "$_private_pipewire_folder"/*.log >&2
  private_pipewire_stop
  return 1
}

# Waits up to 10 s until pw-dump lists the text; fails when a daemon ends first.
_private_pipewire_wait_listed() {
  local pid deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    for pid in $_private_pipewire_daemon ${_private_pipewire_session:-}; do
      kill -0 "$pid" 2>/dev/null || return 1
    done
    [[ $(pw-dump 2>/dev/null) == *"$1"* ]] && return 0
    sleep 0.02
  done
  return 1
}

# private_pipewire_feed tone|silence|FILE.wav: what the microphone hears from now on.
private_pipewire_feed() {
  local source
  case $1 in
  tone) source=(audiotestsrc is-live=true wave=sine freq=440 volume=0.5) ;;
  silence) source=(audiotestsrc is-live=true wave=silence) ;;
  *) source=(filesrc "location=$1" ! wavparse) ;;
  esac
  _private_pipewire_feed_stop
  gst-launch-1.0 -q "${source[@]}" ! audioconvert ! audioresample \
    ! pipewiresink target-object=AudioDevice0Input0.Feed >/dev/null &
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
  local pid
  for pid in ${_private_pipewire_session:-} ${_private_pipewire_daemon:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n ${_private_pipewire_folder:-} ]] && rm -rf "$_private_pipewire_folder"
  unset XDG_RUNTIME_DIR _private_pipewire_daemon _private_pipewire_session _private_pipewire_folder
  return 0
}
