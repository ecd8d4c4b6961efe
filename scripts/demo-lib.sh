# Helpers for the stops of the demo tour (sourced, not run).
# Sourced by scripts/demo, which sets root first.
# shellcheck shell=bash disable=SC2154

if [[ -t 1 ]]; then
  _bold=$'\e[1m' _dim=$'\e[2m' _plain=$'\e[0m'
else
  _bold='' _dim='' _plain=''
fi

# chapter TITLE: starts a stop of the tour.
chapter() {
  printf '\n%s== %s ==%s\n' "$_bold" "$1" "$_plain"
}

# say TEXT...: one line of narration.
say() {
  printf '%s%s%s\n' "$_dim" "$*" "$_plain"
}

# _typed WORD: WORD as one would type it in a shell, quoted where it needs quotes.
_typed() {
  if [[ $1 =~ ^[][A-Za-z0-9_@%+=:,./-]+$ ]]; then
    printf '%s' "$1"
  elif [[ $1 != *\'* ]]; then
    printf "'%s'" "$1"
  elif [[ $1 != *[\"\\\$\`]* ]]; then
    printf '"%s"' "$1"
  else
    printf '%q' "$1"
  fi
}

# _typed_line WORD...: the words as one command line to copy.
_typed_line() {
  local line="" word
  for word in "$@"; do
    line+="${line:+ }$(_typed "$word")"
  done
  printf '%s' "$line"
}

# show COMMAND [ARGS...]: prints the command as typed, then runs it. A failing command
# is reported, not fatal: the tour goes on.
show() {
  printf '%s$ %s%s\n' "$_bold" "$(_typed_line "$@")" "$_plain"
  local status=0
  "$@" || status=$?
  if ((status != 0)); then
    printf '%s(exit status %d)%s\n' "$_dim" "$status" "$_plain"
  fi
}

# show_export NAME=VALUE...: prints the export as typed, then exports, so that the commands
# shown after it can be copied together with it.
show_export() {
  local assignment line=""
  for assignment in "$@"; do
    line+=" ${assignment%%=*}=$(_typed "${assignment#*=}")"
    export "${assignment?}"
  done
  printf '%s$ export%s%s\n' "$_bold" "$line" "$_plain"
}

# wait_for_line FILE TEXT PID: waits up to 10 s until FILE holds TEXT (a program saying
# it is ready); fails when the process PID ends first or the time runs out.
wait_for_line() {
  local try
  for ((try = 0; try < 100; try++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# new_lines FILE COUNTER: prints the lines FILE gained since the last call with the same
# COUNTER, the name of a variable holding how many lines were shown already.
new_lines() {
  local -n _shown=$2
  tail -n +$((_shown + 1)) "$1" 2>/dev/null || true
  _shown=$(wc -l <"$1" 2>/dev/null || echo 0)
}

# The stops of the AVC plug-ins talk to the audio mixer host's plug-in object; busctl gets a
# timeout so that a host that hangs cannot stall the tour.
# shellcheck disable=SC2034 # used by the stops
avc_busctl=(busctl --timeout=5)
# shellcheck disable=SC2034
avc_object=(com.vesk.Sonbus /com/vesk/Sonbus/Plugin com.vesk.SonbusPlugin.Gainwarden)

# avc_setup DIR_VAR NAME SCHEMA: prepares a stop that runs an AVC plug-in in the audio mixer
# host. Without root it says the stop is skipped and fails. Otherwise it loads the private
# bus helpers and sets the variable named DIR_VAR to a new folder /tmp/demo-NAME.XXXXXX whose
# schemas/ holds the plug-in's SCHEMA file.
avc_setup() {
  local -n _avc_dir=$1
  if ((EUID != 0)); then
    say "(skipped: needs root, see the start of the tour)"
    return 1
  fi
  # Called as a condition, where errexit is off: a failing step ends the tour itself.
  # shellcheck source=testsupport/bash/private_bus.bash
  source "$root/testsupport/bash/private_bus.bash" || exit
  _avc_dir=$(mktemp -d "/tmp/demo-$2.XXXXXX") || exit
  mkdir "$_avc_dir/schemas" || exit
  cp "$3" "$_avc_dir/schemas/" || exit
}

# avc_host_start DIR PLUGIN [HOST_OPTION...]: starts the audio mixer host
# (sim/sonbus-host/private-mixer) with the plug-in PLUGIN, the schemas, settings and metadata
# journal in DIR (set up by avc_setup) and the given further options (such as
# --product-config FILE), and returns once the host serves; fails if it does not. Its output
# goes to DIR/host/sonbus-host.log, what its starter says to DIR/host.err.
avc_host_start() {
  local dir=$1 plugin=$2
  shift 2
  started_piece_start mixer "$root/sim/sonbus-host/private-mixer" --dir "$dir/host" \
    --build "$DEMO_BUILD" --schemas "$dir/schemas" \
    --plugin "$plugin" \
    --settings "$dir/settings.json" \
    "$@" \
    --metadata-journal "$dir/metadata.journal" 2>>"$dir/host.err"
}

# avc_host_stop DIR: stops the host of DIR, then shows the plug-in's own diagnostics.
avc_host_stop() {
  started_piece_stop mixer
  say "The plug-in's own diagnostics:"
  grep '^<' "$1/host/sonbus-host.log" || say "(none)"
}
