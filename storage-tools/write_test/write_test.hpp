// Storage write performance test: one measurement of sustained synchronous writes to the
// recording medium, run on command or on the schedule kept in the history file.
#pragma once

#include <glib.h>

#include <csignal>
#include <cstdint>

#include <camera/guards.hpp>

// Errors of the write test: this domain, always with code -1.
#define WRITE_TEST_ERROR (write_test_error_quark())
GQuark write_test_error_quark(void);

// The signals that stop the test (a shutdown, an operator's interrupt, a lost terminal).
inline constexpr int kWriteTestStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The result of one measurement, and one line of the history file.
struct WriteEntry {
  GDateTime *timestamp;  // owned: when the measurement finished, local time
  guint64 bytes_written;
  double time_secs;  // writing plus the final flush
  double mib_sec;
};

WriteEntry *write_entry_new(GDateTime *timestamp, guint64 bytes_written, double time_secs,
                            double mib_sec);
void write_entry_free(WriteEntry *entry);

// An entry of 0 bytes marks when the scheduler first saw the medium.
bool write_entry_is_placeholder(const WriteEntry *entry);

using WriteEntryPtr = camera::Owned<WriteEntry, write_entry_free>;
using DateTimePtr = camera::Owned<GDateTime, g_date_time_unref>;

// Reads up to @count bytes from @fd into @buf, repeating reads interrupted by a signal,
// until @count bytes are read or the source ends. Returns the bytes read, or -1 with
// errno set.
ssize_t safe_read(int fd, void *buf, size_t count);

// Measures the medium under @rootdir; on success *@result is a new entry for the caller.
gboolean do_write_test(const char *rootdir, WriteEntry **result, GError **error);

// Measures at once and logs the result; the history file is left alone.
gboolean write_test_perform_now(const char *rootdir, GError **error);

// Measures when the history file says a measurement is due, and records it there.
gboolean write_test_perform_scheduled(const char *rootdir, GError **err);
