// kiv-stream-ctrl: one job per run, chosen by the options: the stream table, the
// buffering table, the global quotas, the global stream limits, or changes and dumps of
// one stream.
#include "kiv_util.hpp"
#include "stream_table.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Option record, filled by the parser and read once after it.
gboolean list;
gboolean extra;
// GLib allocates this text during parsing. stream_ctrl_main takes ownership of it, so it may be
// read only while that function runs.
gchar *id_text;
// Negative means not given, so a rate of 0 still counts as a request.
gdouble framerate;
// For this and the other stream numbers down to qp_b, 0 means not given: "-g 0" changes nothing.
gint gop_length;
gint bitrate;
gint slim_strength;
gboolean force_keyframe;
gint qp_i;
gint qp_p;
gint qp_b;
gboolean dump_settings;
gboolean dump_info;
gboolean dump_debug;
gboolean debug_list;
gboolean print_row;
gint quota_soft;
gint quota_hard;
// Uses -1 for not given, unlike the soft and hard quotas with their 0, so that a buffering limit
// of 0 can be set.
gint quota_buffering;
gint max_encoded;
gint max_raw;
// Comma-separated keys that narrow a dump. dump_map ignores them when JSON output is asked for.
gchar *select_keys;
gboolean json;

// Puts the record into its "nothing given" state. GLib writes only the options it finds on the
// command line, so each value here must agree with the *_given functions and with the != 0 tests
// in stream_ctrl_single.
void stream_ctrl_reset() {
  list = extra = force_keyframe = FALSE;
  dump_settings = dump_info = dump_debug = debug_list = print_row = json = FALSE;
  id_text = select_keys = nullptr;
  framerate = -1.0;
  gop_length = bitrate = slim_strength = qp_i = qp_p = qp_b = 0;
  quota_soft = quota_hard = 0;
  quota_buffering = -1;
  max_encoded = max_raw = -1;
}

