// Entry of the translator's test programs: every log message is recorded from the start.
#include <gtest/gtest.h>

#include "log_capture.hpp"

int main(int argc, char **argv) {
  // The local service is reached directly, whatever proxy the developer's shell names;
  // the programs these tests start inherit that.
  for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY"})
    g_unsetenv(name);
  translator_test::log_capture_install();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
