/*
 * Blocks in the default main context until a condition holds, with a one-shot timer that wakes the
 * wait and ends it when time is up.
 */
#include "main_context.hpp"

#include <glib.h>

namespace translator_test {

bool iterate_until(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  bool timed_out = false;
  const guint guard = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool *>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out)
    g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired is already gone, and removing it again would log a critical.
  if (!timed_out)
    g_source_remove(guard);
  return done();
}

}  // namespace translator_test
