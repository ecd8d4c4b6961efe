// Inside the plug-in: what the frame's modules share with each other and with the
// variant compiled beside them. Nothing here is exported.
#pragma once

#include <camera/guards.hpp>

#include "avc_log.hpp"
#include "avc_settings.h"

// Reads one basic value of the given D-Bus type; logs and returns the negative code on
// failure.
int avc_dbus_read_basic(sd_bus_message *message, char type, void *value);

// Narrows a number to a calibration value (beyond the float range: infinite).
float avc_calibration_narrow(double number);
// Whether a value lies within the field's bounds, both included.
bool avc_calibration_accepts(const avc_calibration_value &field, float number);

// What a variant adds to the frame. Each plug-in defines exactly one of these.
struct avc_variant {
  // Brings the back end to the given state; false leaves the instance unchanged.
  bool (*apply_enabled)(avc_settings *settings, bool state);
  // Run after switching on, when the variant maximises the output gains; else null.
  bool (*maximize_outputs)();
};
extern const avc_variant avc_variant_ops;

// The getter and setter of Enabled, the same in every variant but for avc_variant_ops.
int avc_frame_get_enabled(sd_bus *bus, const char *path, const char *interface,
                          const char *property, sd_bus_message *reply, void *userdata,
                          sd_bus_error *error);
int avc_frame_set_enabled(sd_bus *bus, const char *path, const char *interface,
                          const char *property, sd_bus_message *value, void *userdata,
                          sd_bus_error *error);

// The properties every variant starts its vtable with, in this order.
#define AVC_FRAME_VTABLE_PROPERTIES                                                                \
  SD_BUS_PROPERTY("IsExternal", "b", dbus_get_is_external, 0, SD_BUS_VTABLE_PROPERTY_CONST),       \
      SD_BUS_WRITABLE_PROPERTY("Enabled", "b", avc_frame_get_enabled, avc_frame_set_enabled, 0,    \
                               SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE | SD_BUS_VTABLE_UNPRIVILEGED)

// The interface of a variant whose only properties are the frame's.
extern const sonbus_plugin_interface avc_frame_interface;

// Releases an instance that a variant's create made, with its calibration values if it
// has any; every variant's descriptor names it as destroy.
void avc_settings_destroy(void *instance);
using AvcSettingsPtr = camera::Owned<avc_settings, avc_settings_destroy>;

using JsonPtr = camera::Owned<json_t, json_decref>;
using FreePtr = camera::Owned<char, free>;
