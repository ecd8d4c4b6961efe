// The host functions a plug-in calls, exported from the host executable.
#include "host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>

#define HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// While this is empty, sb_pipewire_set_metadata refuses every call with -EINVAL.
std::string metadata_journal;

// Replaces the file in one step, so that a crash never leaves half a settings file.
int replace_file(const std::string &path, json_t *object) {
  // The temporary file lies beside the target because rename cannot cross file systems. mkstemp
  // fills in the X's in place, so the string then holds the real name.
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0)
    return -errno;
  // The data is synced before the rename, so that after a power cut the name does not lead to
  // unwritten contents.
  int r = json_dumpfd(object, fd, JSON_INDENT(2)) == 0 && write(fd, "\n", 1) == 1 && fsync(fd) == 0
              ? 0
              : -EIO;
  close(fd);
  if (r == 0 && rename(temporary.c_str(), path.c_str()) != 0)
    r = -errno;
  if (r != 0) {
    unlink(temporary.c_str());
    return r;
  }
  // dirname may modify its argument, hence the copy.
  std::string folder = path;
  int dir = open(dirname(folder.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Makes the rename itself durable. The new file is already in place, so a failure here does
    // not change the result.
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace

void host_set_metadata_journal(const std::string &path) { metadata_journal = path; }

// A missing file gives nullptr, but one that exists and is not an object ends the program. The
// caller owns the returned reference.
json_t *host_load_json_file(const std::string &path, const char *what) {
  if (path.empty() || access(path.c_str(), F_OK) != 0)
    return nullptr;
  json_error_t error;
  json_t *object = json_load_file(path.c_str(), 0, &error);
  if (!json_is_object(object)) {
    fprintf(stderr, "sonbus-host: %s %s is not a JSON object: %s\n", what, path.c_str(),
            object ? "another JSON value" : error.text);
    json_decref(object);
    exit(EXIT_FAILURE);
  }
  return object;
}

HOST_EXPORT int sb_plugin_save_settings(sonbus_plugin_host *host, json_t *settings) {
  if (!host || !json_is_object(settings))
    return -EINVAL;
  // Checked on every save, so creating or removing that file switches the failure on and off
  // during a run.
  if (!host->fail_saves_while.empty() && access(host->fail_saves_while.c_str(), F_OK) == 0) {
    fprintf(stderr, "sonbus-host: not storing settings while %s exists\n",
            host->fail_saves_while.c_str());
    return -EIO;
  }
  int r = replace_file(host->settings_path, settings);
  if (r < 0)
    fprintf(stderr, "sonbus-host: cannot store settings in %s: %s\n", host->settings_path.c_str(),
            strerror(-r));
  return r;
}

// The pointer refers to the host's own string: the plug-in must not free it or use it after the
// host is gone.
HOST_EXPORT const char *sb_plugin_get_device_id(sonbus_plugin_host *host) {
  return host ? host->device_id.c_str() : nullptr;
}

HOST_EXPORT const char *sb_plugin_get_io_type(sonbus_plugin_host *host) {
  return host ? host->io_type.c_str() : nullptr;
}

HOST_EXPORT const char *sb_plugin_get_io_id(sonbus_plugin_host *host) {
  return host ? host->io_id.c_str() : nullptr;
}

HOST_EXPORT int sb_pipewire_set_metadata(const char *key, const char *type, const char *value) {
  if (!key || !type || !value || metadata_journal.empty())
    return -EINVAL;
  int fd = open(metadata_journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return -errno;
  // Appends one line per call: key "a", type "b" and value "c" give "a b c".
  int r = dprintf(fd, "%s %s %s\n", key, type, value) < 0 ? -EIO : 0;
  close(fd);
  return r;
}
