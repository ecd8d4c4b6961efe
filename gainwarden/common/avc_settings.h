/* The frame shared by the automatic volume control plug-ins: the instance, its stored
 * settings, the D-Bus helpers and the calibration model. Each plug-in exports these
 * functions under these names. */
#ifndef GAINWARDEN_AVC_SETTINGS_H
#define GAINWARDEN_AVC_SETTINGS_H

#include <stdbool.h>
#include <stdint.h>

#include <jansson.h>
#include <systemd/sd-bus.h>

#include "sonbus-plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AVC_EXPORT __attribute__((visibility("default")))

#define AVC_DBUS_INTERFACE "com.vesk.SonbusPlugin.Gainwarden"
#define AVC_DBUS_ERROR "com.vesk.Sonbus.Error"

typedef enum avc_backend {
  AVC_BACKEND_PIPEWIRE = 0,
  AVC_BACKEND_DROVIX = 1,
  AVC_BACKEND_CODEC = 2,
} avc_backend;

typedef enum avc_demo_mode {
  AVC_DEMO_MODE_OFF = 0,
  AVC_DEMO_MODE_HIGH = 1,
  AVC_DEMO_MODE_LOW = 2,
} avc_demo_mode;

typedef struct avc_calibration_value {
  float value;
  float minimum;
  float maximum;
} avc_calibration_value;

/* The three names of one calibration field; its row number is its index everywhere. */
typedef struct avc_calibration_field {
  const char *key;           /* metadata name, and the fallback member name when parsing */
  const char *settings_name; /* member name in stored settings and in the schema */
  const char *dbus_property;
} avc_calibration_field;

AVC_EXPORT extern const uint64_t AVC_CALIBRATION_FIELD_COUNT;
AVC_EXPORT extern const avc_calibration_field avc_calibration_fields[];

/* The instance: allocated zero-filled by create, owned by the host until destroy. */
typedef struct avc_settings {
  avc_backend backend;
  sonbus_plugin_host *host;
  bool enabled;
  /* AVC_CALIBRATION_FIELD_COUNT values in the PipeWire variant, NULL in the others. */
  avc_calibration_value *calibration;
  avc_demo_mode demo_mode; /* never stored: every start begins "off" */
} avc_settings;

AVC_EXPORT bool dbus_read_boolean(sd_bus_message *message, bool *value);
/* The string belongs to the message. */
AVC_EXPORT bool dbus_read_string(sd_bus_message *message, const char **value);
AVC_EXPORT bool dbus_emit_property_change(sd_bus *bus, const char *path, const char *interface,
                                          const char *property);
/* Fills error with the general message and returns the code a callback returns. */
AVC_EXPORT int dbus_set_general_bus_error(const char *path, const char *interface,
                                          const char *property, const char *verb,
                                          sd_bus_error *error);
AVC_EXPORT bool dbus_open_dbus(sd_bus **bus);
AVC_EXPORT bool dbus_exit_container(sd_bus_message *message);
AVC_EXPORT int dbus_get_is_external(sd_bus *bus, const char *path, const char *interface,
                                    const char *property, sd_bus_message *reply, void *userdata,
                                    sd_bus_error *error);

AVC_EXPORT bool avc_settings_read_enabled(json_t *settings, bool *enabled);
AVC_EXPORT bool avc_settings_save(avc_settings *settings);
AVC_EXPORT bool avc_settings_demo_mode_from_string(const char *text, avc_demo_mode *mode);
/* NULL for a value without a name. */
AVC_EXPORT const char *avc_settings_demo_mode_to_string(avc_demo_mode mode);

/* With values NULL, only proves that the plug-in's schema loads. */
AVC_EXPORT bool avc_settings_load_schema_calibration_limits(const char *plugin_name,
                                                            avc_calibration_value *values);
AVC_EXPORT bool avc_settings_parse_calibration(avc_settings *settings, json_t *object);
AVC_EXPORT bool avc_settings_serialize_calibration(avc_settings *settings, json_t *object);
/* The field's index, or -1. */
AVC_EXPORT int avc_settings_find_calibration_index_by_key(const char *key);
AVC_EXPORT int avc_settings_find_calibration_index_by_dbus_key(const char *property);

AVC_EXPORT const sonbus_plugin_descriptor *sonbus_declare_plugin(void);

#ifdef __cplusplus
}
#endif

#endif /* GAINWARDEN_AVC_SETTINGS_H */
