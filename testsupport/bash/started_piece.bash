# A simulated piece for shell scripts (sourced, not run), run by its starter program in
# sim/, which prints NAME=value lines once the piece serves and stops it when stopped:
#   started_piece_start NAME STARTER [ARGUMENT]...   # exports each NAME=value it printed
#   started_piece_stop NAME                          # stops the piece, unsets the values
# NAME (a word) tells the pieces of one shell apart.

started_piece_start() {
  local name=$1 fd line printed=()
  shift
  exec {fd}< <(exec "$@" --die-with-parent)
  printf -v "_started_piece_pid_$name" %s "$!"
  while IFS= read -r line <&"$fd"; do
    [[ $line == [A-Za-z_]*=* ]] && printed+=("$line")
  done
  exec {fd}<&-
  if ((${#printed[@]} == 0)); then
    started_piece_stop "$name"
    return 1
  fi
  export "${printed[@]}"
  printf -v "_started_piece_values_$name" '%s ' "${printed[@]%%=*}"
}

started_piece_stop() {
  local pid=_started_piece_pid_$1 values=_started_piece_values_$1
  if [[ -n ${!pid:-} ]]; then
    kill "${!pid}" 2>/dev/null || true
    wait "${!pid}" 2>/dev/null || true
  fi
  # shellcheck disable=SC2086 # the names, one word each
  [[ -z ${!values:-} ]] || unset ${!values}
  unset "$pid" "$values"
  return 0
}
