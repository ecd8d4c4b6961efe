// What a shared object offers its users, read with readelf: its name for the dynamic
// linker, the libraries it needs and the symbols it exports.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The symbols the file defines for other objects (global or weak, default visibility),
// as "name" or "name@@VERSION", each with its type ("FUNC", "OBJECT"; a version node
// itself shows as an "OBJECT" named after the node). Throws when readelf fails.
std::map<std::string, std::string> exported_symbols(const std::string &path);

// The DT_SONAME of the file, "" when it has none.
std::string elf_soname(const std::string &path);

// The DT_NEEDED entries of the file, in order.
std::vector<std::string> elf_needed(const std::string &path);

}  // namespace testsupport
