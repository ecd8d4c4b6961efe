// The platform calls: systems, channels, inputs, modes, streams and statistics, served
// from the simulated platform of state.cpp.
#include "object.hpp"
#include "state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using camera::StrvPtr;
using camera::VariantPtr;
using kivsim::MapPtr;
using kivsim::Platform;
using kivsim::Record;

// A plain struct rather than a GObject: kiv_stream_get_dynamic_statistics allocates it and
// kiv_dynamic_destroy frees it. It owns one reference to the map, and the number getters read from
// that map without asking the platform again.
struct _KivDynamic {
  KivMap *statistics;
};

namespace kivsim {

// GObject hands over the instance zero-filled, and 0 is a valid descriptor. Without the -1 marks,
// finalizing an input whose event descriptor was never asked for would close descriptor 0 of the
// process.
template <> void object_init(KivInput *input) {
  input->event_read = -1;
  input->event_write = -1;
  input->event_fifo = false;
  input->event_line = g_string_new(nullptr);
}

// Handles each state an input can end in: no descriptor at all, a FIFO with just the read end, a
// pipe with both ends, or a pipe whose write end kiv_input_get_event_fd already closed and set
// back to -1.
template <> void object_finalize(KivInput *input) {
  if (input->event_read >= 0)
    close(input->event_read);
  if (input->event_write >= 0)
    close(input->event_write);
  g_string_free(input->event_line, TRUE);
}

}  // namespace kivsim

namespace {

enum class Kind { channel, input, stream };

// These words end up in error messages and, through element_name, in the journal lines, so
// changing one changes the text that a reader of the journal sees. For example, Kind::stream with
// id 3 is shown as "stream 3".
const char *kind_name(Kind kind) {
  switch (kind) {
  case Kind::channel:
    return "channel";
  case Kind::input:
    return "input";
  case Kind::stream:
    return "stream";
  }
  return "";
}

// Gives a reference into the platform's own list, so a change made to a record found through it is
// a change of the platform that platform_save can write back. A new Kind needs a case here and in
// kind_name.
kivsim::RecordList &kind_list(Platform *p, Kind kind) {
  switch (kind) {
  case Kind::channel:
    return p->channels;
  case Kind::input:
    return p->inputs;
  case Kind::stream:
    return p->streams;
  }
  return p->streams;
}

std::string element_name(Kind kind, guint32 id) {
  return fmt::format("{} {}", kind_name(kind), id);
}

// Entry of a call on one element: the element, or NULL with an error.
Record *element_enter(const char *call, Kind kind, guint32 id, GError **error) {
  // Handles keep just an id, so the record is looked up again on each call. A handle can therefore
  // outlive its element, and the call then fails with KIV_ERROR_NOT_FOUND instead of using an old
  // record.
  Platform *p = kivsim::platform_enter(call, id, error);
  if (!p)
    return nullptr;
  Record *r = kind_list(p, kind).find(id);
  if (!r)
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_FOUND, "No %s %u", kind_name(kind), id);
  return r;
}

// The common path of the getters that return one map of an element. The caller owns the returned
// map and must release it; NULL means that the element was not found or that the field could not
// be read as a map.
KivMap *element_map(const char *call, Kind kind, guint32 id, const char *field, GError **error) {
  Record *r = element_enter(call, kind, id, error);
  return r ? kivsim::record_get_map(*r, field, element_name(kind, id), error) : nullptr;
}

// The counterpart of element_map for fields that belong to no element: it reads from the
// platform's top record and enters with no id. The what text takes the place that the element name
// has there.
KivMap *top_map(const char *call, const char *field, const char *what, GError **error) {
  Platform *p = kivsim::platform_enter(call, std::nullopt, error);
  return p ? kivsim::record_get_map(p->top, field, what, error) : nullptr;
}

// Runs a change of the platform: writes the platform back when it succeeded, and
// journals it with its outcome (a change that cannot be stored failed).
gboolean change(const std::string &line, GError **error,
                const std::function<bool(GError **)> &apply) {
  // The error goes to a local first, so that its message can be journalled even when the caller
  // passed NULL for error. An apply that returns false must set it, because g_propagate_error
  // needs an error to hand on.
  GError *local = nullptr;
  // The order matters: a refused change is not written back, and the plain journal line is added
  // after the save has succeeded. Forcing a key frame on a missing stream 3 gives
  // "kiv_stream_force_key_frame(stream 3) failed: No stream 3".
  if (apply(&local) && kivsim::platform_save(&local)) {
    kivsim::journal_append(line);
    return TRUE;
  }
  kivsim::journal_append(
      fmt::format("{} failed: {}", line, local ? local->message : "Unknown error"));
  g_propagate_error(error, local);
  return FALSE;
}

gboolean element_merge(const char *call, Kind kind, guint32 id, const char *field, KivMap *changes,
                       GError **error) {
  // This check comes before map_text reads the map. A NULL map is a programming error that GLib
  // logs, and it leaves no journal line and no GError, unlike a failure inside the lambda.
  g_return_val_if_fail(changes != nullptr, FALSE);
  return change(fmt::format("{}({}, {})", call, element_name(kind, id), kivsim::map_text(changes)),
                error, [&](GError **err) {
                  // The element is looked up inside the change, not before it, so that a missing
                  // element is journalled as a failed call too.
                  Record *r = element_enter(call, kind, id, err);
                  return r && kivsim::record_merge_map(*r, field, changes, err);
                });
}

gboolean top_merge(const char *call, const char *field, KivMap *changes, GError **error) {
  g_return_val_if_fail(changes != nullptr, FALSE);
  return change(fmt::format("{}({})", call, kivsim::map_text(changes)), error, [&](GError **err) {
    Platform *p = kivsim::platform_enter(call, std::nullopt, err);
    return p && kivsim::record_merge_map(p->top, field, changes, err);
  });
}

// Reads a "(uu)" field into two numbers, either of which the caller may skip with NULL. On failure
// a and b stay untouched, and filter_resolutions relies on that to keep its preset limits when the
// record has no such field.
bool get_pair(const Record &r, const char *field, guint32 *a, guint32 *b, const std::string &what,
              GError **error) {
  GVariant *v = kivsim::record_field(r, field, G_VARIANT_TYPE("(uu)"));
  if (!v) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_SUPPORTED, "%s has no %s", what.c_str(), field);
    return false;
  }
  guint32 first = 0, second = 0;
  g_variant_get(v, "(uu)", &first, &second);
  if (a)
    *a = first;
  if (b)
    *b = second;
  return true;
}

gboolean element_get_pair(const char *call, Kind kind, guint32 id, const char *field, guint32 *a,
                          guint32 *b, GError **error) {
  Record *r = element_enter(call, kind, id, error);
  return r && get_pair(*r, field, a, b, element_name(kind, id), error);
}

