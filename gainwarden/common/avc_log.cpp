#include "avc_log.hpp"

#include <cstdarg>
#include <cstdio>

#include "avc_guards.hpp"

void avc_log(avc_log_priority priority, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *raw = nullptr;
  const int length = vasprintf(&raw, format, args);
  va_end(args);
  if (length < 0) {
    // Out of memory: the line still goes out, in two writes.
    fprintf(stderr, "<%d>", priority);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    return;
  }
  // Guarded only now: after a failure, what vasprintf left in raw is undefined.
  FreePtr text(raw);
  fprintf(stderr, "<%d>%s", priority, text.get());
}
