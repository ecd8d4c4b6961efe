// Fuzzes the parsers of outside JSON: the plug-in schema file (loaded from its fixed
// folder, privately mounted) and the stored settings or product configuration read with
// the limits the schema gave. Every input is written to that folder, which lives in memory:
// on a disk, rewriting a file at each input waits for the disk (ext4 flushes a file that is
// truncated and written again when it is closed), ten times what the parsing costs.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <camera/guards.hpp>

#include "avc_guards.hpp"
#include "avc_settings.h"
#include "private_mounts.hpp"
#include "schema_namespace.hpp"

#define FUZZ_EXPORT extern "C" __attribute__((visibility("default")))

FUZZ_EXPORT int sb_plugin_save_settings(sonbus_plugin_host *, json_t *) { return 0; }
FUZZ_EXPORT const char *sb_plugin_get_device_id(sonbus_plugin_host *) { return "0"; }
FUZZ_EXPORT const char *sb_plugin_get_io_type(sonbus_plugin_host *) { return "output"; }
FUZZ_EXPORT const char *sb_plugin_get_io_id(sonbus_plugin_host *) { return "0"; }
FUZZ_EXPORT int sb_pipewire_set_metadata(const char *, const char *, const char *) { return 0; }

namespace {
std::string schema_folder;
std::string schema_path;

void remove_schema_folder() {
  simmounts::unmount(schema_folder);
  std::error_code ignored;
  std::filesystem::remove(schema_folder, ignored);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char folder[] = "/tmp/avc-fuzz-schemas.XXXXXX";
  std::string error = mkdtemp(folder) ? simmounts::enter_private_mounts() : strerror(errno);
  // Mounted in this process's namespace only: elsewhere the folder stays empty.
  if (error.empty())
    error = simmounts::mount_fs("tmpfs", folder, "mode=0700");
  if (!error.empty() || !schema_namespace_enter(folder, error)) {
    fprintf(stderr, "cannot make the private schema folder: %s\n", error.c_str());
    abort();
  }
  schema_folder = folder;
  schema_path = schema_folder + "/fuzz_plugin_schema.json";
  atexit(remove_schema_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  camera::Owned<FILE, fclose> file(fopen(schema_path.c_str(), "wb"));
  if (!file)
    abort();
  fwrite(data, 1, size, file.get());
  // Closed before it is loaded, so that the whole input is in the file.
  file.reset();

  avc_calibration_value values[5] = {};
  avc_settings_load_schema_calibration_limits("fuzz", values);

  JsonPtr object(json_loadb(reinterpret_cast<const char *>(data), size, 0, nullptr));
  avc_settings settings{};
  settings.calibration = values;
  bool enabled;
  avc_settings_read_enabled(object.get(), &enabled);
  avc_settings_parse_calibration(&settings, object.get());
  JsonPtr out(json_object());
  avc_settings_serialize_calibration(&settings, out.get());
  return 0;
}
