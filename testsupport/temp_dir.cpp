#include "temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

TempDir::TempDir(const std::string &prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // Whatever a test mounted below the folder is its own to detach first; what cannot be
  // removed is left rather than ending the test program in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
