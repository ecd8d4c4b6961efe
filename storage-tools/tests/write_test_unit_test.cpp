// The write test's modules in-process: the history file's line format, read and written,
// and the scheduled run's preconditions.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <string>

#include "files.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "write_stats.hpp"

namespace {

using testsupport::read_file;
// Calls the history functions and the scheduled run directly, without starting the program, so
// that error domains, ownership and exact field values can be checked. Lines are parsed one by
// one, then as a whole text, and finally written to a file and read back. The refusals are checked
// by their full message, since the program passes that text on to its log.
struct ErrorCase {
  const char *line;
  const char *message;
};

TEST(WriteStatsLine, RefusedLinesNameTheFirstBadField) {
  // Empty fields count as fields, so an empty one gets a message of its own and not a wrong count.
  // Numbers must fill their field: "12abc" leaves "abc" over, "2,5" stops at the comma, a lone
  // space holds no number and "3.0\r" leaves the carriage return.
  const ErrorCase cases[] = {
      {"2026-01-02T03:04:05Z;1;2.0", "expected 4 fields, got 3"},
      {"garbage", "expected 4 fields, got 1"},
      {"yesterday;1;2.0;3.0", "invalid timestamp: 'yesterday'"},
      {";1;2.0;3.0", "invalid timestamp: ''"},
      {"2026-01-02T03:04:05Z;;2.0;3.0", "invalid bytes_written: ''"},
      {"2026-01-02T03:04:05Z;12abc;2.0;3.0", "invalid bytes_written: '12abc'"},
      {"2026-01-02T03:04:05Z;1;2,5;3.0", "invalid time_secs: '2,5'"},
      {"2026-01-02T03:04:05Z;1;2.0; ", "invalid mib_sec: ' '"},
      {"2026-01-02T03:04:05Z;1;2.0;3.0\r", "invalid mib_sec: '3.0\r'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Reset on each pass, because GLib expects an error pointer to be null when a function is to
    // fill it.
    GError *error = nullptr;
    EXPECT_EQ(process_write_entry_line(c.line, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, WRITE_TEST_ERROR, -1));
    EXPECT_STREQ(error->message, c.message);
    EXPECT_STREQ(g_quark_to_string(error->domain), "current-dir-init-write-test");
    g_error_free(error);
  }
}

TEST(WriteStatsLine, ParsesTheFourFieldsAndIgnoresTheRest) {
  GError *error = nullptr;
  WriteEntryPtr entry(process_write_entry_line(
      "2026-03-01T10:00:00.5+02:00;536870912;0.850000;602.352941;later;fields", &error));
  ASSERT_NE(entry, nullptr) << error->message;
  // 10:00:00.5 at offset +02:00 is 08:00:00.5 UTC, so the offset in the text must be applied; the
  // half second is checked on the next line.
  EXPECT_EQ(g_date_time_to_unix(entry->timestamp), 1772352000);
  EXPECT_EQ(g_date_time_get_microsecond(entry->timestamp), 500000);
  EXPECT_EQ(entry->bytes_written, 536870912u);
  EXPECT_DOUBLE_EQ(entry->time_secs, 0.85);
  EXPECT_DOUBLE_EQ(entry->mib_sec, 602.352941);
}

TEST(WriteStatsFile, ParseSkipsCommentsAndBlankLinesCountsThemAndSorts) {
  GError *error = nullptr;
  GPtrArray *entries = write_stats_parse(
      "# comment\n\n2026-03-01T10:00:00Z;2;1.0;1.0\n2026-01-01T10:00:00Z;1;1.0;1.0\n", &error);
  ASSERT_NE(entries, nullptr) << error->message;
  ASSERT_EQ(entries->len, 2u);
  // The byte counts serve as labels: the entry with 1 is the later line but has the earlier date,
  // so it must come first after sorting.
  EXPECT_EQ(static_cast<WriteEntry *>(g_ptr_array_index(entries, 0))->bytes_written, 1u);
  EXPECT_EQ(static_cast<WriteEntry *>(g_ptr_array_index(entries, 1))->bytes_written, 2u);
  g_ptr_array_unref(entries);

  // The valid entry at L2 does not save the text: one bad line makes the whole parse fail. "x;1"
  // is at L3 because the comment and the blank line are counted.
  EXPECT_EQ(write_stats_parse("# comment\n\n2026-03-01T10:00:00Z;2;1.0;1.0\nx;1\n", &error),
            nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, "parse L3: expected 4 fields, got 2");
  g_error_free(error);
}

TEST(WriteStatsFile, WritesTheLineFormatAndReadsItBack) {
  testsupport::TempDir dir("storage-test");
  const std::string path = (dir.path() / ".perfstats.txt").string();
  GPtrArray *entries = write_stats_new();
  GTimeZone *plus2 = g_time_zone_new_offset(7200);
  // The entry takes over the new date, so the test does not release it. The rate has one digit
  // more than the format keeps and is expected back as 602.352941.
  g_ptr_array_add(entries, write_entry_new(g_date_time_new_utc(2026, 3, 1, 10, 0, 0), 536870912,
                                           0.85, 602.3529411));
  g_ptr_array_add(entries,
                  write_entry_new(g_date_time_new(plus2, 2026, 6, 1, 12, 30, 15.25), 0, 0, 0));
  // Whatever a history holds is written back whole, however long its digits.
  g_ptr_array_add(entries,
                  write_entry_new(g_date_time_new_utc(2026, 7, 1, 0, 0, 0), 1, -1.5e300, 1e-7));
  g_time_zone_unref(plus2);

  GError *error = nullptr;
  ASSERT_TRUE(write_stats_file(path.c_str(), entries, &error)) << error->message;
  const std::string text = read_file(path);
  // Only the start is compared: -1.5e300 is written out in full with 301 digits before the point,
  // of which the "-1" is enough here.
  const std::string expected_start = "2026-03-01T10:00:00Z;536870912;0.850000;602.352941\n"
                                     "2026-06-01T12:30:15.250000+02;0;0.000000;0.000000\n"
                                     "2026-07-01T00:00:00Z;1;-1";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);

  GPtrArray *back = read_stats_file(path.c_str(), &error);
  ASSERT_NE(back, nullptr) << error->message;
  ASSERT_EQ(back->len, 3u);
  for (guint i = 0; i < 3; i++) {
    auto *written = static_cast<WriteEntry *>(g_ptr_array_index(entries, i));
    auto *read = static_cast<WriteEntry *>(g_ptr_array_index(back, i));
    EXPECT_TRUE(g_date_time_equal(written->timestamp, read->timestamp));
    EXPECT_EQ(written->bytes_written, read->bytes_written);
  }
  // Holds only if no digit of the long number was cut off. The rate of this entry is not compared,
  // as 1e-7 is written as 0.000000.
  EXPECT_EQ(static_cast<WriteEntry *>(g_ptr_array_index(back, 2))->time_secs, -1.5e300);
  g_ptr_array_unref(back);

  // Shrinking the array also frees the entries through its free function, and leaves the empty
  // list that must be refused.
  g_ptr_array_set_size(entries, 0);
  EXPECT_FALSE(write_stats_file(path.c_str(), entries, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, "write statistics file: no valid entries to write");
  g_error_free(error);
  g_ptr_array_unref(entries);
}

// A programming error in the caller is reported, not acted upon.
TEST(WriteTestScheduled, PreconditionsLogTheFailedExpression) {
  GError *set = g_error_new_literal(WRITE_TEST_ERROR, -1, "already set");
  // The second case passes a root that is not null, so that the check of the error pointer is the
  // one that fires.
  struct Case {
    const char *rootdir;
    GError **err;
    const char *expression;
  } cases[] = {
      {nullptr, nullptr, "'rootdir != NULL'"},
      {"/nonexistent", &set, "'err == NULL || *err == NULL'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expression);
    // Must exist before the call, whose message goes to standard error.
    testsupport::StderrCapture capture;
    EXPECT_FALSE(write_test_perform_scheduled(c.rootdir, c.err));
    const std::string logged = capture.text();
    EXPECT_NE(logged.find("CRITICAL"), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.expression), std::string::npos) << logged;
  }
  // The error handed in is neither replaced nor freed, so the test still owns it.
  EXPECT_STREQ(set->message, "already set");
  g_error_free(set);
}

}  // namespace
