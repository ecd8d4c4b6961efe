// The AVC plug-in for the automatic volume control inside the PipeWire graph: switched
// and calibrated through PipeWire metadata entries that the host sets on its behalf.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "avc_calibration.hpp"
#include "avc_dbus.hpp"
#include "avc_frame_properties.hpp"
#include "avc_guards.hpp"
#include "avc_instance.hpp"
#include "avc_log.hpp"
#include "avc_variant.hpp"

namespace {

// Used twice below: as the descriptor's name and as the schema that bounds the calibration values.
constexpr const char *kPluginName = "gainwarden:pipewire";
constexpr double kUnchangedWithin = 0.000001;
// The one field whose published value depends on the demo mode (index 0).
constexpr const char *kDemoField = "attenuation_range_db";

struct SwitchEntry {
  const char *group;
  const char *name;
};
// Written in this order when switching, on and off alike.
constexpr SwitchEntry kSwitchEntries[] = {
    {"microphone_reference", "enable"},
    {"gainwarden", "enable"},
    {"microphone_reference", "use_mic_compensation"},
};

// The tolerance is absolute. From 16 upwards neighbouring floats lie more than 0.000001 apart, so
// there only equal values match; near 1 a few neighbours still do. A NaN on either side compares
// false and so counts as changed.
bool unchanged(float a, float b) {
  return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= kUnchangedWithin;
}

// Builds the name of one metadata entry: device "7", group "gainwarden" and name "enable" give
// "AudioDevice7Output0.gainwarden.enable". The caller owns the text and frees it. After a failed
// asprintf the pointer is undefined, hence the explicit null.
char *avc_pipewire_metadata_key(sonbus_plugin_host *host, const char *group, const char *name) {
  const char *device_id = sb_plugin_get_device_id(host);
  char *key = nullptr;
  if (!device_id || !group || !name ||
      asprintf(&key, "AudioDevice%s%s.%s.%s", device_id, "Output0", group, name) < 0) {
    avc_log(AVC_LOG_ERR, "Failed to generate metadata key.\n");
    return nullptr;
  }
  return key;
}

// Sends one value to the back end without touching the instance, so callers decide when the stored
// value changes. With 12 stored at index 0, the high mode sends 0, the low mode -12 and the off
// mode 12; other fields go out as given.
bool avc_pipewire_publish_calibration(avc_settings *settings, int index, float value) {
  if (!settings || index < 0 || static_cast<uint64_t>(index) >= AVC_CALIBRATION_FIELD_COUNT)
    return false;
  // Demo modes change only what the back end receives for the attenuation range; the
  // stored value stays as it is.
  if (index == 0 && settings->demo_mode == AVC_DEMO_MODE_HIGH)
    value = 0;
  else if (index == 0 && settings->demo_mode == AVC_DEMO_MODE_LOW)
    value = -value;

  FreePtr key(
      avc_pipewire_metadata_key(settings->host, "gainwarden", avc_calibration_fields[index].key));
  if (!key)
    return false;
  // Room for 31 characters and the terminator. "%f" spends seven on the point and six decimals,
  // which leaves 24 for sign and whole digits, so 1e30 does not fit.
  char text[32];
  int length = snprintf(text, sizeof text, "%f", static_cast<double>(value));
  // A cut-off number would be a different number: publish nothing instead.
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
    avc_log(AVC_LOG_ERR, "Calibration value %s is too long to publish\n", key.get());
    return false;
  }
  sb_pipewire_set_metadata(key.get(), "Spa:Float", text);
  return true;
}

// Checks the limits first, then skips a value that is already held, then publishes. The instance
// takes the new value only after publishing succeeded, so a refused or failed update leaves the
// old one in place. Storing the settings is left to the caller.
bool avc_pipewire_update_calibration(avc_settings *settings, const char *key, float value) {
  int index = avc_settings_find_calibration_index_by_key(key);
  if (index < 0 || !settings || !settings->calibration)
    return false;
  avc_calibration_value &field = settings->calibration[index];
  if (!avc_calibration_accepts(field, value))
    return false;
  if (unchanged(value, field.value))
    return true;
  if (!avc_pipewire_publish_calibration(settings, index, value))
    return false;
  field.value = value;
  return true;
}

