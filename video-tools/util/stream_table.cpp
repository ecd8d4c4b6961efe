/*
 * Reads a stream's maps and statistics into plain row structs, then turns those into cells for the
 * table renderer. build_stream_row gathers the values and the small text helpers format them;
 * build_debug_rows does the same for buffering from the debug map alone. The process-wide
 * stream_table_extra decides which optional fields get a value, and the renderer shows an optional
 * column only once a row has one, so the flag must be set before rows are built. The column arrays
 * and the cells functions are matched by position.
 */
#include "stream_table.hpp"

#include "kiv_util.hpp"

#include <fmt/format.h>

#include <map>
#include <stdexcept>

bool stream_table_extra = false;

namespace {

// The width of 6 includes the "0x", so 31 becomes "0x001f"; an id above 0xffff simply grows
// longer.
std::string stream_id_text(guint32 id) { return fmt::format("{:#06x}", id); }

// The nickname of the settings' format; a format stored as another type, or one the
// enumeration lacks, is "n/a".
std::string stream_format_text(KivMap *settings, KivMap *info) {
  gint value = -1;
  if (const auto *u16 = kiv_map_native_lookup<std::uint16_t>(settings, "format"))
    value = *u16;
  else if (const auto *u32 = kiv_map_native_lookup<std::uint32_t>(settings, "format"))
    value = static_cast<gint>(*u32);
  std::string text = "n/a";
  // The reference keeps the enumeration's values alive during the lookup; the nickname is copied
  // into text before the guard drops it.
  const EnumClassPtr klass(static_cast<GEnumClass *>(g_type_class_ref(kiv_format_get_type())));
  if (const GEnumValue *member = g_enum_get_value(klass.get(), value))
    text = member->value_nick;
  // A subformat in the info map wins over the nickname, and also replaces "n/a".
  if (const char *subformat = kiv_map_get_string(info, "subformat", nullptr, nullptr))
    text = subformat;
  // Done last, so the short name applies whether the text came from the enumeration or the
  // subformat.
  if (text == "planar_rgb")
    text = "rgbp";
  return text;
}

// The canvas id comes first, then the scaler instance. The tests are on the pointers, so a stored
// canvas id of 0 is returned as it is and does not fall through.
std::uint32_t stream_scaler(KivMap *debug) {
  if (const auto *canvas = kiv_map_native_lookup<std::uint32_t>(debug, "backend.canvas.id"))
    return *canvas;
  if (const auto *instance = kiv_map_native_lookup<std::uint32_t>(debug, "backend.scaler_instance"))
    return *instance;
  return 0;
}

}  // namespace

std::string stream_duration_text(std::int64_t seconds) {
  // Unsigned, so that the most negative count has an absolute value too.
  const std::uint64_t magnitude =
      seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  // For -3661 the magnitude is 3661, which gives "-01:01:01"; 90000 gives "25:00:00".
  return fmt::format("{}{:02}:{:02}:{:02}", seconds < 0 ? "-" : "", magnitude / 3600,
                     magnitude / 60 % 60, magnitude % 60);
}

// The id found through one statistics object is reused for all later ones. The map has no lock, so
// calls must not overlap between threads.
guint stream_statistics_key(KivDynamic *statistics, const char *name) {
  static std::map<std::string, guint> keys;
  auto it = keys.find(name);
  if (it != keys.end())
    return it->second;
  const guint key = kiv_dynamic_key(statistics, name);
  // Thrown before the map is filled, so an unknown name is asked for again on the next call.
  if (key == 0)
    throw std::runtime_error(name);
  keys.emplace(name, key);
  return key;
}

