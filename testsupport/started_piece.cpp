/*
 * Launches a starter program as a child bound to this process and turns what it prints into a
 * name-to-value map. The StartedPiece constructor hands spawn_tied a pipe for standard output and
 * an unnamed file for standard error, then reads the pipe to its end, so it returns only once no
 * process holds the write end any more. stop() and the destructor share pid_, which marks whether
 * there is still a child to end. ScopedEnv is independent of all this and saves one variable
 * around a change.
 */
#include "started_piece.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// Everything the descriptor gives until its end.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

pid_t spawn_tied(std::vector<std::string> argv, int out_fd, int err_fd) {
  // Built before the fork because allocating is not async-signal-safe; the pointers lead into
  // argv, this function's own copy.
  std::vector<char *> args;
  for (std::string &arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls here: the test process may have threads.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // This process may have ended before the request took effect.
    if (getppid() != parent)
      _exit(127);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(errno));
  return pid;
}

StartedPiece::StartedPiece(std::vector<std::string> argv) {
  argv.push_back("--die-with-parent");
  int values[2];
  if (pipe2(values, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + strerror(errno));
  // What the starter says on failure, kept for the exception.
  FILE *said = tmpfile();
  if (said == nullptr) {
    close(values[0]);
    close(values[1]);
    throw std::runtime_error(std::string("cannot make a file: ") + strerror(errno));
  }
  try {
    pid_ = spawn_tied(argv, values[1], fileno(said));
  } catch (...) {
    close(values[0]);
    close(values[1]);
    fclose(said);
    throw;
  }
  // While this process held a write end, read_all would never see the end of the pipe.
  close(values[1]);
  std::string printed = read_all(values[0]);
  close(values[0]);
  for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; a last line without a newline
    // is dropped.
    std::string line = printed.substr(start, end - start);
    if (size_t equals = line.find('='); equals != std::string::npos)
      values_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (values_.empty()) {
    waitpid(pid_, nullptr, 0);
    // The child wrote through a duplicate that shares this file offset, which now stands at the
    // end of the message.
    rewind(said);
    std::string message = read_all(fileno(said));
    fclose(said);
    throw std::runtime_error(argv[0] + " did not start: " + message);
  }
  fclose(said);
}

int StartedPiece::stop() {
  if (pid_ < 0)
    return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Makes a later call, such as the destructor's, return -1 without signalling a pid that may have
  // been reused.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScopedEnv::ScopedEnv(std::string name, const std::string &value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer; the flag tells a variable set to
  // nothing from one that was unset.
  if (const char *previous = getenv(name_.c_str())) {
    had_previous_ = true;
    previous_ = previous;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_previous_)
    setenv(name_.c_str(), previous_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace testsupport
