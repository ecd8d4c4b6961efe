/*
 * Runs the daemon, the session manager and at most one feed as child processes, and drives them
 * with command-line tools. The constructor points XDG_RUNTIME_DIR at the fixture's folder before
 * the first spawn, because the children and tools inherit it and find the daemon through it. Each
 * child has a pid member that is -1 while there is nothing to stop; spawn fills it and
 * stop_process clears it. Readiness is polled from pw-dump's output, and failures surface as
 * exceptions from fail.
 */
#include "private_pipewire.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "files.hpp"
#include "process.hpp"

namespace simpw {
namespace {

// Applies to each wait separately, so the constructor's two waits may take about 20 s together.
// The message in wait_ready spells out "10 s" and has to change with this value.
constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("private PipeWire: " + what);
}

// Ends and reaps the child, then sets the caller's pid to -1, so a second call does nothing. The
// guard matters because kill with 0 or -1 addresses a whole group or every process it may signal.
// The wait has no time limit.
void stop_process(pid_t &pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  // A stopped process takes the signal only once it runs again.
  kill(pid, SIGCONT);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// A true result has also reaped the child, so the caller must forget the pid: the system may give
// the number to another process.
bool exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

}  // namespace

PrivatePipeWire::PrivatePipeWire() {
  // PipeWire refuses a runtime folder that others can enter.
  chmod(folder_.path().c_str(), 0700);
  if (const char *previous = getenv("XDG_RUNTIME_DIR")) {
    // Kept apart from the value, so that a variable that was set but empty is restored as empty,
    // not removed.
    had_previous_ = true;
    previous_ = previous;
  }
  setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  // A constructor that throws gets no destructor call, so the handler must stop the children
  // itself. Those not yet started still have pid -1 and are skipped.
  try {
    daemon_ = spawn({"pipewire", "-c", SIM_PIPEWIRE_DIR "/pipewire.conf"}, {},
                    folder_.file("pipewire.log"));
    // WirePlumber gives up when the daemon does not answer yet, so it starts second.
    wait_ready(std::string("\"node.name\": \"") + kMicrophone + "\"");
    // Its own state (restored stream volumes) stays in the folder too.
    session_manager_ =
        spawn({"wireplumber"},
              {{"XDG_CONFIG_HOME", SIM_PIPEWIRE_DIR}, {"XDG_STATE_HOME", folder_.file("state")}},
              folder_.file("wireplumber.log"));
    // It makes its "default" metadata once its policy is loaded.
    wait_ready("\"metadata.name\": \"default\"");
  } catch (...) {
    stop_process(session_manager_);
    stop_process(daemon_);
    throw;
  }
}

PrivatePipeWire::~PrivatePipeWire() {
  // Clients go before the daemon they are connected to. The folder is a member and is removed only
  // after this body, when no child writes logs there any more.
  stop_process(feed_);
  stop_process(session_manager_);
  stop_process(daemon_);
  if (had_previous_)
    setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

void PrivatePipeWire::pause_daemon() { kill(daemon_, SIGSTOP); }

void PrivatePipeWire::resume_daemon() { kill(daemon_, SIGCONT); }

// Throws only when fork fails. A program that cannot be executed still yields a pid and shows up
// later as a child that exited with 127.
pid_t PrivatePipeWire::spawn(const std::vector<std::string> &argv,
                             const std::vector<std::pair<std::string, std::string>> &env,
                             const std::filesystem::path &log) {
  // These pointers borrow the strings in argv, which outlive the exec; execvp needs the closing
  // null pointer.
  std::vector<char *> args;
  for (const auto &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A test that crashes must not leave its daemons behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent pid
    // reveals that case.
    if (getppid() != parent)
      _exit(127);
    for (const auto &[name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    // The daemons' chatter goes to the folder, not into the test's output.
    if (!log.empty()) {
      // O_APPEND keeps the output of earlier feeds in the shared feed.log. O_CLOEXEC closes this
      // descriptor at exec, while the dup2 copies stay open.
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
    }
    execvp(args[0], args.data());
    // _exit rather than exit, so the child neither runs the parent's exit handlers nor flushes its
    // copied stdio buffers.
    _exit(127);
  }
  if (pid < 0)
    fail("cannot start " + argv[0] + ": " + strerror(errno));
  return pid;
}

// The text is matched literally against pw-dump's JSON, so its quotes and the space after the
// colon must be exact.
void PrivatePipeWire::wait_ready(const std::string &listed) {
  auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (pid_t *pid : {&daemon_, &session_manager_}) {
      // During the first wait the session manager still has pid -1 and is passed over.
      if (*pid > 0 && exited(*pid)) {
        *pid = -1;
        fail(std::string(pid == &daemon_ ? "pipewire" : "wireplumber") + " exited: " +
             testsupport::read_file(
                 folder_.file(pid == &daemon_ ? "pipewire.log" : "wireplumber.log")));
      }
    }
    // A failing pw-dump is no error here: the daemon may not accept connections yet, so the loop
    // tries again.
    auto dump = testsupport::run_process({"pw-dump"});
    if (dump.exited_with(0) && dump.out.find(listed) != std::string::npos)
      return;
    std::this_thread::sleep_for(kPollInterval);
  }
  fail("not ready after 10 s: nothing lists " + listed);
}

void PrivatePipeWire::feed(std::vector<std::string> source) {
  // Without this the old pid would be overwritten and its process would go on playing into the
  // same sink.
  stop_feed();
  std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
  argv.insert(argv.end(), source.begin(), source.end());
  // No shell is involved, so each "!" is an ordinary argument that links two pipeline elements.
  for (const char *word : {"!", "audioconvert", "!", "audioresample", "!", "pipewiresink"})
    argv.push_back(word);
  argv.push_back(std::string("target-object=") + kMicrophoneFeed);
  feed_ = spawn(argv, {}, folder_.file("feed.log"));
}

// to_string writes six decimals: an amplitude of 0.25 becomes "volume=0.250000".
void PrivatePipeWire::feed_tone(int frequency_hz, double amplitude) {
  feed({"audiotestsrc", "is-live=true", "wave=sine", "freq=" + std::to_string(frequency_hz),
        "volume=" + std::to_string(amplitude)});
}

void PrivatePipeWire::feed_silence() { feed({"audiotestsrc", "is-live=true", "wave=silence"}); }

void PrivatePipeWire::feed_file(const std::filesystem::path &wav) {
  feed({"filesrc", "location=" + wav.string(), "!", "wavparse"});
}

void PrivatePipeWire::capture(const std::string &node, const std::filesystem::path &wav,
                              int buffers, bool from_monitor) const {
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + node};
  if (from_monitor)
    argv.push_back("stream-properties=props,stream.capture.sink=true");
  // The fixed buffer count ends the stream, which lets wavenc complete the file's header and the
  // program exit.
  for (const std::string &word : std::initializer_list<std::string>{
           "always-copy=true", "num-buffers=" + std::to_string(buffers), "!", "audioconvert", "!",
           "audio/x-raw,format=S16LE,channels=1,rate=48000", "!", "wavenc", "!", "filesink",
           "location=" + wav.string()})
    argv.push_back(word);
  testsupport::RunOptions options;
  // At about 21 ms a buffer, 30 s is reached at roughly 1400 buffers; longer recordings need a
  // higher limit.
  options.timeout = std::chrono::seconds(30);
  auto result = testsupport::run_process(argv, options);
  if (!result.exited_with(0))
    fail("capture of " + node + " failed: " + result.err);
}

std::string PrivatePipeWire::state_report() const {
  // pw-dump's objects, one line for each node and link.
  static const char *const kSummary = R"py(
import json, sys
for o in json.load(sys.stdin):
    info = o.get("info") or {}
    props = info.get("props") or {}
    if o["type"].endswith(":Node"):
        print("node", o["id"], props.get("node.name"), info.get("state"), info.get("error") or "")
    elif o["type"].endswith(":Link"):
        print("link", o["id"], info.get("output-node-id"), "->", info.get("input-node-id"),
              info.get("state"), info.get("error") or "")
)py";
  // The script travels as the shell's $0, so its own quotes need no escaping.
  const auto objects =
      testsupport::run_process({"sh", "-c", "pw-dump | /usr/bin/python3 -c \"$0\"", kSummary});
  return "\n--- private PipeWire: nodes and links ---\n" + objects.out + objects.err +
         "--- WirePlumber's log ---\n" + testsupport::read_file(folder_.file("wireplumber.log"));
}

double peak_amplitude(const std::filesystem::path &wav) {
  auto stat = testsupport::run_process({"sox", wav.string(), "-n", "stat"});
  const std::string label = "Maximum amplitude:";
  auto at = stat.err.find(label);
  if (!stat.exited_with(0) || at == std::string::npos)
    fail("sox stat of " + wav.string() + " failed: " + stat.err);
  // sox prints its statistics on stderr. From "Maximum amplitude:     0.500000", stod skips the
  // blanks, stops at the line's end and gives 0.5.
  return std::stod(stat.err.substr(at + label.size()));
}

void PrivatePipeWire::stop_feed() { stop_process(feed_); }

}  // namespace simpw
