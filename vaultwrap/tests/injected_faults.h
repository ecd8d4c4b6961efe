/* Fault injection by interposition into the calls the library makes on files and into
 * OpenSSL's random generator: the test executable defines these functions, so the
 * dynamic linker binds the library's calls to them; unarmed, they forward to the real
 * ones. */
#ifndef VAULTWRAP_INJECTED_FAULTS_H
#define VAULTWRAP_INJECTED_FAULTS_H

#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum fault_call {
  FAULT_WRITE,
  FAULT_PREAD,
  FAULT_PWRITE,
  FAULT_FSYNC,
  FAULT_FSTAT,
  FAULT_MKSTEMP,
  FAULT_RANDOM, /* RAND_priv_bytes fails with a queued OpenSSL error */
};

/* Which file a fault hits: the staging file the library made, or a given descriptor. */
#define FAULT_ON_TEMP_FILE (-2)

struct fault {
  enum fault_call call;
  int fd;            /* a descriptor, or FAULT_ON_TEMP_FILE */
  int at_call;       /* the n-th matching call (from 1) is hit */
  bool from_then_on; /* every matching call from the n-th on is hit */
  ssize_t transfer;  /* >= 0: the call transfers only this many bytes; < 0: it fails */
  int error;         /* errno of a failing call */
};

void faults_arm(const struct fault *fault);
void faults_reset(void);
/* The staging files made since the last reset, and how many. */
int faults_temp_file_count(void);
const char *faults_temp_file_path(int index);

#ifdef __cplusplus
}
#endif

#endif