// Switches the entries of kSwitchEntries and, when switching on, sends the calibration as well.
// Switching off leaves the calibration entries as they were last published.
bool avc_pipewire_apply_enabled(avc_settings *settings, bool state) {
  FreePtr keys[std::size(kSwitchEntries)];
  // Every key is built before the first entry is written, so a key that cannot be made ends the
  // call with no switch touched.
  for (size_t i = 0; i < std::size(kSwitchEntries); ++i) {
    keys[i].reset(
        avc_pipewire_metadata_key(settings->host, kSwitchEntries[i].group, kSwitchEntries[i].name));
    if (!keys[i])
      return false;
  }
  for (const FreePtr &key : keys)
    sb_pipewire_set_metadata(key.get(), "Spa:Bool", state ? "true" : "false");
  if (!state)
    return true;

  if (!settings->calibration) {
    avc_log(AVC_LOG_ERR, "PipeWire data is missing\n");
    return false;
  }
  // Goes through the publishing function rather than writing the values directly, so a demo mode
  // in force also holds after switching on again.
  for (uint64_t i = 0; i < AVC_CALIBRATION_FIELD_COUNT; ++i) {
    if (!avc_pipewire_publish_calibration(settings, static_cast<int>(i),
                                          settings->calibration[i].value))
      return false;
  }
  return true;
}

// The calibration callbacks and DemoMode serve only this back end's instances.
avc_settings *avc_pipewire_instance(void *userdata) {
  // Null for a missing instance or one of another back end; the callbacks below answer that with a
  // D-Bus error.
  auto *settings = static_cast<avc_settings *>(userdata);
  return settings && settings->backend == AVC_BACKEND_PIPEWIRE ? settings : nullptr;
}

// One getter for all five calibration properties; the property name picks the field. It reports
// the stored value, so an active demo mode does not show here.
int get_calibration(sd_bus *, const char *path, const char *interface, const char *property,
                    sd_bus_message *reply, void *userdata, sd_bus_error *error) {
  avc_settings *settings = avc_pipewire_instance(userdata);
  int index = avc_settings_find_calibration_index_by_dbus_key(property);
  if (!settings || index < 0 || !settings->calibration ||
      sd_bus_message_append(reply, "d", static_cast<double>(settings->calibration[index].value)) <
          0)
    return dbus_set_general_bus_error(path, interface, property, "get", error);
  return 0;
}

// Order matters: the value is published and taken into the instance, then stored, then announced.
// A failed save undoes the first step, and the change signal goes out only once the value has been
// saved.
int set_calibration(sd_bus *bus, const char *path, const char *interface, const char *property,
                    sd_bus_message *message, void *userdata, sd_bus_error *error) {
  avc_settings *settings = avc_pipewire_instance(userdata);
  int index = avc_settings_find_calibration_index_by_dbus_key(property);
  if (!settings || index < 0)
    return dbus_set_general_bus_error(path, interface, property, "set", error);

  double wire = 0;
  int r = avc_dbus_read_basic(message, 'd', &wire);
  if (r < 0)
    return sd_bus_error_setf(error, AVC_DBUS_ERROR, "Unable to read dbus message: %s",
                             strerror(-r));

  const char *key = avc_calibration_fields[index].key;
  if (!settings->calibration)
    return sd_bus_error_setf(error, AVC_DBUS_ERROR, "Unable to get calibration value: %s", key);

  // The wire carries a double, the instance a float. Narrowing first makes the comparison and the
  // limit check work on the value that would be kept.
  float value = avc_calibration_narrow(wire);
  // Taken before the update overwrites the field, since a failed save needs it to go back.
  float previous = settings->calibration[index].value;
  // Setting the value already held succeeds without publishing, saving or signalling.
  if (unchanged(value, previous))
    return 0;
  if (!avc_pipewire_update_calibration(settings, key, value))
    return sd_bus_error_setf(error, AVC_DBUS_ERROR, "Unable to set calibration value: %s", key);

  if (!avc_settings_save(settings)) {
    avc_log(AVC_LOG_ERR, "Unable to save settings %s\n", key);
    // The instance already holds the new value here, so the same path publishes the old one again
    // and puts it back.
    avc_pipewire_update_calibration(settings, key, previous);
    return dbus_set_general_bus_error(path, interface, property, "set", error);
  }
  // Only logged: the value is already in force and stored, so the caller still gets success.
  if (!dbus_emit_property_change(bus, path, interface, property))
    avc_log(AVC_LOG_ERR, "Unable to emit dbus change %s\n", key);
  return 0;
}

// A mode without a name is reported as an error, not as an empty string.
int get_demo_mode(sd_bus *, const char *path, const char *interface, const char *property,
                  sd_bus_message *reply, void *userdata, sd_bus_error *error) {
  avc_settings *settings = avc_pipewire_instance(userdata);
  const char *name = settings ? avc_settings_demo_mode_to_string(settings->demo_mode) : nullptr;
  if (!name || sd_bus_message_append(reply, "s", name) < 0)
    return dbus_set_general_bus_error(path, interface, property, "get", error);
  return 0;
}

