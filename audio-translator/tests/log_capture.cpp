/*
 * Copies GLib log records into one list for the tests to query, and still hands each record to
 * GLib's default writer for printing. Messages can be logged from any thread, so a mutex guards
 * the list, and the two searches work on a copy taken under it. The writer has to be installed
 * before the first message that a test wants to find.
 */
#include "log_capture.hpp"

#include <mutex>

namespace translator_test {
namespace {

std::mutex records_mutex;
std::vector<LogRecord> records;

GLogWriterOutput record_and_print(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                  gpointer user_data) {
  // The mask drops flag bits such as "fatal", so the level can be compared for equality.
  LogRecord record{static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), {}, {}};
  for (gsize i = 0; i < n_fields; ++i) {
    const auto *value = static_cast<const char *>(fields[i].value);
    // GLib marks a zero-terminated value with a negative length; otherwise exactly that many bytes
    // count.
    std::string text = fields[i].length < 0 ? std::string(value)
                                            : std::string(value, static_cast<size_t>(fields[i].length));
    if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
      record.message = text;
    record.fields.push_back(std::string(fields[i].key) + "=" + text);
  }
  {
    std::lock_guard<std::mutex> lock(records_mutex);
    records.push_back(std::move(record));
  }
  return g_log_writer_default(level, fields, n_fields, user_data);
}

}  // namespace

void log_capture_install() {
  // Debug messages only reach a writer when they are enabled.
  g_setenv("G_MESSAGES_DEBUG", "all", TRUE);
  g_log_set_writer_func(record_and_print, nullptr, nullptr);
}

void log_capture_reset() {
  std::lock_guard<std::mutex> lock(records_mutex);
  records.clear();
}

std::vector<LogRecord> log_capture_records() {
  std::lock_guard<std::mutex> lock(records_mutex);
  return records;
}

bool log_capture_has(GLogLevelFlags level, const std::string &text) {
  for (const auto &record : log_capture_records())
    if (record.level == level && record.message == text)
      return true;
  return false;
}

std::string log_capture_find(const std::string &needle) {
  for (const auto &record : log_capture_records())
    for (const auto &field : record.fields)
      if (field.find(needle) != std::string::npos)
        return field;
  return {};
}

}  // namespace translator_test
