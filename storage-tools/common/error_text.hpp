// What the storage tools print for a failed call.
#pragma once

#include <glib.h>

// The error's text, or "Unknown error" when the failing call set no error (or one without
// a message).
inline const char *error_message(const GError *error) {
  return error != nullptr && error->message != nullptr ? error->message : "Unknown error";
}