// Changes what the back end receives for the attenuation range by publishing the stored value
// again under the new mode. Nothing is saved, and asking for the current mode does nothing.
int set_demo_mode(sd_bus *bus, const char *path, const char *interface, const char *property,
                  sd_bus_message *message, void *userdata, sd_bus_error *error) {
  avc_settings *settings = avc_pipewire_instance(userdata);
  const char *text = nullptr;
  if (!settings || !dbus_read_string(message, &text))
    return dbus_set_general_bus_error(path, interface, property, "set", error);

  avc_demo_mode mode = AVC_DEMO_MODE_OFF;
  if (!avc_settings_demo_mode_from_string(text, &mode)) {
    avc_log(AVC_LOG_ERR, "Unknown AVC demo mode '%s'\n", text ? text : "<null>");
    return dbus_set_general_bus_error(path, interface, property, "set", error);
  }
  if (mode == settings->demo_mode)
    return 0;

  avc_demo_mode previous = settings->demo_mode;
  // Must precede publishing, because avc_pipewire_publish_calibration reads the mode from the
  // instance to choose between the value, 0 and the negated value.
  settings->demo_mode = mode;
  int index = avc_settings_find_calibration_index_by_key(kDemoField);
  if (index < 0)
    avc_log(AVC_LOG_ERR, "Calibration field '%s' is not registered\n", kDemoField);
  if (index < 0 || !settings->calibration ||
      !avc_pipewire_publish_calibration(settings, index, settings->calibration[index].value)) {
    avc_log(AVC_LOG_ERR, "Unable to set pipewire demo mode\n");
    // Nothing was published under the new mode, so the instance returns to the mode the back end
    // still reflects.
    settings->demo_mode = previous;
    return dbus_set_general_bus_error(path, interface, property, "set", error);
  }

  if (!dbus_emit_property_change(bus, path, interface, property))
    avc_log(AVC_LOG_ERR, "Unable to emit dbus change %s\n", property);
  return 0;
}

// The change flag only declares the signal; the setters above emit it themselves after a real
// change. The other flag lets unprivileged callers write the properties.
constexpr uint64_t kWritable = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE | SD_BUS_VTABLE_UNPRIVILEGED;

// The calibration names must match the dbus_property entries of avc_calibration_fields, because
// the callbacks look the field up by name; one that matches none yields an error on get and set.
// Offset 0 hands the callbacks the registered userdata pointer unchanged.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    AVC_FRAME_VTABLE_PROPERTIES,
    SD_BUS_WRITABLE_PROPERTY("AttenuationRangeDb", "d", get_calibration, set_calibration, 0,
                             kWritable),
    SD_BUS_WRITABLE_PROPERTY("RefMinDb", "d", get_calibration, set_calibration, 0, kWritable),
    SD_BUS_WRITABLE_PROPERTY("AttackDbS", "d", get_calibration, set_calibration, 0, kWritable),
    SD_BUS_WRITABLE_PROPERTY("ReleaseDbS", "d", get_calibration, set_calibration, 0, kWritable),
    SD_BUS_WRITABLE_PROPERTY("GainRatio", "d", get_calibration, set_calibration, 0, kWritable),
    SD_BUS_WRITABLE_PROPERTY("DemoMode", "s", get_demo_mode, set_demo_mode, 0, kWritable),
    SD_BUS_VTABLE_END,
};

const sonbus_plugin_interface kInterface = {AVC_DBUS_INTERFACE, kVtable};

const sonbus_plugin_descriptor kDescriptor = {
    kPluginName,          "gainwarden", "1.0",   avc_instance_create,
    avc_instance_destroy, &kInterface,  nullptr, nullptr,
};

}  // namespace

// The product's defaults are required, so there is always a source to read from. If its flag is
// unreadable, the instance starts switched off and that state is stored. Saving comes before
// applying, so a failed save stops the start before any metadata is written.
const avc_variant avc_variant_ops = {
    .apply_enabled = avc_pipewire_apply_enabled,
    .maximize_outputs = nullptr,
    .create =
        {
            .backend = AVC_BACKEND_PIPEWIRE,
            .calibration_schema = kPluginName,
            .needs_product_config = true,
            .new_without_source = false,
            .flag_unreadable = nullptr,
            .no_source = nullptr,
            .stores_unreadable_flag = true,
            .read_back_end_state = nullptr,
            .back_end_state_unknown = nullptr,
            .stores_before_applying = true,
            .apply_failed = nullptr,
            .save_failed = "Failed to save AVC settings\n",
        },
};

const sonbus_plugin_descriptor *sonbus_declare_plugin(void) { return &kDescriptor; }
