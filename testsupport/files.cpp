/*
 * Moves whole files to and from strings through binary streams, so that no line ending is
 * translated on the way.
 */
#include "files.hpp"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testsupport
