// Private mounts for the storage tests: the test process moves into a mount namespace of
// its own (as root), so file systems mounted for a test, and an overlay over /etc, are
// seen by the test and the programs it starts and by nobody else.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sandbox {

// Enters the private mount namespace once per process. Returns an empty string, or why
// the machine refuses (the caller skips the test with it).
std::string enter();

// mount(2) with the given options; returns an empty string or the reason for failing.
std::string mount_fs(const std::string &type, const std::filesystem::path &target,
                     const std::string &options);

// Mounts an overlay over /etc whose changes land in @upper (with @work beside it). Folders
// listed in @private_folders (relative to @upper) hide whatever the machine's /etc holds
// under the same name, so a test sees only its own files there.
std::string overlay_etc(const std::filesystem::path &upper, const std::filesystem::path &work,
                        const std::vector<std::string> &private_folders);

// Bind-mounts @source read-only at @target.
std::string bind_read_only(const std::filesystem::path &source,
                           const std::filesystem::path &target);

// Detaches whatever is mounted at @target (ignored when nothing is).
void unmount(const std::filesystem::path &target);

// A fresh folder under the system's temporary folder, removed (after its mounts are
// detached by the owner) when it goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace sandbox
