#!/usr/bin/env bash
# Every C and C++ source of the tree is laid out as .clang-format says (clang-format-14):
# the files named *.c, *.cpp, *.h and *.hpp. To lay a file out: clang-format-14 -i FILE
#   check-format.sh SOURCE-DIR
set -euo pipefail

# shellcheck source=cmake/lint-lib.bash
source "$(dirname "${BASH_SOURCE[0]}")/lint-lib.bash"
lint_start check-format clang-format-14 "$1"
sources=()
while IFS= read -r -d '' file; do
  sources+=("${file#./}")
done < <(lint_files -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp')
((${#sources[@]})) || { echo "check-format: no C or C++ source found under $1" >&2; exit 1; }
clang-format-14 --dry-run --Werror "${sources[@]}"
echo "check-format: ${#sources[@]} sources are laid out as .clang-format says"
