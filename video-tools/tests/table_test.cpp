// The table renderer with the two row types it ships with.
#include "table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Renders into memory so that a test can compare the whole output as one string.
template <class Row> std::string rendered(const std::vector<Row> &rows) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  render_table(stream, rows, table_style_default);
  // The stream must be closed before text and size are read: open_memstream brings them up to date
  // only on a flush or close. The buffer then belongs to the caller, hence the free after the
  // copy.
  fclose(stream);
  std::string out(text, size);
  free(text);
  return out;
}

std::string bold(const std::string &line) { return "\033[1m" + line + "\033[0m\n"; }

// The crop columns x, y, w and h appear only when some row has a value for them, so an empty list
// leaves the six fixed ones.
TEST(Table, EmptyChannelListPrintsTheBoldHeaderOfTheAlwaysShownColumns) {
  EXPECT_EQ(rendered(std::vector<ChannelRow>{}), bold("Channel  Key  Enabled  Crop  max_w  max_h"));
}

// One row with a value is enough to show a column. The view row has none, so its four crop cells
// are filled with spaces to the full width and the line ends in blanks.
TEST(Table, OneRowWithCropShowsTheCropColumnsAndBlankCellsElsewhere) {
  std::vector<ChannelRow> rows{
      {1, "input", true, true, 1920, 1080, 0, 0, 1920, 1080},
      {2, "view", false, false, 640, 480, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(rendered(rows), bold("Channel  Key    Enabled  Crop  max_w  max_h  x  y     w     h") +
                                "      1  input  yes      yes    1920   1080  0  0  1920  1080\n"
                                "      2  view   no       no      640    480                  \n");
}

// Optional columns are judged one by one: only the height is set, so h appears without x, y and w.
// Channel grows to nine columns for 123456789, and max_w to ten for 4294967295, the largest 32-bit
// value. Headers follow the alignment of their column.
TEST(Table, LongCellWidensItsColumnForEveryLineAndNothingIsCut) {
  std::vector<ChannelRow> rows{
      {123456789, "a-rather-long-key", false, false, 4294967295u, 0, std::nullopt, std::nullopt,
       std::nullopt, 7},
  };
  EXPECT_EQ(rendered(rows),
            bold("  Channel  Key                Enabled  Crop       max_w  max_h  h") +
                "123456789  a-rather-long-key  no       no    4294967295      0  7\n");
}

// The third key is six bytes long but takes three columns, so it gets one space of padding. All
// four keys fit a column of four, which padding by byte count would make six wide.
TEST(Table, KeysArePaddedByTheColumnsTheyTakeOnATerminal) {
  std::vector<ChannelRow> rows{
      {1, "caf\u00e9", true, false, 1, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {2, "\u6620\u50cf", true, false, 1, 1, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},  // two wide characters: four columns
      {3, "e\u0301t\u00e9", true, false, 1, 1, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},  // a combining accent takes none
      {4, "\xff\xfe", true, false, 1, 1, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},  // not UTF-8: one column a byte
  };
  EXPECT_EQ(rendered(rows), bold("Channel  Key   Enabled  Crop  max_w  max_h") +
                                "      1  caf\u00e9  yes      no        1      1\n"
                                "      2  \u6620\u50cf  yes      no        1      1\n"
                                "      3  e\u0301t\u00e9   yes      no        1      1\n"
                                "      4  \xff\xfe    yes      no        1      1\n");
}

// The resolution text comes already right-aligned to ten characters, as 640x480 with three leading
// spaces, and the column itself is left-aligned. 12345x67890 has eleven characters, is kept whole
// and widens the column by one. A whole rate drops its fraction, 30.0 printing as 30, while
// 30000/1001 keeps the digits needed to read back the same double.
TEST(Table, InputRowsFormatDoublesShortestAndResolutionPreAligned) {
  std::vector<InputRow> rows{
      {0, true, table_resolution_text(1920, 1080), 29.97, 90, true},
      {1, false, table_resolution_text(640, 480), 30.0, 0, false},
      {2, false, table_resolution_text(10, 10), 7.5, 0, false},
      {3, false, table_resolution_text(12345, 67890), 30000.0 / 1001, 270, false},
  };
  EXPECT_EQ(rendered(rows), bold("Input  Running  Resolution              MaxFps  Rotation  Crop") +
                                "    0  yes       1920x1080               29.97        90  yes \n"
                                "    1  no          640x480                  30         0  no  \n"
                                "    2  no            10x10                 7.5         0  no  \n"
                                "    3  no       12345x67890  29.97002997002997       270  no  \n");
}

// A row type whose columns are all optional: with no value anywhere nothing is printed.
struct OptionalRow {
  std::optional<std::uint32_t> value;
};

}  // namespace

// The specialisation has to stand in the namespace of the primary template, outside the unnamed
// one, and before the first use of the renderer with this row type.
template <> struct TableRowType<OptionalRow> {
  static constexpr std::array<TableColumnDef, 1> columns{{{"Value", true, true}}};
  // Gives one cell for the one column. An empty optional becomes a cell without a value, which is
  // what lets the renderer hide the column.
  static std::vector<TableCell> cells(const OptionalRow &row) { return {table_cell(row.value)}; }
};

namespace {

// With the single column hidden there is no header and no newline either. In the second table the
// 5 makes the column visible, so the empty row before it becomes a line of five spaces, the width
// of the header.
TEST(Table, NoVisibleColumnPrintsNothingAtAll) {
  EXPECT_EQ(rendered(std::vector<OptionalRow>{{std::nullopt}}), "");
  EXPECT_EQ(rendered(std::vector<OptionalRow>{{std::nullopt}, {5}}),
            bold("Value") + "     \n    5\n");
}

}  // namespace