gboolean element_get_crop(const char *call, Kind kind, guint32 id, guint32 *x, guint32 *y,
                          guint32 *w, guint32 *h, GError **error) {
  Record *r = element_enter(call, kind, id, error);
  if (!r)
    return FALSE;
  // The window comes back as element_set_crop stored it, so a width or height of 0 is returned as
  // 0 and not worked out to the real distance to the edge. Each output pointer may be NULL.
  GVariant *v = kivsim::record_field(*r, "crop", G_VARIANT_TYPE("(uuuu)"));
  if (!v) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_SUPPORTED, "%s has no crop window",
                element_name(kind, id).c_str());
    return FALSE;
  }
  guint32 q[4] = {};
  g_variant_get(v, "(uuuu)", &q[0], &q[1], &q[2], &q[3]);
  if (x)
    *x = q[0];
  if (y)
    *y = q[1];
  if (w)
    *w = q[2];
  if (h)
    *h = q[3];
  return TRUE;
}

// A window that does not fit the element's maximum crop is refused; a width or height
// of 0 means "up to the edge".
gboolean element_set_crop(const char *call, Kind kind, guint32 id, guint32 x, guint32 y, guint32 w,
                          guint32 h, GError **error) {
  return change(fmt::format("{}({}, {}, {}, {}, {})", call, element_name(kind, id), x, y, w, h),
                error, [&](GError **err) {
                  Record *r = element_enter(call, kind, id, err);
                  if (!r)
                    return false;
                  // The maximum must be known before a window can be accepted, so an element
                  // without "crop.max" refuses every window with KIV_ERROR_NOT_SUPPORTED.
                  guint32 max_w = 0, max_h = 0;
                  if (!get_pair(*r, "crop.max", &max_w, &max_h, element_name(kind, id), err))
                    return false;
                  // The sums are made in 64 bits because they could wrap in 32: x = 4294967295
                  // with w = 2 would become 1 and pass. With a maximum of 1920x1080, x = 960 and w
                  // = 960 just fits, while w = 961 is refused.
                  if (guint64(x) + w > max_w || guint64(y) + h > max_h) {
                    g_set_error(err, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT,
                                "Crop window %ux%u at %u,%u exceeds %ux%u", w, h, x, y, max_w,
                                max_h);
                    return false;
                  }
                  kivsim::record_set(*r, "crop", g_variant_new("(uuuu)", x, y, w, h));
                  return true;
                });
}

// A new handle of an element with an id (channels, inputs, streams).
template <class T> T *handle_new(GType type, guint32 id) {
  // The instance is zero-filled at creation, so the id must be set before the handle is given out.
  // Callers check first that the element exists; nothing here does.
  T *handle = kivsim::ObjectType<T>::create(type);
  handle->id = id;
  return handle;
}

// Makes one new handle for each record that keep accepts, in the order of the platform's list.
// NULL stands both for a failed entry and for an empty result, since an empty GList is NULL, so a
// caller has to look at error to tell them apart.
template <class T>
GList *element_list(const char *call, Kind kind, GType type, GError **error,
                    const std::function<bool(const Record &)> &keep) {
  Platform *p = kivsim::platform_enter(call, std::nullopt, error);
  if (!p)
    return nullptr;
  GList *list = nullptr;
  for (const Record &r : kind_list(p, kind))
    if (keep(r))
      list = g_list_prepend(list, handle_new<T>(type, kivsim::record_id(r)));
  // Prepending and reversing once keeps the work linear, where g_list_append would walk the whole
  // list for each element.
  return g_list_reverse(list);
}

// Returns NULL for a number that is not a value of the format enum, which is how profile_key
// detects an unknown format. The string belongs to the enum's value table and must not be freed by
// the caller.
const char *format_nick(guint32 format) {
  GEnumClass *klass = static_cast<GEnumClass *>(g_type_class_ref(kiv_format_get_type()));
  GEnumValue *value = g_enum_get_value(klass, static_cast<gint>(format));
  const char *nick = value ? value->value_nick : nullptr;
  g_type_class_unref(klass);
  return nick;
}

// A channel's stream profiles live in its "profiles" field, keyed "<name>:<format>".
std::optional<std::string> profile_key(const char *name, guint32 format, GError **error) {
  // With the name "main" and a format whose nick is "h264" the key is "main:h264". Reading and
  // writing a profile both build their key here, so they stay in step when the form of the key
  // changes.
  const char *nick = format_nick(format);
  if (!nick) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT, "Unknown format %u", format);
    return std::nullopt;
  }
  return fmt::format("{}:{}", name, nick);
}

// One entry of a channel's "resolutions" field while it is being filtered. The formats serve the
// "format" filter and are dropped when kiv_channel_get_resolutions builds its result.
struct Resolution {
  guint32 width, height;
  std::vector<guint32> formats;  // empty: every format
};

// Accepts a key that is absent, since each filter entry is optional, and refuses one whose value
// has another type. Without this check a wrongly typed entry could not be told from a missing one
// by the getters with defaults used later.
bool filter_value_type(KivMap *filter, const char *key, const char *type, GError **error) {
  VariantPtr v(kiv_map_get_variant(filter, key));
  if (v && !g_variant_is_of_type(v.get(), G_VARIANT_TYPE(type))) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT,
                "Resolution filter '%s' must be of type '%s'", key, type);
    return false;
  }
  return true;
}

