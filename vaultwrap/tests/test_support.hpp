// Helpers shared by the library's tests: hexadecimal text and owned GLib buffers (log
// capture and private folders come from testsupport).
#pragma once

#include <glib.h>

#include <camera/guards.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vaultwrap_test {

using camera::TextPtr;
using BufferPtr = camera::Owned<guint8, g_free>;
using Bytes = std::vector<guint8>;

inline Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<guint8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string to_hex(const guint8 *bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

inline std::string to_hex(const Bytes &bytes) { return to_hex(bytes.data(), bytes.size()); }

}  // namespace vaultwrap_test
