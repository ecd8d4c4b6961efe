// tav-write-test: measures the recording medium's write speed, at once (--write-test) or
// when the schedule kept in the storage root says a measurement is due.
#include <getopt.h>
#include <glib.h>

#include <cstdio>

#include <camera/error_text.hpp>
#include <camera/program.hpp>
#include "write_test.hpp"

namespace {

constexpr char kVersion[] = "R2.1.2";
constexpr char kDefaultRootDir[] = "/var/spool/storage/SD_DISK";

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

  if (!g_file_test(rootdir, G_FILE_TEST_EXISTS) && !g_file_test(rootdir, G_FILE_TEST_IS_DIR)) {
    g_warning("Root directory '%s' is not valid", rootdir);
    return 1;
  }

  GError *error = nullptr;
  if (write_test_now) {
    if (!write_test_perform_now(rootdir, &error)) {
      g_warning("Could not perform immediate storage write test: %s", camera::error_message(error));
      g_clear_error(&error);
      return 1;
    }
  } else if (!write_test_perform_scheduled(rootdir, &error)) {
    g_warning("Could not perform scheduled storage write test: %s", camera::error_message(error));
    g_clear_error(&error);
    return 1;
  }
  return 0;
}
