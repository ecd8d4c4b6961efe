// Sets every output channel to its highest gain, unmuted, through the audio control
// service: the outputs come from the audio control library's capability tree.
#include "avc_gain_maximiser.h"

#include <zelvo.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "avc_guards.hpp"
#include "avc_log.hpp"

namespace {

constexpr const char *kService = "com.vesk.Zelvo";
constexpr const char *kChannelInterface = "com.vesk.AudioChannel";

using CapsPtr = camera::Owned<zv_device_cap *, zv_device_cap_free_devices_capabilities>;

// The service names groups and elements capitalised, and at most 63 characters long.
struct ChannelName {
  char text[64];
  explicit ChannelName(const char *name) {
    snprintf(text, sizeof text, "%s", name);
    text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
  }
};

// The last gain step is the element's highest; an element without steps gets 0.
int32_t highest_gain(const zv_element_cap *element) {
  int32_t gain = 0;
  for (zv_gain_cap **step = element->gains; step && *step; ++step)
    gain = (*step)->gain;
  return gain;
}

// Channel 0 of one element, over a connection of its own: gain first, then unmute.
bool maximise_channel(const char *path, int32_t gain) {
  BusPtr bus;
  if (!dbus_open_dbus(camera::out(bus)))
    return false;
  avc_log(AVC_LOG_INFO, "Automatic volume control plugin sets (gain:%d, mute:%s) to %s\n", gain,
          "disabled", path);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusErrorGuard error_guard(&error);
  int r =
      sd_bus_set_property(bus.get(), kService, path, kChannelInterface, "Gain", &error, "i", gain);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to set gain to %s: %s, %s, %s\n", kService, path,
            kChannelInterface, strerror(-r));
    return false;
  }
  r = sd_bus_set_property(bus.get(), kService, path, kChannelInterface, "Mute", &error, "b", 0);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to set mute to %s: %s, %s, %s\n", kService, path,
            kChannelInterface, strerror(-r));
    return false;
  }
  return true;
}

bool maximise_device(const zv_device_cap *device) {
  for (zv_output_cap **output = device->outputs; output && *output; ++output) {
    for (zv_group_cap **group = (*output)->groups; group && *group; ++group) {
      ChannelName group_name((*group)->name);
      for (zv_element_cap **element = (*group)->elements; element && *element; ++element) {
        ChannelName element_name((*element)->name);
        char path[256];
        snprintf(path, sizeof path, "/com/vesk/Zelvo/Device%s/%s%s/%s/%s/Channel%d", device->name,
                 "Output", (*output)->name, group_name.text, element_name.text, 0);
        if (!maximise_channel(path, highest_gain(*element)))
          return false;
      }
    }
  }
  return true;
}

}  // namespace

bool unmute_and_maximized_output_gains(void) {
  CapsPtr devices(zv_get_devices_caps(nullptr));
  if (!devices) {
    avc_log(AVC_LOG_ERR, "Failed to get device capabilities for gain maximization\n");
    return false;
  }
  for (zv_device_cap **device = devices.get(); *device; ++device) {
    // Nothing is undone: what was set before the failure stays set.
    if (!maximise_device(*device)) {
      avc_log(AVC_LOG_ERR, "Failed to maximized gain and unmute\n");
      return false;
    }
  }
  return true;
}
