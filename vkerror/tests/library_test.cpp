// The library's binary interface: soname, file version, dependencies and exports.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "process.hpp"

namespace {

using testsupport::run_process;

std::string readelf(const std::string &flags) {
  auto result = run_process({"readelf", flags, "-W", VKERROR_LIBRARY});
  EXPECT_TRUE(result.exited_with(0)) << result;
  return result.out;
}

TEST(VkErrorLibrary, HasItsSonameAndFileVersion) {
  EXPECT_NE(readelf("-d").find("Library soname: [libvkerror.so.1]"), std::string::npos);
  EXPECT_TRUE(std::string(VKERROR_LIBRARY).ends_with("/libvkerror.so.1.1.0")) << VKERROR_LIBRARY;
}

TEST(VkErrorLibrary, DependsOnLibcAlone) {
  if (CAMERA_SANITIZED)
    GTEST_SKIP() << "sanitized builds also depend on the sanitizer runtimes";
  std::istringstream dynamic(readelf("-d"));
  std::vector<std::string> needed;
  const std::regex needed_line(R"(\(NEEDED\)\s+Shared library: \[(.*)\])");
  for (std::string line; std::getline(dynamic, line);) {
    std::smatch m;
    if (std::regex_search(line, m, needed_line))
      needed.push_back(m[1]);
  }
  EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

TEST(VkErrorLibrary, ExportsExactlyTheSixFunctionsWithTheirVersionNodes) {
  std::istringstream symbols(readelf("--dyn-syms"));
  std::map<std::string, std::string> defined;
  // "  15: 00000000000014d0   285 FUNC    GLOBAL DEFAULT   13 g_error_new@@VKERROR_1.0"
  const std::regex defined_line(R"(^\s*\d+: \S+\s+\d+ (\w+)\s+GLOBAL\s+DEFAULT\s+(\d+|ABS) (\S+)$)");
  for (std::string line; std::getline(symbols, line);) {
    std::smatch m;
    if (std::regex_search(line, m, defined_line))
      defined[m[3]] = m[1];
  }
  const std::map<std::string, std::string> expected{
      {"g_clear_error@@VKERROR_1.0", "FUNC"},
      {"g_error_new_literal@@VKERROR_1.0", "FUNC"},
      {"g_error_new@@VKERROR_1.0", "FUNC"},
      {"g_set_error_literal@@VKERROR_1.0", "FUNC"},
      {"g_set_error@@VKERROR_1.0", "FUNC"},
      {"g_error_matches@@VKERROR_1.1", "FUNC"},
      // The version nodes themselves.
      {"VKERROR_1.0", "OBJECT"},
      {"VKERROR_1.1", "OBJECT"},
  };
  EXPECT_EQ(defined, expected);
}

TEST(VkErrorLibrary, VersionOneOneFollowsOneZero) {
  std::string versions = readelf("-V");
  EXPECT_TRUE(std::regex_search(versions, std::regex(R"(Name: VKERROR_1\.1\s*\n\s*0x\w+: Parent 1: VKERROR_1\.0)")))
      << versions;
}

}  // namespace
