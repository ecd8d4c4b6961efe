// kop-add-external-mounter-option: hands one storage device group over to the external
// mounter by setting its "use_external_mounter" key, and leaves a marker once done.
#include <getopt.h>
#include <glib.h>
#include <sys/stat.h>
#include <trelvo.h>

#include <camera/error_text.hpp>

#include <cerrno>

#include <camera/guards.hpp>
#include <camera/program.hpp>

namespace {

constexpr char kConfigPath[] = "/etc/storage/storages.conf";
constexpr char kMarkerPath[] = "/etc/storage/.kop-external-mounter-done";
constexpr char kKey[] = "use_external_mounter";

using camera::ErrorPtr;
using KeyFilePtr = camera::Owned<GKeyFile, g_key_file_unref>;

void print_usage(const char *program, const char *error_text) {
  if (error_text != nullptr)
    g_printerr("\nError: %s\n", error_text);
  g_printerr("\nUsage: %s [opts] -d <device-group>\n\nOptions:\n"
             "  --device-group -d     Storage device group to update\n"
             "  --help         -h     This helpful text\n\n",
             program);
}

// The marker only records that the change was made; failing to write it changes nothing.
void create_marker() {
  GError *error = nullptr;
  if (!g_file_set_contents(kMarkerPath, "", 0, &error)) {
    g_warning("Unable to create marker '%s': %s", kMarkerPath, camera::error_message(error));
    g_clear_error(&error);
  }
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
      print_usage(argv[0], nullptr);
      return 0;
    default:
      print_usage(argv[0], "invalid option");
      return 1;
    }
  }
  if (group == nullptr || optind < argc) {
    print_usage(argv[0], "missing or invalid arguments");
    return 1;
  }

  KeyFilePtr config(g_key_file_new());
  GError *raw_error = nullptr;
  if (!g_key_file_load_from_file(config.get(), kConfigPath, G_KEY_FILE_NONE, &raw_error)) {
    ErrorPtr error(raw_error);
    g_printerr("Unable to load '%s': %s\n", kConfigPath, camera::error_message(error.get()));
    return 1;
  }

  if (!g_key_file_has_group(config.get(), group)) {
    g_printerr("Storage group '%s' not found in '%s'\n", group, kConfigPath);
    return 1;
  }

  // A missing or unreadable key counts as false.
  if (g_key_file_get_boolean(config.get(), group, kKey, nullptr)) {
    create_marker();
    return 0;
  }
  g_key_file_set_boolean(config.get(), group, kKey, TRUE);

  struct stat st {};
  if (stat(kConfigPath, &st) < 0) {
    const int saved_errno = errno;
    g_printerr("Unable to get permissions for '%s': %s\n", kConfigPath, g_strerror(saved_errno));
    return 1;
  }
  const guint mode = st.st_mode & 0xfff;

  gsize length = 0;
  raw_error = nullptr;
  camera::TextPtr contents(g_key_file_to_data(config.get(), &length, &raw_error));
  if (!contents) {
    ErrorPtr error(raw_error);
    g_printerr("Unable to serialize '%s': %s\n", kConfigPath, camera::error_message(error.get()));
    return 1;
  }

  raw_error = nullptr;
  if (!trelvo_set_file_contents_with_sync_mode(kConfigPath, contents.get(),
                                               static_cast<gssize>(length), mode, &raw_error)) {
    ErrorPtr error(raw_error);
    g_printerr("Unable to update '%s': %s\n", kConfigPath, camera::error_message(error.get()));
    return 1;
  }

  create_marker();
  return 0;
}
