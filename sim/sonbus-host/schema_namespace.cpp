#include "schema_namespace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "private_mounts.hpp"

namespace {

constexpr const char *kShare = "/usr/share";
constexpr const char *kSonbus = "/usr/share/sonbus";
constexpr const char *kSchemas = "/usr/share/sonbus/plugin_schemas";

bool failed(std::string &error, const std::string &what) {
  error = what + ": " + strerror(errno);
  return false;
}

bool make_folder(const char *path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

// Lays a writable overlay over /usr/share whose upper layer lives in memory, so that
// folders made below it never reach the disk.
bool overlay_share(std::string &error) {
  char scratch[] = "/tmp/sonbus-schemas.XXXXXX";
  if (!mkdtemp(scratch))
    return failed(error, "cannot make a scratch folder");
  error = simmounts::mount_fs("tmpfs", scratch, "mode=0700");
  const std::string upper = std::string(scratch) + "/upper";
  const std::string work = std::string(scratch) + "/work";
  if (error.empty() && (!make_folder(upper.c_str()) || !make_folder(work.c_str())))
    failed(error, "cannot make the overlay's folders");
  if (error.empty())
    error = simmounts::mount_overlay(kShare, upper, work);
  // The overlay keeps its layers alive; the scratch folder itself can go.
  simmounts::unmount(scratch);
  rmdir(scratch);
  return error.empty();
}

}  // namespace

bool schema_namespace_enter(const std::string &schema_dir, std::string &error) {
  char source[PATH_MAX];
  if (!realpath(schema_dir.c_str(), source))
    return failed(error, "cannot resolve " + schema_dir);
  error = simmounts::enter_private_mounts();
  if (!error.empty() || !overlay_share(error))
    return false;
  if (!make_folder(kSonbus) || !make_folder(kSchemas))
    return failed(error, std::string("cannot make ") + kSchemas);
  error = simmounts::bind(source, kSchemas);
  return error.empty();
}
