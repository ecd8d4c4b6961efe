// The library's binary interface: soname and exports.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "elf_exports.hpp"

namespace {

TEST(VaultwrapLibrary, HasItsSonameAndExportsOnlyItsCInterface) {
  EXPECT_TRUE(std::string(VAULTWRAP_LIBRARY).ends_with("/libvaultwrap.so.1.0.0"))
      << VAULTWRAP_LIBRARY;
  // The soname carries the major number alone, while the file name has the full version.
  EXPECT_EQ(testsupport::elf_soname(VAULTWRAP_LIBRARY), "libvaultwrap.so.1");
  const std::map<std::string, std::string> expected{
      {"vaultwrap_generate_random_bytes", "FUNC"}, {"vaultwrap_binary_to_hex_string", "FUNC"},
      {"vaultwrap_is_string_valid_hex", "FUNC"},   {"vaultwrap_hex_string_to_binary", "FUNC"},
      {"vaultwrap_uuid_to_binary", "FUNC"},        {"vaultwrap_binary_to_uuid_string", "FUNC"},
      {"vaultwrap_generate_uuid", "FUNC"},         {"vaultwrap_encrypt_file", "FUNC"},
      {"vaultwrap_encrypt_cek_with_hpke", "FUNC"},
  };
  // The maps must be equal, so a missing function, an extra symbol and a wrong type all fail here.
  // A function added to the interface needs its entry above.
  EXPECT_EQ(testsupport::exported_symbols(VAULTWRAP_LIBRARY), expected);
}

}  // namespace
