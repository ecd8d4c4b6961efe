/*
 * Errors released by hand at the end of the program, in reverse order of creation.
 * Built twice: with GLib (released with GLib's g_error_free) and without it (released
 * with g_clear_error).
 */
#include "example_steps.h"

static void release(GError **error) {
#ifdef VKERROR_EXAMPLE_WITH_GLIB
  if (*error != NULL)
    g_error_free(*error);
#else
  g_clear_error(error);
#endif
}

int main(void) {
  GError *error_literal = g_error_new_literal(EXAMPLE_DOMAIN, 1, "g_error_new_literal");
  example_print(error_literal);

  GError *error_new = g_error_new(EXAMPLE_DOMAIN, 2, "g_error_new %d", 42);
  example_print(error_new);

  GError *error_set_literal = NULL;
  g_set_error_literal(&error_set_literal, EXAMPLE_DOMAIN, 3, "g_set_error_literal");
  example_print(error_set_literal);

  GError *error_set = NULL;
  g_set_error(&error_set, EXAMPLE_DOMAIN, 4, "g_set_error %d", 13);
  example_print(error_set);

  GError *error_initial = g_error_new_literal(EXAMPLE_DOMAIN, 5, "error_initial");
  example_print(error_initial);
  /* The variable must be empty again before it can take the next error. */
  g_clear_error(&error_initial);
  g_set_error_literal(&error_initial, EXAMPLE_DOMAIN, 6, "error_reused");
  example_print(error_initial);

  GError *error_match = g_error_new_literal(EXAMPLE_DOMAIN, 7, "error_match");
  if (g_error_matches(error_match, EXAMPLE_DOMAIN, 7))
    example_print(error_match);

  GError *manual = g_error_new_literal(EXAMPLE_DOMAIN, 8, "manual");
  example_print(manual);
  g_clear_error(&manual);

  release(&manual);
  release(&error_match);
  release(&error_initial);
  release(&error_set);
  release(&error_set_literal);
  release(&error_new);
  release(&error_literal);
  return 0;
}
