// Settings text from the command line: any bytes must either parse into a map or fail
// with an error, and a parsed map must read back the same from its own typed text.
#include "kiv_util.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  ErrorPtr error;
  MapPtr map(parse_settings_text(text.c_str(), camera::out(error)));
  if (!map) {
    if (!error || !error->message)
      __builtin_trap();
    return 0;
  }
  if (error)
    __builtin_trap();
  VariantPtr value(g_variant_ref_sink(kiv_map_to_variant(map.get())));
  TextPtr printed(g_variant_print(value.get(), TRUE));
  MapPtr again(parse_settings_text(printed.get(), nullptr));
  if (!again)
    __builtin_trap();
  VariantPtr value_again(g_variant_ref_sink(kiv_map_to_variant(again.get())));
  if (!g_variant_equal(value.get(), value_again.get()))
    __builtin_trap();
  return 0;
}
