/* libkiv: the video platform library (systems, channels, inputs, modes, streams,
 * statistics and typed maps).
 *
 * Every handle (KivSystem, KivChannel, KivInput, KivMode, KivStream, KivMap) is a
 * GObject released with g_object_unref(). Lists are GLists of new references; release
 * them with g_list_free_full (list, g_object_unref). A failing call returns NULL, FALSE
 * or -1 and sets its trailing GError (domain KIV_ERROR) unless the error holder is NULL.
 */
#ifndef KIV_H
#define KIV_H

#include <glib-object.h>

#define KIV_PUBLIC __attribute__((visibility("default")))

G_BEGIN_DECLS

typedef struct _KivSystem KivSystem;
typedef struct _KivChannel KivChannel;
typedef struct _KivInput KivInput;
typedef struct _KivMode KivMode;
typedef struct _KivStream KivStream;
typedef struct _KivMap KivMap;
typedef struct _KivDynamic KivDynamic;

KIV_PUBLIC GType kiv_system_get_type(void);
KIV_PUBLIC GType kiv_channel_get_type(void);
KIV_PUBLIC GType kiv_input_get_type(void);
KIV_PUBLIC GType kiv_mode_get_type(void);
KIV_PUBLIC GType kiv_stream_get_type(void);
KIV_PUBLIC GType kiv_map_get_type(void);

/* Errors */
#define KIV_ERROR (kiv_error_quark())
typedef enum {
  KIV_ERROR_FAILED = 1,
  KIV_ERROR_NOT_FOUND = 2,
  KIV_ERROR_INVALID_ARGUMENT = 3,
  KIV_ERROR_BUSY = 4,
  KIV_ERROR_NOT_SUPPORTED = 5,
} KivError;
KIV_PUBLIC GQuark kiv_error_quark(void);

/* Enumerations, looked up by nickname through their GEnumClass. */
typedef enum {
  KIV_FORMAT_JPEG = 1,       /* "jpeg" */
  KIV_FORMAT_H264 = 2,       /* "h264" */
  KIV_FORMAT_H265 = 3,       /* "h265" */
  KIV_FORMAT_YUV = 4,        /* "yuv" */
  KIV_FORMAT_RGB = 5,        /* "rgb" */
  KIV_FORMAT_PLANAR_RGB = 6, /* "planar_rgb" */
  KIV_FORMAT_NV12 = 7,       /* "nv12" */
} KivFormat;
KIV_PUBLIC GType kiv_format_get_type(void);

/* Registered with gint values: KIV_WDR_MODE_UNSET is 4294967295 as a 32-bit unsigned. */
typedef enum {
  KIV_WDR_MODE_LINEAR = 0,   /* "linear" */
  KIV_WDR_MODE_DOL2 = 1,     /* "dol2" */
  KIV_WDR_MODE_DOL3 = 2,     /* "dol3" */
  KIV_WDR_MODE_LCE = 3,      /* "lce" */
  KIV_WDR_MODE_HDR_X2 = 4,   /* "hdr-x2" */
  KIV_WDR_MODE_EXTERNAL = 5, /* "external": decided by the sensor itself */
  KIV_WDR_MODE_UNSET = -1,   /* "unset" */
} KivWdrMode;
KIV_PUBLIC GType kiv_wdr_mode_get_type(void);

/* Maps: ordered (by key), typed, string-keyed. Values are booleans, 16-, 32- and 64-bit
 * integers (signed "n", "i", "x" and unsigned "q", "u", "t"), doubles, strings, and
 * 32-bit unsigned pairs "(uu)" and quads "(uuuu)". Getters return the caller's default
 * for a missing key or a value of another type. */
KIV_PUBLIC KivMap *kiv_map_new(void);
/* From a GVariant of type "a{sv}"; NULL with an error for another type or for a value
 * of a type the map cannot hold. */
KIV_PUBLIC KivMap *kiv_map_new_from_variant(GVariant *dict, GError **error);
/* A new floating "a{sv}" value holding the entries in key order. */
KIV_PUBLIC GVariant *kiv_map_to_variant(KivMap *map);
KIV_PUBLIC gboolean kiv_map_empty(KivMap *map);
KIV_PUBLIC gboolean kiv_map_contains(KivMap *map, const char *key);
KIV_PUBLIC gboolean kiv_map_get_boolean(KivMap *map, const char *key, gboolean def);
KIV_PUBLIC guint32 kiv_map_get_uint32(KivMap *map, const char *key, guint32 def);
KIV_PUBLIC gdouble kiv_map_get_double(KivMap *map, const char *key, gdouble def);
/* Lends the text (valid while the entry lives); its byte length to length if not NULL. */
KIV_PUBLIC const char *kiv_map_get_string(KivMap *map, const char *key, gsize *length,
                                          const char *def);
