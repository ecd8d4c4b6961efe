// Skips the running test, with the reason, when the machine cannot give it what it needs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "private_mounts.hpp"

// Moves the test process into its private mount namespace, or skips the test saying why
// (without root: "needs root for a private mount namespace"). Use at the top of a test
// or of SetUp().
#define TESTSUPPORT_NEED_PRIVATE_MOUNTS()                                                          \
  do {                                                                                             \
    if (const std::string refused_ = simmounts::enter_private_mounts(); !refused_.empty())         \
      GTEST_SKIP() << refused_;                                                                    \
  } while (false)
