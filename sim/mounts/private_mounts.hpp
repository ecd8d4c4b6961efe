// A private mount namespace for the calling process: file systems mounted after entering
// it are seen by the process and the programs it starts, and by nobody else. Every
// function returns "" on success or why it failed.
#pragma once

#include <filesystem>
#include <string>

namespace simmounts {

// Why tests that need a private mount namespace are skipped when not run as root.
inline constexpr const char *kNeedsRoot = "needs root for a private mount namespace";

// Enters the namespace once per process (later calls repeat the first answer); without
// root the answer is kNeedsRoot.
std::string enter_private_mounts();

// mount(2) of a file system of the given type (also its source) with the given options.
std::string mount_fs(const std::string &type, const std::filesystem::path &target,
                     const std::string &options);

// Lays an overlay over target whose changes land in upper (with work beside it).
std::string mount_overlay(const std::filesystem::path &target, const std::filesystem::path &upper,
                          const std::filesystem::path &work);

// Shows source at target as well; read_only makes that view read-only.
std::string bind(const std::filesystem::path &source, const std::filesystem::path &target,
                 bool read_only = false);

// Detaches whatever is mounted at target (ignored when nothing is).
void unmount(const std::filesystem::path &target);

}  // namespace simmounts