// Works in three stages: check the whole filter, drop the resolutions that fail a condition, then
// let "select" pick from those left. No value means a bad filter and an error; an empty vector
// means a good filter that nothing passed.
std::optional<std::vector<Resolution>> filter_resolutions(const Record &r, KivMap *filter,
                                                          GError **error) {
  // The key names and GVariant type strings that a filter may use. A new filter key has to be
  // added here as well as handled below, or it is refused as unknown.
  static const char *const known[][2] = {
      {"format", "u"}, {"aspect_ratio", "s"}, {"pixel.limit", "u"}, {"dptz", "b"}, {"select", "s"}};
  for (const auto &entry : kiv_map_native_ref(filter)) {
    const std::string &key = entry.first;
    auto it = std::find_if(std::begin(known), std::end(known),
                           [&](const auto &k) { return key == k[0]; });
    if (it == std::end(known)) {
      g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT, "Unknown resolution filter '%s'",
                  key.c_str());
      return std::nullopt;
    }
    if (!filter_value_type(filter, (*it)[0], (*it)[1], error))
      return std::nullopt;
  }
  const char *select = kiv_map_get_string(filter, "select", nullptr, nullptr);
  static const char *const selects[] = {"max", "minmax", "default", nullptr};
  if (select && !g_strv_contains(selects, select)) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT, "Unknown resolution select '%s'",
                select);
    return std::nullopt;
  }
  guint32 ratio_w = 0, ratio_h = 0;
  if (const char *ratio = kiv_map_get_string(filter, "aspect_ratio", nullptr, nullptr)) {
    int end = 0;
    // The %n conversion is not counted in sscanf's result, so 2 means that both numbers were read,
    // and end then shows whether text follows: "16:9x" stops at the x and is refused. The digit
    // check is there because %u would skip leading spaces and accept a sign.
    if (!g_ascii_isdigit(ratio[0]) || sscanf(ratio, "%u:%u%n", &ratio_w, &ratio_h, &end) != 2 ||
        ratio[end] != '\0' || ratio_w == 0 || ratio_h == 0) {
      g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT, "Invalid aspect ratio '%s'", ratio);
      return std::nullopt;
    }
  }
  // Presence is kept apart from the value, because a format or a pixel limit of 0 is a condition
  // of its own and must not be taken for a filter that was left out.
  const bool by_format = kiv_map_contains(filter, "format");
  const guint32 format = kiv_map_get_uint32(filter, "format", 0);
  const bool by_pixels = kiv_map_contains(filter, "pixel.limit");
  const guint64 pixel_limit = kiv_map_get_uint32(filter, "pixel.limit", 0);
  // The limits start at the largest guint32, so they drop nothing unless "dptz" is true and the
  // channel has a "crop.max". When get_pair fails it leaves them as they are, and its error is
  // deliberately not collected.
  guint32 max_w = G_MAXUINT32, max_h = G_MAXUINT32;
  if (kiv_map_get_boolean(filter, "dptz", FALSE))
    get_pair(r, "crop.max", &max_w, &max_h, "", nullptr);

  std::vector<Resolution> all;
  if (GVariant *list = kivsim::record_field(r, "resolutions", G_VARIANT_TYPE("a(uuau)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    guint32 w = 0, h = 0;
    GVariantIter *formats = nullptr;
    // Each round sets formats to a newly allocated iterator for the inner array, which is why it
    // is freed at the end of every round.
    while (g_variant_iter_next(&iter, "(uuau)", &w, &h, &formats)) {
      Resolution res{w, h, {}};
      guint32 f = 0;
      while (g_variant_iter_next(formats, "u", &f))
        res.formats.push_back(f);
      g_variant_iter_free(formats);
      all.push_back(std::move(res));
    }
  }
  std::vector<Resolution> kept;
  for (Resolution &res : all) {
    // An entry with an empty format list passes whatever format was asked for; otherwise the
    // format must be in its list.
    if (by_format && !res.formats.empty() &&
        std::find(res.formats.begin(), res.formats.end(), format) == res.formats.end())
      continue;
    // Cross multiplication compares the ratios exactly and without division. For 16:9, 1920x1080
    // gives 17280 on both sides and stays, while 1366x768 gives 12294 against 12288 and is
    // dropped. A ratio_w of 0 means that no ratio was asked for.
    if (ratio_w && guint64(res.width) * ratio_h != guint64(res.height) * ratio_w)
      continue;
    // The product is made in 64 bits so that a large resolution cannot wrap to a small one and
    // slip under the limit. A resolution with exactly the limit's number of pixels is kept.
    if (by_pixels && guint64(res.width) * res.height > pixel_limit)
      continue;
    if (res.width > max_w || res.height > max_h)
      continue;
    kept.push_back(std::move(res));
  }

  // The empty case must leave here: the code below dereferences the results of max_element and
  // min_element and calls front(), which all need at least one entry.
  if (!select || kept.empty())
    return kept;
  auto area = [](const Resolution &res) { return guint64(res.width) * res.height; };
  auto by_area = [&](const Resolution &a, const Resolution &b) { return area(a) < area(b); };
  if (strcmp(select, "max") == 0)
    return std::vector<Resolution>{*std::max_element(kept.begin(), kept.end(), by_area)};
  if (strcmp(select, "minmax") == 0) {
    auto min = std::min_element(kept.begin(), kept.end(), by_area);
    auto max = std::max_element(kept.begin(), kept.end(), by_area);
    // Both searches return the first of equal elements, so they meet on the same entry when there
    // is just one or when all areas are equal. That entry is then listed once, not twice.
    // Otherwise the smaller comes first.
    if (min == max)
      return std::vector<Resolution>{*min};
    return std::vector<Resolution>{*min, *max};
  }
  // "default": the channel's default resolution when it passes, else the first that does.
  guint32 w = 0, h = 0;
  if (get_pair(r, "resolution.default", &w, &h, "", nullptr)) {
    for (const Resolution &res : kept)
      if (res.width == w && res.height == h)
        return std::vector<Resolution>{res};
  }
  return std::vector<Resolution>{kept.front()};
}

// The stream ids that kiv_dynamic_key hands out: one per name, for the whole process.
guint dynamic_key_for(const char *name) {
  // The key is the position in this list plus 1, so the first name gets 1 and the second 2, and 0
  // stays free to mean "no such statistic". Names are not removed or reordered, because that would
  // change keys already handed out.
  static std::vector<std::string> names;
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    it = names.insert(names.end(), name);
  return static_cast<guint>(it - names.begin()) + 1;
}

// Goes from key back to name by numbering each statistic of this map and comparing. A name not met
// before gets its number on the way, so a lookup can add to the process-wide list. Key 0 matches
// nothing. The result points into the map and must not be used after the map is released.
const kiv::Value *dynamic_value(KivDynamic *dynamic, guint key) {
  const kiv::NativeMap &stats = kiv_map_native_ref(dynamic->statistics);
  for (const auto &[name, value] : stats)
    if (dynamic_key_for(name.c_str()) == key)
      return &value;
  return nullptr;
}

template <class T> T dynamic_number(KivDynamic *dynamic, guint key) {
  g_return_val_if_fail(dynamic != nullptr, T{});
  const kiv::Value *v = dynamic_value(dynamic, key);
  if (!v)
    return T{};
  // Converts whatever number type is stored to the one asked for, so a stored 29.97 read as
  // guint32 gives 29. A value that is not a number gives 0, the same as an unknown key, so 0 alone
  // does not show that a statistic exists.
  return std::visit(
      [](const auto &x) -> T {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_arithmetic_v<V>)
          return static_cast<T>(x);
        else
          return T{};
      },
      *v);
}

}  // namespace

