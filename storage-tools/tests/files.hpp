// Whole-file reads and writes for the storage tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Moves bytes unchanged and reports no errors: a file that cannot be opened reads as an empty
// string, like an empty file.
inline std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}
