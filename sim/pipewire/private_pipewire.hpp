// A private PipeWire for one test: the daemon with the simulated device's speaker and
// microphone nodes, and WirePlumber to link streams to them, reached through
// XDG_RUNTIME_DIR. What is played into the microphone's feed comes out of the microphone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace simpw {

// The nodes of the simulated device (the translator's default node names).
inline constexpr const char *kSpeaker = "AudioDevice0Output0";
inline constexpr const char *kMicrophone = "AudioDevice0Input0.Unprocessed";
// The sink whose input the microphone delivers.
inline constexpr const char *kMicrophoneFeed = "AudioDevice0Input0.Feed";

// The largest absolute sample of a WAV file, full scale 1.0 (as sox measures it).
double peak_amplitude(const std::filesystem::path &wav);

class PrivatePipeWire {
public:
  // Starts the daemon and WirePlumber, waits until both nodes are there and WirePlumber
  // has connected, and sets XDG_RUNTIME_DIR in this process (and so in the programs it
  // starts). Throws std::runtime_error when either cannot be started.
  PrivatePipeWire();
  // Stops any feed, WirePlumber and the daemon, removes the folder, restores XDG_RUNTIME_DIR.
  ~PrivatePipeWire();
  PrivatePipeWire(const PrivatePipeWire &) = delete;
  PrivatePipeWire &operator=(const PrivatePipeWire &) = delete;

  const std::filesystem::path &runtime_dir() const { return folder_.path(); }

  // What the microphone hears until the next feed or the end of the fixture: a sine tone,
  // silence, or a sound file once (WAV; silence after it).
  void feed_tone(int frequency_hz, double amplitude);
  void feed_silence();
  void feed_file(const std::filesystem::path &wav);
  void stop_feed();

  // Stops the daemon (SIGSTOP) until resume_daemon(), or until the fixture ends: its clients
  // then wait for answers that do not come, as on a device whose audio server hangs.
  void pause_daemon();
  void resume_daemon();

  // Records `buffers` buffers (about 21 ms each) of a node into a 16-bit mono WAV file at
  // 48 kHz; from a sink's monitor when from_monitor. Throws when nothing could be recorded.
  void capture(const std::string &node, const std::filesystem::path &wav, int buffers,
               bool from_monitor) const;

  // What a test shows when audio does not flow: each node's name and state, each link's
  // nodes and state, and WirePlumber's log.
  std::string state_report() const;

private:
  // Starts a program that ends with this process, its output appended to log.
  pid_t spawn(const std::vector<std::string> &argv,
              const std::vector<std::pair<std::string, std::string>> &env,
              const std::filesystem::path &log);
  void feed(std::vector<std::string> source);
  // Waits until pw-dump lists the text, failing when a daemon ends first.
  void wait_ready(const std::string &listed);

  testsupport::TempDir folder_{"private-pipewire"};
  pid_t daemon_ = -1;
  pid_t session_manager_ = -1;
  pid_t feed_ = -1;
  bool had_previous_ = false;
  std::string previous_;
};

}  // namespace simpw