extern "C" {

// In each of these functions the template argument selects the GType that is kept and the instance
// size, while the string counts just on the first call, when the type is registered. The two have
// to name the same struct.
GType kiv_system_get_type(void) { return kivsim::ObjectType<KivSystem>::get("KivSystem"); }
GType kiv_channel_get_type(void) { return kivsim::ObjectType<KivChannel>::get("KivChannel"); }
GType kiv_input_get_type(void) { return kivsim::ObjectType<KivInput>::get("KivInput"); }
GType kiv_mode_get_type(void) { return kivsim::ObjectType<KivMode>::get("KivMode"); }
GType kiv_stream_get_type(void) { return kivsim::ObjectType<KivStream>::get("KivStream"); }

/* System */

KivSystem *kiv_system_new(GError **error) {
  if (!kivsim::platform_enter("kiv_system_new", std::nullopt, error))
    return nullptr;
  return kivsim::ObjectType<KivSystem>::create(kiv_system_get_type());
}

KivMap *kiv_system_get_info(KivSystem *system, GError **error) {
  g_return_val_if_fail(system != nullptr, nullptr);
  return top_map("kiv_system_get_info", "system", "the system", error);
}

gboolean kiv_system_wait_for_started(KivSystem *system, GError **error) {
  g_return_val_if_fail(system != nullptr, FALSE);
  Platform *p = kivsim::platform_enter("kiv_system_wait_for_started", std::nullopt, error);
  if (!p)
    return FALSE;
  // Does not block: it looks at the "started" field once. A platform without that field counts as
  // started, and false gives KIV_ERROR_BUSY at once.
  GVariant *started = kivsim::record_field(p->top, "started", G_VARIANT_TYPE_BOOLEAN);
  if (started && !g_variant_get_boolean(started)) {
    g_set_error_literal(error, KIV_ERROR, KIV_ERROR_BUSY, "The system did not start");
    return FALSE;
  }
  return TRUE;
}

/* Channels */

KivChannel *kiv_channel_get(guint32 id, GError **error) {
  // The lookup is made for its check alone; the record is not kept, and later calls on the handle
  // find it again by id.
  if (!element_enter("kiv_channel_get", Kind::channel, id, error))
    return nullptr;
  return handle_new<KivChannel>(kiv_channel_get_type(), id);
}

KivChannel *kiv_channel_get_ex(KivMap *selector, GError **error) {
  g_return_val_if_fail(selector != nullptr, nullptr);
  Platform *p = kivsim::platform_enter("kiv_channel_get_ex", std::nullopt, error);
  if (!p)
    return nullptr;
  // The selector must hold exactly one entry: its key is the channel type and its guint32 value
  // the number within that type. An empty map, a second entry or another value type makes number
  // null and is refused.
  const kiv::NativeMap &entries = kiv_map_native_ref(selector);
  const std::uint32_t *number =
      entries.size() == 1 ? std::get_if<std::uint32_t>(&entries.begin()->second) : nullptr;
  if (!number) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT,
                "A channel selector is one type with a number of type 'u', not %s",
                kivsim::map_text(selector).c_str());
    return nullptr;
  }
  const std::string &type = entries.begin()->first;
  // The first channel in list order that matches wins, and a channel without an "info" map is
  // passed over. A missing "type.id" reads as G_MAXUINT32 and not as 0, so that a selector for
  // number 0 does not pick such a channel.
  for (const Record &r : p->channels) {
    MapPtr info(kivsim::record_get_map(r, "info", "", nullptr));
    if (info && type == kiv_map_get_string(info.get(), "type", nullptr, "") &&
        kiv_map_get_uint32(info.get(), "type.id", G_MAXUINT32) == *number) {
      return handle_new<KivChannel>(kiv_channel_get_type(), kivsim::record_id(r));
    }
  }
  g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_FOUND, "No channel matches %s",
              kivsim::map_text(selector).c_str());
  return nullptr;
}

GList *kiv_channel_get_all(GError **error) {
  return element_list<KivChannel>("kiv_channel_get_all", Kind::channel, kiv_channel_get_type(),
                                  error, [](const Record &) { return true; });
}

GList *kiv_channel_get_filtered(KivMap *filter, GError **error) {
  // The filter is borrowed by the lambda for the length of this call; element_list runs it on each
  // channel before it returns.
  g_return_val_if_fail(filter != nullptr, nullptr);
  return element_list<KivChannel>("kiv_channel_get_filtered", Kind::channel, kiv_channel_get_type(),
                                  error, [&](const Record &r) {
                                    MapPtr info(kivsim::record_get_map(r, "info", "", nullptr));
                                    if (!info)
                                      return kiv_map_empty(filter) != FALSE;
                                    const kiv::NativeMap &have = kiv_map_native_ref(info.get());
                                    // Every entry of the filter must be in the channel's info with
                                    // an equal value, and values held as different types are not
                                    // equal, so a guint32 5 does not match a double 5.0. An empty
                                    // filter keeps all channels, those without info included.
                                    for (const auto &[key, value] : kiv_map_native_ref(filter)) {
                                      auto it = have.find(key);
                                      if (it == have.end() || !(it->second == value))
                                        return false;
                                    }
                                    return true;
                                  });
}

guint32 kiv_channel_get_id(KivChannel *channel) {
  g_return_val_if_fail(channel != nullptr, 0);
  return channel->id;
}

// NULL is a valid argument here: it asks for the platform-wide "channel.info" map instead of the
// info of one channel.
KivMap *kiv_channel_get_info(KivChannel *channel, GError **error) {
  if (!channel)
    return top_map("kiv_channel_get_info", "channel.info", "the platform", error);
  return element_map("kiv_channel_get_info", Kind::channel, channel->id, "info", error);
}

KivMap *kiv_channel_get_settings(KivChannel *channel, GError **error) {
  g_return_val_if_fail(channel != nullptr, nullptr);
  return element_map("kiv_channel_get_settings", Kind::channel, channel->id, "settings", error);
}

KivMap *kiv_channel_get_debug(KivChannel *channel, GError **error) {
  g_return_val_if_fail(channel != nullptr, nullptr);
  return element_map("kiv_channel_get_debug", Kind::channel, channel->id, "debug", error);
}

KivMap *kiv_channel_get_stream_profile(KivChannel *channel, const char *name, guint32 format,
                                       GError **error) {
  g_return_val_if_fail(channel != nullptr && name != nullptr, nullptr);
  Record *r = element_enter("kiv_channel_get_stream_profile", Kind::channel, channel->id, error);
  if (!r)
    return nullptr;
  auto key = profile_key(name, format, error);
  if (!key)
    return nullptr;
  GVariant *profiles = kivsim::record_field(*r, "profiles", G_VARIANT_TYPE_VARDICT);
  VariantPtr profile(
      profiles ? g_variant_lookup_value(profiles, key->c_str(), G_VARIANT_TYPE_VARDICT) : nullptr);
  // profile_key has already proved that the format has a nick, so format_nick cannot return NULL
  // for the message below.
  if (!profile) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_FOUND, "No stream profile '%s' for %s", name,
                format_nick(format));
    return nullptr;
  }
  return kiv_map_new_from_variant(profile.get(), error);
}

