// What the frame's D-Bus helpers offer the plug-in's own modules beside the exported
// dbus_ functions.
#pragma once

#include <systemd/sd-bus.h>

// Reads one basic value of the given D-Bus type; logs and returns the negative code on
// failure.
int avc_dbus_read_basic(sd_bus_message *message, char type, void *value);
