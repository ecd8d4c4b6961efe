#include "schema_namespace.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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
  bool ok = mount("tmpfs", scratch, "tmpfs", 0, "mode=0700") == 0;
  if (!ok)
    failed(error, "cannot mount a tmpfs on the scratch folder");
  std::string upper = std::string(scratch) + "/upper";
  std::string work = std::string(scratch) + "/work";
  if (ok && (!make_folder(upper.c_str()) || !make_folder(work.c_str())))
    ok = failed(error, "cannot make the overlay's folders");
  std::string layers = std::string("lowerdir=") + kShare + ",upperdir=" + upper + ",workdir=" + work;
  if (ok && mount("overlay", kShare, "overlay", 0, layers.c_str()) != 0)
    ok = failed(error, std::string("cannot lay an overlay over ") + kShare);
  // The overlay keeps its layers alive; the scratch folder itself can go.
  umount2(scratch, MNT_DETACH);
  rmdir(scratch);
  return ok;
}

}  // namespace

bool schema_namespace_enter(const std::string &schema_dir, std::string &error) {
  char source[PATH_MAX];
  if (!realpath(schema_dir.c_str(), source))
    return failed(error, "cannot resolve " + schema_dir);
  if (unshare(CLONE_NEWNS) != 0)
    return failed(error, "cannot make a mount namespace");
  // Nothing mounted from here on may propagate back to the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed(error, "cannot make the mounts private");
  if (!overlay_share(error))
    return false;
  if (!make_folder(kSonbus) || !make_folder(kSchemas))
    return failed(error, std::string("cannot make ") + kSchemas);
  if (mount(source, kSchemas, nullptr, MS_BIND, nullptr) != 0)
    return failed(error, std::string("cannot bind ") + source + " to " + kSchemas);
  return true;
}