std::optional<StreamRow> build_stream_row(KivStream *stream) {
  MapPtr info(kiv_stream_get_info(stream, nullptr));
  MapPtr settings(kiv_stream_get_settings(stream, nullptr));
  MapPtr debug(kiv_stream_get_debug(stream, nullptr));
  if (!info || !settings || !debug)
    return std::nullopt;

  StreamRow row{};
  row.id = stream_id_text(kiv_stream_get_id(stream));
  // One 64-bit value holds both sizes: the cast keeps the low half as the width, the shift brings
  // down the high half as the height. A missing entry reads as 0 and shows as "0x0".
  const guint64 resolution = kiv_map_get_pair32u(info.get(), "resolution", 0);
  row.resolution = table_resolution_text(static_cast<guint32>(resolution),
                                         static_cast<guint32>(resolution >> 32));
  row.format = stream_format_text(settings.get(), info.get());
  row.identity = kiv_map_get_string(settings.get(), "identity", nullptr, "N/A");
  // Bitrate and framerate from the info map are fallbacks, overwritten below when the stream has
  // dynamic statistics.
  row.bitrate = kiv_map_get_uint32(info.get(), "bitrate", 0);
  row.framerate = kiv_map_get_double(info.get(), "framerate", 0.0);

  std::uint32_t frames = 0;
  std::uint32_t failed = 0;
  // Without statistics the frame and failure counts stay 0. A key lookup in here can throw; the
  // guards then release the statistics and the three maps.
  if (const DynamicPtr owned{kiv_stream_get_dynamic_statistics(stream, nullptr)}) {
    KivDynamic *statistics = owned.get();
    row.bitrate = kiv_dynamic_u32(statistics, stream_statistics_key(statistics, "bitrate"));
    row.framerate = kiv_dynamic_f64(statistics, stream_statistics_key(statistics, "framerate"));
    frames = static_cast<std::uint32_t>(
        kiv_dynamic_u64(statistics, stream_statistics_key(statistics, "total_frames")));
    failed = kiv_map_get_uint32(debug.get(), "idd.reclaim_count", 0);
  }
  row.channel = kiv_map_get_uint32(info.get(), "channel", 0);

  // The normal table ends here: duration, scaler, frames and failed keep no value, so their
  // columns stay hidden. With the extra flag, peers and unique are the ones left out.
  if (!stream_table_extra) {
    row.peers = kiv_map_get_uint32(info.get(), "peers", 0);
    if (const char *unique =
            kiv_map_get_string(debug.get(), "sharing.incompatible", nullptr, nullptr))
      row.unique = unique;
    return row;
  }
  // The count is in microseconds: 3661500000 becomes 3661 seconds, "01:01:01". A missing entry
  // gives "00:00:00".
  const auto *duration_us = kiv_map_native_lookup<std::int64_t>(debug.get(), "idd.duration");
  // Integer division drops the remainder toward zero, for negative counts too.
  row.duration = stream_duration_text(duration_us ? *duration_us / 1000000 : 0);
  row.scaler = stream_scaler(debug.get());
  row.frames = frames;
  row.failed = failed;
  return row;
}

std::vector<DebugRow> build_debug_rows(GList *streams) {
  std::vector<DebugRow> rows;
  // The list and its handles are only borrowed; the caller still has to release them.
  for (GList *l = streams; l; l = l->next) {
    auto *stream = static_cast<KivStream *>(l->data);
    MapPtr debug(kiv_stream_get_debug(stream, nullptr));
    if (!debug)
      continue;
    rows.push_back(
        {stream_id_text(kiv_stream_get_id(stream)),
         kiv_map_get_uint32(debug.get(), "buffering.count", 0),
         kiv_map_get_uint32(debug.get(), "buffering.us", 0),
         kiv_map_get_uint32(debug.get(), "buffering.bytes", 0),
         static_cast<double>(kiv_map_get_uint32(debug.get(), "buffering.framerate", 0))});
  }
  return rows;
}

// An entry marked optional here must match an optional field of StreamRow, and the order must
// match cells below, or values land under the wrong titles.
const std::array<TableColumnDef, 13> TableRowType<StreamRow>::columns = {{
    {"Channel", true, false},
    {"Id", false, false},
    {"Resolution", false, false},
    {"Format", false, false},
    {"Framerate", true, false},
    {"Bitrate", true, false},
    {"Duration", false, true},
    {"Frames", true, true},
    {"Failed", true, true},
    {"Scaler", true, true},
    {"Peers", true, true},
    {"Identity", false, false},
    {"Unique", false, true},
}};

std::vector<TableCell> TableRowType<StreamRow>::cells(const StreamRow &row) {
  return {table_cell(row.channel),  table_cell(row.id),        table_cell(row.resolution),
          table_cell(row.format),   table_cell(row.framerate), table_cell(row.bitrate),
          table_cell(row.duration), table_cell(row.frames),    table_cell(row.failed),
          table_cell(row.scaler),   table_cell(row.peers),     table_cell(row.identity),
          table_cell(row.unique)};
}

// No column is optional, so the titles print even when there are no rows.
const std::array<TableColumnDef, 5> TableRowType<DebugRow>::columns = {{
    {"Id", false, false},
    {"BufCount", true, false},
    {"us", true, false},
    {"Bytes", true, false},
    {"Framerate", true, false},
}};

std::vector<TableCell> TableRowType<DebugRow>::cells(const DebugRow &row) {
  return {table_cell(row.id), table_cell(row.buffer_count), table_cell(row.buffer_us),
          table_cell(row.buffer_bytes), table_cell(row.buffer_framerate)};
}