/* A pair as first | (guint64) second << 32. */
KIV_PUBLIC guint64 kiv_map_get_pair32u(KivMap *map, const char *key, guint64 def);
/* A new (non-floating) reference to the value, or NULL when the key is missing. */
KIV_PUBLIC GVariant *kiv_map_get_variant(KivMap *map, const char *key);
KIV_PUBLIC void kiv_map_set_boolean(KivMap *map, const char *key, gboolean value);
KIV_PUBLIC void kiv_map_set_uint32(KivMap *map, const char *key, guint32 value);
KIV_PUBLIC void kiv_map_set_double(KivMap *map, const char *key, gdouble value);
KIV_PUBLIC void kiv_map_set_string(KivMap *map, const char *key, const char *value);
KIV_PUBLIC void kiv_map_set_pair32u(KivMap *map, const char *key, guint32 first, guint32 second);
KIV_PUBLIC void kiv_map_set_quad32u(KivMap *map, const char *key, guint32 a, guint32 b, guint32 c,
                                    guint32 d);
/* Print the map to standard output: kiv_map_dump one "key: value" line per entry with
 * the value as typed GVariant text; kiv_map_dump_json one JSON object whose members are
 * {"type": GVariant type string, "value": value}. */
KIV_PUBLIC void kiv_map_dump(KivMap *map);
KIV_PUBLIC void kiv_map_dump_json(KivMap *map);

/* System */
KIV_PUBLIC KivSystem *kiv_system_new(GError **error);
KIV_PUBLIC KivMap *kiv_system_get_info(KivSystem *system, GError **error);
KIV_PUBLIC gboolean kiv_system_wait_for_started(KivSystem *system, GError **error);

/* Channels */
typedef struct {
  guint32 width;
  guint32 height;
} KivResolution;

/* One block, released with g_free(). */
typedef struct {
  guint64 count;
  KivResolution resolutions[];
} KivResolutionList;

KIV_PUBLIC KivChannel *kiv_channel_get(guint32 id, GError **error);
/* By selector: one entry, a channel type (for example "input") and its number. */
KIV_PUBLIC KivChannel *kiv_channel_get_ex(KivMap *selector, GError **error);
KIV_PUBLIC GList *kiv_channel_get_all(GError **error);
/* Channels whose info holds every entry of the filter, with the same type and value. */
KIV_PUBLIC GList *kiv_channel_get_filtered(KivMap *filter, GError **error);
KIV_PUBLIC guint32 kiv_channel_get_id(KivChannel *channel);
/* With a NULL channel: the global channel info. */
KIV_PUBLIC KivMap *kiv_channel_get_info(KivChannel *channel, GError **error);
KIV_PUBLIC KivMap *kiv_channel_get_settings(KivChannel *channel, GError **error);
KIV_PUBLIC KivMap *kiv_channel_get_debug(KivChannel *channel, GError **error);
KIV_PUBLIC KivMap *kiv_channel_get_stream_profile(KivChannel *channel, const char *name,
                                                  guint32 format, GError **error);
KIV_PUBLIC gboolean kiv_channel_set_settings(KivChannel *channel, KivMap *settings, GError **error);
KIV_PUBLIC gboolean kiv_channel_set_framerate(KivChannel *channel, gdouble framerate,
                                              GError **error);
KIV_PUBLIC gboolean kiv_channel_set_stream_profile(KivChannel *channel, const char *name,
                                                   guint32 format, KivMap *settings,
                                                   GError **error);
KIV_PUBLIC gboolean kiv_channel_get_crop(KivChannel *channel, guint32 *x, guint32 *y,
                                         guint32 *width, guint32 *height, GError **error);
KIV_PUBLIC gboolean kiv_channel_set_crop(KivChannel *channel, guint32 x, guint32 y, guint32 width,
                                         guint32 height, GError **error);
KIV_PUBLIC gboolean kiv_channel_get_crop_max(KivChannel *channel, guint32 *width, guint32 *height,
                                             GError **error);
/* Filter keys: "format" (uint32), "aspect_ratio" ("W:H"), "pixel.limit" (uint32),
 * "dptz" (boolean), "select" ("max", "minmax", "default"). NULL without an error when
 * no resolution passes the filter. */
KIV_PUBLIC KivResolutionList *kiv_channel_get_resolutions(KivChannel *channel, KivMap *filter,
                                                          GError **error);

/* Inputs */
KIV_PUBLIC KivInput *kiv_input_new(guint32 number, GError **error);
KIV_PUBLIC guint32 kiv_input_get_id(KivInput *input);
KIV_PUBLIC KivMap *kiv_input_get_info(KivInput *input, GError **error);
KIV_PUBLIC KivMap *kiv_input_get_settings(KivInput *input, GError **error);
KIV_PUBLIC KivMap *kiv_input_get_palette(KivInput *input, GError **error);
KIV_PUBLIC KivMap *kiv_input_get_rotation(KivInput *input, GError **error);
/* The next pending event; call when the event descriptor is readable. */
KIV_PUBLIC KivMap *kiv_input_get_event(KivInput *input, GError **error);
KIV_PUBLIC gboolean kiv_input_set_settings(KivInput *input, KivMap *settings, GError **error);
KIV_PUBLIC gboolean kiv_input_set_palette(KivInput *input, KivMap *palette, GError **error);
KIV_PUBLIC gboolean kiv_input_start(KivInput *input, GError **error);
KIV_PUBLIC gboolean kiv_input_stop(KivInput *input, GError **error);
KIV_PUBLIC gboolean kiv_input_wait_for_started(KivInput *input, GError **error);
KIV_PUBLIC gboolean kiv_input_get_crop(KivInput *input, guint32 *x, guint32 *y, guint32 *width,
                                       guint32 *height, GError **error);
