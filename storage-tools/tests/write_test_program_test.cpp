// tav-write-test as shipped: its options, its schedule driven by history files dated in
// the past (no waiting), and its measurement on real file systems, including those that
// refuse direct I/O or run out of space.
#include <gtest/gtest.h>

#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "files.hpp"
#include "private_mounts.hpp"
#include "process.hpp"
#include "skip.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::read_file;
using testsupport::run_process;
using testsupport::RunOptions;
using testsupport::write_file;

// Starts the built program as a child process and judges it from outside: by exit status, by the
// text on standard error and by the files left in the storage root. A test typically writes a
// history whose dates come from Moment, runs the program through run_in_root() and compares the
// log and the folder listing with what it expects. The fixtures differ in what root() returns: the
// temporary folder itself, or a folder in it over which a file system can be mounted. Since
// run_in_root() and stats() both ask root(), a derived fixture moves the whole test by overriding
// that one method.
const std::string kProgram = TAV_WRITE_TEST;
// Built from kProgram, so it must stay below it: constants of one file are initialised from top to
// bottom. The path matches because the program prints its argv[0], which run() sets to kProgram.
const std::string kUsage =
    "\nUsage: " + kProgram +
    " [options]\n\nOptions:\n"
    "  --root-dir    -r     SD/eMMC storage root (default /var/spool/storage/SD_DISK)\n"
    "  --write-test  -W     Perform immediate storage write test\n"
    "  --help        -h     This message\n\n";
// The release is spelled out here, so a new program version needs this line changed too.
const std::string kBanner = "TAV SD/eMMC storage write performance test R2.1.2\n";

std::vector<std::string> entries_of(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  // The order of a directory iteration is unspecified, so the names are sorted before tests
  // compare them with a fixed list. Dot files are listed as well, which is how a leftover test
  // file shows up.
  std::sort(names.begin(), names.end());
  return names;
}

// GLib's log lines end in ": <text>\n".
bool logged(const ProcessResult &result, const std::string &text) {
  // The newline anchors the end: a message that goes on after the text does not match. The start
  // may be any ": " in the line, so the text can also be the tail of a longer message.
  return result.err.find(": " + text + "\n") != std::string::npos;
}

// A local time @days_ago days before now, exactly (DST does not shift it).
struct Moment {
  GDateTime *dt;
  explicit Moment(double days_ago) {
    GDateTime *now = g_date_time_new_now_local();
    // A negative argument lies in the future: Moment(-1) is this time tomorrow. Fractions work
    // too, as in 6.9 days. The object holds one reference that its destructor drops, so hand a
    // Moment on by reference and not as a copy.
    dt = g_date_time_add(now, static_cast<GTimeSpan>(-days_ago * G_TIME_SPAN_DAY));
    g_date_time_unref(now);
  }
  ~Moment() { g_date_time_unref(dt); }
  // The text carries the UTC offset and any fraction of a second, so the program reads back the
  // same instant.
  std::string iso() const {
    gchar *text = g_date_time_format_iso8601(dt);
    std::string result(text);
    g_free(text);
    return result;
  }
  // Whole seconds in local time, the form in which the program's messages show a date.
  std::string shown() const {
    gchar *text = g_date_time_format(dt, "%F %T");
    std::string result(text);
    g_free(text);
    return result;
  }
};

// Zero bytes written marks an entry that only records a date: the program answers it with "No
// storage write test has been performed".
std::string placeholder_line(const Moment &when) { return when.iso() + ";0;0.000000;0.000000\n"; }

// 536870912 bytes are 512 MiB, and 512 / 0.836112 s gives about 612.36 MiB/s, close to the default
// rate. A test passes another rate to recognise this line in a message or in the rewritten
// history; the time field stays as it is.
std::string result_line(const Moment &when, const std::string &mib_sec = "612.345678") {
  return when.iso() + ";536870912;0.836112;" + mib_sec + "\n";
}

