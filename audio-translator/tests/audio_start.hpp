// How a driver of the audio pipelines is started to see them fail at start: without
// PipeWire, with a GStreamer registry of its own (sim/gst/private-registry), and with only
// some of the system's plug-ins or without the simulated device's elements.
#pragma once

#include <string>
#include <vector>

#include "process.hpp"
#include "started_piece.hpp"
#include "temp_dir.hpp"

namespace translator_test {

class AudioStart {
public:
  // plugins: the only system plug-ins found, by name ("pipewire" for libgstpipewire.so), or
  // every one when empty. stand_ins: whether the simulated device's elements are found.
  // Throws std::runtime_error when the registry cannot be made.
  AudioStart(const testsupport::TempDir &dir, const std::vector<std::string> &plugins,
             bool stand_ins);

  // What run_process needs to start the driver so.
  const testsupport::RunOptions &options() const { return options_; }

private:
  testsupport::StartedPiece registry_;
  testsupport::RunOptions options_;
};

}  // namespace translator_test
