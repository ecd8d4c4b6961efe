/* Preloaded into a program under test in place of GLib's g_usleep: each pause is
 * appended to the file named by KIV_TEST_SLEEP_LOG (one line of microseconds) and
 * returns at once, so a wait of seconds is checked in no time. */
#include <glib.h>

#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) void g_usleep(gulong microseconds) {
  const char *path = getenv("KIV_TEST_SLEEP_LOG");
  FILE *log = path ? fopen(path, "a") : NULL;
  if (!log)
    return;
  fprintf(log, "%lu\n", microseconds);
  fclose(log);
}
