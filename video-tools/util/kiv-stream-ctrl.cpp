// kiv-stream-ctrl: not part of this build yet; the entry point says so and fails.
#include "kiv-util.hpp"

#include <cstdio>

int stream_ctrl_main(int, char **) {
  fputs("kiv-stream-ctrl: not available in this build\n", stderr);
  return 1;
}
