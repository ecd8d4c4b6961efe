// The names of the demo modes, as DemoMode shows and takes them.
#include "avc_settings.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

struct DemoModeName {
  const char *name;
  avc_demo_mode mode;
};
// The order must follow the enum's values: avc_settings_demo_mode_to_string indexes by the mode,
// while the reverse lookup searches.
constexpr DemoModeName kDemoModeNames[] = {
    {"off", AVC_DEMO_MODE_OFF},
    {"high", AVC_DEMO_MODE_HIGH},
    {"low", AVC_DEMO_MODE_LOW},
};

}  // namespace

bool avc_settings_demo_mode_from_string(const char *text, avc_demo_mode *mode) {
  if (!text || !mode)
    return false;
  for (const DemoModeName &entry : kDemoModeNames) {
    if (strcmp(text, entry.name) == 0) {
      *mode = entry.mode;
      return true;
    }
  }
  return false;
}

const char *avc_settings_demo_mode_to_string(avc_demo_mode mode) {
  // Unsigned, a negative mode becomes huge (-1 turns into 4294967295), so the single comparison
  // below refuses both ends.
  auto index = static_cast<uint32_t>(mode);
  if (index >= std::size(kDemoModeNames))
    return nullptr;
  return kDemoModeNames[index].name;
}
