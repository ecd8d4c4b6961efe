// Whole-file reads and writes of the tests.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The bytes of the file, or "" when it cannot be read (a test then compares against
// what it expected and shows the difference).
std::string read_file(const std::filesystem::path &path);

// Replaces the file's contents with text (bytes as given).
void write_file(const std::filesystem::path &path, const std::string &text);

}  // namespace testsupport
