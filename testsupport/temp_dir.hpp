// A private folder for one test, under the system's temporary folder ($TMPDIR when set),
// removed with everything in it when it goes.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
  // prefix names the folder (prefix-XXXXXX), so a leftover says which test made it.
  explicit TempDir(const std::string &prefix = "test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // The path of an entry of the folder (nothing is created).
  std::filesystem::path file(const std::string &name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

}  // namespace testsupport
