#include "library_error.hpp"

#include <gio/gio.h>

void propagate_library_error(GError **dest, GError *src, const char *prefix) {
  if (src == nullptr) {
    // GIO's "failed", as for any failure that the translator's domain has no code for.
    g_set_error(dest, G_IO_ERROR, G_IO_ERROR_FAILED, "%sUnknown error", prefix);
    return;
  }
  g_propagate_prefixed_error(dest, src, "%s", prefix);
}
