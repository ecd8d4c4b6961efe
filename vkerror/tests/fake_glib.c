/*
 * Provides working error functions on malloc and free, each adding one to a shared counter per
 * call. The constructors and the literal setter count inside fake_new, while freeing and matching
 * count for themselves, so no call counts twice. A program that links the library first can read
 * the counter to learn whether its calls were forwarded. Leaving out one function makes the
 * library's dlsym lookup for it return null, and the library then forwards nothing.
 */
#define _GNU_SOURCE
/*
 * A stand-in for GLib's error functions that records every call, to see which calls
 * the error library passes on. Built once with all five functions the library looks
 * for, and once without each one (FAKE_GLIB_WITHOUT_<name>).
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vkerror.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT int fake_glib_calls;

/* Takes ownership of message, which must come from malloc because g_error_free passes it to free. */
static GError *fake_new(GQuark domain, int code, char *message) {
  ++fake_glib_calls;
  GError *error = malloc(sizeof *error);
  error->domain = domain;
  error->code = code;
  error->message = message;
  return error;
}

FAKE_EXPORT void g_error_free(GError *error);
FAKE_EXPORT GError *g_error_new_valist(GQuark domain, int code, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
FAKE_EXPORT void g_set_error_literal(GError **err, GQuark domain, int code, const char *message);
FAKE_EXPORT GError *g_error_new_literal(GQuark domain, int code, const char *message);
FAKE_EXPORT int g_error_matches(const GError *error, GQuark domain, int code);

#ifndef FAKE_GLIB_WITHOUT_g_error_free
void g_error_free(GError *error) {
  ++fake_glib_calls;
  free(error->message);
  free(error);
}
#endif

#ifndef FAKE_GLIB_WITHOUT_g_error_new_valist
GError *g_error_new_valist(GQuark domain, int code, const char *format, va_list args) {
  char *message = NULL;
  if (vasprintf(&message, format, args) < 0)
    abort();
  return fake_new(domain, code, message);
}
#endif

#ifndef FAKE_GLIB_WITHOUT_g_error_new_literal
GError *g_error_new_literal(GQuark domain, int code, const char *message) {
  return fake_new(domain, code, strdup(message));
}
#endif

#ifndef FAKE_GLIB_WITHOUT_g_set_error_literal
/* Writes through err unchecked: the library calls this only after error_slot_is_free has found err
   non-null and *err null. */
void g_set_error_literal(GError **err, GQuark domain, int code, const char *message) {
  *err = fake_new(domain, code, strdup(message));
}
#endif

#ifndef FAKE_GLIB_WITHOUT_g_error_matches
int g_error_matches(const GError *error, GQuark domain, int code) {
  ++fake_glib_calls;
  return error != NULL && error->domain == domain && error->code == code;
}
#endif
