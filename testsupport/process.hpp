// Black-box testing of executables: run a program with given arguments and
// environment, and capture what it printed and how it ended.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunOptions {
  // Changes on top of the test's own environment: a value sets the variable,
  // std::nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The name the program sees as argv[0] (multi-call programs choose by it);
  // argv[0] of run_process is still the file that is executed.
  std::optional<std::string> argv0;
  std::optional<std::string> cwd;
  std::string stdin_data;
  // The program is killed (SIGKILL) when it runs longer than this.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct ProcessResult {
  int exit_status = -1;  // the exit status when the program exited, else -1
  int term_signal = 0;   // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;

  bool exited_with(int status) const { return term_signal == 0 && exit_status == status; }
};

// Runs argv[0] (an absolute path, or a name looked up in PATH) and waits for it.
// Throws std::system_error when the program cannot be started at all.
ProcessResult run_process(const std::vector<std::string> &argv, const RunOptions &options = {});

std::ostream &operator<<(std::ostream &os, const ProcessResult &result);

// Captures what this process writes to standard error (file descriptor 2, so output of
// C code and of libraries is caught too) from construction until text() is called.
class StderrCapture {
public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // Restores standard error and returns what was written meanwhile.
  std::string text();

private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
};

}  // namespace testsupport
