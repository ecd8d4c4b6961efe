/*
 * GLib's error calls, passed on to GLib when the process holds it and carried out here
 * with the standard allocator when it does not. The choice is made once per process.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The public header declares the calls and GError (GLib's layout, so errors pass freely
 * between GLib and this library); including it lets the compiler hold the definitions
 * below to those declarations. */
#include "vkerror.h"

#define VK_EXPORT __attribute__((visibility("default")))

/* Ends the process on a broken invariant, whatever NDEBUG says: like GLib's allocator,
 * the constructors never hand back null. */
#define vk_check(expr)                                                                             \
  do {                                                                                             \
    if (__builtin_expect(!(expr), 0))                                                              \
      vk_abort(__func__, #expr);                                                                   \
  } while (0)

__attribute__((noreturn, cold)) static void vk_abort(const char *function, const char *expr) {
  fprintf(stderr, "<3>%s: assertion failed: (%s)\n", function, expr);
  abort();
}

/* GLib's functions as found after this library in the symbol lookup order. */
struct glib_table {
  void (*error_free)(GError *error);
  GError *(*error_new_valist)(GQuark domain, int code, const char *format, va_list args);
  GError *(*error_new_literal)(GQuark domain, int code, const char *message);
  void (*set_error_literal)(GError **err, GQuark domain, int code, const char *message);
  int (*error_matches)(const GError *error, GQuark domain, int code);
  bool forwarding;
};

static struct glib_table glib;
static pthread_once_t glib_once = PTHREAD_ONCE_INIT;

static void glib_table_fill(void) {
  /* RTLD_NEXT skips this library's own exports of the same names. */
  *(void **)&glib.error_free = dlsym(RTLD_NEXT, "g_error_free");
  *(void **)&glib.error_new_valist = dlsym(RTLD_NEXT, "g_error_new_valist");
  *(void **)&glib.error_new_literal = dlsym(RTLD_NEXT, "g_error_new_literal");
  *(void **)&glib.set_error_literal = dlsym(RTLD_NEXT, "g_set_error_literal");
  *(void **)&glib.error_matches = dlsym(RTLD_NEXT, "g_error_matches");
  /* Half a GLib would mix two allocators for one kind of record: all or nothing. */
  glib.forwarding = glib.error_free && glib.error_new_valist && glib.error_new_literal &&
                    glib.set_error_literal && glib.error_matches;
}

static const struct glib_table *glib_table_get(void) {
  vk_check(pthread_once(&glib_once, glib_table_fill) == 0);
  return &glib;
}

static GError *vk_error_new_take(GQuark domain, int code, char *message) {
  GError *error = malloc(sizeof *error);
  vk_check(error != NULL);
  error->domain = domain;
  error->code = code;
  error->message = message;
  return error;
}

__attribute__((format(printf, 3, 0))) static GError *
vk_error_new_valist(GQuark domain, int code, const char *format, va_list args) {
  char *message = NULL;
  vk_check(vasprintf(&message, format, args) >= 0);
  return vk_error_new_take(domain, code, message);
}

static GError *vk_error_new_copy(GQuark domain, int code, const char *message) {
  char *copy = strdup(message);
  vk_check(copy != NULL);
  return vk_error_new_take(domain, code, copy);
}

static void vk_error_free(GError *error) {
  free(error->message);
  free(error);
}

/* A second error must not silently replace the first one the caller has not seen yet. */
static bool error_slot_is_free(GError **err) {
  if (err == NULL)
    return false;
  if (*err != NULL) {
    fputs("<3>error: GError already set\n", stderr);
    return false;
  }
  return true;
}

VK_EXPORT void g_clear_error(GError **err) {
  if (err == NULL || *err == NULL)
    return;
  const struct glib_table *t = glib_table_get();
  if (t->forwarding)
    t->error_free(*err);
  else
    vk_error_free(*err);
  *err = NULL;
}

VK_EXPORT GError *g_error_new_literal(GQuark domain, int code, const char *message) {
  vk_check(message != NULL);
  const struct glib_table *t = glib_table_get();
  if (t->forwarding)
    return t->error_new_literal(domain, code, message);
  return vk_error_new_copy(domain, code, message);
}

VK_EXPORT GError *g_error_new(GQuark domain, int code, const char *format, ...) {
  vk_check(format != NULL);
  const struct glib_table *t = glib_table_get();
  va_list args;
  va_start(args, format);
  GError *error = t->forwarding ? t->error_new_valist(domain, code, format, args)
                                : vk_error_new_valist(domain, code, format, args);
  va_end(args);
  return error;
}

VK_EXPORT void g_set_error_literal(GError **err, GQuark domain, int code, const char *message) {
  vk_check(message != NULL);
  if (!error_slot_is_free(err))
    return;
  const struct glib_table *t = glib_table_get();
  if (t->forwarding)
    t->set_error_literal(err, domain, code, message);
  else
    *err = vk_error_new_copy(domain, code, message);
}

VK_EXPORT void g_set_error(GError **err, GQuark domain, int code, const char *format, ...) {
  vk_check(format != NULL);
  if (!error_slot_is_free(err))
    return;
  const struct glib_table *t = glib_table_get();
  va_list args;
  va_start(args, format);
  *err = t->forwarding ? t->error_new_valist(domain, code, format, args)
                       : vk_error_new_valist(domain, code, format, args);
  va_end(args);
}

VK_EXPORT int g_error_matches(const GError *error, GQuark domain, int code) {
  if (error == NULL)
    return 0;
  const struct glib_table *t = glib_table_get();
  if (t->forwarding)
    return t->error_matches(error, domain, code);
  return error->domain == domain && error->code == code;
}
