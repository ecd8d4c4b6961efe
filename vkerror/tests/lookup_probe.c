/*
 * Runs every call of the error library once in a process whose "GLib" is the recording
 * stand-in linked after the library, and checks who served the calls.
 *   lookup_probe forward   every call must reach the stand-in
 *   lookup_probe own       no call may reach it, and the results must still be right
 */
#include <stdio.h>
#include <string.h>

#include "vkerror.h"

extern int fake_glib_calls;

static int failures;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(int argc, char **argv) {
  if (argc != 2 || (strcmp(argv[1], "forward") != 0 && strcmp(argv[1], "own") != 0)) {
    fprintf(stderr, "usage: %s forward|own\n", argv[0]);
    return 2;
  }
  const int forward = strcmp(argv[1], "forward") == 0;

  GError *literal = g_error_new_literal(1, 1, "literal");
  GError *formatted = g_error_new(1, 2, "formatted %d", 42);
  GError *set_literal = NULL;
  g_set_error_literal(&set_literal, 1, 3, "set literal");
  GError *set_formatted = NULL;
  g_set_error(&set_formatted, 1, 4, "set %d", 13);
  const int matched = g_error_matches(formatted, 1, 2);

  check(literal && literal->code == 1 && strcmp(literal->message, "literal") == 0,
        "g_error_new_literal result");
  check(formatted && formatted->code == 2 && strcmp(formatted->message, "formatted 42") == 0,
        "g_error_new result");
  check(set_literal && set_literal->code == 3 && strcmp(set_literal->message, "set literal") == 0,
        "g_set_error_literal result");
  check(set_formatted && set_formatted->code == 4 && strcmp(set_formatted->message, "set 13") == 0,
        "g_set_error result");
  check(matched, "g_error_matches result");

  g_clear_error(&literal);
  g_clear_error(&formatted);
  g_clear_error(&set_literal);
  g_clear_error(&set_formatted);
  check(!literal && !formatted && !set_literal && !set_formatted, "g_clear_error leaves null");

  /* Five constructions and matches, four frees. */
  const int expected_calls = forward ? 9 : 0;
  if (fake_glib_calls != expected_calls) {
    fprintf(stderr, "FAILED: %d calls reached the stand-in, expected %d\n", fake_glib_calls,
            expected_calls);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
