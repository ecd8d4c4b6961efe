// kiv-res-finder: not part of this build yet; the entry point says so and fails.
#include "kiv-util.hpp"

#include <cstdio>

int res_finder_main(int, char **) {
  fputs("kiv-res-finder: not available in this build\n", stderr);
  return 1;
}
