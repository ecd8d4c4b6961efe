// One renderer for every aligned table the applets print. A row type gives only its
// column table and how one row becomes cells (a specialisation of TableRowType); the
// renderer measures, aligns and prints.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct TableStyle {
  std::string separator;  // between two visible columns
  bool show_header;
};

// The style of every table of the applets.
inline const TableStyle table_style_default{"  ", true};

struct TableColumn {
  std::string title;
  std::size_t width;  // display width (table_display_width); starts at the title's
  bool right_aligned;
  bool visible;  // can only turn true
};

struct TableLayout {
  TableStyle style;
  std::vector<TableColumn> columns;
  std::vector<std::vector<std::string>> rows;
};

// One entry of a row type's column table. An optional column starts invisible and shows
// once a row has a value for it.
struct TableColumnDef {
  const char *title;
  bool right_aligned;
  bool optional;
};

// A cell's text; no value for a missing optional field.
using TableCell = std::optional<std::string>;

std::string table_cell(std::uint32_t value);
std::string table_cell(double value);  // shortest text that reads back the same value
std::string table_cell(const std::string &value);
std::string table_cell_yes_no(bool value);
template <class T> TableCell table_cell(const std::optional<T> &value) {
  return value ? TableCell(table_cell(*value)) : std::nullopt;
}
// "{}x{}" right-aligned in 10 characters, so it looks aligned in a left-aligned column.
std::string table_resolution_text(std::uint32_t width, std::uint32_t height);

// The columns a text takes on a terminal: a wide character (CJK, most emoji) counts two, a
// combining mark none, any other character one. Text that is not UTF-8 counts by bytes.
std::size_t table_display_width(const std::string &text);

TableLayout table_layout_new(const TableStyle &style, std::span<const TableColumnDef> columns);
void table_layout_add_row(TableLayout &layout, const std::vector<TableCell> &cells);
void table_layout_print(FILE *stream, const TableLayout &layout);

// Specialised per row type: `static const std::array<TableColumnDef, N> columns` and
// `static std::vector<TableCell> cells(const Row &)`.
template <class Row> struct TableRowType;

// Prints the rows, in the order given, as one table on stream.
template <class Row>
void render_table(FILE *stream, const std::vector<Row> &rows, const TableStyle &style) {
  TableLayout layout = table_layout_new(style, TableRowType<Row>::columns);
  for (const Row &row : rows)
    table_layout_add_row(layout, TableRowType<Row>::cells(row));
  table_layout_print(stream, layout);
}

struct ChannelRow {
  std::uint32_t id;
  std::string key;
  bool enabled;
  bool crop;
  std::uint32_t crop_max_width;
  std::uint32_t crop_max_height;
  std::optional<std::uint32_t> crop_x;
  std::optional<std::uint32_t> crop_y;
  std::optional<std::uint32_t> crop_width;
  std::optional<std::uint32_t> crop_height;
};

struct InputRow {
  std::uint32_t id;
  bool running;
  std::string resolution;  // from table_resolution_text
  double max_fps;
  std::uint32_t rotation;
  bool crop;
};

template <> struct TableRowType<ChannelRow> {
  static const std::array<TableColumnDef, 10> columns;
  static std::vector<TableCell> cells(const ChannelRow &row);
};

template <> struct TableRowType<InputRow> {
  static const std::array<TableColumnDef, 6> columns;
  static std::vector<TableCell> cells(const InputRow &row);
};