gboolean kiv_channel_set_settings(KivChannel *channel, KivMap *settings, GError **error) {
  g_return_val_if_fail(channel != nullptr, FALSE);
  return element_merge("kiv_channel_set_settings", Kind::channel, channel->id, "settings", settings,
                       error);
}

gboolean kiv_channel_set_framerate(KivChannel *channel, gdouble framerate, GError **error) {
  g_return_val_if_fail(channel != nullptr, FALSE);
  const guint32 id = channel->id;
  return change(fmt::format("kiv_channel_set_framerate(channel {}, {})", id, framerate), error,
                [&](GError **err) {
                  Record *r = element_enter("kiv_channel_set_framerate", Kind::channel, id, err);
                  if (!r)
                    return false;
                  // Checked inside the change so that a refused rate is journalled. NaN compares
                  // false with everything, so the test for a negative rate would let it through
                  // without isfinite. A rate of 0 is accepted.
                  if (!std::isfinite(framerate) || framerate < 0) {
                    g_set_error(err, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT, "Invalid framerate %g",
                                framerate);
                    return false;
                  }
                  MapPtr changes(kiv_map_new());
                  kiv_map_set_double(changes.get(), "framerate", framerate);
                  return kivsim::record_merge_map(*r, "settings", changes.get(), err);
                });
}

gboolean kiv_channel_set_stream_profile(KivChannel *channel, const char *name, guint32 format,
                                        KivMap *settings, GError **error) {
  g_return_val_if_fail(channel != nullptr && name != nullptr && settings != nullptr, FALSE);
  const guint32 id = channel->id;
  return change(fmt::format("kiv_channel_set_stream_profile(channel {}, '{}', {}, {})", id, name,
                            format, kivsim::map_text(settings)),
                error, [&](GError **err) {
                  Record *r =
                      element_enter("kiv_channel_set_stream_profile", Kind::channel, id, err);
                  if (!r)
                    return false;
                  auto key = profile_key(name, format, err);
                  if (!key)
                    return false;
                  // The profiles field is a record of its own: merge inside it.
                  GVariant *all = kivsim::record_field(*r, "profiles", G_VARIANT_TYPE_VARDICT);
                  // The merge is done on a separate record and stored afterwards, so a failed
                  // merge leaves the channel's profiles as they were. A channel without the field
                  // starts from an empty record, which lets the first profile be created.
                  Record profiles = all ? kivsim::record_from_dict(all) : Record();
                  if (!kivsim::record_merge_map(profiles, key->c_str(), settings, err))
                    return false;
                  kivsim::record_set(*r, "profiles", kivsim::record_to_dict(profiles));
                  return true;
                });
}

gboolean kiv_channel_get_crop(KivChannel *channel, guint32 *x, guint32 *y, guint32 *width,
                              guint32 *height, GError **error) {
  g_return_val_if_fail(channel != nullptr, FALSE);
  return element_get_crop("kiv_channel_get_crop", Kind::channel, channel->id, x, y, width, height,
                          error);
}

gboolean kiv_channel_set_crop(KivChannel *channel, guint32 x, guint32 y, guint32 width,
                              guint32 height, GError **error) {
  g_return_val_if_fail(channel != nullptr, FALSE);
  return element_set_crop("kiv_channel_set_crop", Kind::channel, channel->id, x, y, width, height,
                          error);
}

gboolean kiv_channel_get_crop_max(KivChannel *channel, guint32 *width, guint32 *height,
                                  GError **error) {
  g_return_val_if_fail(channel != nullptr, FALSE);
  return element_get_pair("kiv_channel_get_crop_max", Kind::channel, channel->id, "crop.max", width,
                          height, error);
}

KivResolutionList *kiv_channel_get_resolutions(KivChannel *channel, KivMap *filter,
                                               GError **error) {
  g_return_val_if_fail(channel != nullptr && filter != nullptr, nullptr);
  Record *r = element_enter("kiv_channel_get_resolutions", Kind::channel, channel->id, error);
  if (!r)
    return nullptr;
  auto kept = filter_resolutions(*r, filter, error);
  // When nothing passes the filter the result is NULL with error left unset, whereas a bad filter
  // sets it. A caller that treats NULL as failure has to check error before reading its message.
  if (!kept || kept->empty())
    return nullptr;
  // Header and entries share one block, sized for the exact count, so a single free releases the
  // whole list.
  auto *block = static_cast<KivResolutionList *>(
      g_malloc(sizeof(KivResolutionList) + kept->size() * sizeof(KivResolution)));
  block->count = kept->size();
  for (size_t i = 0; i < kept->size(); i++)
    block->resolutions[i] = KivResolution{(*kept)[i].width, (*kept)[i].height};
  return block;
}

/* Inputs */

KivInput *kiv_input_new(guint32 number, GError **error) {
  if (!element_enter("kiv_input_new", Kind::input, number, error))
    return nullptr;
  return handle_new<KivInput>(kiv_input_get_type(), number);
}

guint32 kiv_input_get_id(KivInput *input) {
  g_return_val_if_fail(input != nullptr, 0);
  return input->id;
}

KivMap *kiv_input_get_info(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, nullptr);
  return element_map("kiv_input_get_info", Kind::input, input->id, "info", error);
}

KivMap *kiv_input_get_settings(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, nullptr);
  return element_map("kiv_input_get_settings", Kind::input, input->id, "settings", error);
}

KivMap *kiv_input_get_palette(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, nullptr);
  return element_map("kiv_input_get_palette", Kind::input, input->id, "palette", error);
}

KivMap *kiv_input_get_rotation(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, nullptr);
  return element_map("kiv_input_get_rotation", Kind::input, input->id, "rotation", error);
}

// One event line from the FIFO, read a byte at a time so that the next line stays in
// the FIFO and keeps the descriptor readable.
static KivMap *input_read_fifo_event(KivInput *input, GError **error) {
  // A line may arrive in parts. What has been read stays in event_line when the FIFO runs dry, and
  // the next call goes on from there; until the newline arrives the caller gets
  // KIV_ERROR_NOT_FOUND.
  char c = 0;
  while (read(input->event_read, &c, 1) == 1) {
    if (c != '\n') {
      g_string_append_c(input->event_line, c);
      continue;
    }
    std::string line(input->event_line->str, input->event_line->len);
    // Emptied before parsing, so that an invalid line is reported once and the next call starts
    // with the line after it.
    g_string_truncate(input->event_line, 0);
    GError *parse_error = nullptr;
    VariantPtr dict(
        g_variant_parse(G_VARIANT_TYPE_VARDICT, line.c_str(), nullptr, nullptr, &parse_error));
    if (!dict) {
      g_set_error(error, KIV_ERROR, KIV_ERROR_FAILED, "Invalid event on input %u: %s", input->id,
                  parse_error->message);
      g_error_free(parse_error);
      return nullptr;
    }
    return kiv_map_new_from_variant(dict.get(), error);
  }
  g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_FOUND, "No pending event on input %u", input->id);
  return nullptr;
}