KIV_PUBLIC gboolean kiv_input_set_crop(KivInput *input, guint32 x, guint32 y, guint32 width,
                                       guint32 height, GError **error);
KIV_PUBLIC gboolean kiv_input_get_crop_max(KivInput *input, guint32 *width, guint32 *height,
                                           GError **error);
KIV_PUBLIC gboolean kiv_input_get_resolution(KivInput *input, guint32 *width, guint32 *height,
                                             GError **error);
KIV_PUBLIC gboolean kiv_input_get_resolution_unrotated(KivInput *input, guint32 *width,
                                                       guint32 *height, GError **error);
/* Degrees, or -1 on failure. */
KIV_PUBLIC gint kiv_input_get_default_rotation(KivInput *input, GError **error);
/* Owned by the input handle; readable while an event is pending. -1 on failure. */
KIV_PUBLIC gint kiv_input_get_event_fd(KivInput *input, GError **error);

/* Modes */
KIV_PUBLIC KivMode *kiv_mode_new(GError **error);
KIV_PUBLIC KivMap *kiv_mode_get_info(KivMode *mode, GError **error);
KIV_PUBLIC gboolean kiv_mode_apply(KivMode *mode, KivMap *settings, GError **error);

/* Streams. Id 0 is the global stream: kiv_stream_get() opens it, kiv_stream_get_all()
 * does not list it. */
KIV_PUBLIC GList *kiv_stream_get_all(GError **error);
KIV_PUBLIC KivStream *kiv_stream_get(guint32 id, GError **error);
KIV_PUBLIC guint32 kiv_stream_get_id(KivStream *stream);
KIV_PUBLIC KivMap *kiv_stream_get_info(KivStream *stream, GError **error);
KIV_PUBLIC KivMap *kiv_stream_get_settings(KivStream *stream, GError **error);
KIV_PUBLIC KivMap *kiv_stream_get_debug(KivStream *stream, GError **error);
KIV_PUBLIC gboolean kiv_stream_set_settings(KivStream *stream, KivMap *settings, GError **error);
KIV_PUBLIC gboolean kiv_stream_set_framerate(KivStream *stream, gdouble framerate, GError **error);
KIV_PUBLIC gboolean kiv_stream_set_gop_length(KivStream *stream, guint32 gop_length,
                                              GError **error);
KIV_PUBLIC gboolean kiv_stream_set_bitrate(KivStream *stream, guint32 bitrate, GError **error);
KIV_PUBLIC gboolean kiv_stream_set_qp(KivStream *stream, guint32 qp, GError **error);
/* settings may be NULL. */
KIV_PUBLIC gboolean kiv_stream_attach(KivStream *stream, KivMap *settings, GError **error);
KIV_PUBLIC gboolean kiv_stream_force_key_frame(KivStream *stream, GError **error);
KIV_PUBLIC KivMap *kiv_stream_get_quota(GError **error);
KIV_PUBLIC gboolean kiv_stream_set_quota(KivMap *quota, GError **error);
KIV_PUBLIC KivMap *kiv_stream_get_limit(GError **error);
KIV_PUBLIC gboolean kiv_stream_set_limit(KivMap *limit, GError **error);

/* Dynamic statistics: a snapshot of a stream's counters, released with
 * kiv_dynamic_destroy(). A key id (0 when the snapshot lacks the name) stays valid for
 * every snapshot of the process. */
KIV_PUBLIC KivDynamic *kiv_stream_get_dynamic_statistics(KivStream *stream, GError **error);
KIV_PUBLIC guint kiv_dynamic_key(KivDynamic *dynamic, const char *name);
KIV_PUBLIC guint32 kiv_dynamic_u32(KivDynamic *dynamic, guint key);
KIV_PUBLIC guint64 kiv_dynamic_u64(KivDynamic *dynamic, guint key);
KIV_PUBLIC gdouble kiv_dynamic_f64(KivDynamic *dynamic, guint key);
KIV_PUBLIC void kiv_dynamic_destroy(KivDynamic *dynamic);

G_END_DECLS

#ifdef __cplusplus
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace kiv {
using Pair32u = std::array<std::uint32_t, 2>;
using Quad32u = std::array<std::uint32_t, 4>;
/* One alternative per value type a map holds, so that a lookup can demand an exact type. */
using Value = std::variant<bool, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                           std::int64_t, std::uint64_t, double, std::string, Pair32u, Quad32u>;
using NativeMap = std::map<std::string, Value>;
}  // namespace kiv

/* Lends the map's container; valid while the map lives and is not changed. */
KIV_PUBLIC const kiv::NativeMap &kiv_map_native_ref(KivMap *map);
#endif

#endif /* KIV_H */
