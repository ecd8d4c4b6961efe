// The stored settings: the flag read from them, and the object handed to the host to
// store.
#include "avc_settings.h"

#include "avc_guards.hpp"

bool avc_settings_read_enabled(json_t *settings, bool *enabled) {
  if (!settings || !enabled)
    return false;
  // Older firmware stored the flag as "gainwarden_enabled".
  json_t *member = json_object_get(settings, "enabled");
  if (!member)
    member = json_object_get(settings, "gainwarden_enabled");
  if (!json_is_boolean(member))
    return false;
  *enabled = json_is_true(member);
  return true;
}

bool avc_settings_save(avc_settings *settings) {
  if (!settings)
    return false;
  JsonPtr object(json_object());
  if (!object || json_object_set_new(object.get(), "enabled", json_boolean(settings->enabled)) != 0)
    return false;
  if (settings->calibration && !avc_settings_serialize_calibration(settings, object.get()))
    return false;
  return sb_plugin_save_settings(settings->host, object.get()) == 0;
}
