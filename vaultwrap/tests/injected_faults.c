/*
 * Puts itself between the library and the system's functions: each exported wrapper asks hit()
 * whether the armed fault applies, then fails, goes on with a shortened length, or forwards to the
 * next definition of its name. A test arms one fault, runs the library, reads the recorded staging
 * paths and resets. The state is static and has no lock, so the count of matching calls relies on
 * one thread at a time. The define must precede the includes, because RTLD_NEXT and struct stat64
 * depend on it.
 */
#define _GNU_SOURCE
#include "injected_faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <glib.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))
#define MAX_TEMP_FILES 8

static struct fault armed;
static bool is_armed;
static int matching_calls;
static int temp_fd = -1;
static char temp_paths[MAX_TEMP_FILES][64];
static int temp_count;

/* Keeps temp_fd and the recorded paths, so a fault armed after the staging file was made can still
   hit it. */
void faults_arm(const struct fault *fault) {
  armed = *fault;
  is_armed = true;
  matching_calls = 0;
}

void faults_reset(void) {
  is_armed = false;
  temp_fd = -1;
  temp_count = 0;
}

int faults_temp_file_count(void) { return temp_count; }

const char *faults_temp_file_path(int index) {
  return index < temp_count ? temp_paths[index] : NULL;
}

/* Whether this call is hit; a hit call fails, or shrinks *length. */
static bool hit(enum fault_call call, int fd, size_t *length) {
  if (!is_armed || armed.call != call)
    return false;
  /* Creating a file and drawing random bytes have no descriptor to compare. The test for fd < 0
     keeps a call on descriptor -1 from matching temp_fd while no staging file exists. */
  if (call != FAULT_MKSTEMP && call != FAULT_RANDOM &&
      (armed.fd == FAULT_ON_TEMP_FILE ? fd != temp_fd || fd < 0 : fd != armed.fd))
    return false;
  matching_calls++;
  /* With at_call 3, calls 1 and 2 pass and 3 is hit; 4 passes again unless from_then_on is set. */
  if (matching_calls != armed.at_call && !(armed.from_then_on && matching_calls > armed.at_call))
    return false;
  /* A short transfer returns false so that the real call runs with the smaller length: with
     transfer 5, a length of 100 becomes 5 and a length of 3 stays 3. Calls without a length, such
     as fsync, fail whatever transfer says. */
  if (armed.transfer >= 0 && length != NULL) {
    if ((size_t)armed.transfer < *length)
      *length = (size_t)armed.transfer;
    return false;
  }
  return true;
}

/* RTLD_NEXT skips the definitions here. Calling the function by its plain name would recurse into
   the wrapper. */
#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

EXPORTED ssize_t write(int fd, const void *buf, size_t n) {
  if (hit(FAULT_WRITE, fd, &n)) {
    errno = armed.error;
    return -1;
  }
  return REAL(write)(fd, buf, n);
}

static ssize_t faulty_pread(int fd, void *buf, size_t n, off_t offset) {
  if (hit(FAULT_PREAD, fd, &n)) {
    errno = armed.error;
    return -1;
  }
  /* A length cut to 0 reads as the end of the file. */
  return n == 0 ? 0 : REAL(pread)(fd, buf, n, offset);
}

static ssize_t faulty_pwrite(int fd, const void *buf, size_t n, off_t offset) {
  if (hit(FAULT_PWRITE, fd, &n)) {
    errno = armed.error;
    return -1;
  }
  return REAL(pwrite)(fd, buf, n, offset);
}

/* The plain and the 64 names are both defined, because glibc's large-file support can bind a
   caller to either. */
EXPORTED ssize_t pread(int fd, void *buf, size_t n, off_t offset) {
  return faulty_pread(fd, buf, n, offset);
}
EXPORTED ssize_t pread64(int fd, void *buf, size_t n, off_t offset) {
  return faulty_pread(fd, buf, n, offset);
}
EXPORTED ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset) {
  return faulty_pwrite(fd, buf, n, offset);
}
EXPORTED ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset) {
  return faulty_pwrite(fd, buf, n, offset);
}

EXPORTED int fsync(int fd) {
  if (hit(FAULT_FSYNC, fd, NULL)) {
    errno = armed.error;
    return -1;
  }
  return REAL(fsync)(fd);
}

EXPORTED int fstat(int fd, struct stat *st) {
  if (hit(FAULT_FSTAT, fd, NULL)) {
    errno = armed.error;
    return -1;
  }
  return REAL(fstat)(fd, st);
}

EXPORTED int fstat64(int fd, struct stat64 *st) {
  if (hit(FAULT_FSTAT, fd, NULL)) {
    errno = armed.error;
    return -1;
  }
  return REAL(fstat64)(fd, st);
}

/* Records every staging file, so that tests can check it is gone afterwards. */
EXPORTED gint g_mkstemp_full(gchar *tmpl, gint flags, gint mode) {
  if (hit(FAULT_MKSTEMP, -1, NULL)) {
    errno = armed.error;
    return -1;
  }
  int fd = REAL(g_mkstemp_full)(tmpl, flags, mode);
  /* The real call has filled in the template by now, so tmpl holds the final path. After eight
     files temp_fd still follows the newest, but no more paths are recorded. */
  if (fd >= 0 && strncmp(tmpl, "/tmp/encrypt_", 13) == 0) {
    temp_fd = fd;
    if (temp_count < MAX_TEMP_FILES)
      g_strlcpy(temp_paths[temp_count++], tmpl, sizeof temp_paths[0]);
  }
  return fd;
}

EXPORTED int RAND_priv_bytes(unsigned char *buf, int num) {
  if (hit(FAULT_RANDOM, -1, NULL)) {
    /* Callers learn the reason from OpenSSL's error queue, not from errno, so armed.error plays no
       part here. */
    ERR_raise(ERR_LIB_RAND, RAND_R_GENERATE_ERROR);
    return 0;
  }
  return REAL(RAND_priv_bytes)(buf, num);
}
