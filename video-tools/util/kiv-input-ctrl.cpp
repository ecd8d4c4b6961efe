// kiv-input-ctrl: not part of this build yet; the entry point says so and fails.
#include "kiv-util.hpp"

#include <cstdio>

int input_ctrl_main(int, char **) {
  fputs("kiv-input-ctrl: not available in this build\n", stderr);
  return 1;
}
