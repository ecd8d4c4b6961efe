// The instance's stored settings, the demo-mode names and the Enabled property.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "avc_frame.hpp"

namespace {

struct DemoModeName {
  const char *name;
  avc_demo_mode mode;
};
constexpr DemoModeName kDemoModeNames[] = {
    {"off", AVC_DEMO_MODE_OFF},
    {"high", AVC_DEMO_MODE_HIGH},
    {"low", AVC_DEMO_MODE_LOW},
};

}  // namespace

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
  auto index = static_cast<uint32_t>(mode);
  if (index >= std::size(kDemoModeNames))
    return nullptr;
  return kDemoModeNames[index].name;
}

int avc_frame_get_enabled(sd_bus *, const char *path, const char *interface, const char *property,
                          sd_bus_message *reply, void *userdata, sd_bus_error *error) {
  auto *settings = static_cast<avc_settings *>(userdata);
  if (!settings || sd_bus_message_append(reply, "b", settings->enabled) < 0)
    return dbus_set_general_bus_error(path, interface, property, "get", error);
  return 0;
}

int avc_frame_set_enabled(sd_bus *bus, const char *path, const char *interface,
                          const char *property, sd_bus_message *value, void *userdata,
                          sd_bus_error *error) {
  bool state = false;
  if (!dbus_read_boolean(value, &state))
    return dbus_set_general_bus_error(path, interface, property, "set", error);

  auto *settings = static_cast<avc_settings *>(userdata);
  if (!settings) {
    avc_log(AVC_LOG_ERR, "Settings for avc plugin has not been initialized\n");
    return dbus_set_general_bus_error(path, interface, property, "set", error);
  }
  if (state == settings->enabled)
    return 0;

  if (!avc_variant_ops.apply_enabled(settings, state))
    return dbus_set_general_bus_error(path, interface, property, "set", error);

  settings->enabled = state;
  if (!avc_settings_save(settings)) {
    // What is not stored must not stay in force: the next start would bring the old
    // state back behind the caller's back.
    settings->enabled = !state;
    avc_variant_ops.apply_enabled(settings, !state);
    return dbus_set_general_bus_error(path, interface, property, "set", error);
  }

  if (!dbus_emit_property_change(bus, path, interface, property))
    avc_log(AVC_LOG_ERR, "Unable to emit dbus change %s\n", property);

  if (state && avc_variant_ops.maximize_outputs && !avc_variant_ops.maximize_outputs())
    avc_log(AVC_LOG_ERR, "Failed to maximize output gains after enabling AVC\n");
  return 0;
}

namespace {
const sd_bus_vtable kFrameVtable[] = {
    SD_BUS_VTABLE_START(0),
    AVC_FRAME_VTABLE_PROPERTIES,
    SD_BUS_VTABLE_END,
};
}  // namespace

const sonbus_plugin_interface avc_frame_interface = {AVC_DBUS_INTERFACE, kFrameVtable};

void avc_settings_destroy(void *instance) {
  auto *settings = static_cast<avc_settings *>(instance);
  if (!settings)
    return;
  free(settings->calibration);
  free(settings);
}
