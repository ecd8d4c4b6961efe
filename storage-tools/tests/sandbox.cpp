#include "sandbox.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "private_mounts.hpp"

namespace sandbox {

std::string overlay_etc(const std::filesystem::path &upper, const std::filesystem::path &work,
                        const std::vector<std::string> &private_folders) {
  for (const auto &folder : private_folders) {
    const std::filesystem::path path = upper / folder;
    std::filesystem::create_directories(path);
    // An opaque folder of the upper layer hides the lower layer's folder of that name.
    if (setxattr(path.c_str(), "trusted.overlay.opaque", "y", 1, 0) < 0)
      return "marking " + path.string() + " opaque: " + std::strerror(errno);
  }
  return simmounts::mount_overlay("/etc", upper, work);
}

}  // namespace sandbox
