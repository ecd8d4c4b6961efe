/*
 * Lays out rows of text as aligned columns and writes them to a stream. A layout starts with
 * columns as wide as their titles; adding a row can widen a column or make an optional one
 * visible, so printing has to wait until the last row is in. Widths are counted in terminal
 * columns, not bytes, and the same measure is used for sizing and for padding. The column arrays
 * at the end describe the channel and input tables.
 */
#include "table.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

std::string table_cell(std::uint32_t value) { return fmt::format("{}", value); }
// fmt's default for a double is the shortest text that reads back to the same value.
std::string table_cell(double value) { return fmt::format("{}", value); }
std::string table_cell(const std::string &value) { return value; }
std::string table_cell_yes_no(bool value) { return value ? "yes" : "no"; }

// The size is formatted first so that the padding applies to it as a whole: "1920x1080" has nine
// characters and gets one leading space. Longer text is not cut.
std::string table_resolution_text(std::uint32_t width, std::uint32_t height) {
  return fmt::format("{:>10}", fmt::format("{}x{}", width, height));
}

std::size_t table_display_width(const std::string &text) {
  const char *end = nullptr;
  // On success end points just past the text, which is where the loop below stops. A NUL byte
  // inside the text also fails the check and leads to the byte count.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end))
    return text.size();
  std::size_t width = 0;
  for (const char *p = text.data(); p < end; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    // An "e" followed by a combining accent counts 1 + 0, although it takes three bytes.
    width += g_unichar_iszerowidth(c) ? 0 : g_unichar_iswide(c) ? 2 : 1;
  }
  return width;
}

TableLayout table_layout_new(const TableStyle &style, std::span<const TableColumnDef> columns) {
  TableLayout layout{style, {}, {}};
  for (const TableColumnDef &def : columns)
    layout.columns.push_back(
        {def.title, table_display_width(def.title), def.right_aligned, !def.optional});
  return layout;
}

void table_layout_add_row(TableLayout &layout, const std::vector<TableCell> &cells) {
  std::vector<std::string> row;
  row.reserve(layout.columns.size());
  for (std::size_t i = 0; i < layout.columns.size(); i++) {
    // Cells missing at the end of a short row count as having no value, and surplus cells are
    // ignored.
    const TableCell &cell = i < cells.size() ? cells[i] : std::nullopt;
    TableColumn &column = layout.columns[i];
    if (cell) {
      column.visible = true;
      column.width = std::max(column.width, table_display_width(*cell));
    }
    // A missing cell is stored as empty text, so a stored row has one entry per column and the
    // printer can index it by column number.
    row.push_back(cell.value_or(""));
  }
  layout.rows.push_back(std::move(row));
}

namespace {

// Builds one line of the visible columns into line (reused between lines).
template <class CellText>
void table_line(std::string &line, const TableLayout &layout, CellText cell_text) {
  line.clear();
  bool first = true;
  for (std::size_t i = 0; i < layout.columns.size(); i++) {
    const TableColumn &column = layout.columns[i];
    if (!column.visible)
      continue;
    // The separator depends on the first visible column, not on index 0, so hidden leading columns
    // leave no stray gap.
    if (!first)
      line += layout.style.separator;
    first = false;
    const std::string &text = cell_text(i);
    std::size_t width = table_display_width(text);
    // The comparison keeps the unsigned subtraction from wrapping around. A 9-wide text in a
    // 10-wide column gets one space.
    const std::string pad(column.width > width ? column.width - width : 0, ' ');
    if (column.right_aligned)
      line += pad + text;
    else
      line += text + pad;
  }
}

}  // namespace

void table_layout_print(FILE *stream, const TableLayout &layout) {
  if (std::none_of(layout.columns.begin(), layout.columns.end(),
                   [](const TableColumn &c) { return c.visible; }))
    return;
  // One lock for the whole table keeps its lines together among other writers.
  flockfile(stream);
  std::string line;
  if (layout.style.show_header) {
    // The spelled-out return type makes the lambda hand back a reference; a deduced one would copy
    // the string for each cell.
    table_line(line, layout,
               [&](std::size_t i) -> const std::string & { return layout.columns[i].title; });
    if (!line.empty()) {
      // The bold codes go around the finished line, so they never count toward a column's width.
      std::string bold = fmt::format("\033[1m{}\033[0m\n", line);
      fwrite_unlocked(bold.data(), 1, bold.size(), stream);
    }
  }
  for (const auto &row : layout.rows) {
    table_line(line, layout, [&](std::size_t i) -> const std::string & { return row[i]; });
    line += '\n';
    fwrite_unlocked(line.data(), 1, line.size(), stream);
  }
  // Flushed before the lock is released, so that another thread cannot write to the stream in
  // between.
  fflush_unlocked(stream);
  funlockfile(stream);
}

// The last four stay hidden until some channel has a value for them; the order is that of cells
// below.
const std::array<TableColumnDef, 10> TableRowType<ChannelRow>::columns = {{
    {"Channel", true, false},
    {"Key", false, false},
    {"Enabled", false, false},
    {"Crop", false, false},
    {"max_w", true, false},
    {"max_h", true, false},
    {"x", true, true},
    {"y", true, true},
    {"w", true, true},
    {"h", true, true},
}};

std::vector<TableCell> TableRowType<ChannelRow>::cells(const ChannelRow &row) {
  return {table_cell(row.id),
          table_cell(row.key),
          table_cell_yes_no(row.enabled),
          table_cell_yes_no(row.crop),
          table_cell(row.crop_max_width),
          table_cell(row.crop_max_height),
          table_cell(row.crop_x),
          table_cell(row.crop_y),
          table_cell(row.crop_width),
          table_cell(row.crop_height)};
}

const std::array<TableColumnDef, 6> TableRowType<InputRow>::columns = {{
    {"Input", true, false},
    {"Running", false, false},
    {"Resolution", false, false},
    {"MaxFps", true, false},
    {"Rotation", true, false},
    {"Crop", false, false},
}};

// The flags need table_cell_yes_no because table_cell has no form for bool.
std::vector<TableCell> TableRowType<InputRow>::cells(const InputRow &row) {
  return {table_cell(row.id),      table_cell_yes_no(row.running), table_cell(row.resolution),
          table_cell(row.max_fps), table_cell(row.rotation),       table_cell_yes_no(row.crop)};
}
