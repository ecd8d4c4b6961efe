// The library's binary interface: soname and exports.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "process.hpp"

namespace {

using testsupport::run_process;

TEST(VaultwrapLibrary, HasItsSonameAndExportsOnlyItsCInterface) {
  EXPECT_TRUE(std::string(VAULTWRAP_LIBRARY).ends_with("/libvaultwrap.so.1.0.0")) << VAULTWRAP_LIBRARY;
  auto dynamic = run_process({"readelf", "-d", "-W", VAULTWRAP_LIBRARY});
  ASSERT_TRUE(dynamic.exited_with(0)) << dynamic;
  EXPECT_NE(dynamic.out.find("Library soname: [libvaultwrap.so.1]"), std::string::npos);

  auto symbols = run_process({"readelf", "--dyn-syms", "-W", VAULTWRAP_LIBRARY});
  ASSERT_TRUE(symbols.exited_with(0)) << symbols;
  std::set<std::string> defined;
  const std::regex defined_line(R"(^\s*\d+: \S+\s+\d+ \w+\s+(GLOBAL|WEAK)\s+DEFAULT\s+\d+ (\S+)$)");
  std::istringstream lines(symbols.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, defined_line))
      defined.insert(m[2]);
  }
  const std::set<std::string> expected{
      "vaultwrap_generate_random_bytes", "vaultwrap_binary_to_hex_string",
      "vaultwrap_is_string_valid_hex",   "vaultwrap_hex_string_to_binary",
      "vaultwrap_uuid_to_binary",        "vaultwrap_binary_to_uuid_string",
      "vaultwrap_generate_uuid",         "vaultwrap_encrypt_file",
      "vaultwrap_encrypt_cek_with_hpke",
  };
  EXPECT_EQ(defined, expected);
}

}  // namespace
