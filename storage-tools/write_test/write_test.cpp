#include "write_test.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <camera/error_text.hpp>

#include "write_stats.hpp"

// The quark's name is the first argument as spelt: no spaces around its hyphens.
// clang-format off
G_DEFINE_QUARK(current-dir-init-write-test, write_test_error)
// clang-format on

namespace {

constexpr char kTestFileName[] = ".testwrite.bin";
constexpr char kRandomSource[] = "/dev/urandom";
constexpr size_t kBufferSize = 8 * 1024 * 1024;
constexpr guint kDefaultPageSize = 4096;
// Writing stops once more than this many bytes were accepted: 64 writes of the buffer.
constexpr guint64 kWriteLimit = 512ull * 1024 * 1024 - 1;
constexpr int kMaxEagainRetries = 5;
constexpr GTimeSpan kFirstTestDelay = 7 * G_TIME_SPAN_DAY;
constexpr GTimeSpan kTestInterval = 90 * G_TIME_SPAN_DAY;

// Owns a file descriptor.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// The test file of the running measurement, for the stop signals' handler.
const char *volatile test_file_on_stop;

// A stop during the measurement (a shutdown during the boot-time run) must not leave up
// to 512 MiB of junk on the medium: remove the file, then end as the signal would have.
void remove_test_file_and_stop(int signum) {
  if (const char *path = test_file_on_stop)
    unlink(path);
  signal(signum, SIG_DFL);
  raise(signum);
}

// Removes the test file however the measurement ends, a stop signal included. A signal
// that was ignored at the start stays ignored.
class TestFileRemover {
public:
  explicit TestFileRemover(const char *path) : path_(path) {
    test_file_on_stop = path;
    struct sigaction action {};
    action.sa_handler = remove_test_file_and_stop;
    sigemptyset(&action.sa_mask);
    for (const int signum : kWriteTestStopSignals)
      sigaddset(&action.sa_mask, signum);
    for (size_t i = 0; i < G_N_ELEMENTS(kWriteTestStopSignals); i++) {
      sigaction(kWriteTestStopSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN)
        sigaction(kWriteTestStopSignals[i], &action, nullptr);
    }
  }
  ~TestFileRemover() {
    // Removed before the handlers go: a signal in between finds nothing left to remove.
    g_unlink(path_);
    for (size_t i = 0; i < G_N_ELEMENTS(kWriteTestStopSignals); i++)
      sigaction(kWriteTestStopSignals[i], &previous_[i], nullptr);
    test_file_on_stop = nullptr;
  }
  TestFileRemover(const TestFileRemover &) = delete;
  TestFileRemover &operator=(const TestFileRemover &) = delete;

private:
  const char *path_;
  struct sigaction previous_[G_N_ELEMENTS(kWriteTestStopSignals)];
};

using camera::TextPtr;

gboolean set_system_error(GError **error, int saved_errno, const char *format, ...)
    G_GNUC_PRINTF(3, 4);

// Fails a system call: the error, in the program's domain, is what was being done (from
// @format) followed by ": " and the system's text for @saved_errno. Returns FALSE.
gboolean set_system_error(GError **error, int saved_errno, const char *format, ...) {
  va_list args;
  va_start(args, format);
  TextPtr what(g_strdup_vprintf(format, args));
  va_end(args);
  g_set_error(error, WRITE_TEST_ERROR, -1, "%s: %s", what.get(), g_strerror(saved_errno));
  return FALSE;
}

void log_result(const char *what, const WriteEntry *entry) {
  g_message("%s write test performed (%lu MiB written in %.3fs): %f MiB/s", what,
            static_cast<unsigned long>(entry->bytes_written >> 20), entry->time_secs,
            entry->mib_sec);
}

// A history that only marks when the medium was first seen; nothing is measured.
gboolean write_placeholder(const char *path, GError **error) {
  WriteStatsPtr entries(write_stats_new());
  g_ptr_array_add(entries.get(), write_entry_new(g_date_time_new_now_local(), 0, 0, 0));
  return write_stats_file(path, entries.get(), error);
}

// An unparsable history is set aside rather than lost, so that it can still be read.
gboolean keep_bad_stats_file(const char *path, GError **error) {
  TextPtr bad_path(g_strconcat(path, ".bad", nullptr));
  if (g_rename(path, bad_path.get()) < 0)
    return set_system_error(error, errno, "keep unparsable statistics file as '%s'",
                            bad_path.get());
  g_message("Kept the unparsable performance stats file as '%s'", bad_path.get());
  return TRUE;
}

}  // namespace

WriteEntry *write_entry_new(GDateTime *timestamp, guint64 bytes_written, double time_secs,
                            double mib_sec) {
  auto *entry = g_new0(WriteEntry, 1);
  entry->timestamp = timestamp;
  entry->bytes_written = bytes_written;
  entry->time_secs = time_secs;
  entry->mib_sec = mib_sec;
  return entry;
}

void write_entry_free(WriteEntry *entry) {
  if (entry == nullptr)
    return;
  g_date_time_unref(entry->timestamp);
  g_free(entry);
}

bool write_entry_is_placeholder(const WriteEntry *entry) { return entry->bytes_written == 0; }

