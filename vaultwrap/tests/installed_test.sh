#!/usr/bin/env bash
# Installs the build into a staging folder and builds the example caller against the
# installed header and pkg-config file, as a firmware program would be built, then lets
# it encrypt a file and wrap a key.
set -euo pipefail
build_dir=$1
example_source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build_dir" --prefix "$stage" >/dev/null
pc_dir=$(dirname "$(find "$stage" -name vaultwrap.pc)")
lib_dir=$(dirname "$(find "$stage" -name libvaultwrap.so.1)")

read -ra flags <<<"$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vaultwrap)"
cc -Wall -Wextra -Werror "$example_source" -o "$stage/example" "${flags[@]}"

head -c 5000 /dev/zero >"$stage/segment"
key=$(printf '%064d' 7)
out=$(LD_LIBRARY_PATH=$lib_dir "$stage/example" encrypt "$stage/segment" 10 "$key")
nl=$'\n'
[[ $out =~ ^iv\ [0-9A-F]{24}${nl}tag\ [0-9A-F]{32}$ ]] || { echo "unexpected encrypt output: $out" >&2; exit 1; }
if ! cmp -s -n 10 "$stage/segment" /dev/zero || cmp -s "$stage/segment" <(head -c 5000 /dev/zero); then
  echo "the segment was not encrypted from offset 10 on" >&2
  exit 1
fi

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null |
  openssl pkey -pubout -out "$stage/recipient.pem"
out=$(LD_LIBRARY_PATH=$lib_dir "$stage/example" wrap "$stage/recipient.pem" info "$key")
[[ $out =~ ^enc\ 04[0-9A-F]{128}${nl}wrapped\ [0-9A-F]{96}$ ]] || { echo "unexpected wrap output: $out" >&2; exit 1; }
echo "installed header, library and pkg-config file build a working caller"
