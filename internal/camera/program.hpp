// What every command-line program of the firmware does at its start and at its end.
#pragma once

#include <glib.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace camera {

// Takes from the environment the two parts of the locale the programs use, and sets the
// name GLib shows in logs and help texts. The character set (LC_CTYPE): GLib converts
// option values and the text it prints by it, and the plain C locale would turn every UTF-8
// value into a conversion error and every quote of GLib's messages into "?". The language
// of GLib's messages (LC_MESSAGES). Numbers, times and sorting stay those of the C locale,
// so what a program prints reads the same whatever the environment says (a "1,5" where a
// reader expects "1.5" breaks it), and the start loads two of the locale's files instead
// of all of them. Settings text is UTF-8 whatever the locale says, so where the
// environment leaves only ASCII the character handling becomes UTF-8 (when the system
// has that locale).
inline void program_init(const char *name) {
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  const char *ctype = setlocale(LC_CTYPE, nullptr);
  if (ctype == nullptr || strcmp(ctype, "C") == 0 || strcmp(ctype, "POSIX") == 0)
    setlocale(LC_CTYPE, "C.UTF-8");
  g_set_prgname(name);
}

// Whether everything printed to standard output reached it; if not, says so on standard
// error. A result lost on a full disk must not look like success.
inline bool program_output_written() {
  // An earlier failed write leaves only the stream's error mark, and errno long changed.
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout))
    return true;
  const int saved_errno = errno;
  fprintf(stderr, "%s: Cannot write the output%s%s\n", g_get_prgname(), saved_errno ? ": " : "",
          saved_errno ? g_strerror(saved_errno) : "");
  return false;
}

}  // namespace camera
