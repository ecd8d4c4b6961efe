// Errors of the device's libraries handed on to the translator's callers.
#pragma once

#include <glib.h>

// Moves src (a library's error) to dest with prefix before its message. A library that
// failed without an error still gives dest one, reading "<prefix>Unknown error".
void propagate_library_error(GError **dest, GError *src, const char *prefix);
