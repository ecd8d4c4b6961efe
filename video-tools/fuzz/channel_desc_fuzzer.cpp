// Channel descriptions from the command line: any text either is refused or becomes a
// selector of one entry, named by the text's leading non-digits and numbered by the one or
// two digits after them.
#include "kiv-channel-ctrl.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *desc = text.c_str();
  MapPtr selector(channel_desc_parse(desc));
  const std::size_t name_length = strcspn(desc, "0123456789");
  const bool valid = name_length >= 1 && name_length <= 30 && g_ascii_isdigit(desc[name_length]);
  if (!selector) {
    if (valid)
      __builtin_trap();
    return 0;
  }
  const auto &entries = kiv_map_native_ref(selector.get());
  if (!valid || entries.size() != 1 || entries.begin()->first != std::string(desc, name_length))
    __builtin_trap();
  // The number read independently: the first two digits (or the only one) as decimal text.
  const std::string digits(desc + name_length,
                           strspn(desc + name_length, "0123456789") > 1 ? 2 : 1);
  const auto *number = std::get_if<std::uint32_t>(&entries.begin()->second);
  if (!number || *number != std::stoul(digits))
    __builtin_trap();
  return 0;
}
