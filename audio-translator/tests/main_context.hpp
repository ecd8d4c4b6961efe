// Driving the default main context from a test, as the translator's main loop would.
#pragma once

#include <chrono>
#include <functional>

namespace translator_test {

// Runs the default main context until done() holds or the time is up; returns done().
bool iterate_until(const std::function<bool()> &done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace translator_test
