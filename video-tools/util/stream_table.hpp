// The two stream tables of kiv-stream-ctrl: one StreamRow per stream (what it produces
// and who uses it, or with the extra flag its timing and scaler), and one DebugRow per
// stream (its buffering state). Both print through render_table.
#pragma once

#include "table.hpp"

#include <kiv.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Process-wide: the extra columns in stream tables (set by kiv-stream-ctrl's -e).
extern bool stream_table_extra;

struct StreamRow {
  std::uint32_t channel;
  std::string id;
  std::string resolution;  // from table_resolution_text
  std::string format;
  double framerate;
  std::uint32_t bitrate;
  std::optional<std::string> duration;
  std::optional<std::uint32_t> frames;
  std::optional<std::uint32_t> failed;
  std::optional<std::uint32_t> scaler;
  std::optional<std::uint32_t> peers;
  std::string identity;
  std::optional<std::string> unique;
};

struct DebugRow {
  std::string id;
  std::uint32_t buffer_count;
  std::uint32_t buffer_us;
  std::uint32_t buffer_bytes;
  double buffer_framerate;
};

template <> struct TableRowType<StreamRow> {
  static const std::array<TableColumnDef, 13> columns;
  static std::vector<TableCell> cells(const StreamRow &row);
};

template <> struct TableRowType<DebugRow> {
  static const std::array<TableColumnDef, 5> columns;
  static std::vector<TableCell> cells(const DebugRow &row);
};

// The stream's row, or none when one of its info, settings and debug maps is missing.
// Throws std::runtime_error naming a statistics key the platform does not know.
std::optional<StreamRow> build_stream_row(KivStream *stream);

// One row per listed stream that has a debug map, in list order.
std::vector<DebugRow> build_debug_rows(GList *streams);

// The id of a statistics key, looked up once per process; throws std::runtime_error with
// the key's name when the platform does not know it.
guint stream_statistics_key(KivDynamic *statistics, const char *name);

// Seconds as hours:minutes:seconds, the hours not wrapped at a day and a negative count
// with a leading minus.
std::string stream_duration_text(std::int64_t seconds);
