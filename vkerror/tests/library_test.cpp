// The library's binary interface: soname, file version, dependencies and exports.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "elf_exports.hpp"
#include "process.hpp"

namespace {

using testsupport::run_process;

TEST(VkErrorLibrary, HasItsSonameAndFileVersion) {
  // Programs record the soname when they are linked, so it holds just the 1, while the file name
  // carries the full 1.1.0.
  EXPECT_EQ(testsupport::elf_soname(VKERROR_LIBRARY), "libvkerror.so.1");
  EXPECT_TRUE(std::string(VKERROR_LIBRARY).ends_with("/libvkerror.so.1.1.0")) << VKERROR_LIBRARY;
}

TEST(VkErrorLibrary, DependsOnLibcAlone) {
  if (CAMERA_SANITIZED)
    GTEST_SKIP() << "sanitized builds also depend on the sanitizer runtimes";
  // The whole list is compared, so linking GLib in would fail here; the library looks for it only
  // at run time, through dlsym.
  EXPECT_EQ(testsupport::elf_needed(VKERROR_LIBRARY), std::vector<std::string>{"libc.so.6"});
}

TEST(VkErrorLibrary, ExportsExactlyTheSixFunctionsWithTheirVersionNodes) {
  // Two @ signs mark the default version, the one the linker picks for newly linked programs.
  // Comparing the whole map also catches a helper exported by accident.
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
  EXPECT_EQ(testsupport::exported_symbols(VKERROR_LIBRARY), expected);
}

TEST(VkErrorLibrary, VersionOneOneFollowsOneZero) {
  const auto readelf = run_process({"readelf", "-V", "-W", VKERROR_LIBRARY});
  ASSERT_TRUE(readelf.exited_with(0)) << readelf;
  const std::string &versions = readelf.out;
  // The parent line must directly follow the VKERROR_1.1 entry, so a parent listed under another
  // node does not match.
  EXPECT_TRUE(std::regex_search(
      versions, std::regex(R"(Name: VKERROR_1\.1\s*\n\s*0x\w+: Parent 1: VKERROR_1\.0)")))
      << versions;
}

}  // namespace