// GLib writes through untyped pointers, so the compiler does not check that each variable fits its
// argument kind: gboolean for NONE, gint for INT, gdouble for DOUBLE, gchar * for STRING. The
// entry with the null name ends the table and must stay last.
const GOptionEntry entries[] = {
    {"list", 'l', 0, G_OPTION_ARG_NONE, &list, "List existing streams", nullptr},
    {"extra", 'e', 0, G_OPTION_ARG_NONE, &extra, "Extra info when listing streams", nullptr},
    {"id", 'i', 0, G_OPTION_ARG_STRING, &id_text, "Stream ID", nullptr},
    {"framerate", 'f', 0, G_OPTION_ARG_DOUBLE, &framerate, "Stream framerate", nullptr},
    {"gop_length", 'g', 0, G_OPTION_ARG_INT, &gop_length, "Stream gop length", nullptr},
    {"bitrate", 'b', 0, G_OPTION_ARG_INT, &bitrate, "Stream bitrate", nullptr},
    {"slim_strength", 'z', 0, G_OPTION_ARG_INT, &slim_strength, "Stream slim-streangth", nullptr},
    {"force-keyframe", 0, 0, G_OPTION_ARG_NONE, &force_keyframe, "Force keyframe", nullptr},
    {"qp_i", 'q', 0, G_OPTION_ARG_INT, &qp_i, "Stream QP for I-frames", nullptr},
    {"qp_p", 'Q', 0, G_OPTION_ARG_INT, &qp_p, "Stream QP for P-frames", nullptr},
    {"qp_b", 'w', 0, G_OPTION_ARG_INT, &qp_b, "Stream QP for B-frames", nullptr},
    {"settings", 'S', 0, G_OPTION_ARG_NONE, &dump_settings, "Dump stream settings", nullptr},
    {"info", 'I', 0, G_OPTION_ARG_NONE, &dump_info, "Dump stream info", nullptr},
    {"debug", 'd', 0, G_OPTION_ARG_NONE, &dump_debug, "Dump stream debug", nullptr},
    {"debug-list", 'D', 0, G_OPTION_ARG_NONE, &debug_list, "List stream debug", nullptr},
    {"print", 'p', 0, G_OPTION_ARG_NONE, &print_row, "Print stream summary", nullptr},
    {"q_soft", 0, 0, G_OPTION_ARG_INT, &quota_soft, "Set stream quota soft limit", nullptr},
    {"q_hard", 0, 0, G_OPTION_ARG_INT, &quota_hard, "Set stream quota hard limit", nullptr},
    {"q_buffering", 0, 0, G_OPTION_ARG_INT, &quota_buffering, "Set stream quota buffering limit",
     nullptr},
    {"l_max_encoded", 0, 0, G_OPTION_ARG_INT, &max_encoded, "Set stream limit for max encoded",
     nullptr},
    {"l_max_raw", 0, 0, G_OPTION_ARG_INT, &max_raw, "Set stream limit for max raw", nullptr},
    {"select", 0, 0, G_OPTION_ARG_STRING, &select_keys, select_option_description, nullptr},
    {"json", 0, 0, G_OPTION_ARG_NONE, &json, json_option_description, nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

const char *const parameter_text = "\"{ 'key': <type value>, ... >}\"";
const char *const summary_text = "Query and control active streams";
// The braces hold GVariant text, which parse_settings_text reads. The type word matters: a bare 15
// would parse as a signed int32, not as uint32.
const char *const description_text =
    "Examples:\n"
    "  kiv-stream-ctrl -l\n"
    "  kiv-stream-ctrl -i 42\n"
    "  kiv-stream-ctrl -i 42 -p\n"
    "  kiv-stream-ctrl -i 42 \"{ 'framerate': <uint32 15>, 'bitrate': <uint32 2000000> }\"\n"
    "  kiv-stream-ctrl \"{ 'compression': <uint32 0> }\"";

// One of the three is enough to select the quota job. "--q_buffering 0" counts as given, "--q_soft
// 0" alone does not.
bool quota_given() { return quota_soft != 0 || quota_hard != 0 || quota_buffering != -1; }
bool limit_given() { return max_encoded >= 0 || max_raw >= 0; }
bool framerate_given() { return framerate >= 0; }

// The caller must pass status in as 0, because it is written only on failure. A null result with
// status still 0 is an empty list.
ObjectListPtr stream_list(int &status) {
  ErrorPtr error;
  ObjectListPtr streams(kiv_stream_get_all(camera::out(error)));
  // GLib represents an empty list as a null pointer, so null alone does not prove a failure; the
  // error has to be set as well.
  if (!streams && error)
    status = report_failure(error.get(), "kiv-stream-ctrl: Failed to get all streams: {}\n");
  return streams;
}

int stream_ctrl_debug_list() {
  int status = 0;
  ObjectListPtr streams = stream_list(status);
  if (status)
    return status;
  render_table(stdout, build_debug_rows(streams.get()), table_style_default);
  return 0;
}

// Collects all rows before drawing. A stream for which build_stream_row yields nothing is left
// out, so the table can be shorter than the list.
int stream_ctrl_list() {
  int status = 0;
  ObjectListPtr streams = stream_list(status);
  if (status)
    return status;
  std::vector<StreamRow> rows;
  // The data pointers are borrowed from the list, which therefore has to stay alive for the whole
  // loop.
  for (GList *l = streams.get(); l; l = l->next)
    if (auto row = build_stream_row(static_cast<KivStream *>(l->data)))
      rows.push_back(std::move(*row));
  render_table(stdout, rows, table_style_default);
  return 0;
}

// The quota and limit jobs: set the given entries, read the whole map back and show it.
// The failure texts are whole report formats, given the platform's text.
int stream_ctrl_global(KivMap *changes, gboolean (*set)(KivMap *, GError **),
                       KivMap *(*get)(GError **), const char *set_failure,
                       const char *get_failure) {
  ErrorPtr error;
  // The formats arrive as parameters, so they cannot be checked at compile time and need
  // fmt::runtime. Each may use one argument only, the platform's text; a second placeholder would
  // throw when the report is made.
  if (!set(changes, camera::out(error)))
    return report_failure(error.get(), fmt::runtime(set_failure));
  // Reached only after a successful set, so the error slot is still empty, as GLib's error
  // convention requires before it is passed on again.
  MapPtr current(get(camera::out(error)));
  if (!current)
    return report_failure(error.get(), fmt::runtime(get_failure));
  kiv_map_dump(current.get());
  return 0;
}

int stream_ctrl_quota() {
  MapPtr quota(kiv_map_new());
  if (quota_soft != 0)
    kiv_map_set_uint32(quota.get(), "global.soft.limit", static_cast<guint32>(quota_soft));
  if (quota_hard != 0)
    kiv_map_set_uint32(quota.get(), "global.hard.limit", static_cast<guint32>(quota_hard));
  if (quota_buffering != -1)
    kiv_map_set_uint32(quota.get(), "global.buffering.limit",
                       static_cast<guint32>(quota_buffering));
  return stream_ctrl_global(quota.get(), kiv_stream_set_quota, kiv_stream_get_quota,
                            "kiv-stream-ctrl: Failed to set quota: {}\n\n",
                            "kiv-stream-ctrl: Failed to get quota: {}\n\n");
}

// Zero is a value to store here, not a mark for "not given": "--l_max_raw 0" puts
// global.max.streams.limit.raw into the map as 0.
int stream_ctrl_limit() {
  MapPtr limit(kiv_map_new());
  if (max_encoded >= 0)
    kiv_map_set_uint32(limit.get(), "global.max.streams.limit.encoded",
                       static_cast<guint32>(max_encoded));
  if (max_raw >= 0)
    kiv_map_set_uint32(limit.get(), "global.max.streams.limit.raw", static_cast<guint32>(max_raw));
  return stream_ctrl_global(limit.get(), kiv_stream_set_limit, kiv_stream_get_limit,
                            "kiv-stream-ctrl: Failed to set max stream limit: {}\n\n",
                            "kiv-stream-ctrl: Failed to get limit: {}\n\n");
}

// Without an id, the newest stream that carries pictures: the largest id among the
// streams whose subformat is not one of the analysis or motion side streams.
int stream_choose(guint32 &id) {
  // A given id is taken without looking at the stream list. Whether it exists shows only when
  // stream_ctrl_single fetches the stream.
  if (id_text) {
    // Base 0 lets the prefix decide: "42" and "0x2a" name the same stream. Text that does not
    // start with a number gives 0, which the caller treats as no id.
    id = static_cast<guint32>(strtoul(id_text, nullptr, 0));
    return 0;
  }
  int status = 0;
  ObjectListPtr streams = stream_list(status);
  if (status)
    return status;
  // Zero is both the starting point for the maximum and the mark for "none found". The status
  // stays 0 in that case, so the caller has to test the id itself.
  id = 0;
  for (GList *l = streams.get(); l; l = l->next) {
    auto *stream = static_cast<KivStream *>(l->data);
    // No error is collected: a stream whose settings cannot be read is passed over and does not
    // end the search.
    MapPtr settings(kiv_stream_get_settings(stream, nullptr));
    if (!settings)
      continue;
    const std::string subformat = kiv_map_get_string(settings.get(), "subformat", nullptr, "");
    if (subformat == "analytics" || subformat == "slimflow" || subformat == "me0" ||
        subformat == "me1")
      continue;
    // The result does not depend on the list's order. With ids 3, 9 and 7, where 9 has subformat
    // me0, the choice is 7.
    id = std::max(id, kiv_stream_get_id(stream));
  }
  // Printed in hexadecimal without a prefix: stream 42 appears as 2a, which has to be typed as
  // 0x2a for the id option.
  if (id != 0)
    fmt::print("Using stream id: {:x}\n", id);
  return 0;
}

enum class Dump { debug, settings, info };

// Each case either fills the map or returns with its own failure text, so the map is never null at
// the final dump.
int stream_dump(KivStream *stream, Dump which) {
  ErrorPtr error;
  MapPtr map;
  switch (which) {
  case Dump::debug:
    map.reset(kiv_stream_get_debug(stream, camera::out(error)));
    if (!map)
      return report_failure(error.get(), "kiv-stream-ctrl: Failed to get stream debug: {}\n");
    break;
  case Dump::settings:
    map.reset(kiv_stream_get_settings(stream, camera::out(error)));
    if (!map)
      return report_failure(error.get(), "kiv-stream-ctrl: Failed to get stream settings: {}\n");
    break;
  case Dump::info:
    map.reset(kiv_stream_get_info(stream, camera::out(error)));
    if (!map)
      return report_failure(error.get(), "kiv-stream-ctrl: Failed to get stream info: {}\n");
    break;
  }
  // The output form comes from the option record. JSON wins over a key selection, and with neither
  // the whole map is dumped.
  dump_map(map.get(), json, select_keys);
  return 0;
}

// Applies a new map holding the one entry.
bool stream_apply_u32(KivStream *stream, const char *key, guint32 value, GError **error) {
  MapPtr map(kiv_map_new());
  kiv_map_set_uint32(map.get(), key, value);
  return kiv_stream_set_settings(stream, map.get(), error);
}

// Where a change goes: as a one-entry settings map, through the stream's direct setter,
// or nowhere.
enum class Route { settings_map, direct_setter, blocked };

// Frame rate and GOP length go in as settings when the stream takes them on the fly,
// through the direct setter when its slim mode does, and not at all otherwise.
Route slim_route(KivMap *settings, const char *dynamic_key, const char *mode_key) {
  // A missing flag reads as FALSE and a missing mode as 0, so a stream that reports neither is
  // blocked. With dynamic.gop false and slim.gop_mode 1, the direct setter is chosen.
  if (kiv_map_get_boolean(settings, dynamic_key, FALSE))
    return Route::settings_map;
  return kiv_map_get_uint32(settings, mode_key, 0) != 0 ? Route::direct_setter : Route::blocked;
}

// Under rate control mode 3 bitrate and I-frame QP have direct setters; otherwise they
// go in as settings.
Route rate_control_route(KivMap *settings) {
  // A missing rc.mode reads as 0 and leads to the settings map. Blocked is never returned, which
  // is why callers using this route may leave the blocked text null.
  constexpr guint32 rc_mode_direct = 3;
  return kiv_map_get_uint32(settings, "rc.mode", 0) == rc_mode_direct ? Route::direct_setter
                                                                      : Route::settings_map;
}

// The failure texts are whole report formats, given the stream id and the platform's text;
// the blocked text is given the stream id alone.
struct GuardedChange {
  // The arguments are the id, then the platform's text. A format that wants the text alone must
  // say {1}, since a plain {} would print the id.
  const char *settings_failure;  // the settings could not be read
  // May be null only when the route function cannot return Route::blocked, because it is formatted
  // without a check.
  const char *blocked;           // neither way is open
  const char *map_failure;
  const char *setter_failure;
};

// Reads the stream's settings, lets choose_route decide, and applies the change there.
template <class ChooseRoute, class ViaMap, class ViaSetter>
int stream_change(KivStream *stream, guint32 id, const GuardedChange &texts,
                  ChooseRoute choose_route, ViaMap via_map, ViaSetter via_setter) {
  // One error slot serves both the read and the change. That works because the change is tried
  // only after the read succeeded and left the slot empty.
  ErrorPtr error;
  MapPtr settings(kiv_stream_get_settings(stream, camera::out(error)));
  if (!settings)
    return report_failure(error.get(), fmt::runtime(texts.settings_failure), id);
  // The route is decided from settings read just before the change, so an earlier change in the
  // same run is already applied when this one is routed.
  switch (choose_route(settings.get())) {
  // Nothing was asked of the platform here, so there is no error to quote and the report carries
  // the id alone.
  case Route::blocked:
    return report_failure(fmt::runtime(texts.blocked), id);
  case Route::settings_map:
    if (!via_map(camera::out(error)))
      return report_failure(error.get(), fmt::runtime(texts.map_failure), id);
    return 0;
  case Route::direct_setter:
    if (!via_setter(camera::out(error)))
      return report_failure(error.get(), fmt::runtime(texts.setter_failure), id);
    return 0;
  }
  // Every case above returns; this only gives the function a value after the switch.
  return 0;
}

int stream_set_framerate(KivStream *stream, guint32 id) {
  return stream_change(
      stream, id,
      {"kiv-stream-ctrl: Failed to get stream settings: {1}\n",
       "kiv-stream-ctrl: Blocked updating framerate for stream: {}\n",
       "kiv-stream-ctrl: set_settings failed for stream {}: {}\n",
       "kiv-stream-ctrl: set_framerate failed for stream {}: {}\n"},
      [](KivMap *settings) { return slim_route(settings, "dynamic.framerate", "slim.fps_mode"); },
      [&](GError **error) {
        // The frame rate is stored as a double, so stream_apply_u32 cannot be used for this entry.
        MapPtr map(kiv_map_new());
        kiv_map_set_double(map.get(), "framerate", framerate);
        return kiv_stream_set_settings(stream, map.get(), error);
      },
      [&](GError **error) { return kiv_stream_set_framerate(stream, framerate, error); });
}

int stream_set_gop_length(KivStream *stream, guint32 id) {
  // Converted once so that both routes send the same value. The lambdas capture it by reference,
  // which holds because stream_change runs them before it returns.
  const auto value = static_cast<guint32>(gop_length);
  return stream_change(
      stream, id,
      {"kiv-stream-ctrl: Failed to get stream settings: {1}\n",
       "kiv-stream-ctrl: Blocked updating gop for stream: {}\n",
       "kiv-stream-ctrl: set_settings failed for stream {}: {}\n",
       "kiv-stream-ctrl: set_gop_length failed for stream {}: {}\n"},
      [](KivMap *settings) { return slim_route(settings, "dynamic.gop", "slim.gop_mode"); },
      [&](GError **error) { return stream_apply_u32(stream, "gop_length", value, error); },
      [&](GError **error) { return kiv_stream_set_gop_length(stream, value, error); });
}

int stream_set_bitrate(KivStream *stream, guint32 id) {
  const auto value = static_cast<guint32>(bitrate);
  return stream_change(
      stream, id,
      {"kiv-stream-ctrl: Failed to get stream settings: {1}\n", nullptr,
       "kiv-stream-ctrl: set_settings failed for stream {}: {}\n",
       "kiv-stream-ctrl: set_bitrate failed for stream {}: {}\n"},
      rate_control_route,
      [&](GError **error) { return stream_apply_u32(stream, "bitrate", value, error); },
      [&](GError **error) { return kiv_stream_set_bitrate(stream, value, error); });
}

int stream_set_qp_i(KivStream *stream, guint32 id) {
  const auto value = static_cast<guint32>(qp_i);
  return stream_change(
      stream, id,
      {"kiv-stream-ctrl: Failed to get stream info {}: {}\n", nullptr,
       "kiv-stream-ctrl: Failed to set qp.i for stream {}: {}\n",
       "kiv-stream-ctrl: Failed to set qp.i for stream {}: {}\n"},
      rate_control_route,
      [&](GError **error) { return stream_apply_u32(stream, "qp.i", value, error); },
      [&](GError **error) { return kiv_stream_set_qp(stream, value, error); });
}

// If no row can be built, the table is drawn without rows and the result is still 0.
int stream_print_row(KivStream *stream) {
  std::vector<StreamRow> rows;
  if (auto row = build_stream_row(stream))
    rows.push_back(std::move(*row));
  render_table(stdout, rows, table_style_default);
  return 0;
}

// The settings argument: applied as given; with -e the stream's frame count follows.
int stream_apply_argument(KivStream *stream, const char *text) {
  ErrorPtr error;
  // Text that is malformed, or holds types a map cannot carry, is refused here before the stream
  // is touched.
  MapPtr settings(parse_settings_text(text, camera::out(error)));
  if (!settings)
    return report_failure(error.get(), "kiv-stream-ctrl: Failed to parse settings argument: {}\n");
  if (!kiv_stream_set_settings(stream, settings.get(), camera::out(error)))
    return report_failure(error.get(), "kiv-stream-ctrl: Failed to set stream settings: {}\n");
  if (!extra)
    return 0;
  // Fetched after the settings were applied, so a failure here returns an error although the
  // change has already been made.
  DynamicPtr statistics(kiv_stream_get_dynamic_statistics(stream, camera::out(error)));
  if (!statistics)
    return report_failure(error.get(), "kiv-stream-ctrl: Failed to get dynamic statistics: {}\n");
  fmt::print(
      "total_frames: {}\n",
      kiv_dynamic_u64(statistics.get(), stream_statistics_key(statistics.get(), "total_frames")));
  return 0;
}

// Changes run in the fixed order of the code, not of the command line. The first failure ends the
// run, and the changes made before it stay in place.
int stream_ctrl_single(GOptionContext *context, int argc, char **argv) {
  guint32 id = 0;
  if (int status = stream_choose(id))
    return status;
  ErrorPtr error;
  // Without a stream only the debug dump is possible, taken from stream 0, the global one. Other
  // options given with it are not looked at.
  if (id == 0) {
    if (!dump_debug)
      return report_failure("kiv-stream-ctrl: No stream id\n");
    StreamPtr global(kiv_stream_get(0, camera::out(error)));
    if (!global)
      return report_failure(error.get(),
                            "kiv-stream-ctrl: Failed fetching the global stream: {}\n");
    return stream_dump(global.get(), Dump::debug);
  }
  StreamPtr stream(kiv_stream_get(id, camera::out(error)));
  if (!stream)
    return report_failure(error.get(), "kiv-stream-ctrl: Failed to get stream {}: {}\n", id);
  // A borrowed pointer for the calls below; the stream guard keeps the ownership until the
  // function returns.
  KivStream *s = stream.get();

  if (framerate_given())
    if (int status = stream_set_framerate(s, id))
      return status;
  // Forcing a key frame ends the run. A frame rate given with it has been applied by now, while
  // GOP length, bitrate, QP, dumps and the settings argument are not reached.
  if (force_keyframe) {
    // The attach must succeed before the key frame is requested; if it fails, no request is made.
    if (!kiv_stream_attach(s, nullptr, camera::out(error)))
      return report_failure(error.get(), "kiv-stream-ctrl: attach failed for stream {}: {}\n", id);
    if (!kiv_stream_force_key_frame(s, camera::out(error)))
      return report_failure(error.get(),
                            "kiv-stream-ctrl: force_key_frame failed for stream {}: {}\n", id);
    return 0;
  }
  if (gop_length != 0)
    if (int status = stream_set_gop_length(s, id))
      return status;
  if (bitrate != 0)
    if (int status = stream_set_bitrate(s, id))
      return status;
  // Slim strength always goes in as a settings entry, without a look at the stream's current
  // settings.
  if (slim_strength != 0 &&
      !stream_apply_u32(s, "slim.strength", static_cast<guint32>(slim_strength),
                        camera::out(error)))
    return report_failure(error.get(),
                          "kiv-stream-ctrl: Failed to set slim-strength for stream {}: {}\n", id);
  if (qp_i != 0)
    if (int status = stream_set_qp_i(s, id))
      return status;
  // Unlike I-frame QP, the P and B values take no account of the rate control mode and go straight
  // in as settings.
  if (qp_p != 0 && !stream_apply_u32(s, "qp.p", static_cast<guint32>(qp_p), camera::out(error)))
    return report_failure(error.get(), "kiv-stream-ctrl: Failed to set qp.p for stream {}: {}\n",
                          id);
  if (qp_b != 0 && !stream_apply_u32(s, "qp.b", static_cast<guint32>(qp_b), camera::out(error)))
    return report_failure(error.get(), "kiv-stream-ctrl: Failed to set qp.b for stream {}: {}\n",
                          id);
  // Comes after the changes, so the row is built once they are applied. It also ends the run
  // before the dumps and the settings argument.
  if (print_row)
    return stream_print_row(s);
  // The dumps follow this order whatever the command line says, and several may be asked for at
  // once: "-I -S" prints the settings first, then the info.
  const std::pair<gboolean, Dump> dumps[] = {
      {dump_debug, Dump::debug}, {dump_settings, Dump::settings}, {dump_info, Dump::info}};
  for (const auto &[wanted, which] : dumps)
    if (wanted)
      if (int status = stream_dump(s, which))
        return status;

  // Slim strength and QP B leave the run open for the settings argument and dumps.
  if (framerate_given() || gop_length != 0 || bitrate != 0 || qp_i != 0 || qp_p != 0)
    return 0;
  // The parser has removed the options, so a count of 1 means only the program name is left. "-i
  // 42" alone then dumps the settings, while "-i 42 -d" has already printed its dump and adds
  // nothing.
  if (argc == 1)
    return dump_debug || dump_settings || dump_info ? 0 : stream_dump(s, Dump::settings);
  // Dumps have run by this point, so "-S" together with a settings argument shows the settings
  // from before the change.
  if (argc == 2)
    return stream_apply_argument(s, argv[1]);
  // More than one leftover argument is a usage error, answered with the help text.
  TextPtr help(g_option_context_get_help(context, TRUE, nullptr));
  return report_failure("kiv-stream-ctrl: {}\n", help.get());
}

}  // namespace

// The first matching job wins and the rest of the options are ignored: "-l -b 5000" lists the
// streams and sets no bitrate.
int stream_ctrl_main(int argc, char **argv) {
  stream_ctrl_reset();
  OptionContextPtr context(g_option_context_new(parameter_text));
  if (!context)
    return report_failure("kiv-stream-ctrl: Failed to create option context.\n");
  g_option_context_set_summary(context.get(), summary_text);
  g_option_context_set_description(context.get(), description_text);
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  ErrorPtr error;
  // Parsing strips the recognised options from the local argc and argv. stream_ctrl_single relies
  // on this when it counts what is left.
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  // Both strings are taken over before the result is checked, so every way out releases them. The
  // record's pointers still refer to them, so these owners must live until the chosen job has
  // returned.
  TextPtr id_owned(id_text);
  TextPtr select_owned(select_keys);
  if (!parsed)
    return report_failure(error.get(), "kiv-stream-ctrl: Failed to parse options: {}\n");
  // Has to be set before any job that builds table rows is started.
  stream_table_extra = extra;

  if (debug_list)
    return stream_ctrl_debug_list();
  if (list)
    return stream_ctrl_list();
  if (quota_given())
    return stream_ctrl_quota();
  if (limit_given())
    return stream_ctrl_limit();
  // The context is passed along only for its help text, and argv now holds the program name and
  // any leftover arguments.
  return stream_ctrl_single(context.get(), argc, argv);
}
