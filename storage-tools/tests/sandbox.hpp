// A private /etc for the storage tests, inside the test process's private mount namespace
// (sim/mounts/private_mounts.hpp), seen by the test and the programs it starts only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sandbox {

// Mounts an overlay over /etc whose changes land in @upper (with @work beside it). Folders
// listed in @private_folders (relative to @upper) hide whatever the machine's /etc holds
// under the same name, so a test sees only its own files there. Returns an empty string or
// the reason for failing.
std::string overlay_etc(const std::filesystem::path &upper, const std::filesystem::path &work,
                        const std::vector<std::string> &private_folders);

}  // namespace sandbox
