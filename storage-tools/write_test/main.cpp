// tav-write-test: measures the recording medium's write speed, at once (--write-test) or
// when the schedule kept in the storage root says a measurement is due.
#include <getopt.h>
#include <glib.h>

#include <cstdarg>
#include <cstdio>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>
#include <camera/program.hpp>

#include "write_test.hpp"

namespace {

constexpr char kVersion[] = TAV_WRITE_TEST_VERSION;
constexpr char kDefaultRootDir[] = "/var/spool/storage/SD_DISK";

// The help, and the refusal of a command line with its error line first. A refusal is
// reported here and not through fail(): its line belongs to the usage text on standard
// error as operators know it, not to the log.
void print_usage(const char *program, const char *error_text) {
  fprintf(stderr, "TAV SD/eMMC storage write performance test %s\n", kVersion);
  if (error_text != nullptr)
    fprintf(stderr, "\nError: %s\n", error_text);
  fprintf(stderr,
          "\nUsage: %s [options]\n\nOptions:\n"
          "  --root-dir    -r     SD/eMMC storage root (default %s)\n"
          "  --write-test  -W     Perform immediate storage write test\n"
          "  --help        -h     This message\n\n",
          program, kDefaultRootDir);
}

int fail(const char *format, ...) G_GNUC_PRINTF(1, 2);

// The program's one way out of a failure: a warning in the log, without a log domain, and
// the status 1 that scripts and the timer unit check.
int fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  g_logv(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, format, args);
  va_end(args);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  static const struct option options[] = {
      {"root-dir", required_argument, nullptr, 'r'},
      {"write-test", no_argument, nullptr, 'W'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  camera::program_init("tav-write-test");
  const char *rootdir = kDefaultRootDir;
  bool write_test_now = false;

  // The usage text reports bad options; getopt's own message would come on top of it.
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, "r:Wh", options, nullptr)) != -1) {
    switch (option) {
    case 'r':
      rootdir = optarg;
      break;
    case 'W':
      write_test_now = true;
      break;
    case 'h':
      print_usage(argv[0], nullptr);
      return 0;
    default:
      print_usage(argv[0], "Invalid option");
      return 1;
    }
  }

  g_message("TAV SD/eMMC storage write test");

  if (!g_file_test(rootdir, G_FILE_TEST_EXISTS) && !g_file_test(rootdir, G_FILE_TEST_IS_DIR))
    return fail("Root directory '%s' is not valid", rootdir);

  camera::ErrorPtr error;
  if (write_test_now) {
    if (!write_test_perform_now(rootdir, camera::out(error)))
      return fail("Could not perform immediate storage write test: %s",
                  camera::error_message(error.get()));
  } else if (!write_test_perform_scheduled(rootdir, camera::out(error))) {
    return fail("Could not perform scheduled storage write test: %s",
                camera::error_message(error.get()));
  }
  return 0;
}
