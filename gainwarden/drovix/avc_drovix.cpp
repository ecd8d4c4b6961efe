// The AVC plug-in for the automatic volume control inside the DSP: switched through the
// DSP control service on the system bus, which keeps its own copy of the state.
#include "avc_drovix.h"

#include <cstdio>
#include <cstring>

#include "avc_frame_properties.hpp"
#include "avc_gain_maximiser.h"
#include "avc_guards.hpp"
#include "avc_instance.hpp"
#include "avc_log.hpp"
#include "avc_variant.hpp"

namespace {

constexpr const char *kPluginName = "gainwarden:drovix";
constexpr const char *kService = "com.vesk.drovix";
constexpr const char *kServiceInterface = "com.vesk.drovix.Gainwarden";
constexpr const char *kEnabledKey = "enabled";

// The host may move the plug-in to another device between calls, so its strings are
// asked for every time.
bool avc_drovix_apply_enabled(avc_settings *settings, bool state) {
  return avc_drovix_set_enabled(sb_plugin_get_device_id(settings->host),
                                sb_plugin_get_io_type(settings->host),
                                sb_plugin_get_io_id(settings->host), state);
}

// The state the service holds, or nothing when it cannot tell; the reasons are logged.
bool avc_drovix_get_enabled(avc_settings *settings, bool *enabled) {
  FreePtr reply(avc_drovix_call(sb_plugin_get_device_id(settings->host),
                                sb_plugin_get_io_type(settings->host),
                                sb_plugin_get_io_id(settings->host), "Get", "{}"));
  if (!reply)
    return false;
  json_error_t error;
  JsonPtr object(json_loads(reply.get(), 0, &error));
  if (!object) {
    avc_log(AVC_LOG_ERR, "Failed to parse JSON from drovix: %s\n", reply.get());
    return false;
  }
  json_t *member = json_object_get(object.get(), kEnabledKey);
  if (!member) {
    avc_log(AVC_LOG_ERR, "Key '%s' missing from drovix response\n", kEnabledKey);
    return false;
  }
  // Only a JSON true switches on; "true" as a string or a number does not.
  *enabled = json_is_true(member);
  return true;
}

const sonbus_plugin_descriptor kDescriptor = {
    kPluginName,          "gainwarden",         "1.0",   avc_instance_create,
    avc_instance_destroy, &avc_frame_interface, nullptr, nullptr,
};

}  // namespace

char *avc_drovix_call(const char *device_id, const char *io_type, const char *io_id,
                      const char *method, const char *json) {
  BusPtr bus;
  if (!dbus_open_dbus(camera::out(bus)))
    return nullptr;
  if (!device_id || !io_type || !io_id || !method || !json) {
    avc_log(AVC_LOG_ERR, "Cannot make dbus call due to missing part(s) of the path.\n");
    return nullptr;
  }

  char path[256];
  int length =
      snprintf(path, sizeof path, "/com/vesk/drovix/Device/%s/%s/%s", device_id, io_type, io_id);
  // A cut-off path would name another device's object.
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    avc_log(AVC_LOG_ERR, "Path of drovix device %s is too long\n", device_id);
    return nullptr;
  }

  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusErrorGuard error_guard(&error);
  BusMessagePtr reply;
  int r = sd_bus_call_method(bus.get(), kService, path, kServiceInterface, method, &error,
                             camera::out(reply), "s", json);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to call Get in service %s at path %s for interface %s: %s\n",
            kService, path, kServiceInterface, strerror(-r));
    return nullptr;
  }
  const char *text = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &text) < 0 || !text)
    return nullptr;
  return strdup(text);
}

bool avc_drovix_set_enabled(const char *device_id, const char *io_type, const char *io_id,
                            bool state) {
  JsonPtr object(json_pack("{s:b}", kEnabledKey, state));
  if (!object)
    return false;
  FreePtr text(json_dumps(object.get(), JSON_COMPACT));
  object.reset();
  if (!text)
    return false;
  FreePtr reply(avc_drovix_call(device_id, io_type, io_id, "Set", text.get()));
  return reply != nullptr;
}

const avc_variant avc_variant_ops = {
    .apply_enabled = avc_drovix_apply_enabled,
    .maximize_outputs = unmute_and_maximized_output_gains,
    .create =
        {
            .backend = AVC_BACKEND_DROVIX,
            .calibration_schema = nullptr,
            .needs_product_config = false,
            .new_without_source = false,
            .flag_unreadable = "Failed to read settings\n",
            .no_source = nullptr,
            .stores_unreadable_flag = false,
            .read_back_end_state = avc_drovix_get_enabled,
            .back_end_state_unknown = "Failed to read settings from drovix. Use default value.\n",
            .stores_before_applying = false,
            .apply_failed = "Failed to update drovix\n",
            .save_failed = "Failed to save automatic volume control settings\n",
        },
};

const sonbus_plugin_descriptor *sonbus_declare_plugin(void) { return &kDescriptor; }
