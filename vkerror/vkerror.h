/*
 * libvkerror: GLib's error-reporting calls for programs with or without GLib.
 *
 * The library exports g_clear_error, g_error_new_literal, g_error_new,
 * g_set_error_literal, g_set_error (version node VKERROR_1.0) and
 * g_error_matches (VKERROR_1.1). When GLib is present in the process, every call is
 * passed on to GLib's own function, so an error made here may be freed by GLib's
 * g_error_free and the other way round. Without GLib the library does the work itself
 * with malloc and free.
 *
 * Using it with GLib: include <glib.h> before this header (GLib's declarations then
 * serve) and link libvkerror before GLib ("pkg-config --libs vkerror glib-2.0"), so that
 * the program's calls reach the library rather than GLib directly.
 *
 * Using it without GLib: this header declares GError and the six functions itself. Do
 * not include GLib's headers after it in the same file; they would define GError again.
 *
 * Ownership: every error returned or stored belongs to the caller, who releases it with
 * g_clear_error (or, with GLib, g_error_free). A null message or format is a programming
 * error and ends the process.
 */
#ifndef VKERROR_H
#define VKERROR_H

#if defined(__G_LIB_H__) || defined(__G_ERROR_H__)

/* GLib's own declarations of GError and the six functions are in force. */

#else

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t GQuark;

typedef struct _GError GError;
struct _GError {
  GQuark domain;
  int32_t code;
  char *message;
};

/* Frees *err, if any, and sets *err to null. Does nothing when err is null. */
void g_clear_error(GError **err);

/* A new error holding a copy of message. */
GError *g_error_new_literal(GQuark domain, int code, const char *message);

/* A new error whose message is format expanded with the arguments (printf rules). */
GError *g_error_new(GQuark domain, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Stores a new error holding a copy of message in *err. Does nothing when err is null;
 * when *err already holds an error, reports it on standard error and keeps that one. */
void g_set_error_literal(GError **err, GQuark domain, int code, const char *message);

/* As g_set_error_literal, with a message formatted from format and the arguments. */
void g_set_error(GError **err, GQuark domain, int code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* True when error is not null and has this domain and code. Since VKERROR_1.1. */
int g_error_matches(const GError *error, GQuark domain, int code);

#ifdef __cplusplus
}
#endif

#endif /* GLib present */

#endif /* VKERROR_H */
