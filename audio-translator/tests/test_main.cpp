// Entry of the translator's test programs: the local service is reached without a proxy.
#include <gtest/gtest.h>

#include <glib.h>

int main(int argc, char **argv) {
  // The local service is reached directly, whatever proxy the developer's shell names;
  // the programs these tests start inherit that.
  for (const char *name :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    g_unsetenv(name);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
