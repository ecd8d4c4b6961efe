// sonbus-with-schemas: runs a program with a private view of the plug-in schema folder.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "schema_namespace.hpp"

// Changes the mount namespace first and then replaces itself with the program, which keeps the
// view because execvp stays in the same process.
int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "Usage: sonbus-with-schemas SCHEMA_DIR PROGRAM [ARGUMENT]...\n"
                    "Runs PROGRAM in a mount namespace of its own in which "
                    "/usr/share/sonbus/plugin_schemas shows SCHEMA_DIR.\n");
    return 2;
  }
  std::string error;
  if (!schema_namespace_enter(argv[1], error)) {
    fprintf(stderr, "sonbus-with-schemas: %s\n", error.c_str());
    return 1;
  }
  execvp(argv[2], argv + 2);
  // Reached only when execvp failed; 127 is the status shells use for a command not found.
  fprintf(stderr, "sonbus-with-schemas: cannot run %s: %s\n", argv[2], strerror(errno));
  return 127;
}
