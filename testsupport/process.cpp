#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>
#include <system_error>

#include "emulator.hpp"

extern char **environ;

namespace testsupport {
namespace {

[[noreturn]] void throw_errno(const char *what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0)
    throw_errno("pipe2");
  return {Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> build_environment(const RunOptions &options) {
  std::map<std::string, std::string> vars;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq != std::string::npos)
      vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto &[name, value] : options.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> result;
  for (const auto &[name, value] : vars)
    result.push_back(name + "=" + value);
  return result;
}

std::vector<char *> c_array(std::vector<std::string> &strings) {
  std::vector<char *> result;
  for (auto &s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Only async-signal-safe calls between fork and exec: the test process may have threads.
[[noreturn]] void exec_child(const char *file, char *const *argv, char *const *envp,
                             const char *cwd, int in, int out, int err, int report) {
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
      (cwd != nullptr && chdir(cwd) != 0)) {
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
  }
  signal(SIGPIPE, SIG_DFL);
  execvpe(file, argv, envp);
  int e = errno;
  (void)!write(report, &e, sizeof e);
  _exit(127);
}

// The machine an ELF file is built for (its e_machine), or -1 for any other file.
int elf_machine(const char *path) {
  std::array<unsigned char, 20> header{};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char *>(header.data()), header.size()) ||
      std::memcmp(header.data(), "\177ELF", 4) != 0)
    return -1;
  return header[18] | (header[19] << 8);  // little-endian, as on every machine we build for
}

// In a cross build the tests run under an emulator, which cannot start a program built for
// the emulated machine by itself (the kernel would need binfmt_misc for that): such a
// program is handed to the emulator, which also gives it its argv[0]. A library to preload
// is the program's, so it goes to the emulator for the program rather than into the
// emulator's own process. Returns the file to execute and completes args (whose argv[0] is
// what the program is to see) and env accordingly.
std::string emulate_if_needed(const std::string &file, std::vector<std::string> &args,
                              std::vector<std::string> &env) {
  if (emulator_argv.empty() || file.find('/') == std::string::npos)
    return file;
  // The emulator looks a path up in the system root first, where the machine's own programs
  // have arm64 namesakes (/usr/bin/python3); /proc/self/root, which the root lacks, leads to
  // the machine's own file.
  const std::string machines_file =
      "/proc/self/root" + std::filesystem::absolute(file).lexically_normal().string();
  if (elf_machine(machines_file.c_str()) != elf_machine("/proc/self/exe"))
    return file;
  std::vector<std::string> command(emulator_argv.begin(), emulator_argv.end());
  std::erase_if(env, [&command](const std::string &entry) {
    if (!entry.starts_with("LD_PRELOAD="))
      return false;
    command.insert(command.end(), {"-E", entry});
    return true;
  });
  command.insert(command.end(), {"-0", args[0], file});
  args.erase(args.begin());
  args.insert(args.begin(), command.begin(), command.end());
  return args[0];
}

}  // namespace

ProcessResult run_process(const std::vector<std::string> &argv, const RunOptions &options) {
  if (argv.empty())
    throw std::invalid_argument("run_process: empty argv");

  std::vector<std::string> args = argv;
  if (options.argv0)
    args[0] = *options.argv0;
  std::vector<std::string> env = build_environment(options);
  const std::string file = emulate_if_needed(argv[0], args, env);
  std::vector<char *> c_args = c_array(args);
  std::vector<char *> c_env = c_array(env);

  // A program that exits without reading its input must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe(), report = make_pipe();

  pid_t pid = fork();
  if (pid < 0)
    throw_errno("fork");
  if (pid == 0)
    exec_child(file.c_str(), c_args.data(), c_env.data(),
               options.cwd ? options.cwd->c_str() : nullptr, in.read.get(), out.write.get(),
               err.write.get(), report.write.get());

  in.read.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();

  int exec_errno = 0;
  if (read(report.read.get(), &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    waitpid(pid, nullptr, 0);
    errno = exec_errno;
    throw_errno(("cannot run " + argv[0]).c_str());
  }

  // Feed stdin and drain both outputs together, so that neither side blocks on a full pipe.
  if (fcntl(in.write.get(), F_SETFL, O_NONBLOCK) != 0)
    throw_errno("fcntl");
  size_t written = 0;
  if (options.stdin_data.empty())
    in.write.reset();

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    std::array<pollfd, 3> fds{
        {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      throw_errno("poll");
    }
    std::array<Fd *, 2> sources{&out.read, &err.read};
    std::array<std::string *, 2> sinks{&result.out, &result.err};
    for (size_t i = 0; i < 2; ++i) {
      if (fds[i].revents == 0)
        continue;
      char buffer[65536];
      ssize_t n = read(sources[i]->get(), buffer, sizeof buffer);
      if (n > 0)
        sinks[i]->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        sources[i]->reset();
    }
    if (fds[2].revents != 0) {
      ssize_t n = write(in.write.get(), options.stdin_data.data() + written,
                        options.stdin_data.size() - written);
      if (n > 0)
        written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.stdin_data.size())
        in.write.reset();
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw_errno("waitpid");
  }
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.term_signal = WTERMSIG(status);
  return result;
}

std::ostream &operator<<(std::ostream &os, const ProcessResult &result) {
  if (result.timed_out)
    os << "timed out, ";
  if (result.term_signal != 0)
    os << "killed by signal " << result.term_signal;
  else
    os << "exit status " << result.exit_status;
  return os << "\n--- stdout ---\n" << result.out << "\n--- stderr ---\n" << result.err;
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char name[] = "/tmp/stderr-capture-XXXXXX";
  capture_fd_ = mkstemp(name);
  if (capture_fd_ < 0)
    throw_errno("mkstemp");
  unlink(name);
  saved_fd_ = dup(STDERR_FILENO);
  if (saved_fd_ < 0 || dup2(capture_fd_, STDERR_FILENO) < 0)
    throw_errno("dup");
}

StderrCapture::~StderrCapture() {
  if (saved_fd_ >= 0)
    text();
  close(capture_fd_);
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  if (saved_fd_ >= 0) {
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
  }
  std::string captured;
  char buffer[4096];
  ssize_t n;
  off_t offset = 0;
  while ((n = pread(capture_fd_, buffer, sizeof buffer, offset)) > 0) {
    captured.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return captured;
}

}  // namespace testsupport
