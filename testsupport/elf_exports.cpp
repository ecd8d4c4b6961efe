/*
 * Runs readelf on a shared object and picks its text output apart line by line with regular
 * expressions. The soname and needed libraries come from the dynamic section, the exports from the
 * dynamic symbol table.
 */
#include "elf_exports.hpp"

#include <regex>
#include <sstream>
#include <stdexcept>

#include "process.hpp"

namespace testsupport {
namespace {

std::string readelf(const std::string &flag, const std::string &path) {
  // -W stops readelf from wrapping or shortening long lines; the patterns need each entry whole on
  // one line.
  const auto result = run_process({"readelf", flag, "-W", path});
  if (!result.exited_with(0)) {
    std::ostringstream why;
    why << "readelf " << flag << " " << path << ": " << result;
    throw std::runtime_error(why.str());
  }
  return result.out;
}

// Every first group of the pattern over the lines of text.
std::vector<std::string> matches(const std::string &text, const std::regex &pattern) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, pattern))
      found.push_back(m[1]);
  }
  return found;
}

}  // namespace

std::map<std::string, std::string> exported_symbols(const std::string &path) {
  // "  15: 00000000000014d0   285 FUNC    GLOBAL DEFAULT   13 g_error_new@@VKERROR_1.0"
  // Undefined symbols (section UND) are what the file uses, not what it offers.
  const std::regex defined(
      R"(^\s*\d+: \S+\s+\d+ (\w+)\s+(GLOBAL|WEAK)\s+DEFAULT\s+(\d+|ABS) (\S+)$)");
  // The sample line above gives symbols["g_error_new@@VKERROR_1.0"] = "FUNC": group 4 is the name
  // with its version, group 1 the type. The version is part of the key, so two versions of one
  // name stay apart.
  std::map<std::string, std::string> symbols;
  std::istringstream lines(readelf("--dyn-syms", path));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, defined))
      symbols[m[4]] = m[1];
  }
  return symbols;
}

std::string elf_soname(const std::string &path) {
  const auto found =
      matches(readelf("-d", path), std::regex(R"(\(SONAME\)\s+Library soname: \[(.*)\])"));
  return found.empty() ? std::string() : found.front();
}

std::vector<std::string> elf_needed(const std::string &path) {
  return matches(readelf("-d", path), std::regex(R"(\(NEEDED\)\s+Shared library: \[(.*)\])"));
}

}  // namespace testsupport
