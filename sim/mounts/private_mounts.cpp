/*
 * Gives the process a mount namespace of its own and mounts, overlays, binds and detaches inside
 * it. The mounting calls do not check for that namespace, so enter_private_mounts must have
 * returned "" first; otherwise a root process changes the mounts of the namespace it started in.
 */
#include "private_mounts.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simmounts {
namespace {

std::string failure(const std::string &what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string enter_private_mounts() {
  // The initialiser runs once, so a failure is remembered as well as a success.
  static const std::string state = [] {
    if (geteuid() != 0)
      return std::string(kNeedsRoot);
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

std::string mount_overlay(const std::filesystem::path &target, const std::filesystem::path &upper,
                          const std::filesystem::path &work) {
  // The present contents of target become the lower layer; overlayfs needs upper and work on one
  // file system.
  return mount_fs("overlay", target,
                  "lowerdir=" + target.string() + ",upperdir=" + upper.string() +
                      ",workdir=" + work.string());
}

std::string bind(const std::filesystem::path &source, const std::filesystem::path &target,
                 bool read_only) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) < 0)
    return failure("bind " + source.string() + " to " + target.string());
  // The kernel ignores MS_RDONLY while creating a bind mount, so read-only takes a second,
  // remounting call.
  if (read_only &&
      mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) < 0) {
    // Built before umount2, which may overwrite errno.
    const std::string reason = failure("remount read-only " + target.string());
    umount2(target.c_str(), MNT_DETACH);
    return reason;
  }
  return {};
}

void unmount(const std::filesystem::path &target) { umount2(target.c_str(), MNT_DETACH); }

}  // namespace simmounts
