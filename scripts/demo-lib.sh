# Helpers for the stops of the demo tour (sourced, not run).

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

# show COMMAND [ARGS...]: prints the command as typed, then runs it. A failing command
# is reported, not fatal: the tour goes on.
show() {
  printf '%s$ %s%s\n' "$_bold" "$*" "$_plain"
  local status=0
  "$@" || status=$?
  if ((status != 0)); then
    printf '%s(exit status %d)%s\n' "$_dim" "$status" "$_plain"
  fi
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
