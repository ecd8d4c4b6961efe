// What the applets assume of the video platform beyond the functions of its header: the
// codes of its error domain that the applets raise themselves, the layout of the
// resolutions block, and the typed lookup in a map's native container. Everything else
// comes from <kiv.h> under the names the platform documents.
#pragma once

#include <kiv.h>

#include <camera/guards.hpp>

#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

// Codes of the platform's error domain, kiv_error_quark().
inline constexpr gint kiv_error_code_invalid_argument = 3;
inline constexpr gint kiv_error_code_not_supported = 5;

struct KivSize {
  guint32 width;
  guint32 height;
};

// Takes over the block that kiv_channel_get_resolutions returns (nullptr for none), releases it
// with g_free and returns its pairs in order. The block is a 64-bit count followed by that
// many pairs of 32-bit width and height.
inline std::vector<KivSize> kiv_resolutions_take(void *block) {
  const camera::Owned<void, g_free> owned(block);
  std::vector<KivSize> sizes;
  if (!block)
    return sizes;
  const auto *bytes = static_cast<const unsigned char *>(block);
  std::uint64_t count = 0;
  std::memcpy(&count, bytes, sizeof count);
  const unsigned char *pairs = bytes + sizeof count;
  sizes.reserve(count);
  for (std::uint64_t i = 0; i < count; i++) {
    KivSize size;
    std::memcpy(&size.width, pairs + i * 2 * sizeof(guint32), sizeof(guint32));
    std::memcpy(&size.height, pairs + (i * 2 + 1) * sizeof(guint32), sizeof(guint32));
    sizes.push_back(size);
  }
  return sizes;
}

// The value stored under key when it is stored with exactly the type T, else nullptr: the
// platform lends the map's ordered key-to-value container, whose values name their type.
// Lent like the container: valid while the map lives and is not changed.
template <class T> const T *kiv_map_native_lookup(KivMap *map, const char *key) {
  const auto &entries = kiv_map_native_ref(map);
  const auto it = entries.find(key);
  return it == entries.end() ? nullptr : std::get_if<T>(&it->second);
}
