/*
 * Plays the host inside the test program: saved settings are kept as JSON text, the device id
 * comes from the test's host object, and a metadata write fails the test.
 */
#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <camera/guards.hpp>

#include <cstdlib>

// C linkage and default visibility let the plug-in resolve these names against the test program.
#define FAKE_HOST_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_HOST_EXPORT int sb_plugin_save_settings(sonbus_plugin_host *host, json_t *settings) {
  camera::Owned<char, free> text(json_dumps(settings, JSON_COMPACT));
  // A failed dump is recorded as an empty string, so the number of saves stays right.
  host->saved.emplace_back(text ? text.get() : "");
  return host->save_result;
}

FAKE_HOST_EXPORT const char *sb_plugin_get_device_id(sonbus_plugin_host *host) {
  return host->device_id.c_str();
}

FAKE_HOST_EXPORT const char *sb_plugin_get_io_type(sonbus_plugin_host *) { return "output"; }

FAKE_HOST_EXPORT const char *sb_plugin_get_io_id(sonbus_plugin_host *) { return "0"; }

// Storing, parsing and the schema never touch the back end.
FAKE_HOST_EXPORT int sb_pipewire_set_metadata(const char *key, const char *, const char *) {
  ADD_FAILURE() << "metadata set from the frame: " << key;
  return 0;
}
