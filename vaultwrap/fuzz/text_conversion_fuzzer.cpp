// libFuzzer target for the hexadecimal and UUID text conversions: valid text converts
// and round-trips; invalid text is refused with a null result and no memory error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vaultwrap.h"

namespace {

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

void ignore_log(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Invalid text makes the conversions log criticals by design.
  g_log_set_default_handler(ignore_log, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *c_text = text.c_str();

  gint32 count = -1, converted_count = -1;
  const bool valid_hex = vaultwrap_is_string_valid_hex(c_text, &count);
  guint8 *bytes = vaultwrap_hex_string_to_binary(c_text, &converted_count);
  if (valid_hex) {
    check(bytes != nullptr && converted_count == count);
    gchar *back = vaultwrap_binary_to_hex_string(bytes, static_cast<guint64>(count));
    check(back != nullptr && g_ascii_strcasecmp(back, c_text) == 0);
    g_free(back);
  } else {
    check(bytes == nullptr && converted_count == 0);
  }
  g_free(bytes);

  gint32 uuid_count = -1;
  guint8 *uuid = vaultwrap_uuid_to_binary(c_text, &uuid_count);
  if (g_uuid_string_is_valid(c_text)) {
    check(uuid != nullptr && uuid_count == VAULTWRAP_UUID_LENGTH);
    gchar *back = vaultwrap_binary_to_uuid_string(uuid);
    check(back != nullptr && g_ascii_strcasecmp(back, c_text) == 0);
    g_free(back);
  } else {
    check(uuid == nullptr && uuid_count == 0);
  }
  g_free(uuid);
  return 0;
}
