// Random bytes, identifiers, and conversions between raw bytes, hexadecimal text and
// UUID text.
#include "vaultwrap.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <camera/guards.hpp>

#include "vaultwrap_private.hpp"

using vaultwrap::BufferPtr;
using vaultwrap::log_prefix;

namespace {

// Longer OpenSSL error texts are cut to this size, terminator included.
constexpr gsize error_text_size = 512;

// Empty results are still real allocations, so that NULL always means failure.
guint8 *alloc_bytes(gsize length) {
  // g_malloc(0) returns NULL, which callers would take for a failure, so a length of 0 still asks
  // for one byte. g_malloc ends the program when memory runs out, so the result needs no check.
  return static_cast<guint8 *>(g_malloc(length > 0 ? length : 1));
}

}  // namespace

guint8 *vaultwrap_generate_random_bytes(guint32 length) {
  BufferPtr bytes(alloc_bytes(length));
  // The generator takes an int count; larger requests are filled in pieces.
  for (guint32 done = 0; done < length;) {
    // A length of 4294967295 is filled in pieces of 2147483647, 2147483647 and 1 bytes. The
    // minimum is taken between unsigned values, so the cast to int cannot overflow.
    const int piece = static_cast<int>(MIN(length - done, static_cast<guint32>(G_MAXINT)));
    if (RAND_priv_bytes(bytes.get() + done, piece) != 1) {
      camera::TextPtr error_text(static_cast<gchar *>(g_malloc0(error_text_size)));
      ERR_error_string_n(ERR_get_error(), error_text.get(), error_text_size);
      g_warning("%sFailed to generate random bytes, error: %s", log_prefix, error_text.get());
      return nullptr;
    }
    done += static_cast<guint32>(piece);
  }
  return bytes.release();
}

gchar *vaultwrap_binary_to_hex_string(const guint8 *bytes, guint64 length) {
  g_return_val_if_fail(bytes != nullptr || length == 0, nullptr);
  // This bound keeps 2 * length + 1 below from wrapping round to a buffer that is too small.
  g_return_val_if_fail(length <= (G_MAXSIZE - 1) / 2, nullptr);

  const gsize text_size = 2 * length + 1;
  camera::TextPtr text(static_cast<gchar *>(g_malloc0(text_size)));
  for (guint64 i = 0; i < length; i++) {
    // Each byte is printed with its terminator into the next two places.
    if (g_snprintf(text.get() + 2 * i, 3, "%02X", static_cast<unsigned int>(bytes[i])) != 2) {
      // The text may encode a key: leave nothing of it behind.
      OPENSSL_cleanse(text.get(), text_size);
      return nullptr;
    }
  }
  return text.release();
}

gboolean vaultwrap_is_string_valid_hex(const gchar *hex_str, gint32 *out_length) {
  g_return_val_if_fail(hex_str != nullptr, FALSE);

  gsize length = 0;
  for (; hex_str[length] != '\0'; length++) {
    if (!g_ascii_isxdigit(hex_str[length]))
      return FALSE;
  }
  // "4F5" is refused for its odd digit count. The second test keeps the narrowing cast below
  // exact.
  if (length % 2 != 0 || length / 2 > static_cast<gsize>(G_MAXINT32))
    return FALSE;
  // Written only once every check has passed, so a refused text leaves the caller's value as it
  // was.
  if (out_length != nullptr)
    *out_length = static_cast<gint32>(length / 2);
  return TRUE;
}

guint8 *vaultwrap_hex_string_to_binary(const gchar *hex_str, gint32 *out_length) {
  // Cleared before the checks, because each of them can return early and a refusal must report 0
  // bytes.
  if (out_length != nullptr)
    *out_length = 0;
  // A local count lets the conversion work when the caller passes no out_length.
  gint32 count = 0;
  g_return_val_if_fail(hex_str != nullptr, nullptr);
  g_return_val_if_fail(vaultwrap_is_string_valid_hex(hex_str, &count), nullptr);

  guint8 *bytes = alloc_bytes(static_cast<gsize>(count));
  for (gint32 i = 0; i < count; i++) {
    // "4F" gives 4 << 4 | 15, which is 79. The check above rules out the -1 that
    // g_ascii_xdigit_value returns for other characters.
    bytes[i] = static_cast<guint8>(g_ascii_xdigit_value(hex_str[2 * i]) << 4 |
                                   g_ascii_xdigit_value(hex_str[2 * i + 1]));
  }
  if (out_length != nullptr)
    *out_length = count;
  return bytes;
}

guint8 *vaultwrap_uuid_to_binary(const gchar *uuid_str, gint32 *out_length) {
  if (out_length != nullptr)
    *out_length = 0;
  g_return_val_if_fail(uuid_str != nullptr, nullptr);
  // The copy into digits has no bounds test of its own and relies on this check: 36 characters
  // less 4 hyphens leave 32, and the terminator fills the 33rd place.
  g_return_val_if_fail(g_uuid_string_is_valid(uuid_str), nullptr);

  // A valid UUID text is 32 hexadecimal digits and four hyphens.
  gchar digits[2 * VAULTWRAP_UUID_LENGTH + 1];
  gsize n = 0;
  for (const gchar *c = uuid_str; *c != '\0'; c++) {
    if (*c != '-')
      digits[n++] = *c;
  }
  digits[n] = '\0';
  // The 32 digits decode to 16 bytes, and this call also sets out_length.
  return vaultwrap_hex_string_to_binary(digits, out_length);
}

gchar *vaultwrap_binary_to_uuid_string(const guint8 *uuid) {
  // Unlike the conversions above, a null argument returns NULL without logging a critical.
  if (uuid == nullptr)
    return nullptr;
  return g_strdup_printf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                         uuid[0], uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7],
                         uuid[8], uuid[9], uuid[10], uuid[11], uuid[12], uuid[13], uuid[14],
                         uuid[15]);
}

guint8 *vaultwrap_generate_uuid(void) {
  return vaultwrap_generate_random_bytes(VAULTWRAP_UUID_LENGTH);
}
