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

StartedPiece::StartedPiece(std::vector<std::string> argv) {
  argv.push_back("--die-with-parent");
  std::vector<char *> args;
  for (std::string &arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);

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
  pid_ = fork();
  if (pid_ == 0) {
    dup2(values[1], STDOUT_FILENO);
    dup2(fileno(said), STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int fork_error = errno;
  close(values[1]);
  std::string printed = pid_ > 0 ? read_all(values[0]) : "";
  close(values[0]);
  if (pid_ < 0) {
    fclose(said);
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(fork_error));
  }
  for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = printed.substr(start, end - start);
    if (size_t equals = line.find('='); equals != std::string::npos)
      values_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (values_.empty()) {
    waitpid(pid_, nullptr, 0);
    rewind(said);
    std::string message = read_all(fileno(said));
    fclose(said);
    throw std::runtime_error(argv[0] + " did not start: " + message);
  }
  fclose(said);
}

StartedPiece::~StartedPiece() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

ScopedEnv::ScopedEnv(std::string name, const std::string &value) : name_(std::move(name)) {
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
