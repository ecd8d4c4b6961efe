/* Preloaded into tav-write-test: writes to the test file fail with EAGAIN, as a busy
 * medium's driver may answer. WRITE_FAULT_EAGAIN lists runs of failures, each run followed
 * by one write that goes through ("5,5": five failures, a write, five failures, then
 * writes as usual). How many failures were injected is written to the file
 * WRITE_FAULT_LOG when the program ends. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

static int injected;
static int run_index;    /* the run of failures being injected */
static int run_injected; /* failures injected in that run so far */

static int is_test_file(int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0)
    return 0;
  target[length] = '\0';
  const char *base = strrchr(target, '/');
  return base != NULL && strcmp(base, "/.testwrite.bin") == 0;
}

SHIM_EXPORT ssize_t write(int fd, const void *buf, size_t count);

ssize_t write(int fd, const void *buf, size_t count) {
  static ssize_t (*real_write)(int, const void *, size_t);
  if (real_write == NULL)
    *(void **)&real_write = dlsym(RTLD_NEXT, "write");

  const char *runs = getenv("WRITE_FAULT_EAGAIN");
  if (runs == NULL || !is_test_file(fd))
    return real_write(fd, buf, count);

  /* The length of the current run, or -1 past the last one. */
  const char *run = runs;
  for (int i = 0; i < run_index && run != NULL; i++) {
    run = strchr(run, ',');
    if (run != NULL)
      run++;
  }
  if (run != NULL && run_injected < atoi(run)) {
    run_injected++;
    injected++;
    errno = EAGAIN;
    return -1;
  }
  if (run != NULL) {
    run_index++;
    run_injected = 0;
  }
  return real_write(fd, buf, count);
}

__attribute__((destructor)) static void report_injected(void) {
  const char *log = getenv("WRITE_FAULT_LOG");
  if (log == NULL)
    return;
  FILE *out = fopen(log, "w");
  if (out != NULL) {
    fprintf(out, "%d\n", injected);
    fclose(out);
  }
}
