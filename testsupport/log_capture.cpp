/*
 * Installs one GLib log writer for the whole process, which copies each record to every live
 * capture and then prints it. The captures share a mutex-guarded map keyed by their own address;
 * the constructor adds the entry and the destructor erases it. The queries work on a copy taken
 * under the lock, so they never block logging while they search.
 */
#include "log_capture.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace testsupport {
namespace {

// Libraries may log from their own threads; the records of each live capture are kept
// here, guarded together.
std::mutex captures_mutex;
std::map<const LogCapture *, std::vector<LogRecord>> captures;

GLogWriterOutput record_and_print(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                  gpointer user_data) {
  // The mask removes the fatal and recursion flags, so that messages() can compare levels for
  // equality.
  LogRecord record{static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), {}, {}};
  for (gsize i = 0; i < n_fields; ++i) {
    const auto *value = static_cast<const char *>(fields[i].value);
    // GLib gives a negative length for a nul-terminated string; otherwise the length counts the
    // bytes, and no terminator may follow.
    std::string text = fields[i].length < 0
                           ? std::string(value)
                           : std::string(value, static_cast<size_t>(fields[i].length));
    if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
      record.message = text;
    record.fields.push_back(std::string(fields[i].key) + "=" + text);
  }
  {
    std::lock_guard<std::mutex> lock(captures_mutex);
    for (auto &[capture, records] : captures)
      records.push_back(record);
  }
  return g_log_writer_default(level, fields, n_fields, user_data);
}

}  // namespace

LogCapture::LogCapture() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_setenv("G_MESSAGES_DEBUG", "all", TRUE);
    g_log_set_writer_func(record_and_print, nullptr, nullptr);
  });
  std::lock_guard<std::mutex> lock(captures_mutex);
  // Creates the empty list: the writer appends only to entries already present, and records()
  // throws when there is none.
  captures[this];
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(captures_mutex);
  captures.erase(this);
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(captures_mutex);
  return captures.at(this);
}

std::vector<std::string> LogCapture::messages(GLogLevelFlags level) const {
  std::vector<std::string> found;
  for (const auto &record : records())
    if (record.level == level)
      found.push_back(record.message);
  return found;
}

bool LogCapture::has(GLogLevelFlags level, const std::string &text) const {
  const auto all = messages(level);
  return std::find(all.begin(), all.end(), text) != all.end();
}

std::string LogCapture::find(const std::string &needle) const {
  for (const auto &record : records())
    for (const auto &field : record.fields)
      if (field.find(needle) != std::string::npos)
        return field;
  return {};
}

}  // namespace testsupport