class WriteTestProgram : public testing::Test {
protected:
  ProcessResult run(std::vector<std::string> args, RunOptions options = {}) {
    // The arguments are taken by value, so putting the program in front as argv[0] leaves the
    // caller's list alone.
    args.insert(args.begin(), kProgram);
    return run_process(args, options);
  }
  ProcessResult run_in_root(std::vector<std::string> args = {}, RunOptions options = {}) {
    // The root goes before the test's own arguments and run() then adds the program, so {"-W"}
    // becomes: program, -r, root, -W.
    args.insert(args.begin(), {"-r", root().string()});
    return run(args, options);
  }
  virtual const fs::path &root() const { return dir_.path(); }
  fs::path stats() const { return root() / ".perfstats.txt"; }

  testsupport::TempDir dir_{"storage-test"};
};

// Tests on a file system of a given kind, mounted privately over the folder "medium" of
// the test (a plain folder on disk while nothing is mounted there).
class WriteTestOnMedium : public WriteTestProgram {
protected:
  // The base class, and with it dir_, is constructed first, so its path can be used here. The
  // folder is created at once so that root() exists even if nothing gets mounted.
  WriteTestOnMedium() : medium_(dir_.path() / "medium") { fs::create_directory(medium_); }

  // Returns an empty string, or why the file system could not be mounted (the test is in
  // its private mount namespace already).
  std::string mount_medium(const std::string &type, const std::string &options) {
    const std::string refused = simmounts::mount_fs(type, medium_, options);
    // Remembered so that TearDown() unmounts only what was really mounted.
    mounted_ = refused.empty();
    return refused;
  }
  // GoogleTest calls this before the fixture is destroyed, so the medium is unmounted while dir_
  // still exists. It also runs after a failed assertion or a skip in the test body.
  void TearDown() override {
    if (mounted_)
      simmounts::unmount(medium_);
  }
  const fs::path &root() const override { return medium_; }

private:
  fs::path medium_;
  bool mounted_ = false;
};

// The tests that measure write 512 MiB: in memory (tmpfs) where private mounts are allowed,
// else on the disk under the test's folder.
class WriteTestMeasuring : public WriteTestOnMedium {
protected:
  // The result is ignored on purpose: after a refusal root() is still the plain folder and the
  // test measures there. 600 MiB hold the 512 MiB test file with room for the history.
  void SetUp() override { mount_medium("tmpfs", "size=600m"); }
};

TEST_F(WriteTestProgram, HelpAndInvalidOptionsPrintTheUsage) {
  // Options are handled in order, so "-h -x" prints the help and ends with 0 before -x is looked
  // at. A root option without its value counts as invalid, and "-W --root-dir" ends with the usage
  // text although -W was already accepted.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, kBanner + kUsage},
      {{"-h", "-x"}, 0, kBanner + kUsage},
      {{"-x"}, 1, kBanner + "\nError: Invalid option\n" + kUsage},
      {{"--bogus"}, 1, kBanner + "\nError: Invalid option\n" + kUsage},
      {{"-r"}, 1, kBanner + "\nError: Invalid option\n" + kUsage},
      {{"-W", "--root-dir"}, 1, kBanner + "\nError: Invalid option\n" + kUsage},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.front());
    auto result = run(c.args);
    EXPECT_TRUE(result.exited_with(c.status)) << result;
    // The whole of standard error is compared, not searched. This also shows that the program
    // stops before its first log message.
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(WriteTestProgram, MissingRootIsRefusedAndNothingIsCreated) {
  const fs::path missing = dir_.path() / "no-such-root";
  // The empty list is the scheduled run, the other the immediate one. Both must be refused, as the
  // root is checked before the two part.
  for (const std::vector<std::string> &mode : {std::vector<std::string>{}, {"-W"}}) {
    auto result = run([&] {
      auto args = mode;
      args.insert(args.end(), {"--root-dir", missing.string()});
      return args;
    }());
    EXPECT_TRUE(result.exited_with(1)) << result;
    EXPECT_TRUE(logged(result, "Root directory '" + missing.string() + "' is not valid")) << result;
  }
  // The missing root would have been a child of this folder, so an empty listing shows that
  // neither the root nor a history was created.
  EXPECT_TRUE(entries_of(dir_.path()).empty());
}

