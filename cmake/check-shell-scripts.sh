#!/usr/bin/env bash
# Every shell script of the source tree passes shellcheck: the files named *.sh or *.bash
# and those whose first line runs sh or bash. Build trees, npm's modules and git's own
# folder are not the tree's scripts.
#   check-shell-scripts.sh SOURCE-DIR
set -euo pipefail

if ! command -v shellcheck >/dev/null; then
  echo "check-shell-scripts: skipped: shellcheck is not installed (scripts/install-deps installs it)"
  exit 77
fi
root=$(cd "$1" && pwd)
cd "$root"
scripts=()
while IFS= read -r -d '' file; do
  if [[ $file == *.sh || $file == *.bash ]] ||
    head -n 1 -- "$file" | grep -Eq '^#!.*[/ ](ba)?sh( |$)'; then
    scripts+=("${file#./}")
  fi
done < <(find . \( -path ./build -o -name node_modules -o -name .git \) -prune -o -type f -print0)
((${#scripts[@]})) || { echo "check-shell-scripts: no shell script found under $root" >&2; exit 1; }
# -x follows what the scripts source; their source= directives name paths from the top.
shellcheck -x "${scripts[@]}"
echo "check-shell-scripts: ${#scripts[@]} scripts pass shellcheck"
