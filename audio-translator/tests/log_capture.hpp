// Records every GLib log message of the test process (debug level included), so that
// tests can assert what was logged and that a secret never was.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace translator_test {

struct LogRecord {
  GLogLevelFlags level;
  std::string message;
  // Every field of the record as "KEY=value", the message among them.
  std::vector<std::string> fields;
};

// Installs the recording log writer and enables debug messages. Call once, before
// anything logs (the test programs' main does).
void log_capture_install();

// Forgets what was recorded so far.
void log_capture_reset();

std::vector<LogRecord> log_capture_records();

// The records at exactly this level whose message equals text.
bool log_capture_has(GLogLevelFlags level, const std::string &text);

// The first field of any record (any level) that contains needle, or "" when none does.
std::string log_capture_find(const std::string &needle);

}  // namespace translator_test
