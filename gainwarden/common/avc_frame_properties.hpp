// The properties the frame gives every variant: IsExternal, and Enabled, whose setter
// switches the back end through avc_variant_ops.
#pragma once

#include "avc_settings.h"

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
