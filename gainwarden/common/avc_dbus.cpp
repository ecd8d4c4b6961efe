// D-Bus helpers shared by the property callbacks of every variant.
#include "avc_dbus.hpp"

#include <cerrno>
#include <cstring>

#include "avc_log.hpp"
#include "avc_settings.h"

// Success is always positive, because 0 is turned into -ENXIO; callers need only test for a
// negative result. The type decides what value must point to.
int avc_dbus_read_basic(sd_bus_message *message, char type, void *value) {
  int r = sd_bus_message_read_basic(message, type, value);
  if (r < 0)
    avc_log(AVC_LOG_ERR, "Unable to read dbus message: %s\n", strerror(-r));
  // A message already read to its end yields 0: nothing was read.
  else if (r == 0) {
    r = -ENXIO;
    avc_log(AVC_LOG_ERR, "Unable to read dbus message: %s\n", strerror(-r));
  }
  return r;
}

bool dbus_read_boolean(sd_bus_message *message, bool *value) {
  if (!value)
    return false;
  // sd-bus writes a 'b' as an int, so reading straight into a bool would write past it.
  int wire = 0;
  if (avc_dbus_read_basic(message, 'b', &wire) < 0)
    return false;
  *value = wire == 1;
  return true;
}

// The string belongs to the message: it must not be freed, and is valid only while the message
// lives.
bool dbus_read_string(sd_bus_message *message, const char **value) {
  if (!value)
    return false;
  return avc_dbus_read_basic(message, 's', value) >= 0;
}

bool dbus_emit_property_change(sd_bus *bus, const char *path, const char *interface,
                               const char *property) {
  // The null ends the variable list of property names.
  int r = sd_bus_emit_properties_changed(bus, path, interface, property, nullptr);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Failed to emit %s changed signal: %s\n", property ? property : "<null>",
            strerror(-r));
    return false;
  }
  return true;
}

// Fills in the error and returns its negative code, so a property callback can return the result
// directly.
int dbus_set_general_bus_error(const char *path, const char *interface, const char *property,
                               const char *verb, sd_bus_error *error) {
  return sd_bus_error_setf(error, AVC_DBUS_ERROR,
                           "Unable to %s property %s in interface %s at path %s", verb, property,
                           interface, path);
}

bool dbus_open_dbus(sd_bus **bus) {
  if (!bus)
    return false;
  // On success the caller owns the connection and has to release it.
  int r = sd_bus_open_system(bus);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to open system bus: %s\n", strerror(-r));
    return false;
  }
  return true;
}

bool dbus_exit_container(sd_bus_message *message) {
  int r = sd_bus_message_exit_container(message);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Failed to exit container: %s\n", strerror(-r));
    return false;
  }
  return true;
}

int dbus_get_is_external(sd_bus *, const char *path, const char *interface, const char *property,
                         sd_bus_message *reply, void *, sd_bus_error *error) {
  // Passed as an int, as "b" expects; the answer is the same for every instance, so userdata is
  // ignored.
  if (sd_bus_message_append(reply, "b", 1) < 0)
    return dbus_set_general_bus_error(path, interface, property, "get", error);
  return 0;
}