// Warnings name the program, and GLib's quotes come out as quotes in the plain C locale too.
TEST_F(WriteTestProgram, WarningsNameTheProgramAndKeepGLibsQuotes) {
  for (const char *locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // The second locale starts afresh: whatever the first pass left under either name is removed,
    // be it a file or a folder.
    fs::remove_all(root() / ".perfstats.txt.bad");
    fs::remove_all(stats());
    // A folder in place of the history makes GLib's file reading fail with a message of its own,
    // which contains the typographic quotes this test is about.
    fs::create_directory(stats());
    RunOptions options;
    options.env = {{"LC_ALL", locale}};
    auto result = run_in_root({}, options);
    EXPECT_TRUE(result.exited_with(0)) << result;
    // The process ID follows the colon and changes from run to run, so the match stops there.
    EXPECT_NE(result.err.find("\n** (tav-write-test:"), std::string::npos) << result;
    EXPECT_TRUE(logged(result, "Could not parse performance stats file: Error reading file “" +
                                   stats().string() + "”: Is a directory"))
        << result;
  }
}

// A stop during the measurement removes the test file and ends the program as the signal
// does (a shutdown during the boot-time run must not leave the medium full of junk).
TEST_F(WriteTestProgram, StopSignalDuringTheMeasurementRemovesTheTestFile) {
  const fs::path test_file = root() / ".testwrite.bin";
  for (const int signum : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signum));
    const std::string root_dir = root().string();
    const char *argv[] = {kProgram.c_str(), "-W", "-r", root_dir.c_str(), nullptr};
    // Default actions for the signals, whatever the test runner ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    // An ignored signal stays ignored across exec. Without this reset, a runner that ignores
    // SIGHUP, for instance, would pass that on to the program.
    sigemptyset(&defaults);
    sigaddset(&defaults, signum);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // Spawned directly and not through run(), because the process ID is needed while the program
    // is still running.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, const_cast<char *const *>(argv), environ),
              0);
    posix_spawnattr_destroy(&attr);
    // Stopped once it has begun to write (unless it ended before).
    int status = 0;
    pid_t ended = 0;
    std::error_code missing;
    // For a missing file file_size() returns the largest value, not 0, and sets the error code,
    // hence the second test. The loop goes on while the file is missing or empty and the program
    // runs. It leaves ended at 0 once data is there, or at the process ID if the program ended
    // first.
    while ((fs::file_size(test_file, missing) == 0 || missing) &&
           (ended = waitpid(pid, &status, WNOHANG)) == 0)
      usleep(1000);
    // Only a child not yet waited for may be signalled; after waitpid() has collected it, its
    // process ID may belong to another process.
    if (ended == 0) {
      kill(pid, signum);
      ended = waitpid(pid, &status, 0);
    }
    ASSERT_EQ(ended, pid);
    // Catching the signal, cleaning up and exiting with a status would not do: the parent must see
    // a death by this very signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signum) << "status " << status;
    EXPECT_TRUE(entries_of(root()).empty());
  }
}

TEST_F(WriteTestProgram, FirstScheduledRunOnlyWritesThePlaceholder) {
  auto result = run_in_root();
  ASSERT_TRUE(result.exited_with(0)) << result;
  EXPECT_TRUE(logged(result, "TAV SD/eMMC storage write test")) << result;
  EXPECT_TRUE(logged(result, "No storage write performance statistics file found")) << result;
  EXPECT_FALSE(logged(result, "Performing storage write performance test...")) << result;

  const std::string history = read_file(stats());
  std::smatch match;
  // The match covers the whole file, so exactly one line is allowed. The results in match point
  // into history, which therefore has to be a named string that outlives them.
  ASSERT_TRUE(std::regex_match(history, match, std::regex("([^;\n]+);0;0\\.000000;0\\.000000\n")))
      << history;
  // No default time zone is given, so GLib returns null for a time without an offset. The check
  // below thus also requires that the program writes the offset.
  GDateTime *written = g_date_time_new_from_iso8601(match[1].str().c_str(), nullptr);
  ASSERT_NE(written, nullptr) << history;
  GDateTime *now = g_date_time_new_now_local();
  EXPECT_LT(g_date_time_difference(now, written), 60 * G_TIME_SPAN_SECOND);
  g_date_time_unref(now);
  g_date_time_unref(written);
  EXPECT_EQ(entries_of(root()), std::vector<std::string>{".perfstats.txt"});
}