KivMap *kiv_input_get_event(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, nullptr);
  Record *r = element_enter("kiv_input_get_event", Kind::input, input->id, error);
  if (!r)
    return nullptr;
  // The flag is set by kiv_input_get_event_fd when it opens the FIFO. Until that has been called
  // on this handle, events come from the "events" list even when the input has an "events.fifo".
  if (input->event_fifo)
    return input_read_fifo_event(input, error);
  GVariant *events = kivsim::record_field(*r, "events", G_VARIANT_TYPE("aa{sv}"));
  if (!events || g_variant_n_children(events) == 0) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_FOUND, "No pending event on input %u", input->id);
    return nullptr;
  }
  // The event is converted before the list is touched, so one that cannot be converted stays at
  // the front and is not lost.
  VariantPtr first(g_variant_get_child_value(events, 0));
  KivMap *event = kiv_map_new_from_variant(first.get(), error);
  if (!event)
    return nullptr;
  GVariantBuilder rest;
  // GVariant arrays cannot be changed in place, so the list is rebuilt from the second event on:
  // [A, B, C] returns A and stores [B, C]. The explicit type lets the builder end with no
  // children, which happens after the last event.
  g_variant_builder_init(&rest, G_VARIANT_TYPE("aa{sv}"));
  for (gsize i = 1; i < g_variant_n_children(events); i++) {
    VariantPtr later(g_variant_get_child_value(events, i));
    g_variant_builder_add_value(&rest, later.get());
  }
  kivsim::record_set(*r, "events", g_variant_builder_end(&rest));
  // The shorter list is written back here directly instead of through change. If that fails, the
  // event is released and the call fails, so the caller does not get an event whose removal was
  // not stored.
  if (!kivsim::platform_save(error)) {
    g_object_unref(event);
    return nullptr;
  }
  return event;
}

gboolean kiv_input_set_settings(KivInput *input, KivMap *settings, GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  return element_merge("kiv_input_set_settings", Kind::input, input->id, "settings", settings,
                       error);
}

gboolean kiv_input_set_palette(KivInput *input, KivMap *palette, GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  return element_merge("kiv_input_set_palette", Kind::input, input->id, "palette", palette, error);
}

// Start and stop differ just in the call name that is journalled and the value of "running". That
// entry of the "info" map is what kiv_input_wait_for_started looks at. Starting an input that
// already runs is no error.
static gboolean input_set_running(KivInput *input, const char *call, bool running, GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  const guint32 id = input->id;
  return change(fmt::format("{}(input {})", call, id), error, [&](GError **err) {
    Record *r = element_enter(call, Kind::input, id, err);
    if (!r)
      return false;
    MapPtr changes(kiv_map_new());
    kiv_map_set_boolean(changes.get(), "running", running);
    return kivsim::record_merge_map(*r, "info", changes.get(), err);
  });
}

gboolean kiv_input_start(KivInput *input, GError **error) {
  return input_set_running(input, "kiv_input_start", true, error);
}

gboolean kiv_input_stop(KivInput *input, GError **error) {
  return input_set_running(input, "kiv_input_stop", false, error);
}

gboolean kiv_input_wait_for_started(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  MapPtr info(element_map("kiv_input_wait_for_started", Kind::input, input->id, "info", error));
  if (!info)
    return FALSE;
  // One look at the state, with no waiting. Unlike the system's "started" field, a missing
  // "running" entry counts as not running and gives KIV_ERROR_BUSY.
  if (!kiv_map_get_boolean(info.get(), "running", FALSE)) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_BUSY, "Input %u is not running", input->id);
    return FALSE;
  }
  return TRUE;
}

gboolean kiv_input_get_crop(KivInput *input, guint32 *x, guint32 *y, guint32 *width,
                            guint32 *height, GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  return element_get_crop("kiv_input_get_crop", Kind::input, input->id, x, y, width, height, error);
}

gboolean kiv_input_set_crop(KivInput *input, guint32 x, guint32 y, guint32 width, guint32 height,
                            GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  return element_set_crop("kiv_input_set_crop", Kind::input, input->id, x, y, width, height, error);
}

gboolean kiv_input_get_crop_max(KivInput *input, guint32 *width, guint32 *height, GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  return element_get_pair("kiv_input_get_crop_max", Kind::input, input->id, "crop.max", width,
                          height, error);
}

gboolean kiv_input_get_resolution(KivInput *input, guint32 *width, guint32 *height,
                                  GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  MapPtr info(element_map("kiv_input_get_resolution", Kind::input, input->id, "info", error));
  if (!info)
    return FALSE;
  if (!kiv_map_contains(info.get(), "resolution")) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_SUPPORTED, "Input %u has no resolution", input->id);
    return FALSE;
  }
  // The pair packs the width into the low 32 bits and the height into the high 32 bits:
  // 0x0000043800000780 is 1920x1080. Both output pointers must be valid, as they are written
  // without a NULL check.
  guint64 pair = kiv_map_get_pair32u(info.get(), "resolution", 0);
  *width = static_cast<guint32>(pair);
  *height = static_cast<guint32>(pair >> 32);
  return TRUE;
}

gboolean kiv_input_get_resolution_unrotated(KivInput *input, guint32 *width, guint32 *height,
                                            GError **error) {
  g_return_val_if_fail(input != nullptr, FALSE);
  return element_get_pair("kiv_input_get_resolution_unrotated", Kind::input, input->id,
                          "resolution.unrotated", width, height, error);
}

