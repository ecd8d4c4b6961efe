#!/usr/bin/env bash
# Installs the build into a staging folder and builds a program against the installed
# header and pkg-config file, once without GLib and once with it, as a firmware program
# would be built.
set -euo pipefail
build_dir=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build_dir" --prefix "$stage" >/dev/null
pc_dir=$(dirname "$(find "$stage" -name vkerror.pc)")

cat >"$stage/program.c" <<'C'
#ifdef WITH_GLIB
#include <glib.h>
#endif
#include <stdio.h>
#include <vkerror.h>
int main(void) {
  GError *error = g_error_new(1, 2, "installed %d", 42);
  printf("[%u:%d] %s\n", error->domain, error->code, error->message);
  g_clear_error(&error);
  return error != NULL;
}
C

for variant in plain glib; do
  if [[ $variant == glib ]]; then
    read -ra flags <<<"-DWITH_GLIB $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vkerror glib-2.0)"
  else
    read -ra flags <<<"$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vkerror)"
  fi
  cc -Wall -Wextra -Werror "$stage/program.c" -o "$stage/program-$variant" "${flags[@]}"
  out=$(LD_LIBRARY_PATH=$(dirname "$(find "$stage" -name libvkerror.so.1)") "$stage/program-$variant")
  [[ $out == "[1:2] installed 42" ]] || { echo "$variant: unexpected output: $out" >&2; exit 1; }
done
echo "installed header, library and pkg-config file work with and without GLib"
