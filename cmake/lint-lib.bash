# What the tree's lint checks share (sourced, not run):
#   lint_start NAME TOOL SOURCE-DIR   # skips the check (status 77) when TOOL is missing;
#                                     # then works from the top of SOURCE-DIR
#   lint_files FIND-TEST...           # the tree's files that pass the find(1) tests, each
#                                     # ended by a NUL; build trees, npm's modules and git's
#                                     # own folder are not the tree's files

lint_start() {
  if ! command -v "$2" >/dev/null; then
    echo "$1: skipped: $2 is not installed (scripts/install-deps installs it)"
    exit 77
  fi
  cd "$3" || exit
}

lint_files() {
  find . \( -path ./build -o -name node_modules -o -name .git \) -prune -o -type f \
    \( "$@" \) -print0
}
