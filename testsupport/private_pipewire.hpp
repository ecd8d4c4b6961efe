// A private PipeWire for one test (sim/pipewire/private-pipewire): the daemon with the
// simulated device's speaker and microphone nodes, and WirePlumber to link streams to them,
// reached through XDG_RUNTIME_DIR. What is fed to the microphone comes out of it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "started_piece.hpp"

namespace testsupport {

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
  // Stops any feed, then PipeWire; restores XDG_RUNTIME_DIR.
  ~PrivatePipeWire();
  PrivatePipeWire(const PrivatePipeWire &) = delete;
  PrivatePipeWire &operator=(const PrivatePipeWire &) = delete;

  std::filesystem::path runtime_dir() const { return pipewire_.value("XDG_RUNTIME_DIR"); }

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
  void feed(const std::vector<std::string> &source);

  StartedPiece pipewire_;
  ScopedEnv env_;
  pid_t daemon_;
  pid_t feed_ = -1;
};

}  // namespace testsupport
