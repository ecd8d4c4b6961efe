// Records the GLib log messages of the test process, debug ones included, from
// construction to destruction, so that a test can assert what was logged (and that a
// secret never was). Messages are still printed as GLib prints them.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace testsupport {

struct LogRecord {
  GLogLevelFlags level;  // exactly one level
  std::string message;
  // Every field of the record as "KEY=value", the message and the domain among them.
  std::vector<std::string> fields;
};

class LogCapture {
public:
  // The first capture of the process installs its log writer (GLib allows one per
  // process) and enables debug messages, which only reach a writer when enabled.
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogRecord> records() const;
  // The messages logged at exactly this level, in order.
  std::vector<std::string> messages(GLogLevelFlags level) const;
  // Whether a message at exactly this level equals text.
  bool has(GLogLevelFlags level, const std::string &text) const;
  // The first field of any record (any level) that contains needle, or "" when none does.
  std::string find(const std::string &needle) const;
};

}  // namespace testsupport
