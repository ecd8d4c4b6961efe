// kop-add-external-mounter-option: hands one storage device group over to the external
// mounter by setting its "use_external_mounter" key, and leaves a marker once done.
#include <getopt.h>
#include <glib.h>
#include <sys/stat.h>
#include <trelvo.h>

#include <cerrno>
#include <cstdarg>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>
#include <camera/program.hpp>

namespace {

constexpr char kConfigPath[] = "/etc/storage/storages.conf";
constexpr char kMarkerPath[] = "/etc/storage/.kop-external-mounter-done";
constexpr char kKey[] = "use_external_mounter";

using camera::ErrorPtr;
using KeyFilePtr = camera::Owned<GKeyFile, g_key_file_unref>;

int fail(const char *format, ...) G_GNUC_PRINTF(1, 2);

// The tool's one way of reporting a failure: the message, whole lines as scripts match
// them, on standard error through GLib's printer, and the status 1.
int fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  camera::TextPtr message(g_strdup_vprintf(format, args));
  va_end(args);
  g_printerr("%s", message.get());
  return 1;
}

void print_usage(const char *program) {
  g_printerr("\nUsage: %s [opts] -d <device-group>\n\nOptions:\n"
             "  --device-group -d     Storage device group to update\n"
             "  --help         -h     This helpful text\n\n",
             program);
}

// Refuses the command line: the error, then the usage text.
int fail_usage(const char *program, const char *error_text) {
  fail("\nError: %s\n", error_text);
  print_usage(program);
  return 1;
}

// The marker only records that the change was made, so failing to write it is no failure
// of the tool: a GLib warning rather than fail(), and the exit status stays.
void create_marker() {
  ErrorPtr error;
  if (!g_file_set_contents(kMarkerPath, "", 0, camera::out(error)))
    g_warning("Unable to create marker '%s': %s", kMarkerPath, camera::error_message(error.get()));
}

}  // namespace

int main(int argc, char **argv) {
  static const struct option options[] = {
      {"device-group", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  camera::program_init("kop-add-external-mounter-option");
  const char *group = nullptr;

  // The usage text reports bad options; getopt's own message would come on top of it.
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, "d:h", options, nullptr)) != -1) {
    switch (option) {
    case 'd':
      group = optarg;
      break;
    case 'h':
      print_usage(argv[0]);
      return 0;
    default:
      return fail_usage(argv[0], "invalid option");
    }
  }
  if (group == nullptr || optind < argc)
    return fail_usage(argv[0], "missing or invalid arguments");

  KeyFilePtr config(g_key_file_new());
  ErrorPtr error;
  if (!g_key_file_load_from_file(config.get(), kConfigPath, G_KEY_FILE_NONE, camera::out(error)))
    return fail("Unable to load '%s': %s\n", kConfigPath, camera::error_message(error.get()));

  if (!g_key_file_has_group(config.get(), group))
    return fail("Storage group '%s' not found in '%s'\n", group, kConfigPath);

  // A missing or unreadable key counts as false.
  if (g_key_file_get_boolean(config.get(), group, kKey, nullptr)) {
    create_marker();
    return 0;
  }
  g_key_file_set_boolean(config.get(), group, kKey, TRUE);

  struct stat st {};
  if (stat(kConfigPath, &st) < 0) {
    const int saved_errno = errno;
    return fail("Unable to get permissions for '%s': %s\n", kConfigPath, g_strerror(saved_errno));
  }
  const guint mode = st.st_mode & 0xfff;

  gsize length = 0;
  camera::TextPtr contents(g_key_file_to_data(config.get(), &length, camera::out(error)));
  if (!contents)
    return fail("Unable to serialize '%s': %s\n", kConfigPath, camera::error_message(error.get()));

  if (!trelvo_set_file_contents_with_sync_mode(
          kConfigPath, contents.get(), static_cast<gssize>(length), mode, camera::out(error)))
    return fail("Unable to update '%s': %s\n", kConfigPath, camera::error_message(error.get()));

  create_marker();
  return 0;
}