TEST_F(WriteTestProgram, NoMeasurementBeforeItIsDue) {
  const Moment days_3(3), days_6_9(6.9), days_8(8), days_89(89), days_100(100), tomorrow(-1);
  // The limits are approached from below: 6.9 of 7 days after a placeholder, 89 of 90 after a
  // result. The 89-day case lists its newest line first, so the program has to go by date and not
  // by position. In the last case the 8-day-old placeholder alone would be due, but the newest
  // entry decides.
  struct Case {
    const char *name;
    std::string history;
    std::string message;
  } cases[] = {
      {"placeholder 3 days old", placeholder_line(days_3),
       "No storage write test has been performed"},
      {"placeholder just under 7 days old", placeholder_line(days_6_9),
       "No storage write test has been performed"},
      {"result 89 days old, lines out of order", result_line(days_89) + placeholder_line(days_100),
       "Last storage write test was " + days_89.shown() + " (612.345678 MiB/s)"},
      {"newest entry in the future", placeholder_line(days_8) + result_line(tomorrow, "99.5"),
       "Last storage write test was " + tomorrow.shown() + " (99.500000 MiB/s)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(stats(), c.history);
    auto result = run_in_root();
    EXPECT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(logged(result, c.message)) << result;
    EXPECT_FALSE(logged(result, "Performing storage write performance test...")) << result;
    EXPECT_EQ(read_file(stats()), c.history) << "the history must not be rewritten";
    EXPECT_EQ(entries_of(root()), std::vector<std::string>{".perfstats.txt"});
  }
}

TEST_F(WriteTestProgram, UnparsableHistoryIsKeptAsBadAndReplacedByAPlaceholder) {
  const Moment days_10(10);
  // Line numbers count from 0 and include comments and blank lines: in the second case "# history"
  // is L0, the blank line L1, the good result L2 and "garbage" L3. In the first case the carriage
  // return goes in before the newline and so becomes part of the last field.
  struct Case {
    const char *name;
    std::string history;
    std::string reason;
  } cases[] = {
      {"Windows line ends", result_line(days_10).insert(result_line(days_10).size() - 1, "\r"),
       // GLib's log writer shows the carriage return escaped.
       "parse L0: invalid mib_sec: '612.345678\\u000d'"},
      {"a broken line after comments and a blank line",
       "# history\n\n" + result_line(days_10) + "garbage\n", "parse L3: expected 4 fields, got 1"},
  };
  // Present beforehand to show that an existing .bad file is overwritten. The second case then
  // replaces the one kept by the first.
  write_file(root() / ".perfstats.txt.bad", "an older bad file, replaced\n");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(stats(), c.history);
    auto result = run_in_root();
    EXPECT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(logged(result, "Could not parse performance stats file: " + c.reason)) << result;
    EXPECT_TRUE(logged(result, "Kept the unparsable performance stats file as '" +
                                   (root() / ".perfstats.txt.bad").string() + "'"))
        << result;
    EXPECT_EQ(read_file(root() / ".perfstats.txt.bad"), c.history);
    // One placeholder and nothing else: the good line that stood before "garbage" is not carried
    // over into the new history.
    EXPECT_TRUE(
        std::regex_match(read_file(stats()), std::regex("[^;\n]+;0;0\\.000000;0\\.000000\n")))
        << read_file(stats());
  }
}