// A "rotation.sequence" (au) hands out its values one read at a time before the
// rotation map's "default" answers, so that a test can make the rotation change while a
// tool waits for it, and count the reads by what is left.
gint kiv_input_get_default_rotation(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, -1);
  Record *r = element_enter("kiv_input_get_default_rotation", Kind::input, input->id, error);
  if (!r)
    return -1;
  GVariant *sequence = kivsim::record_field(*r, "rotation.sequence", G_VARIANT_TYPE("au"));
  if (sequence && g_variant_n_children(sequence) > 0) {
    gsize count = 0;
    const auto *values =
        static_cast<const guint32 *>(g_variant_get_fixed_array(sequence, &count, sizeof(guint32)));
    // The first value is copied out before record_set puts a new array under the same field, as
    // values points into the old one. With [90, 180], two reads give 90 and 180 and leave an empty
    // array, and the third falls through to the rotation map.
    const guint32 next = values[0];
    kivsim::record_set(
        *r, "rotation.sequence",
        g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, values + 1, count - 1, sizeof(guint32)));
    // The shortened sequence has to be stored for the read to count, so a failed save returns -1
    // instead of the value.
    return kivsim::platform_save(error) ? static_cast<gint>(next) : -1;
  }
  MapPtr rotation(
      element_map("kiv_input_get_default_rotation", Kind::input, input->id, "rotation", error));
  if (!rotation)
    return -1;
  if (!kiv_map_contains(rotation.get(), "default")) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_SUPPORTED, "Input %u has no default rotation",
                input->id);
    return -1;
  }
  return static_cast<gint>(kiv_map_get_uint32(rotation.get(), "default", 0));
}

// With an "events.fifo", the descriptor is that FIFO: a test writes one event per line
// while the tool waits. Otherwise it is readable while the input has a listed event, and
// hangs up once the input has none left and its "events.closed" field is true.
gint kiv_input_get_event_fd(KivInput *input, GError **error) {
  g_return_val_if_fail(input != nullptr, -1);
  Record *r = element_enter("kiv_input_get_event_fd", Kind::input, input->id, error);
  if (!r)
    return -1;
  GVariant *fifo = kivsim::record_field(*r, "events.fifo", G_VARIANT_TYPE_STRING);
  if (fifo) {
    // Opened once per handle and then reused, so the caller gets the same descriptor each time.
    // O_NONBLOCK lets the open return before a writer has the FIFO open, and later lets
    // input_read_fifo_event stop when the FIFO is empty instead of blocking.
    if (input->event_read < 0) {
      const char *path = g_variant_get_string(fifo, nullptr);
      input->event_read = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (input->event_read < 0) {
        g_set_error(error, KIV_ERROR, KIV_ERROR_FAILED, "Cannot open event FIFO %s: %s", path,
                    g_strerror(errno));
        return -1;
      }
      input->event_fifo = true;
    }
    return input->event_read;
  }
  // The pipe is made on the first call and kept. Both ends are non-blocking: the read end so that
  // draining it stops when it is empty, the write end so that a signal cannot block the caller.
  if (input->event_read < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_set_error(error, KIV_ERROR, KIV_ERROR_FAILED, "Cannot make an event descriptor: %s",
                  g_strerror(errno));
      return -1;
    }
    input->event_read = fds[0];
    input->event_write = fds[1];
  }
  // Old signal bytes are removed first, so that the descriptor's state follows the current list.
  // kiv_input_get_event does not touch the pipe, so a caller has to ask for the descriptor again
  // after taking events; otherwise it stays readable with nothing left.
  char drain[64];
  while (read(input->event_read, drain, sizeof drain) > 0) {
  }
  GVariant *events = kivsim::record_field(*r, "events", G_VARIANT_TYPE("aa{sv}"));
  GVariant *closed = kivsim::record_field(*r, "events.closed", G_VARIANT_TYPE_BOOLEAN);
  // One byte is enough however many events are listed. With two events, this writes a byte, the
  // caller takes one event, and the next call drains and writes again because one is left; after
  // the second event nothing is written and the descriptor is quiet.
  if (events && g_variant_n_children(events) > 0) {
    if (input->event_write >= 0 && write(input->event_write, "e", 1) != 1)
      g_warning("Cannot signal an event: %s", g_strerror(errno));
  } else if (closed && g_variant_get_boolean(closed) && input->event_write >= 0) {
    // Closing the sole write end is what makes a poll on the read end report a hang-up. The -1
    // keeps object_finalize from closing the same number again and stops later calls from writing
    // to it. The hang-up is final for this handle.
    close(input->event_write);
    input->event_write = -1;
  }
  return input->event_read;
}

/* Modes */

KivMode *kiv_mode_new(GError **error) {
  if (!kivsim::platform_enter("kiv_mode_new", std::nullopt, error))
    return nullptr;
  return kivsim::ObjectType<KivMode>::create(kiv_mode_get_type());
}

KivMap *kiv_mode_get_info(KivMode *mode, GError **error) {
  g_return_val_if_fail(mode != nullptr, nullptr);
  return top_map("kiv_mode_get_info", "mode", "the mode", error);
}

// A capture mode must be one of the modes the info lists (comma-separated).
gboolean kiv_mode_apply(KivMode *mode, KivMap *settings, GError **error) {
  g_return_val_if_fail(mode != nullptr && settings != nullptr, FALSE);
  return change(
      fmt::format("kiv_mode_apply({})", kivsim::map_text(settings)), error, [&](GError **err) {
        Platform *p = kivsim::platform_enter("kiv_mode_apply", std::nullopt, err);
        if (!p)
          return false;
        // The check applies when the settings name a capture mode; other settings are merged
        // without it.
        if (const char *wanted = kiv_map_get_string(settings, "capture_mode", nullptr, nullptr)) {
          MapPtr info(kivsim::record_get_map(p->top, "mode", "the mode", err));
          if (!info)
            return false;
          // The list is split at commas without trimming and compared exactly, so "a, b" offers
          // "a" and " b" but not "b". A missing list is read as an empty string, which splits into
          // no modes, and every mode is then refused.
          StrvPtr modes(g_strsplit(
              kiv_map_get_string(info.get(), "available_capture_modes", nullptr, ""), ",", -1));
          if (!g_strv_contains(modes.get(), wanted)) {
            g_set_error(err, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT, "Unsupported capture mode '%s'",
                        wanted);
            return false;
          }
        }
        return kivsim::record_merge_map(p->top, "mode", settings, err);
      });
}

/* Streams */

GList *kiv_stream_get_all(GError **error) {
  // A record with id 0 is left out of the listing, while kiv_stream_get makes no such distinction
  // and can still return a handle for it.
  return element_list<KivStream>("kiv_stream_get_all", Kind::stream, kiv_stream_get_type(), error,
                                 [](const Record &r) { return kivsim::record_id(r) != 0; });
}

KivStream *kiv_stream_get(guint32 id, GError **error) {
  if (!element_enter("kiv_stream_get", Kind::stream, id, error))
    return nullptr;
  return handle_new<KivStream>(kiv_stream_get_type(), id);
}

guint32 kiv_stream_get_id(KivStream *stream) {
  g_return_val_if_fail(stream != nullptr, 0);
  return stream->id;
}

