#include "sandbox.hpp"

#include <glib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sandbox {

namespace {

std::string failure(const std::string &what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::string enter() {
  static const std::string state = [] {
    if (geteuid() != 0)
      return std::string("private mounts need root");
    if (unshare(CLONE_NEWNS) < 0)
      return failure("unshare(CLONE_NEWNS)");
    // Without this, mounts made here would propagate back to the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
      return failure("making / private");
    return std::string();
  }();
  return state;
}

std::string mount_fs(const std::string &type, const std::filesystem::path &target,
                     const std::string &options) {
  if (mount(type.c_str(), target.c_str(), type.c_str(), 0, options.c_str()) < 0)
    return failure("mount -t " + type + " " + target.string());
  return {};
}

std::string overlay_etc(const std::filesystem::path &upper, const std::filesystem::path &work,
                        const std::vector<std::string> &private_folders) {
  for (const auto &folder : private_folders) {
    const std::filesystem::path path = upper / folder;
    std::filesystem::create_directories(path);
    // An opaque folder of the upper layer hides the lower layer's folder of that name.
    if (setxattr(path.c_str(), "trusted.overlay.opaque", "y", 1, 0) < 0)
      return failure("marking " + path.string() + " opaque");
  }
  const std::string options =
      "lowerdir=/etc,upperdir=" + upper.string() + ",workdir=" + work.string();
  return mount_fs("overlay", "/etc", options);
}

std::string bind_read_only(const std::filesystem::path &source,
                           const std::filesystem::path &target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) < 0)
    return failure("bind " + source.string());
  if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) < 0) {
    const std::string reason = failure("remount read-only " + target.string());
    umount2(target.c_str(), MNT_DETACH);
    return reason;
  }
  return {};
}

void unmount(const std::filesystem::path &target) {
  umount2(target.c_str(), MNT_DETACH);
}

TempDir::TempDir() {
  gchar *made = g_dir_make_tmp("storage-test-XXXXXX", nullptr);
  path_ = made;
  g_free(made);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace sandbox
