#!/usr/bin/env bash
# A build that leaves deliverables out looks for none of the libraries only they use:
#  - without the translator: neither GStreamer nor libsoup, and no translator targets;
#  - the error library alone: none of the other deliverables' libraries.
#
#   check-deliverable-selection.sh <source dir> [cmake args...]
set -euo pipefail

source_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-deliverable-selection: $*" >&2
  exit 1
}

# configure <name> [cmake args...]: a plain configure (no tests), its cache in <name>/.
configure() {
  local name=$1
  shift
  cmake -S "$source_dir" -B "$work/$name" "$@" >"$work/$name.log" 2>&1 ||
    fail "the $name configure failed: $(cat "$work/$name.log")"
}

# found <name>: the libraries that configure looked up and found.
found() {
  sed -n 's/^\([A-Z_]*\)_FOUND:INTERNAL=1$/\1/p' "$work/$1/CMakeCache.txt" | sort -u | tr '\n' ' '
}

configure no-translator -DCAMERA_WITH_TRANSLATOR=OFF "$@"
libraries=$(found no-translator)
for library in GST GST_APP SOUP; do
  [[ " $libraries" != *" $library "* ]] || fail "without the translator, $library was looked up"
done
! grep -q 'tav_config' "$work/no-translator/build.ninja" || fail "without the translator, its targets are there"

others=()
for deliverable in VAULTWRAP TRANSLATOR GAINWARDEN VIDEO_TOOLS STORAGE_TOOLS CONF_YUL_MANAGER; do
  others+=("-DCAMERA_WITH_$deliverable=OFF")
done
configure vkerror-alone "${others[@]}" "$@"
libraries=$(found vkerror-alone)
for library in GST SOUP JANSSON ALSA CRYPTO SYSTEMD; do
  [[ " $libraries" != *" $library "* ]] || fail "the error library alone looked up $library"
done
echo "check-deliverable-selection: a build without a deliverable needs none of its libraries"
