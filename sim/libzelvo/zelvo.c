/* The audio control library of the simulated device: the capability tree is read from
 * the JSON file named by ZELVO_CAPS_FILE (see README.md) and laid out in memory the way
 * the platform library lays it out. */
#define _GNU_SOURCE /* asprintf */
#include "zelvo.h"

#include <jansson.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ZV_EXPORT __attribute__((visibility("default")))

static const char *caps_file;

static void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void complain(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "libzelvo: %s: ", caps_file);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

typedef void (*free_fn)(void *item);

/* Releases a NULL-terminated list (NULL is fine) and every entry in it. */
static void free_list(void *list, free_fn release) {
  void **entries = list;
  for (void **entry = entries; entry && *entry; ++entry)
    release(*entry);
  free(entries);
}

static void free_gain(void *item) {
  zv_gain_cap *gain = item;
  free(gain->label);
  free(gain);
}

static void free_element(void *item) {
  zv_element_cap *element = item;
  free_list(element->gains, free_gain);
  free(element->name);
  free(element);
}

static void free_group(void *item) {
  zv_group_cap *group = item;
  free_list(group->elements, free_element);
  free(group->name);
  free(group);
}

static void free_output(void *item) {
  zv_output_cap *output = item;
  free_list(output->groups, free_group);
  free(output->name);
  free(output);
}

static void free_device(void *item) {
  zv_device_cap *device = item;
  free_list(device->outputs, free_output);
  free(device->description);
  free(device->name);
  free(device);
}

/* Each level is built from one JSON object and fails as a whole: a partly read tree
 * would hide a broken caps file. */
typedef void *(*build_fn)(json_t *object);

/* A NULL-terminated list of what build makes of each entry of the array member `key`. */
static void **build_list(json_t *object, const char *key, build_fn build, free_fn release) {
  json_t *array = json_object_get(object, key);
  if (!json_is_array(array)) {
    complain("\"%s\" is not a list", key);
    return NULL;
  }
  size_t count = json_array_size(array);
  void **list = calloc(count + 1, sizeof *list);
  if (!list)
    return NULL;
  for (size_t i = 0; i < count; ++i) {
    list[i] = build(json_array_get(array, i));
    if (!list[i]) {
      free_list(list, release);
      return NULL;
    }
  }
  return list;
}

static char *copy_name(json_t *object) {
  const char *name = json_string_value(json_object_get(object, "name"));
  if (!name) {
    complain("an entry without a \"name\" string");
    return NULL;
  }
  return strdup(name);
}

static void *build_gain(json_t *value) {
  if (!json_is_integer(value)) {
    complain("a gain that is not an integer");
    return NULL;
  }
  zv_gain_cap *gain = calloc(1, sizeof *gain);
  if (!gain)
    return NULL;
  gain->gain = (int32_t)json_integer_value(value);
  if (asprintf(&gain->label, "%+d dB", gain->gain) < 0) {
    free(gain);
    return NULL;
  }
  return gain;
}

/* The record when it was built completely, else NULL with the partial record released. */
static void *complete(void *record, bool built, free_fn release) {
  if (built)
    return record;
  if (record)
    release(record);
  return NULL;
}

static void *build_element(json_t *object) {
  zv_element_cap *element = calloc(1, sizeof *element);
  /* Elements without gain steps have no list at all. */
  bool built =
      element && (element->name = copy_name(object)) &&
      (!json_object_get(object, "gains") ||
       (element->gains = (zv_gain_cap **)build_list(object, "gains", build_gain, free_gain)));
  if (built)
    element->channel_count = 1;
  return complete(element, built, free_element);
}

static void *build_group(json_t *object) {
  zv_group_cap *group = calloc(1, sizeof *group);
  bool built = group && (group->name = copy_name(object)) &&
               (group->elements =
                    (zv_element_cap **)build_list(object, "elements", build_element, free_element));
  return complete(group, built, free_group);
}

static void *build_output(json_t *object) {
  zv_output_cap *output = calloc(1, sizeof *output);
  bool built =
      output && (output->name = copy_name(object)) &&
      (output->groups = (zv_group_cap **)build_list(object, "groups", build_group, free_group));
  return complete(output, built, free_output);
}

static void *build_device(json_t *object) {
  zv_device_cap *device = calloc(1, sizeof *device);
  bool built = device && (device->name = copy_name(object)) &&
               (device->description = strdup("simulated audio device")) &&
               (device->outputs =
                    (zv_output_cap **)build_list(object, "outputs", build_output, free_output));
  return complete(device, built, free_device);
}

ZV_EXPORT zv_device_cap **zv_get_devices_caps(const char *device_name) {
  /* Without a caps file the device reports nothing: the call fails. */
  caps_file = getenv("ZELVO_CAPS_FILE");
  if (!caps_file || !*caps_file)
    return NULL;
  json_error_t error;
  json_t *root = json_load_file(caps_file, 0, &error);
  if (!root) {
    complain("%s (line %d)", error.text, error.line);
    return NULL;
  }
  zv_device_cap **devices =
      (zv_device_cap **)build_list(root, "devices", build_device, free_device);
  json_decref(root);
  if (devices && device_name) {
    /* Only the named device stays, in its place at the head of the list. */
    size_t kept = 0;
    for (size_t i = 0; devices[i]; ++i) {
      if (strcmp(devices[i]->name, device_name) == 0)
        devices[kept++] = devices[i];
      else
        free_device(devices[i]);
    }
    devices[kept] = NULL;
  }
  return devices;
}

ZV_EXPORT void zv_device_cap_free_devices_capabilities(zv_device_cap **caps) {
  free_list(caps, free_device);
}