// The history paths under valgrind (the measurement has a memcheck run of its own).
TEST_F(WriteTestProgram, HistoryPathsRunCleanUnderMemcheck) {
  const std::string valgrind = VALGRIND;
  if (valgrind.empty())
    GTEST_SKIP() << "no valgrind, or a sanitizer build";
  const Moment days_10(10), days_20(20);
  const std::string histories[] = {
      "",  // no history yet: the placeholder is written
      result_line(days_10) + placeholder_line(days_20),  // read and sorted, nothing due
      placeholder_line(days_20) + "broken\n",            // kept as .bad, replaced
  };
  for (const auto &history : histories) {
    SCOPED_TRACE(history);
    // Each pass needs its own starting point, and the empty history stands for a file that does
    // not exist, not for an empty one.
    fs::remove(stats());
    if (!history.empty())
      write_file(stats(), history);
    // Valgrind is the process started here and the program its argument, so run() cannot be used.
    // Status 99 for memory errors and leaks stays apart from the program's own 0 and 1.
    auto result = run_process({valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
                               "--errors-for-leak-kinds=definite,indirect,possible",
                               "--show-leak-kinds=definite,indirect,possible", kProgram, "-r",
                               root().string()});
    EXPECT_TRUE(result.exited_with(0)) << result;
  }
}

TEST_F(WriteTestMeasuring, MeasurementDueAfter90DaysIsAppendedAndTheHistorySorted) {
  const Moment days_90(90), days_150(150), days_200(200);
  // The newest line carries two more fields, which are ignored.
  std::string newest = result_line(days_90, "600.000000");
  // The lines go in as 90, 200 and 150 days old and must come back as 200, 150 and 90, followed by
  // the new measurement. The extra fields disappear in the rewrite, so the expected text is built
  // from a fresh result_line().
  write_file(stats(), newest.insert(newest.size() - 1, ";extra;fields") +
                          placeholder_line(days_200) + result_line(days_150));

  auto result = run_in_root();
  ASSERT_TRUE(result.exited_with(0)) << result;
  EXPECT_TRUE(logged(result, "90 day(s) since last last write performance test")) << result;
  EXPECT_TRUE(std::regex_search(result.err,
                                std::regex(": Storage write test performed \\(512 MiB "
                                           "written in [0-9]+\\.[0-9]{3}s\\): [0-9.]+ MiB/s\n")))
      << result;

  const std::string history = read_file(stats());
  const std::string kept =
      placeholder_line(days_200) + result_line(days_150) + result_line(days_90, "600.000000");
  // Fatal on purpose: with a history shorter than the expected part, substr() below would throw.
  ASSERT_EQ(history.substr(0, kept.size()), kept);
  EXPECT_TRUE(
      std::regex_match(history.substr(kept.size()),
                       std::regex("[^;\n]+;536870912;[0-9]+\\.[0-9]{6};[0-9]+\\.[0-9]{6}\n")))
      << history;
  EXPECT_EQ(entries_of(root()), std::vector<std::string>{".perfstats.txt"});
}

TEST_F(WriteTestMeasuring, CommentsOnlyHistoryMeasuresAtOnceAndDropsTheComments) {
  // A history that exists but holds no entry is not the same as a missing one: the missing file
  // gets a placeholder, this one a measurement straight away. The comments are lost because only
  // entries are written back.
  write_file(stats(), "# nothing measured yet\n\n# still nothing\n");
  auto result = run_in_root();
  ASSERT_TRUE(result.exited_with(0)) << result;
  EXPECT_TRUE(logged(result, "No write performance test has been performed yet")) << result;
  EXPECT_TRUE(
      std::regex_match(read_file(stats()), std::regex("[^;\n#]+;536870912;[0-9.]+;[0-9.]+\n")))
      << read_file(stats());
}

