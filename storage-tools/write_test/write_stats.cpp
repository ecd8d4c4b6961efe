/*
 * Converts the measurement history between its text form, one line of semicolon-separated fields
 * per entry, and an array of entries sorted by time. Reading goes from the file to the whole text
 * and then line by line, and the first bad line ends it. Writing formats the array and replaces
 * the file in one step. The arrays own their entries, and failures come back as a GError to which
 * the outer functions add where it happened.
 */
#include "write_stats.hpp"

#include <camera/guards.hpp>

namespace {

// Room for "%f" of any double: the largest has 309 digits before the point.
constexpr size_t kNumberTextSize = 320;

using camera::StrvPtr;
using camera::TextPtr;
using TimeZonePtr = camera::Owned<GTimeZone, g_time_zone_unref>;

// A number field parses only when the whole field is one number.
template <typename Convert> bool parse_number_field(const char *text, Convert convert) {
  char *end = nullptr;
  // The conversion leaves end at the first character it did not use. For "12abc" that is the "a",
  // so the field is refused; for an empty field end stays at text, which the first condition
  // catches.
  convert(text, &end);
  return end != text && *end == '\0';
}

gint compare_entries(gconstpointer a, gconstpointer b) {
  // The sort passes pointers to the array's slots, not the entries themselves, so one more level
  // has to be followed.
  auto *first = *static_cast<WriteEntry *const *>(a);
  auto *second = *static_cast<WriteEntry *const *>(b);
  return g_date_time_compare(first->timestamp, second->timestamp);
}

}  // namespace

GPtrArray *write_stats_new(void) {
  // With the free function set, releasing or shrinking the array frees the entries too.
  return g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(write_entry_free));
}

WriteEntry *process_write_entry_line(const char *line, GError **error) {
  // At most five parts: whatever follows the fourth semicolon stays together in the fifth and is
  // ignored. With a limit of four it would stick to the rate and make that field invalid.
  StrvPtr fields(g_strsplit(line, ";", 5));
  const guint count = g_strv_length(fields.get());
  if (count < 4) {
    g_set_error(error, WRITE_TEST_ERROR, -1, "expected 4 fields, got %u", count);
    return nullptr;
  }
  gchar **field = fields.get();

  // Used only for a time without an offset; an offset in the text takes precedence.
  TimeZonePtr local(g_time_zone_new_local());
  DateTimePtr timestamp(g_date_time_new_from_iso8601(field[0], local.get()));
  if (!timestamp) {
    g_set_error(error, WRITE_TEST_ERROR, -1, "invalid timestamp: '%s'", field[0]);
    return nullptr;
  }

  guint64 bytes_written = 0;
  if (!parse_number_field(field[1], [&](const char *text, char **end) {
        bytes_written = g_ascii_strtoull(text, end, 10);
      })) {
    g_set_error(error, WRITE_TEST_ERROR, -1, "invalid bytes_written: '%s'", field[1]);
    return nullptr;
  }

  double time_secs = 0;
  // The ASCII variant expects "." as the decimal point in whatever locale the program runs.
  if (!parse_number_field(
          field[2], [&](const char *text, char **end) { time_secs = g_ascii_strtod(text, end); })) {
    g_set_error(error, WRITE_TEST_ERROR, -1, "invalid time_secs: '%s'", field[2]);
    return nullptr;
  }

  double mib_sec = 0;
  if (!parse_number_field(
          field[3], [&](const char *text, char **end) { mib_sec = g_ascii_strtod(text, end); })) {
    g_set_error(error, WRITE_TEST_ERROR, -1, "invalid mib_sec: '%s'", field[3]);
    return nullptr;
  }

  // The entry takes over the timestamp here; on the earlier returns its holder frees it.
  return write_entry_new(timestamp.release(), bytes_written, time_secs, mib_sec);
}

GPtrArray *write_stats_parse(const char *contents, GError **error) {
  // The newline at the end of the text yields one more, empty string, which is skipped like a
  // blank line.
  StrvPtr lines(g_strsplit(contents, "\n", -1));
  WriteStatsPtr entries(write_stats_new());
  for (guint i = 0; lines.get()[i] != nullptr; i++) {
    const char *line = lines.get()[i];
    if (line[0] == '\0' || line[0] == '#')
      continue;
    WriteEntry *entry = process_write_entry_line(line, error);
    if (entry == nullptr) {
      // The index counts skipped lines as well and starts at 0, so it gives the position in the
      // file. Returning here frees the entries read so far.
      g_prefix_error(error, "parse L%d: ", static_cast<int>(i));
      return nullptr;
    }
    g_ptr_array_add(entries.get(), entry);
  }
  g_debug("Parsed existing storage write performance stats file (%u entr%s)", entries->len,
          entries->len == 1 ? "y" : "ies");
  g_ptr_array_sort(entries.get(), compare_entries);
  return entries.release();
}

GPtrArray *read_stats_file(const char *path, GError **error) {
  TextPtr contents;
  // A file that cannot be read keeps GLib's own error domain, so a caller can tell it from a line
  // that does not parse.
  if (!g_file_get_contents(path, camera::out(contents), nullptr, error))
    return nullptr;
  return write_stats_parse(contents.get(), error);
}

// Only what an entry holds is written, so comments and extra fields of an earlier file are gone
// after a rewrite. The caller frees the text.
gchar *write_stats_format(GPtrArray *entries) {
  GString *text = g_string_new(nullptr);
  for (guint i = 0; i < entries->len; i++) {
    auto *entry = static_cast<const WriteEntry *>(g_ptr_array_index(entries, i));
    TextPtr timestamp(g_date_time_format_iso8601(entry->timestamp));
    // The numbers are written with "." whatever the locale, as they are read back.
    char secs[kNumberTextSize];
    // The longest result fits: a sign, 309 digits, the point, six decimals and the terminating
    // null make 318 of the 320 bytes.
    char rate[kNumberTextSize];
    g_string_append_printf(text, "%s;%" G_GUINT64_FORMAT ";%s;%s\n", timestamp.get(),
                           entry->bytes_written,
                           g_ascii_formatd(secs, sizeof secs, "%f", entry->time_secs),
                           g_ascii_formatd(rate, sizeof rate, "%f", entry->mib_sec));
  }
  return g_string_free(text, FALSE);
}

gboolean write_stats_file(const char *path, GPtrArray *entries, GError **error) {
  g_assert(path != nullptr);
  g_assert(entries != nullptr);
  g_assert(error == nullptr || *error == nullptr);

  // Refused before the file is touched, so an existing history is not replaced by an empty one.
  if (entries->len == 0) {
    g_set_error_literal(error, WRITE_TEST_ERROR, -1, "no valid entries to write");
    g_prefix_error(error, "write statistics file: ");
    return FALSE;
  }

  TextPtr text(write_stats_format(entries));
  // A stop signal waits until the history is replaced, so no temporary copy is left
  // beside it.
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  for (const int signum : kWriteTestStopSignals)
    sigaddset(&stop_signals, signum);
  sigprocmask(SIG_BLOCK, &stop_signals, &previous);
  // GLib writes a temporary file and renames it over the old one, so a failure leaves the old
  // history in place.
  const gboolean written = g_file_set_contents(path, text.get(), -1, error);
  // Restores the caller's mask and does not simply unblock, so signals blocked before stay
  // blocked. A stop signal that came in meanwhile is delivered here.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!written)
    g_prefix_error(error, "write statistics file: ");
  return written;
}
