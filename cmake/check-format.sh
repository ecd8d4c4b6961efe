#!/usr/bin/env bash
# Every C and C++ source of the tree is laid out as .clang-format says (clang-format-14):
# the files named *.c, *.cpp, *.h and *.hpp. Build trees, npm's modules and git's own
# folder are not the tree's sources. To lay a file out: clang-format-14 -i FILE
#   check-format.sh SOURCE-DIR
set -euo pipefail

if ! command -v clang-format-14 >/dev/null; then
  echo "check-format: skipped: clang-format-14 is not installed (scripts/install-deps installs it)"
  exit 77
fi
root=$(cd "$1" && pwd)
cd "$root"
sources=()
while IFS= read -r -d '' file; do
  sources+=("${file#./}")
done < <(find . \( -path ./build -o -name node_modules -o -name .git \) -prune -o -type f \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0)
((${#sources[@]})) || { echo "check-format: no C or C++ source found under $root" >&2; exit 1; }
clang-format-14 --dry-run --Werror "${sources[@]}"
echo "check-format: ${#sources[@]} sources are laid out as .clang-format says"
