/*
 * Answers D-Bus reads and writes of Enabled, with the instance arriving as userdata. A write
 * passes from the message to the variant's back end, then to the settings in memory, the stored
 * settings, the change signal and finally the output gains. Failures up to the save return a bus
 * error; later ones do not.
 */
#include "avc_frame_properties.hpp"

#include "avc_log.hpp"
#include "avc_variant.hpp"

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
  // An unchanged state stops here, with nothing applied, saved or signalled.
  if (state == settings->enabled)
    return 0;

  if (!avc_variant_ops.apply_enabled(settings, state))
    return dbus_set_general_bus_error(path, interface, property, "set", error);

  // Set before saving, since the save is handed these settings.
  settings->enabled = state;
  if (!avc_settings_save(settings)) {
    // What is not stored must not stay in force: the next start would bring the old
    // state back behind the caller's back.
    settings->enabled = !state;
    // The result is not checked: the caller gets an error either way.
    avc_variant_ops.apply_enabled(settings, !state);
    return dbus_set_general_bus_error(path, interface, property, "set", error);
  }

  // The new state is already applied and stored, so a lost signal is only logged.
  if (!dbus_emit_property_change(bus, path, interface, property))
    avc_log(AVC_LOG_ERR, "Unable to emit dbus change %s\n", property);

  // A switch that is on stays on even when the outputs cannot be maximised.
  avc_variant_maximize_outputs(state);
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
