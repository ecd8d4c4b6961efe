// Entry of the translator's test programs: every log message is recorded from the start.
#include <gtest/gtest.h>

#include "log_capture.hpp"

int main(int argc, char **argv) {
  translator_test::log_capture_install();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
