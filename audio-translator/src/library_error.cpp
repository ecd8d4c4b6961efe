#include "library_error.hpp"

#include <gio/gio.h>

void propagate_library_error(GError **dest, GError *src, const char *prefix) {
  if (src == nullptr) {
    g_set_error(dest, G_IO_ERROR, G_IO_ERROR_FAILED, "%sUnknown error", prefix);
    return;
  }
  g_propagate_prefixed_error(dest, src, "%s", prefix);
}