KivMap *kiv_stream_get_info(KivStream *stream, GError **error) {
  g_return_val_if_fail(stream != nullptr, nullptr);
  return element_map("kiv_stream_get_info", Kind::stream, stream->id, "info", error);
}

KivMap *kiv_stream_get_settings(KivStream *stream, GError **error) {
  g_return_val_if_fail(stream != nullptr, nullptr);
  return element_map("kiv_stream_get_settings", Kind::stream, stream->id, "settings", error);
}

KivMap *kiv_stream_get_debug(KivStream *stream, GError **error) {
  g_return_val_if_fail(stream != nullptr, nullptr);
  return element_map("kiv_stream_get_debug", Kind::stream, stream->id, "debug", error);
}

gboolean kiv_stream_set_settings(KivStream *stream, KivMap *settings, GError **error) {
  g_return_val_if_fail(stream != nullptr, FALSE);
  return element_merge("kiv_stream_set_settings", Kind::stream, stream->id, "settings", settings,
                       error);
}

// The direct setters change one settings entry each.
static gboolean stream_set_one(KivStream *stream, const char *call, const char *key,
                               std::variant<guint32, double> value, GError **error) {
  g_return_val_if_fail(stream != nullptr, FALSE);
  const guint32 id = stream->id;
  MapPtr changes(kiv_map_new());
  std::string shown;
  // The type the caller passes decides how the entry is stored, so a framerate is a double and the
  // other values are guint32. Setting a GOP length of 30 on stream 2 is journalled as
  // "kiv_stream_set_gop_length(stream 2, 30)".
  if (auto *d = std::get_if<double>(&value)) {
    kiv_map_set_double(changes.get(), key, *d);
    shown = fmt::format("{}", *d);
  } else {
    kiv_map_set_uint32(changes.get(), key, std::get<guint32>(value));
    shown = fmt::format("{}", std::get<guint32>(value));
  }
  // The lambda borrows changes and the names by reference, which works because change runs it
  // before returning.
  return change(fmt::format("{}(stream {}, {})", call, id, shown), error, [&](GError **err) {
    Record *r = element_enter(call, Kind::stream, id, err);
    return r && kivsim::record_merge_map(*r, "settings", changes.get(), err);
  });
}

gboolean kiv_stream_set_framerate(KivStream *stream, gdouble framerate, GError **error) {
  return stream_set_one(stream, "kiv_stream_set_framerate", "framerate", framerate, error);
}

gboolean kiv_stream_set_gop_length(KivStream *stream, guint32 gop_length, GError **error) {
  return stream_set_one(stream, "kiv_stream_set_gop_length", "gop_length", gop_length, error);
}

gboolean kiv_stream_set_bitrate(KivStream *stream, guint32 bitrate, GError **error) {
  return stream_set_one(stream, "kiv_stream_set_bitrate", "bitrate", bitrate, error);
}

gboolean kiv_stream_set_qp(KivStream *stream, guint32 qp, GError **error) {
  return stream_set_one(stream, "kiv_stream_set_qp", "qp.i", qp, error);
}

// NULL settings are allowed and mean attaching without changing a setting; the journal then shows
// "NULL" in their place.
gboolean kiv_stream_attach(KivStream *stream, KivMap *settings, GError **error) {
  g_return_val_if_fail(stream != nullptr, FALSE);
  const guint32 id = stream->id;
  return change(fmt::format("kiv_stream_attach(stream {}, {})", id,
                            settings ? kivsim::map_text(settings) : "NULL"),
                error, [&](GError **err) {
                  Record *r = element_enter("kiv_stream_attach", Kind::stream, id, err);
                  if (!r)
                    return false;
                  kivsim::record_set(*r, "attached", g_variant_new_boolean(TRUE));
                  return !settings || kivsim::record_merge_map(*r, "settings", settings, err);
                });
}

gboolean kiv_stream_force_key_frame(KivStream *stream, GError **error) {
  g_return_val_if_fail(stream != nullptr, FALSE);
  const guint32 id = stream->id;
  // Changes no field: the call succeeds when the stream exists, and its visible effect is the
  // journal line.
  return change(fmt::format("kiv_stream_force_key_frame(stream {})", id), error, [&](GError **err) {
    return element_enter("kiv_stream_force_key_frame", Kind::stream, id, err) != nullptr;
  });
}

KivMap *kiv_stream_get_quota(GError **error) {
  return top_map("kiv_stream_get_quota", "quota", "the platform", error);
}

gboolean kiv_stream_set_quota(KivMap *quota, GError **error) {
  // The quota, like the limit below, belongs to the platform as a whole, so it is merged into the
  // top record and no stream handle is needed.
  return top_merge("kiv_stream_set_quota", "quota", quota, error);
}

KivMap *kiv_stream_get_limit(GError **error) {
  return top_map("kiv_stream_get_limit", "limit", "the platform", error);
}

gboolean kiv_stream_set_limit(KivMap *limit, GError **error) {
  return top_merge("kiv_stream_set_limit", "limit", limit, error);
}

/* Statistics */

KivDynamic *kiv_stream_get_dynamic_statistics(KivStream *stream, GError **error) {
  g_return_val_if_fail(stream != nullptr, nullptr);
  KivMap *stats = element_map("kiv_stream_get_dynamic_statistics", Kind::stream, stream->id,
                              "statistics", error);
  if (!stats)
    return nullptr;
  KivDynamic *dynamic = g_new0(KivDynamic, 1);
  // Takes over the reference returned by element_map, so it is not released here but in
  // kiv_dynamic_destroy.
  dynamic->statistics = stats;
  return dynamic;
}

guint kiv_dynamic_key(KivDynamic *dynamic, const char *name) {
  g_return_val_if_fail(dynamic != nullptr && name != nullptr, 0);
  // The name must be in this stream's statistics to get a key, and 0 says that it is not. Keys
  // depend on the name alone, so one obtained here also works with the statistics of another
  // stream that have the same name.
  return kiv_map_contains(dynamic->statistics, name) ? dynamic_key_for(name) : 0;
}

guint32 kiv_dynamic_u32(KivDynamic *dynamic, guint key) {
  return dynamic_number<guint32>(dynamic, key);
}

guint64 kiv_dynamic_u64(KivDynamic *dynamic, guint key) {
  return dynamic_number<guint64>(dynamic, key);
}

gdouble kiv_dynamic_f64(KivDynamic *dynamic, guint key) {
  return dynamic_number<gdouble>(dynamic, key);
}

// Accepts NULL. Keys stay valid afterwards, because the list of names is not tied to one set of
// statistics.
void kiv_dynamic_destroy(KivDynamic *dynamic) {
  if (!dynamic)
    return;
  g_object_unref(dynamic->statistics);
  g_free(dynamic);
}

}  // extern "C"
