/*
 * Formats a GError, prints its message, "disk 2 full", and clears it.
 */
#include <stdio.h>

#include <vkerror.h>

int main(void) {
  GError *error = NULL;
  g_set_error(&error, 7, 3, "disk %d full", 2);
  puts(error->message);
  g_clear_error(&error);
  return 0;
}