// A busy medium may answer EAGAIN: five in a row are retried, a sixth ends the test, and a
// write that goes through starts the count again.
TEST_F(WriteTestMeasuring, ImmediateTestRetriesEagainFiveTimesInARowAndLeavesNoHistory) {
  // Kept beside the medium and not on it, so the check for an empty root still holds.
  const fs::path log = dir_.path() / "injected";
  // "5,5" injects two rows of five errors with a successful write between them, ten in all, which
  // passes only if that write resets the count. "6" is one error more than is tolerated in a row.
  struct Case {
    const char *runs;
    const char *injected;
    bool succeeds;
  } cases[] = {{"5,5", "10\n", true}, {"6", "6\n", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.runs);
    RunOptions options;
    // The preloaded library comes before the AddressSanitizer runtime, which would refuse to start
    // in a sanitizer build; the last variable switches that order check off.
    options.env = {{"LD_PRELOAD", WRITE_FAULT_SHIM},
                   {"WRITE_FAULT_EAGAIN", c.runs},
                   {"WRITE_FAULT_LOG", log.string()},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
    auto result = run_in_root({"-W"}, options);
    EXPECT_EQ(read_file(log), c.injected) << "the shim was not in effect";
    if (c.succeeds) {
      EXPECT_TRUE(result.exited_with(0)) << result;
      std::smatch match;
      ASSERT_TRUE(std::regex_search(
          result.err, match,
          std::regex(": Commanded storage write test performed \\(512 MiB written in "
                     "([0-9]+\\.[0-9]{3})s\\): ([0-9]+\\.[0-9]{6}) MiB/s\n")))
          << result;
      // The throughput is the amount over the time shown (rounded to milliseconds).
      const double secs = std::stod(match[1]), mib_sec = std::stod(match[2]);
      // The time shown is off by up to 0.0005 s, which the rate multiplies. For example, 0.836112
      // s is shown as 0.836; times 612.358 MiB/s that gives 511.93, or 0.07 below 512, with about
      // 0.31 allowed. The last 0.001 covers the rounding of the rate.
      EXPECT_NEAR(mib_sec * secs, 512.0, mib_sec * 0.0005 + 0.001);
    } else {
      EXPECT_TRUE(result.exited_with(1)) << result;
      EXPECT_TRUE(logged(result, "Could not perform immediate storage write test: failed to "
                                 "write to fd (fail_count=5): Resource temporarily unavailable"))
          << result;
    }
    EXPECT_TRUE(entries_of(root()).empty()) << "no history, no test file";
  }
}

TEST_F(WriteTestOnMedium, MediumWithoutDirectIoFailsToOpenTheTestFile) {
  // Has to come before mount_medium(), which relies on the test being in its private mount
  // namespace.
  TESTSUPPORT_NEED_PRIVATE_MOUNTS();
  if (const std::string refused = mount_medium("ramfs", ""); !refused.empty())
    GTEST_SKIP() << refused;
  // Seven full days have passed by the time the program looks, so the first measurement is due.
  // The immediate run before it pays no heed to the schedule.
  const Moment days_7(7);
  const std::string history = placeholder_line(days_7);
  write_file(stats(), history);
  const std::string open_failed =
      "open test file '" + (root() / ".testwrite.bin").string() + "': Invalid argument";

  auto now = run_in_root({"-W"});
  EXPECT_TRUE(now.exited_with(1)) << now;
  EXPECT_TRUE(logged(now, "Could not perform immediate storage write test: " + open_failed)) << now;

  // The first scheduled test is due; its failure leaves the history as it was.
  auto scheduled = run_in_root();
  EXPECT_TRUE(scheduled.exited_with(1)) << scheduled;
  EXPECT_TRUE(logged(scheduled, "First write test will be performed (7/7 days)")) << scheduled;
  EXPECT_TRUE(logged(scheduled, "Could not perform scheduled storage write test: run write "
                                "test: " +
                                    open_failed))
      << scheduled;
  EXPECT_EQ(read_file(stats()), history);
  EXPECT_EQ(entries_of(root()), std::vector<std::string>{".perfstats.txt"});
}

TEST_F(WriteTestOnMedium, FullMediumEndsTheTestWithNoSpaceAndRemovesTheTestFile) {
  TESTSUPPORT_NEED_PRIVATE_MOUNTS();
  // 16 MiB are far less than the 512 MiB to be written, so space runs out midway.
  if (const std::string refused = mount_medium("tmpfs", "size=16m"); !refused.empty())
    GTEST_SKIP() << refused;
  auto result = run_in_root({"-W"});
  EXPECT_TRUE(result.exited_with(1)) << result;
  // The count of 0 shows that a full medium is not retried, unlike EAGAIN.
  EXPECT_TRUE(logged(result, "Could not perform immediate storage write test: failed to write "
                             "to fd (fail_count=0): No space left on device"))
      << result;
  EXPECT_TRUE(entries_of(root()).empty());
}

}  // namespace
