/*
 * Runs dbus-daemon as a child process for the lifetime of one object. The constructor gives the
 * child a pipe's write end as descriptor 3, reads the address printed there, and only then changes
 * the environment. The destructor puts the variable back, then stops and reaps the child. The
 * variable belongs to the whole process, so overlapping objects must be destroyed in reverse order
 * of creation.
 */
#include "private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace simdbus {
namespace {

constexpr int kReadyTimeoutMs = 10000;

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("private system bus: " + what);
}

// Reads the address line the daemon prints once it listens.
std::string read_address(int fd) {
  std::string line;
  char c;
  // The empty check comes first because back() on an empty string is undefined.
  while (line.empty() || line.back() != '\n') {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kReadyTimeoutMs) <= 0)
      fail("dbus-daemon did not report its address");
    ssize_t n = read(fd, &c, 1);
    if (n <= 0)
      fail("dbus-daemon exited before listening");
    line += c;
  }
  line.pop_back();
  return line;
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    fail(std::string("cannot make a pipe: ") + strerror(errno));
  std::string config = std::string("--config-file=") + SIM_DBUS_CONFIG;
  std::string listen = "--address=unix:path=" + folder_.file("socket").string();
  const char *argv[] = {"dbus-daemon", config.c_str(),      listen.c_str(), "--nofork",
                        "--nopidfile", "--print-address=3", nullptr};
  pid_t parent = getpid();
  pid_ = fork();
  // Descriptor 3 must survive exec: dup2 yields a copy without close-on-exec, but does nothing
  // when source and target are equal, so that case clears the flag by hand.
  if (pid_ == 0) {
    // A test that crashes must not leave its bus behind (holding its output pipes).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(127);
    if (pipe_fds[1] == 3)
      fcntl(3, F_SETFD, 0);
    else
      dup2(pipe_fds[1], 3);
    execvp(argv[0], const_cast<char **>(argv));
    _exit(127);
  }
  // Saved at once, since close may overwrite errno.
  int fork_error = errno;
  // While the parent held a write end, a daemon that exits early would never show up as end of
  // file in read_address.
  close(pipe_fds[1]);
  if (pid_ < 0) {
    close(pipe_fds[0]);
    fail(std::string("cannot start dbus-daemon: ") + strerror(fork_error));
  }
  try {
    address_ = read_address(pipe_fds[0]);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the child is killed and reaped
    // here.
    close(pipe_fds[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw;
  }
  close(pipe_fds[0]);

  if (const char *previous = getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    had_previous_ = true;
    previous_ = previous;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
  if (had_previous_)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  kill(pid_, SIGTERM);
  // The wait ends before folder_ is destroyed, so the daemon is gone when its socket's folder
  // goes.
  waitpid(pid_, nullptr, 0);
}

}  // namespace simdbus
