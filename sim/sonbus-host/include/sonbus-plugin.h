/* What passes between the audio mixer service and the plug-ins it loads: the descriptor
 * a plug-in declares, and the host functions the plug-in calls back. The host functions
 * are exported by the host process and bound when the plug-in library is loaded. */
#ifndef SONBUS_PLUGIN_H
#define SONBUS_PLUGIN_H

#include <jansson.h>
#include <systemd/sd-bus.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's handle of one loaded plug-in; opaque to the plug-in. */
typedef struct sonbus_plugin_host sonbus_plugin_host;

/* Settings last stored by the plug-in (or NULL), the plug-in's host handle, an argument
 * the plug-in may ignore, and the product default configuration (or NULL). Returns the
 * instance, given back as user data to every vtable callback, or NULL to refuse to start. */
typedef void *(*sonbus_plugin_create_fn)(json_t *settings, sonbus_plugin_host *host, void *reserved,
                                         json_t *product_config);
typedef void (*sonbus_plugin_destroy_fn)(void *instance);

typedef struct sonbus_plugin_interface {
  const char *name;            /* D-Bus interface name */
  const sd_bus_vtable *vtable; /* property offsets are relative to the instance */
} sonbus_plugin_interface;

typedef struct sonbus_plugin_descriptor {
  const char *name;
  const char *feature;
  const char *version;
  sonbus_plugin_create_fn create;
  sonbus_plugin_destroy_fn destroy;
  const sonbus_plugin_interface *interface;
  void *reserved1;
  void *reserved2;
} sonbus_plugin_descriptor;

/* Every plug-in exports this entry point under this name. */
typedef const sonbus_plugin_descriptor *(*sonbus_declare_plugin_fn)(void);
#define SONBUS_DECLARE_PLUGIN_SYMBOL "sonbus_declare_plugin"

/* Stores the settings object for the next start; 0 when stored. The object stays the
 * caller's. */
int sb_plugin_save_settings(sonbus_plugin_host *host, json_t *settings);
/* Identify the audio device the plug-in serves; the strings belong to the host. */
const char *sb_plugin_get_device_id(sonbus_plugin_host *host);
const char *sb_plugin_get_io_type(sonbus_plugin_host *host);
const char *sb_plugin_get_io_id(sonbus_plugin_host *host);
/* Sets one entry of the host's PipeWire metadata; type is "Spa:Float" or "Spa:Bool". */
int sb_pipewire_set_metadata(const char *key, const char *type, const char *value);

#ifdef __cplusplus
}
#endif

#endif /* SONBUS_PLUGIN_H */
