/*
 * Runs a private PipeWire through helper programs and feeds, captures and inspects its audio. At
 * most one feeder process runs at a time; its pid in feed_ is the state that feed() and
 * stop_feed() share. Failures to start a feed or to capture are thrown with a common prefix.
 */
#include "private_pipewire.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "files.hpp"
#include "process.hpp"

namespace testsupport {
namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("private PipeWire: " + what);
}

}  // namespace

// The environment and the daemon's pid both come from what pipewire_ reported, so it must be
// initialised before them.
PrivatePipeWire::PrivatePipeWire()
    : pipewire_({SIM_PIPEWIRE_DIR "/private-pipewire"}),
      env_("XDG_RUNTIME_DIR", pipewire_.value("XDG_RUNTIME_DIR")),
      daemon_(std::stoi(pipewire_.value("PIPEWIRE_PID"))) {}

// The body runs before the members are destroyed, so the feeder ends while pipewire_ still exists.
PrivatePipeWire::~PrivatePipeWire() { stop_feed(); }

// A stopped process keeps its sockets open, so clients see a daemon that does not answer rather
// than a disconnect.
void PrivatePipeWire::pause_daemon() { kill(daemon_, SIGSTOP); }

void PrivatePipeWire::resume_daemon() { kill(daemon_, SIGCONT); }

void PrivatePipeWire::feed(const std::vector<std::string> &source) {
  stop_feed();
  std::vector<std::string> argv = {SIM_PIPEWIRE_DIR "/feed-microphone"};
  argv.insert(argv.end(), source.begin(), source.end());
  // Its chatter goes to the folder, not into the test's output.
  const std::string log = runtime_dir() / "feed.log";
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    fail("cannot open " + log + ": " + strerror(errno));
  try {
    feed_ = spawn_tied(argv, fd, fd);
  } catch (const std::runtime_error &error) {
    // The descriptor is a plain int, so it must be closed before fail() throws.
    close(fd);
    fail(error.what());
  }
  close(fd);
}

void PrivatePipeWire::feed_tone(int frequency_hz, double amplitude) {
  feed({"tone", std::to_string(frequency_hz), std::to_string(amplitude)});
}

void PrivatePipeWire::feed_silence() { feed({"silence"}); }

void PrivatePipeWire::feed_file(const std::filesystem::path &wav) { feed({wav.string()}); }

// Safe to repeat: feed_ is reset to -1, and the guard matters because kill() with 0 or -1 would
// signal a whole group of processes.
void PrivatePipeWire::stop_feed() {
  if (feed_ <= 0)
    return;
  kill(feed_, SIGTERM);
  // Waits until the feeder is gone, so that it leaves no zombie and does not overlap the next one.
  waitpid(feed_, nullptr, 0);
  feed_ = -1;
}

void PrivatePipeWire::capture(const std::string &node, const std::filesystem::path &wav,
                              int buffers, bool from_monitor) const {
  std::vector<std::string> argv = {SIM_PIPEWIRE_DIR "/capture-node"};
  if (from_monitor)
    argv.push_back("--monitor");
  argv.insert(argv.end(), {node, wav.string(), std::to_string(buffers)});
  RunOptions options;
  options.timeout = std::chrono::seconds(30);
  auto result = run_process(argv, options);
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
  // The script is passed as the shell's $0, which spares it any quoting inside the command.
  // Standard input stays free for the output of pw-dump.
  const auto objects = run_process({"sh", "-c", "pw-dump | /usr/bin/python3 -c \"$0\"", kSummary});
  return "\n--- private PipeWire: nodes and links ---\n" + objects.out + objects.err +
         "--- WirePlumber's log ---\n" + read_file(runtime_dir() / "wireplumber.log");
}

double peak_amplitude(const std::filesystem::path &wav) {
  // sox prints its statistics on standard error, hence the search in err; -n means that no audio
  // is written.
  auto stat = run_process({"sox", wav.string(), "-n", "stat"});
  const std::string label = "Maximum amplitude:";
  auto at = stat.err.find(label);
  if (!stat.exited_with(0) || at == std::string::npos)
    fail("sox stat of " + wav.string() + " failed: " + stat.err);
  // stod skips the padding and stops after the number: "     0.500000" followed by a new line
  // gives 0.5.
  return std::stod(stat.err.substr(at + label.size()));
}

}  // namespace testsupport
