/*
 * Errors released by scope guards: each error variable is cleaned up when its block
 * ends, in reverse order of creation, whichever way the block is left.
 * Built twice: with GLib (the guard is GLib's g_autoptr, which calls g_error_free) and
 * without it (the guard calls g_clear_error).
 */
#include "example_steps.h"

#ifdef VKERROR_EXAMPLE_WITH_GLIB
#define SCOPED_ERROR g_autoptr(GError)
#else
#define SCOPED_ERROR __attribute__((cleanup(g_clear_error))) GError *
#endif

int main(void) {
  SCOPED_ERROR error_literal = g_error_new_literal(EXAMPLE_DOMAIN, 1, "g_error_new_literal");
  example_print(error_literal);

  SCOPED_ERROR error_new = g_error_new(EXAMPLE_DOMAIN, 2, "g_error_new %d", 42);
  example_print(error_new);

  SCOPED_ERROR error_set_literal = NULL;
  g_set_error_literal(&error_set_literal, EXAMPLE_DOMAIN, 3, "g_set_error_literal");
  example_print(error_set_literal);

  SCOPED_ERROR error_set = NULL;
  g_set_error(&error_set, EXAMPLE_DOMAIN, 4, "g_set_error %d", 13);
  example_print(error_set);

  SCOPED_ERROR error_initial = g_error_new_literal(EXAMPLE_DOMAIN, 5, "error_initial");
  example_print(error_initial);
  /* The variable must be empty again before it can take the next error. */
  g_clear_error(&error_initial);
  g_set_error_literal(&error_initial, EXAMPLE_DOMAIN, 6, "error_reused");
  example_print(error_initial);

  SCOPED_ERROR error_match = g_error_new_literal(EXAMPLE_DOMAIN, 7, "error_match");
  if (g_error_matches(error_match, EXAMPLE_DOMAIN, 7))
    example_print(error_match);

  SCOPED_ERROR manual = g_error_new_literal(EXAMPLE_DOMAIN, 8, "manual");
  example_print(manual);
  g_clear_error(&manual);

  return 0;
}