ssize_t safe_read(int fd, void *buf, size_t count) {
  size_t filled = 0;
  while (filled < count) {
    const ssize_t n = read(fd, static_cast<char *>(buf) + filled, count - filled);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    filled += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(filled);
}

gboolean do_write_test(const char *rootdir, WriteEntry **result, GError **error) {
  g_assert(rootdir != nullptr);
  g_assert(error == nullptr || *error == nullptr);

  long page_size = sysconf(_SC_PAGESIZE);
  if (page_size < 0) {
    g_warning("Failed to get page size (%s) using default (%u)", g_strerror(errno),
              kDefaultPageSize);
    page_size = kDefaultPageSize;
  }

  g_message("Performing storage write performance test...");

  TextPtr path(g_build_filename(rootdir, kTestFileName, nullptr));
  TestFileRemover remover(path.get());

  Fd random_fd(open(kRandomSource, O_RDONLY | O_CLOEXEC));
  if (random_fd.get() < 0)
    return set_system_error(error, errno, "could not open urandom");

  // Direct and synchronous: every write reaches the medium, none stays in the page cache.
  Fd test_fd(open(path.get(), O_WRONLY | O_CREAT | O_DIRECT | O_SYNC | O_CLOEXEC, 0600));
  if (test_fd.get() < 0)
    return set_system_error(error, errno, "open test file '%s'", path.get());

  void *memory = nullptr;
  const int alloc_errno = posix_memalign(&memory, static_cast<size_t>(page_size), kBufferSize);
  if (alloc_errno != 0)
    return set_system_error(error, alloc_errno, "allocate temporary write buffer (pgsz=%d)",
                            static_cast<int>(page_size));
  camera::Owned<char, free> buffer(static_cast<char *>(memory));

  // Random contents, so that a compressing or deduplicating medium gains nothing.
  const ssize_t filled = safe_read(random_fd.get(), buffer.get(), kBufferSize);
  if (filled < 0)
    return set_system_error(error, errno, "fill test buffer");
  memset(buffer.get() + filled, 0, kBufferSize - static_cast<size_t>(filled));

  const gint64 start = g_get_monotonic_time();
  guint64 total = 0;
  int fail_count = 0;
  while (total <= kWriteLimit) {
    const ssize_t written = write(test_fd.get(), buffer.get(), kBufferSize);
    if (written == 0)
      break;
    if (written > 0) {
      total += static_cast<guint64>(written);
      fail_count = 0;
      continue;
    }
    const int saved_errno = errno;
    if (saved_errno == EAGAIN && fail_count < kMaxEagainRetries) {
      fail_count++;
      continue;
    }
    return set_system_error(error, saved_errno, "failed to write to fd (fail_count=%d)",
                            fail_count);
  }
  // The flush belongs to the measured interval: the medium has not accepted the data
  // until it is done.
  if (fsync(test_fd.get()) < 0)
    return set_system_error(error, errno, "fsync() failed on write fd");
  const gint64 elapsed = g_get_monotonic_time() - start;

  *result = write_entry_new(
      g_date_time_new_now_local(), total, static_cast<double>(elapsed) / G_USEC_PER_SEC,
      static_cast<double>(total) * G_USEC_PER_SEC / (static_cast<double>(elapsed) * 1048576.0));
  return TRUE;
}

gboolean write_test_perform_now(const char *rootdir, GError **error) {
  WriteEntryPtr result;
  if (!do_write_test(rootdir, camera::out(result), error))
    return FALSE;
  log_result("Commanded storage", result.get());
  return TRUE;
}

gboolean write_test_perform_scheduled(const char *rootdir, GError **err) {
  // NULL, not nullptr: the critical quotes the expression, and log readers match its text.
  g_return_val_if_fail(rootdir != NULL, FALSE);
  g_return_val_if_fail(err == NULL || *err == NULL, FALSE);

  TextPtr path(g_build_filename(rootdir, WRITE_STATS_FILE_NAME, nullptr));

  if (!g_file_test(path.get(), G_FILE_TEST_EXISTS)) {
    g_message("No storage write performance statistics file found");
    return write_placeholder(path.get(), err);
  }

  camera::ErrorPtr read_error;
  WriteStatsPtr entries(read_stats_file(path.get(), camera::out(read_error)));
  if (!entries) {
    g_warning("Could not parse performance stats file: %s",
              camera::error_message(read_error.get()));
    if (!keep_bad_stats_file(path.get(), err))
      return FALSE;
    return write_placeholder(path.get(), err);
  }

  if (entries->len == 0) {
    g_message("No write performance test has been performed yet");
  } else {
    auto *newest =
        static_cast<const WriteEntry *>(g_ptr_array_index(entries.get(), entries->len - 1));
    DateTimePtr now(g_date_time_new_now_local());
    const GTimeSpan elapsed = g_date_time_difference(now.get(), newest->timestamp);
    const int days = static_cast<int>(elapsed / G_TIME_SPAN_DAY);

    bool due;
    if (entries->len == 1 && write_entry_is_placeholder(newest)) {
      due = elapsed >= kFirstTestDelay;
      if (due)
        g_message("First write test will be performed (%d/%d days)", days,
                  static_cast<int>(kFirstTestDelay / G_TIME_SPAN_DAY));
    } else {
      due = elapsed >= kTestInterval;
      if (due)
        g_message("%d day(s) since last last write performance test", days);
    }

    if (!due) {
      if (write_entry_is_placeholder(newest)) {
        g_message("No storage write test has been performed");
      } else {
        TextPtr when(g_date_time_format(newest->timestamp, "%F %T"));
        g_message("Last storage write test was %s (%f MiB/s)", when.get(), newest->mib_sec);
      }
      return TRUE;
    }
  }

  WriteEntryPtr result;
  if (!do_write_test(rootdir, camera::out(result), err)) {
    g_prefix_error(err, "run write test: ");
    return FALSE;
  }
  log_result("Storage", result.get());
  g_ptr_array_add(entries.get(), result.release());
  return write_stats_file(path.get(), entries.get(), err);
}
