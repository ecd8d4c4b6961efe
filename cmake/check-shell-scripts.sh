#!/usr/bin/env bash
# Every shell script of the source tree passes shellcheck: the files named *.sh or *.bash
# and those whose first line runs sh or bash.
#   check-shell-scripts.sh SOURCE-DIR
set -euo pipefail

# shellcheck source=cmake/lint-lib.bash
source "$(dirname "${BASH_SOURCE[0]}")/lint-lib.bash"
lint_start check-shell-scripts shellcheck "$1"
scripts=()
while IFS= read -r -d '' file; do
  if [[ $file == *.sh || $file == *.bash ]] ||
    head -n 1 -- "$file" | grep -Eq '^#!.*[/ ](ba)?sh( |$)'; then
    scripts+=("${file#./}")
  fi
done < <(lint_files -true)
((${#scripts[@]})) || { echo "check-shell-scripts: no shell script found under $1" >&2; exit 1; }
# -x follows what the scripts source; their source= directives name paths from the top.
shellcheck -x "${scripts[@]}"
echo "check-shell-scripts: ${#scripts[@]} scripts pass shellcheck"
