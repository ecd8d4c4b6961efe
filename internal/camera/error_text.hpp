// What every GLib-based program and module shows for a failed call.
#pragma once

#include <glib.h>

namespace camera {

// The error's text, or "Unknown error" when the failing call set no error (or one without
// a message).
inline const char *error_message(const GError *error) {
  return error != nullptr && error->message != nullptr ? error->message : "Unknown error";
}

}  // namespace camera
