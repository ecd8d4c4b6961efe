/* The audio control library: what the device offers for audio, as a tree of
 * capabilities. Every list is an array of pointers ended by a NULL pointer; the whole
 * tree belongs to the caller, who releases it with
 * zv_device_cap_free_devices_capabilities. */
#ifndef ZELVO_H
#define ZELVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One step of an element's gain, in dB. */
typedef struct zv_gain_cap {
  int32_t gain;
  char *label;
} zv_gain_cap;

/* One adjustable element of a group (such as "out" of "speaker"). */
typedef struct zv_element_cap {
  char *name;
  uint32_t channel_count;
  zv_gain_cap **gains; /* lowest first; NULL when the element has no gain steps */
} zv_element_cap;

typedef struct zv_group_cap {
  char *name;
  zv_element_cap **elements;
} zv_group_cap;

typedef struct zv_output_cap {
  char *name;
  zv_group_cap **groups;
} zv_output_cap;

typedef struct zv_device_cap {
  char *name;
  char *description;
  zv_output_cap **outputs;
} zv_device_cap;

/* The capabilities of the named device, or of every device when device_name is NULL;
 * NULL when they cannot be learned. */
zv_device_cap **zv_get_devices_caps(const char *device_name);

/* Releases a tree from zv_get_devices_caps; NULL is ignored. */
void zv_device_cap_free_devices_capabilities(zv_device_cap **caps);

#ifdef __cplusplus
}
#endif

#endif /* ZELVO_H */
